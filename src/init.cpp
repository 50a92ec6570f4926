// Registration of the native routines with R, and the .Call wrappers of the
// batch computations.
#include <Rcpp.h>
#include <R_ext/Rdynload.h>

#include "batch.h"

RcppExport SEXP _kinwise_precision_cpp(SEXP momSEXP, SEXP dadSEXP) {
  // An exception thrown between BEGIN_RCPP and END_RCPP becomes an R error only after the C++
  // stack has unwound, so locals are destroyed first.
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  // Declared after the result, hence destroyed before it: the result is still protected while the
  // scope writes the random-number state back to R.
  Rcpp::RNGScope rcpp_rngScope_gen;
  Rcpp::traits::input_parameter<Rcpp::IntegerVector>::type mom(momSEXP);
  Rcpp::traits::input_parameter<Rcpp::IntegerVector>::type dad(dadSEXP);
  rcpp_result_gen = Rcpp::wrap(precision_cpp(mom, dad));
  return rcpp_result_gen;
  END_RCPP
}

RcppExport SEXP _kinwise_relatedness_cpp(SEXP momSEXP, SEXP dadSEXP,
                                         SEXP metricSEXP) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  Rcpp::traits::input_parameter<Rcpp::IntegerVector>::type mom(momSEXP);
  Rcpp::traits::input_parameter<Rcpp::IntegerVector>::type dad(dadSEXP);
  Rcpp::traits::input_parameter<int>::type metric(metricSEXP);
  rcpp_result_gen = Rcpp::wrap(relatedness_cpp(mom, dad, metric));
  return rcpp_result_gen;
  END_RCPP
}

RcppExport SEXP _rcpp_module_boot_relstore();

// Each count must equal the routine's number of SEXP arguments, since R checks .Call against it;
// the null row ends the table.
static const R_CallMethodDef CallEntries[] = {
    {"_kinwise_precision_cpp", (DL_FUNC)&_kinwise_precision_cpp, 2},
    {"_kinwise_relatedness_cpp", (DL_FUNC)&_kinwise_relatedness_cpp, 3},
    {"_rcpp_module_boot_relstore", (DL_FUNC)&_rcpp_module_boot_relstore, 0},
    {NULL, NULL, 0}};

RcppExport void R_init_kinwise(DllInfo* dll) {
  R_registerRoutines(dll, NULL, CallEntries, NULL, NULL);
  // With FALSE, R finds only the registered routines, not other exported symbols.
  R_useDynamicSymbols(dll, FALSE);
}
