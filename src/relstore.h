// RelStore: additive relationships of a changing population, kept in one
// square matrix over slots, with a record of the identities that left.
#ifndef KINWISE_RELSTORE_H
#define KINWISE_RELSTORE_H

#include <Rcpp.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "memory.h"

#include "workers.h"

// The threads a store call shares its long loops among: none when one
// thread is set or the call is small. `most` caps the size of a piece.
struct StoreTeam {
  explicit StoreTeam(std::size_t rows, bool interruptible = true);
  std::unique_ptr<kinwise::WorkerTeam> team;
  std::size_t most;
};

// 64-bit key of an identity's UTF-8 text; never 0.
std::uint64_t id_key(const char* text);

// The slot matrix: huge-page backed, since it is large and filled at once.
using SlotMatrix = std::vector<double, HugePageAllocator<double>>;

class RelStore {
 public:
  RelStore(int capacity, int remember);
  ~RelStore();
  RelStore(const RelStore&) = delete;
  RelStore& operator=(const RelStore&) = delete;

  Rcpp::IntegerVector add(Rcpp::IntegerVector mom, Rcpp::IntegerVector dad);
  void remove(Rcpp::IntegerVector slots, Rcpp::CharacterVector ids);
  SEXP get(Rcpp::IntegerVector slots, int metric);
  Rcpp::IntegerVector restore(Rcpp::NumericMatrix A);
  void copy_from(SEXP other);
  void mark_gone(Rcpp::CharacterVector ids);
  SEXP gone();
  void load_gone(SEXP record);
  int remember();
  void prepare(Rcpp::CharacterVector ids);
  int size();
  int capacity();

 private:
  // A slot taken by add(), the extent_ right after it was taken, and the
  // slots of its parents (-1 when unknown).
  struct Newcomer {
    int slot;
    int extent;
    int mom;
    int dad;
  };

  // What add() and restore() need to put the store back as it was when
  // they are interrupted: the fields that growth replaced, and the slots
  // taken since.
  struct Undo {
    bool grown = false;
    int capacity = 0;
    SlotMatrix rel;
    std::vector<unsigned char> occupied;
    std::vector<int> free_slots;
    int extent = 0;
    std::vector<int> taken;
  };

  void grow(R_xlen_t n, Undo* undo);
  Undo start_undo(R_xlen_t newcomers) const;
  int take_slot(Undo& undo);
  void roll_back(Undo& undo) noexcept;
  void fill_rows(const Newcomer& newcomer, std::size_t begin, std::size_t end);
  void fill_pairs(const std::vector<Newcomer>& chunk, std::size_t k);
  void fill_shared(const std::vector<Newcomer>& chunk, const StoreTeam& team);
  void mirror_columns(const std::vector<Newcomer>& chunk, const StoreTeam& team);
  void insert(std::uint64_t key);
  void record(const std::vector<std::string>& texts);
  bool has_key(std::uint64_t key) const;
  bool is_member(int slot_number) const;
  SEXP get_upper(const std::vector<int>& index, std::size_t from) const;
  std::size_t offset(int row, int column) const {
    return static_cast<std::size_t>(column) * static_cast<std::size_t>(capacity_) +
           static_cast<std::size_t>(row);
  }

  int capacity_;
  SlotMatrix rel_;
  std::vector<unsigned char> occupied_;
  std::vector<int> free_slots_;
  int remember_;
  std::vector<std::uint64_t> gone_keys_;
  std::uint64_t gone_key_count_;
  std::unordered_set<std::string> gone_names_;
  int extent_;
};

#endif
