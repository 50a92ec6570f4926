// Pedigree primitives: conversion of R parent vectors to 0-based indices,
// parents-first ordering, and conversion of a relationship matrix to a metric.
#ifndef KINWISE_PEDIGREE_H
#define KINWISE_PEDIGREE_H

#include <Rcpp.h>
#include <vector>

// 0-based parent indices, -1 for an unknown parent.
struct ParentIndices {
  std::vector<int> mom;
  std::vector<int> dad;
};

// Checks lengths and ranges of R's 1-based parent vectors (NA or 0 unknown).
ParentIndices read_pedigree(const Rcpp::IntegerVector& mom,
                            const Rcpp::IntegerVector& dad);

// Returns 1 when every parent already precedes its offspring. Otherwise
// rewrites mom and dad in parents-first order, sets position[i] to the new
// index of individual i and returns 0.
int parents_first(std::vector<int>& mom, std::vector<int>& dad,
                  std::vector<int>& position);

// Metric codes: 0 additive, 1 kinship, 2 correlation, 3 row-scaled; any
// other code leaves the n x n column-major block unchanged.
void apply_metric(double* data, int n, int metric);

#endif
