# partial_inbreeding() in pieces (sparse rows of T, memory linear in the
# descendants) against the whole dense computation and against purgeR.

# Forces the route in pieces, with pieces of a few parents each.
in_pieces <- function(code) {
  old <- options(kinwise.partial_dense_size = 0,
                           kinwise.partial_piece_entries = 40)
  on.exit(options(old))
  code
}

test_that("pieces equal the whole computation", {
  cases <- list(
    selfing = simulate_pedigree(generations = 6, dams = 10, sires = 3, family_size = 3,
                                selfing = 0.2, seed = 5),
    one_parent = simulate_pedigree(generations = 6, dams = 10, sires = 3, family_size = 3,
                                   unknown = 0.15, seed = 6)
  )
  for (name in names(cases)) {
    ped <- cases[[name]][1:3]
    whole <- partial_inbreeding(ped)
    expect_gt(max(whole), 0.05)
    expect_equal(in_pieces(partial_inbreeding(ped)), whole, tolerance = 1e-13, label = name)
    # Chosen ancestors of which some descend from others, rows shuffled.
    chosen <- ped$id[c(2, 15, 40, 41)]
    shuffle <- sample.int(nrow(ped))
    whole <- partial_inbreeding(ped, ancestors = chosen)
    moved <- in_pieces(partial_inbreeding(ped[shuffle, ], ancestors = chosen))
    expect_equal(moved, whole[shuffle, ], tolerance = 1e-13, label = name)
  }
})

test_that("pieces agree with purgeR's ip_Fij and sum to the inbreeding", {
  skip_if_not_installed("purgeR")
  ped <- simulate_pedigree(generations = 7, dams = 8, sires = 3, family_size = 2, seed = 1)
  got <- in_pieces(partial_inbreeding(ped[1:3]))
  purger <- data.frame(id = ped$id, dam = ifelse(is.na(ped$dam), 0L, ped$dam),
                       sire = ifelse(is.na(ped$sire), 0L, ped$sire))
  expect_equal(unname(got), unname(purgeR::ip_Fij(purger)), tolerance = 1e-9)
  expect_equal(rowSums(got), inbreeding(ped[1:3]), tolerance = 1e-12)
})
