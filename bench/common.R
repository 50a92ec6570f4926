# Shared by run.R and worker.R: paths, pedigree shapes and the methods
# measured for each job.

bench_dir <- local({
  args <- commandArgs(FALSE)
  file <- sub("^--file=", "", args[grepl("^--file=", args)])
  normalizePath(dirname(file[1]))
})
work_dir <- file.path(bench_dir, "work")
peer_lib <- file.path(work_dir, "lib")
kinwise_lib <- file.path(work_dir, "kinwise-lib")

use_libraries <- function() {
  .libPaths(c(kinwise_lib, peer_lib, .libPaths()))
}

peer_names <- c("nadiv", "pedigreeTools", "pedigreemm", "kinship2", "AGHmatrix", "optiSel")

# ---------------------------------------------------------------------------
# Pedigrees. Every shape gives a data frame id, dam, sire (integer ids, NA
# unknown) of about n rows.

sim_shapes <- c("deep", "wide", "gen10", "selfing", "fullsib", "partial", "shuffled")
real_shapes <- c("minnbreast", "pedCowsR", "warcolak")

shape_description <- c(
  deep = "50 dams, 10 sires, families of 4: n/200 generations",
  wide = "about 4 generations, n/16 dams, n/80 sires",
  gen10 = "10 generations, families of 4",
  selfing = "10 generations, 20% of offspring selfed",
  fullsib = "10 generations, full-sib families of 50",
  partial = "10 generations, 10% of parents unknown (many with one parent known)",
  shuffled = "10 generations, rows in random order",
  minnbreast = "kinship2::minnbreast, Minnesota breast cancer families (real, human)",
  pedCowsR = "pedigreemm::pedCowsR, dairy cows (real)",
  warcolak = "nadiv::warcolak (simulated by its authors)"
)

shape_args <- function(shape, n) {
  gen10 <- list(dams = max(2, ceiling(n / 44)), family_size = 4)
  gen10$sires <- max(1, ceiling(gen10$dams / 5))
  a <- switch(shape,
    deep = list(dams = 50, sires = 10, family_size = 4),
    wide = list(dams = max(2, ceiling(n / 16)), sires = max(1, ceiling(n / 80)), family_size = 4),
    gen10 = gen10,
    selfing = c(gen10, selfing = 0.2),
    fullsib = list(dams = max(2, ceiling(n / 510)), sires = max(1, ceiling(n / 2550)), family_size = 50),
    partial = c(gen10, unknown = 0.1),
    shuffled = c(gen10, shuffle = TRUE),
    stop("unknown shape: ", shape)
  )
  lapply(a, function(v) if (is.numeric(v)) as.integer(v) else v)
}

make_pedigree <- function(shape, n, seed = 1) {
  if (shape %in% real_shapes) return(real_pedigree(shape))
  a <- shape_args(shape, n)
  ped <- do.call(kinwise::simulate_pedigree, c(a, list(n = n, seed = seed)))
  data.frame(id = ped$id, dam = ped$dam, sire = ped$sire)
}

real_pedigree <- function(name) {
  if (name == "minnbreast") {
    e <- new.env()
    utils::data("minnbreast", package = "kinship2", envir = e, lib.loc = peer_lib)
    p <- e$minnbreast
    z <- function(x) ifelse(x == 0, NA_integer_, as.integer(x))
    return(data.frame(id = as.integer(p$id), dam = z(p$motherid), sire = z(p$fatherid)))
  }
  if (name == "pedCowsR") {
    e <- new.env()
    utils::data("pedCowsR", package = "pedigreemm", envir = e, lib.loc = peer_lib)
    p <- e$pedCowsR
    return(data.frame(id = as.integer(p@label), dam = as.integer(p@dam), sire = as.integer(p@sire)))
  }
  if (name == "warcolak") {
    e <- new.env()
    utils::data("warcolak", package = "nadiv", envir = e, lib.loc = peer_lib)
    p <- e$warcolak
    lab <- as.character(p$ID)
    return(data.frame(id = seq_along(lab), dam = match(as.character(p$Dam), lab),
                      sire = match(as.character(p$Sire), lab)))
  }
  stop("unknown real pedigree: ", name)
}

