// The thread count and the interrupt poll shared by the routines that run a
// WorkerTeam. Both talk to R, so they run on R's thread only.
#ifndef KINWISE_THREADS_H
#define KINWISE_THREADS_H

#include <Rcpp.h>

#include <cmath>

#include "workers.h"

namespace kinwise {

// Option kinwise.threads: a whole number of at least 1 (at most 256 are
// used); 1 when the option is unset.
inline int thread_setting() {
  SEXP value = Rf_GetOption1(Rf_install("kinwise.threads"));
  if (value == R_NilValue) return 1;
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
  return threads > 256 ? 256 : static_cast<int>(threads);
}

inline void check_interrupt(void*) { R_CheckUserInterrupt(); }

// Whether the user asked to interrupt.
inline bool r_interrupted() {
  return R_ToplevelExec(check_interrupt, nullptr) == FALSE;
}

}  // namespace kinwise

#endif
