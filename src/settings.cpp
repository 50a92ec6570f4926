/*
 * Reads R options by name, checking type and length first, and turns a pending interrupt into a
 * bool.
 */
#include "settings.h"

#include <Rcpp.h>

#include <cmath>

int thread_setting() {
  SEXP value = Rf_GetOption1(Rf_install("kinwise.threads"));
  if (value == R_NilValue) return 1;
  // Stays NA for a wrong type or length, so the finite check rejects it.
  double threads = NA_REAL;
  if (Rf_length(value) == 1) {
    if (TYPEOF(value) == INTSXP && INTEGER(value)[0] != NA_INTEGER) {
      threads = INTEGER(value)[0];
    } else if (TYPEOF(value) == REALSXP) {
      threads = REAL(value)[0];
    }
  }
  if (!std::isfinite(threads) || threads < 1 || threads != std::floor(threads)) {
    Rcpp::stop("option kinwise.threads must be a whole number of at least 1");
  }
  // Capped before the cast, since 1e10 would not fit an int.
  return threads > 256 ? 256 : static_cast<int>(threads);
}

bool option_enabled(const char* name) {
  SEXP value = Rf_GetOption1(Rf_install(name));
  // NA or a non-logical value counts as enabled.
  return !(TYPEOF(value) == LGLSXP && Rf_length(value) == 1 && LOGICAL(value)[0] == 0);
}

namespace {
void check_interrupt(void*) { R_CheckUserInterrupt(); }
}  // namespace

// R_ToplevelExec contains the interrupt's long jump, which would otherwise skip C++ destructors.
bool r_interrupted() { return R_ToplevelExec(check_interrupt, nullptr) == FALSE; }