# Generation depth of every individual: 0 for founders, else one more than
# its deeper parent.
generation_depth <- function(ped) {
  pos_d <- match(ped$dam, ped$id)
  pos_s <- match(ped$sire, ped$id)
  depth <- rep(0L, nrow(ped))
  repeat {
    d <- pmax(ifelse(is.na(pos_d), -1L, depth[pos_d]), ifelse(is.na(pos_s), -1L, depth[pos_s])) + 1L
    if (identical(d, depth)) break
    depth <- d
  }
  depth
}

# Parents-first order: positions sorted by generation depth.
depth_order <- function(ped) order(generation_depth(ped))

# ---------------------------------------------------------------------------
# Methods. For each job a method has `prep` (untimed: data-frame in the
# peer's column layout), `run` (timed: everything the peer needs to go from
# that input to the result, including its own ordering step) and `std`
# (untimed: the result as a base/Matrix object with ids as dimnames, for
# the agreement check). Additive scale throughout.

ids_chr <- function(ped) as.character(ped$id)

# Peers that want parents before offspring get the pedigree as it is when
# it is in that order, and otherwise run their own ordering tool inside the
# timed part; prep() finds out which, untimed.
mark_order <- function(x, ped) {
  attr(x, "parents_first") <- is_parents_first(ped)
  x
}

pt_ped <- function(pkg, ped) {
  # editPed() is pedigreeTools' and pedigreemm's ordering tool
  fn <- getExportedValue(pkg, "pedigree")
  if (isTRUE(attr(ped, "parents_first"))) {
    fn(sire = ped$sire, dam = ped$dam, label = ped$id)
  } else {
    e <- getExportedValue(pkg, "editPed")(sire = ped$sire, dam = ped$dam, label = ped$id)
    fn(sire = e$sire, dam = e$dam, label = e$label)
  }
}

is_parents_first <- function(ped) {
  pos <- seq_len(nrow(ped))
  d <- match(ped$dam, ped$id)
  s <- match(ped$sire, ped$id)
  all(is.na(d) | d < pos) && all(is.na(s) | s < pos)
}

nadiv_input <- function(ped) mark_order(data.frame(ID = ped$id, Dam = ped$dam, Sire = ped$sire), ped)
# prepPed() is nadiv's ordering tool
nadiv_ordered <- function(x) if (isTRUE(attr(x, "parents_first"))) x else nadiv::prepPed(x)

