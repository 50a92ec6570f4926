// Batch computations over a whole pedigree: the dense additive relationship
// matrix and the sparse precision matrix with inbreeding coefficients.
#ifndef KINWISE_BATCH_H
#define KINWISE_BATCH_H

#include <Rcpp.h>

// n x n relationship matrix in the caller's order, in the requested metric.
Rcpp::NumericMatrix relatedness_cpp(Rcpp::IntegerVector mom,
                                    Rcpp::IntegerVector dad, int metric);

// Upper-triangle triplets (i, j, x) of the inverse relationship matrix and
// the inbreeding coefficients f, all in the caller's order.
Rcpp::List precision_cpp(Rcpp::IntegerVector mom, Rcpp::IntegerVector dad);

#endif
