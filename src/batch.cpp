#include "batch.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "compressed.h"

#include "memory.h"
#include "pedigree.h"
#include "exact_float.h"
#include "dense.h"
#include "inbreeding.h"
#include "threads.h"

namespace {

// Settings reach the routines as R options, read on R's thread at the start
// of each call.

// False only when the option is set to FALSE.
bool option_enabled(const char* name) {
  SEXP value = Rf_GetOption1(Rf_install(name));
  return !(TYPEOF(value) == LGLSXP && Rf_length(value) == 1 && LOGICAL(value)[0] == 0);
}

// The form of the precision routine's result: triplets unless the option
// names one of the compressed forms.
enum class Layout { kTriplets, kSymmetric, kGeneral };

Layout layout_option() {
  SEXP value = Rf_GetOption1(Rf_install("kinwise.precision_layout"));
  if (TYPEOF(value) != STRSXP || Rf_length(value) != 1) return Layout::kTriplets;
  const char* name = CHAR(STRING_ELT(value, 0));
  if (std::strcmp(name, "symmetric") == 0) return Layout::kSymmetric;
  if (std::strcmp(name, "general") == 0) return Layout::kGeneral;
  return Layout::kTriplets;
}

// The slots i, p and x of Matrix's compressed-column classes (0-based rows,
// column offsets from 0), built on R's thread; Matrix holds the offsets as
// R integers. The result vectors are first touched here, so they are
// advised onto huge pages like the dense matrices.
Rcpp::List compressed_slots(const kinwise::CompressedColumns& upper, bool general, SEXP f) {
  const std::vector<std::int64_t>& start = general ? upper.mirrored_start : upper.start;
  if (start.back() > std::numeric_limits<int>::max()) {
    throw std::runtime_error("the precision matrix has too many entries for a sparse matrix");
  }
  const R_xlen_t entries = static_cast<R_xlen_t>(start.back());
  Rcpp::IntegerVector i_out(allocate_vector(INTSXP, entries));
  Rcpp::IntegerVector p_out(allocate_vector(INTSXP, static_cast<R_xlen_t>(start.size())));
  Rcpp::NumericVector x_out(allocate_vector(REALSXP, entries));
  const std::size_t count = static_cast<std::size_t>(entries);
  advise_huge_pages(i_out.begin(), count * sizeof(int));
  advise_huge_pages(x_out.begin(), count * sizeof(double));
  std::copy(start.begin(), start.end(), p_out.begin());
  if (general) {
    kinwise::write_mirrored(upper, i_out.begin(), x_out.begin());
  } else {
    std::copy(upper.row.begin(), upper.row.end(), i_out.begin());
    std::copy(upper.value.begin(), upper.value.end(), x_out.begin());
  }
  return Rcpp::List::create(Rcpp::Named("i") = i_out, Rcpp::Named("p") = p_out,
                            Rcpp::Named("x") = x_out, Rcpp::Named("f") = f);
}

// Runs `compute` with a team of the configured size; an interrupt seen by
// the team becomes R's interrupt once every worker has stopped.
template <typename Compute>
void with_team(Compute compute) {
  const int threads = kinwise::thread_setting();
  try {
    kinwise::WorkerTeam team(threads, kinwise::r_interrupted);
    compute(team);
  } catch (const kinwise::Interrupted&) {
    throw Rcpp::internal::InterruptedException();
  }
}

}  // namespace

Rcpp::NumericMatrix relatedness_cpp(Rcpp::IntegerVector mom,
                                    Rcpp::IntegerVector dad, int metric) {
  ParentIndices parents = read_pedigree(mom, dad);
  std::vector<int> position;
  const int in_order = parents_first(parents.mom, parents.dad, position);
  const int n = static_cast<int>(parents.mom.size());

  // Every entry is written by the fill, so the matrix starts uninitialised.
  Rcpp::NumericMatrix result(allocate_matrix(REALSXP, n, n));
  double* a = result.begin();
  const std::size_t size = static_cast<std::size_t>(n);
  advise_huge_pages(a, size * size * sizeof(double));
  with_team([&](kinwise::WorkerTeam& team) {
    kinwise::fill_relationships(a, size, parents.mom, parents.dad, team);
    if (in_order == 0) kinwise::to_callers_order(a, size, position, team);
  });
  apply_metric(a, n, metric);
  return result;
}

Rcpp::List precision_cpp(Rcpp::IntegerVector mom, Rcpp::IntegerVector dad) {
  ParentIndices parents = read_pedigree(mom, dad);
  const std::vector<int>& dam = parents.mom;
  const std::vector<int>& sire = parents.dad;
  std::vector<int> position;
  const int in_order = parents_first(parents.mom, parents.dad, position);
  const std::size_t n = dam.size();
  // inbreeding() needs only "f": it sets this option to FALSE for its call.
  const bool triplets = option_enabled("kinwise.precision_triplets");
  // precision() asks for its compressed forms by this option.
  const Layout layout = triplets ? layout_option() : Layout::kTriplets;

  std::vector<int> origin(n);
  if (in_order == 1) {
    for (std::size_t k = 0; k < n; ++k) origin[k] = static_cast<int>(k);
  } else {
    for (std::size_t c = 0; c < n; ++c) origin[position[c]] = static_cast<int>(c);
  }
  std::vector<int>().swap(position);

  std::vector<double> sampling_variance;
  std::vector<double> inbreeding;
  Rcpp::IntegerVector i_out;
  Rcpp::IntegerVector j_out;
  Rcpp::NumericVector x_out;
  Rcpp::NumericVector f(allocate_vector(REALSXP, static_cast<R_xlen_t>(n)));
  with_team([&](kinwise::WorkerTeam& team) {
    kinwise::inbreeding_by_depth(dam, sire, sampling_variance, inbreeding, team);
    // The result vectors are allocated on this thread while the team is idle.
    if (layout == Layout::kTriplets) {
      R_xlen_t count = 0;
      std::vector<std::size_t> offset;
      if (triplets) {
        offset = kinwise::triplet_offsets(dam, sire, team);
        count = static_cast<R_xlen_t>(offset.back());
      }
      i_out = allocate_vector(INTSXP, count);
      j_out = allocate_vector(INTSXP, count);
      x_out = allocate_vector(REALSXP, count);
      if (triplets) {
        kinwise::write_triplets(dam, sire, sampling_variance, origin, offset,
                                i_out.begin(), j_out.begin(), x_out.begin(), team);
      }
    }
    double* f_out = f.begin();
    team.run(n, 65536, [&](int, std::size_t begin, std::size_t end) {
      for (std::size_t k = begin; k < end; ++k) f_out[origin[k]] = inbreeding[k];
    });
  });
  if (layout != Layout::kTriplets) {
    // The compressed forms come straight from the pedigree, on this thread.
    std::vector<double>().swap(inbreeding);
    const bool general = layout == Layout::kGeneral;
    const kinwise::CompressedColumns upper =
        kinwise::upper_columns(dam, sire, sampling_variance, origin, general);
    return compressed_slots(upper, general, f);
  }
  return Rcpp::List::create(Rcpp::Named("i") = i_out, Rcpp::Named("j") = j_out,
                            Rcpp::Named("x") = x_out, Rcpp::Named("f") = f);
}