methods <- list(
  dense = list(
    kinwise = list(pkg = "kinwise", label = "kinwise::relatedness",
      run = function(ped) kinwise::relatedness(ped)),
    nadiv = list(pkg = "nadiv", label = "nadiv::makeA + as.matrix",
      prep = nadiv_input,
      run = function(x) as.matrix(nadiv::makeA(nadiv_ordered(x)))),
    pedigreeTools = list(pkg = "pedigreeTools", label = "pedigreeTools::getA + as.matrix",
      prep = function(ped) mark_order(ped, ped),
      run = function(ped) as.matrix(pedigreeTools::getA(pt_ped("pedigreeTools", ped)))),
    pedigreemm = list(pkg = "pedigreemm", label = "pedigreemm::getA + as.matrix",
      prep = function(ped) mark_order(ped, ped),
      run = function(ped) as.matrix(pedigreemm::getA(pt_ped("pedigreemm", ped)))),
    kinship2 = list(pkg = "kinship2", label = "2 x kinship2::kinship",
      prep = function(ped) data.frame(id = ped$id, dadid = ifelse(is.na(ped$sire), 0L, ped$sire),
                                      momid = ifelse(is.na(ped$dam), 0L, ped$dam)),
      run = function(x) 2 * kinship2::kinship(x$id, x$dadid, x$momid)),
    AGHmatrix = list(pkg = "AGHmatrix", label = "AGHmatrix::Amatrix",
      prep = function(ped) data.frame(id = ped$id, parent1 = ifelse(is.na(ped$dam), 0L, ped$dam),
                                      parent2 = ifelse(is.na(ped$sire), 0L, ped$sire)),
      run = function(x) AGHmatrix::Amatrix(x, ploidy = 2, verify = FALSE))
  ),
  inverse = list(
    kinwise = list(pkg = "kinwise", label = "kinwise::precision (A-inverse + F)",
      run = function(ped) kinwise::precision(ped)),
    nadiv = list(pkg = "nadiv", label = "nadiv::makeAinv(det = FALSE)",
      prep = nadiv_input,
      run = function(x) { x <- nadiv_ordered(x); r <- nadiv::makeAinv(x, det = FALSE); names(r$f) <- x$ID; r },
      std = function(r) { a <- r$Ainv; dimnames(a) <- list(rownames(a), rownames(a)); a }),
    pedigreeTools = list(pkg = "pedigreeTools", label = "pedigreeTools::getAInv",
      prep = function(ped) mark_order(ped, ped),
      run = function(ped) pedigreeTools::getAInv(pt_ped("pedigreeTools", ped))),
    # getAInv() of pedigreemm multiplies through a dense n x n diagonal
    pedigreemm = list(pkg = "pedigreemm", label = "pedigreemm::getAInv", power = 2,
      prep = function(ped) mark_order(ped, ped),
      run = function(ped) pedigreemm::getAInv(pt_ped("pedigreemm", ped)))
  ),
  inbreeding = list(
    kinwise = list(pkg = "kinwise", label = "kinwise::inbreeding",
      run = function(ped) kinwise::inbreeding(ped)),
    nadiv = list(pkg = "nadiv", label = "nadiv::makeDiiF",
      prep = nadiv_input,
      run = function(x) { x <- nadiv_ordered(x); r <- nadiv::makeDiiF(x); names(r$f) <- x$ID; r },
      std = function(r) r$f),
    pedigreeTools = list(pkg = "pedigreeTools", label = "pedigreeTools::inbreeding",
      prep = function(ped) mark_order(ped, ped),
      run = function(ped) { p <- pt_ped("pedigreeTools", ped); f <- pedigreeTools::inbreeding(p); names(f) <- p@label; f }),
    pedigreemm = list(pkg = "pedigreemm", label = "pedigreemm::inbreeding",
      prep = function(ped) mark_order(ped, ped),
      run = function(ped) { p <- pt_ped("pedigreemm", ped); f <- pedigreemm::inbreeding(p); names(f) <- p@label; f })
  )
)

# ---------------------------------------------------------------------------
# Breeding simulation: a population of `pop` members; each generation
# `newcomers` are born to random living parents, then as many of the oldest
# leave. The same schedule is replayed by every method.

breeding_schedule <- function(pop, newcomers, generations, seed) {
  set.seed(seed)
  total <- pop + newcomers * generations
  dam <- sire <- rep(NA_integer_, total)
  living <- seq_len(pop)
  events <- vector("list", generations)
  for (g in seq_len(generations)) {
    born <- pop + (g - 1) * newcomers + seq_len(newcomers)
    d <- living[sample.int(length(living), newcomers, replace = TRUE)]
    s <- living[sample.int(length(living), newcomers, replace = TRUE)]
    while (any(same <- d == s)) s[same] <- living[sample.int(length(living), sum(same), replace = TRUE)]
    dam[born] <- d
    sire[born] <- s
    leaving <- living[seq_len(newcomers)]
    living <- c(living[-seq_len(newcomers)], born)
    events[[g]] <- list(born = born, leaving = leaving)
  }
  list(dam = dam, sire = sire, events = events, pop = pop, living = living)
}

# A new store fed the breeding schedule: its founders, then each generation
# of newcomers and leavers. Returns the store, the slot of every individual,
# the time of creating the store with its founders and of each generation.
run_store_schedule <- function(sch, pop, newcomers) {
  slot <- integer(length(sch$dam))
  setup <- system.time({
    store <- kinwise::relstore(capacity = pop + newcomers, record = "keys")
    slot[seq_len(pop)] <- store$add(rep(NA_integer_, pop), rep(NA_integer_, pop))
  })[["elapsed"]]
  per_generation <- vapply(sch$events, function(ev) {
    system.time({
      slot[ev$born] <<- store$add(slot[sch$dam[ev$born]], slot[sch$sire[ev$born]])
      store$remove(slot[ev$leaving], as.character(ev$leaving))
    })[["elapsed"]]
  }, numeric(1))
  list(store = store, slot = slot, setup = setup, per_generation = per_generation)
}
