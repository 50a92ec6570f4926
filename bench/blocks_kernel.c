/* A plain single-threaded loop of Colleau's method, the floor that
   relatedness(among = ) is measured against in bench/blocks.R: for each
   chosen individual a backward pass over the (cut) pedigree, the scaling by
   the Mendelian sampling variances and a forward pass, keeping the rows of
   the chosen individuals. The pedigree is in parents-first order, 1-based,
   NA for an unknown parent. */
#include <R.h>
#include <Rinternals.h>
#include <stdlib.h>
#include <string.h>

SEXP colleau_block_floor(SEXP mom_, SEXP dad_, SEXP sampling_, SEXP chosen_) {
  int n = LENGTH(mom_), k = LENGTH(chosen_);
  const int *mom = INTEGER(mom_), *dad = INTEGER(dad_), *chosen = INTEGER(chosen_);
  const double *d = REAL(sampling_);
  int *m = (int *) R_alloc(n, sizeof(int)), *s = (int *) R_alloc(n, sizeof(int));
  for (int i = 0; i < n; i++) {
    m[i] = mom[i] == NA_INTEGER ? -1 : mom[i] - 1;
    s[i] = dad[i] == NA_INTEGER ? -1 : dad[i] - 1;
  }
  SEXP out = PROTECT(allocMatrix(REALSXP, k, k));
  double *a = REAL(out);
  double *y = (double *) R_alloc(n, sizeof(double));
  for (int c = 0; c < k; c++) {
    int j = chosen[c] - 1;
    memset(y, 0, sizeof(double) * n);
    y[j] = 1.0;
    /* Backward: y = T' e_j (only individuals up to j can be reached). */
    for (int i = j; i >= 0; i--) {
      double v = y[i];
      if (v != 0.0) {
        if (m[i] >= 0) y[m[i]] += 0.5 * v;
        if (s[i] >= 0) y[s[i]] += 0.5 * v;
      }
    }
    for (int i = 0; i < n; i++) y[i] *= d[i];
    /* Forward: z = T y, in place. */
    for (int i = 0; i < n; i++) {
      double v = y[i];
      if (m[i] >= 0) v += 0.5 * y[m[i]];
      if (s[i] >= 0) v += 0.5 * y[s[i]];
      y[i] = v;
    }
    for (int r = 0; r < k; r++) a[r + (size_t) c * k] = y[chosen[r] - 1];
  }
  UNPROTECT(1);
  return out;
}
