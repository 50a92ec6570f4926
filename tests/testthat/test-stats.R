# Pedigree statistics: cross-checks with purgeR (its data sets and random
# pedigrees), published numbers and direct computations.

# A pedigree as purgeR takes it: ids 1..n with parents first, 0 unknown.
purger_form <- function(ped) {
  data.frame(id = ped$id, dam = ifelse(is.na(ped$dam), 0L, ped$dam),
             sire = ifelse(is.na(ped$sire), 0L, ped$sire))
}

random_pedigrees <- function() {
  list(
    deep = simulate_pedigree(generations = 6, dams = 8, sires = 3, family_size = 2, seed = 1),
    selfing = simulate_pedigree(generations = 4, dams = 6, sires = 2, family_size = 3,
                                selfing = 0.2, seed = 2),
    # Individuals with one known parent too.
    partial = simulate_pedigree(generations = 5, dams = 6, sires = 2, family_size = 3,
                                unknown = 0.1, seed = 3)
  )
}

purger_sets <- function() {
  e <- new.env()
  utils::data(list = c("arrui", "atlas", "dama", "dorcas"), package = "purgeR", envir = e)
  lapply(as.list(e)[c("arrui", "atlas", "dama", "dorcas")], function(x) {
    x <- x[, c("id", "dam", "sire", "sex", "yob", "target")]
    x$reference <- x$target %in% TRUE
    x
  })
}

# Gulisija and Crow (2007), as purgeR's documentation gives it.
gulisija_crow <- data.frame(
  id = c("M", "K", "J", "a", "c", "b", "e", "d", "I"),
  dam = c("0", "0", "0", "K", "M", "a", "c", "c", "e"),
  sire = c("0", "0", "0", "J", "a", "J", "b", "b", "d")
)

test_that("partial inbreeding splits Gulisija and Crow's F_I = 0.375 over the founders", {
  partial <- partial_inbreeding(gulisija_crow)
  expect_equal(colnames(partial), c("M", "K", "J"))
  expect_equal(partial["I", ], c(M = 0.0625, K = 0.09375, J = 0.21875), tolerance = 1e-12)
  expect_equal(rowSums(partial), inbreeding(gulisija_crow), tolerance = 1e-12)
  expect_equal(sum(partial["I", ]), 0.375, tolerance = 1e-12)
})

test_that("completeness follows its definitions on a hand pedigree, in the caller's order", {
  # 5 = (4, 3) and 6 = (4, unknown), with 4 = (1, 2).
  ped <- data.frame(id = c(5L, 1L, 2L, 3L, 4L, 6L), dam = c(4L, NA, NA, NA, 1L, 4L),
                    sire = c(3L, NA, NA, NA, 2L, NA))
  got <- pedigree_completeness(ped, generations = 2)
  expected <- data.frame(
    id = ped$id,
    complete = c(1L, 0L, 0L, 0L, 1L, 0L),
    maximum = c(2L, 0L, 0L, 0L, 1L, 2L),
    # 4 counts 1/2, 1 and 2 count 1/4 each, 3 counts 1/2.
    equivalent = c(1.5, 0, 0, 0, 1, 1),
    # Dam line of 5 fully known over 2 generations, sire line half: 2 x 1 x
    # 0.5 / 1.5; an unknown parent gives 0.
    # 4 has its parents but no grandparents: half of 2 generations.
    pci = c(2 / 3, 0, 0, 0, 0.5, 0)
  )
  expect_equal(got, expected, tolerance = 1e-12)
  text <- pedigree_completeness(data.frame(id = as.character(ped$id),
                                           dam = as.character(ped$dam),
                                           sire = as.character(ped$sire)),
                                generations = 2)
  expect_identical(text$id, as.character(ped$id))
  expect_equal(text[-1], got[-1])
})

test_that("completeness, ancestral inbreeding and Ne equal purgeR's", {
  skip_if_not_installed("purgeR")
  cases <- c(purger_sets(), random_pedigrees())
  for (name in names(cases)) {
    ped <- cases[[name]]
    p <- purgeR::pop_t(purgeR::ip_Fa(purgeR::ip_F(purger_form(ped)), Fcol = "Fi"))
    expect_equal(pedigree_completeness(ped[1:3])$equivalent, p$t, tolerance = 1e-9,
                 label = name)
    expect_equal(unname(ancestral_inbreeding(ped[1:3])), p$Fa, tolerance = 1e-9, label = name)
    reference <- if (is.null(ped$reference)) ped$generation == max(ped$generation) else ped$reference
    size <- effective_size(ped[1:3], reference = reference)
    # Our Ne leaves out those with t <= 1, for whom dF is not defined.
    expected <- purgeR::pop_Ne(p[reference & p$t > 1, ], Fcol = "Fi", tcol = "t")
    expect_equal(size[c("Ne", "se")], list(Ne = expected$Ne, se = expected$se_Ne),
                 tolerance = 1e-9, label = name)
  }
})

test_that("fe and fa equal purgeR's, fg equals the dense mean kinship", {
  skip_if_not_installed("purgeR")
  cases <- c(purger_sets(), random_pedigrees()[c("deep", "selfing")])
  for (name in names(cases)) {
    ped <- cases[[name]]
    reference <- if (is.null(ped$reference)) ped$generation >= max(ped$generation) - 1 else ped$reference
    got <- founder_contributions(ped[1:3], reference = reference)
    form <- purger_form(ped)
    form$reference <- reference
    expected <- purgeR::pop_Nancestors(form, "reference", skip_Ng = TRUE)
    expect_equal(c(got$founders, got$ancestors, got$reference), c(expected$Nf, expected$Na, expected$Nr),
                 label = name)
    expect_equal(c(got$fe, got$fa), c(expected$Nfe, expected$Nae), tolerance = 1e-9,
                 label = name)
    kin <- relatedness(ped[1:3], metric = "kinship")[reference, reference]
    expect_equal(got$fg, 1 / (2 * mean(kin)), tolerance = 1e-9, label = name)
    table <- got$contributions
    expect_equal(sum(table$marginal, na.rm = TRUE), 1, tolerance = 1e-9, label = name)
    # Founders bring all genes unless some parents are unknown alone.
    if (!any(xor(form$dam == 0, form$sire == 0))) {
      expect_equal(sum(table$contribution[table$founder]), 1, tolerance = 1e-9, label = name)
    }
    expect_type(table$id, typeof(ped$id))
  }
})

test_that("partial inbreeding equals purgeR's ip_Fij and rows sum to F", {
  skip_if_not_installed("purgeR")
  skip_on_cran()
  arrui <- purger_sets()$arrui
  cases <- list(arrui = arrui[1:3], deep = random_pedigrees()$deep[1:3])
  for (name in names(cases)) {
    ped <- cases[[name]]
    got <- partial_inbreeding(ped)
    expect_equal(unname(got), unname(purgeR::ip_Fij(purger_form(ped))), tolerance = 1e-9,
                 label = name)
    expect_equal(rowSums(got), inbreeding(ped), tolerance = 1e-9, label = name)
  }
  ped <- random_pedigrees()$deep
  chosen <- c(3L, 12L, 20L, 31L)
  expect_equal(unname(partial_inbreeding(ped[1:3], ancestors = chosen)),
               unname(purgeR::ip_Fij(purger_form(ped), mode = "custom", ancestors = chosen)),
               tolerance = 1e-9)
})

test_that("generation intervals are the parents' mean ages by pathway", {
  ped <- data.frame(id = c("s", "d", "a", "b", "c"), dam = c(NA, NA, "d", "d", "a"),
                    sire = c(NA, NA, "s", "s", "s"), sex = c("M", "F", "F", "M", NA),
                    born = as.Date(c("2000-01-01", "2002-01-01", "2005-01-01",
                                     "2007-01-01", "2009-01-01")))
  got <- generation_intervals(ped, born = "born")
  years <- function(a, b) as.numeric(as.Date(a) - as.Date(b)) / 365.25
  sire_son <- years("2007-01-01", "2000-01-01")
  sire_daughter <- years("2005-01-01", "2000-01-01")
  dam_son <- years("2007-01-01", "2002-01-01")
  dam_daughter <- years("2005-01-01", "2002-01-01")
  # c has no sex: it counts in "all" only.
  all <- c(sire_son, sire_daughter, years("2009-01-01", "2000-01-01"), dam_son,
           dam_daughter, years("2009-01-01", "2005-01-01"))
  expect_equal(got$pathway, c("sire-son", "sire-daughter", "dam-son", "dam-daughter", "all"))
  expect_equal(got$n, c(1L, 1L, 1L, 1L, 6L))
  expect_equal(got$mean, c(sire_son, sire_daughter, dam_son, dam_daughter, mean(all)))
  expect_equal(got$sd, c(NA, NA, NA, NA, sd(all)))
  numeric_years <- generation_intervals(ped[1:3], born = c(2000, 2002, 2005, 2007, 2009),
                                        sex = ped$sex)
  expect_equal(numeric_years$mean, c(7, 5, 5, 3, mean(c(7, 5, 9, 5, 3, 4))))
})

test_that("the summary agrees with the single functions, prints and plots", {
  ped <- simulate_pedigree(generations = 5, dams = 10, sires = 3, family_size = 3,
                           unknown = 0.05, seed = 4)
  ped$born <- 2000 + 2 * ped$generation
  s <- pedigree_summary(ped[c("id", "dam", "sire")], born = ped$born)
  expect_s3_class(s, "kinwise_pedigree_summary")
  last <- ped$generation == max(ped$generation)
  origin <- founder_contributions(ped[1:3], reference = last)
  size <- effective_size(ped[1:3], reference = last)
  expect_equal(unname(s$overall[c("fe", "fa", "fg", "Ne", "Ne_se")]),
               c(origin$fe, origin$fa, origin$fg, size$Ne, size$se))
  expect_equal(s$cohorts$born, 2000 + 2 * 0:5)
  expect_equal(s$cohorts$F, as.vector(tapply(inbreeding(ped[1:3]), ped$born, mean)))
  expect_equal(unname(s$overall[c("individuals", "founders", "half_founders")]),
               c(nrow(ped), sum(is.na(ped$dam) & is.na(ped$sire)),
                 sum(xor(is.na(ped$dam), is.na(ped$sire)))))
  # Dates fall in calendar years, also on New Year's Eve.
  dates <- as.Date(sprintf("%d-12-31", 2000 + 2 * ped$generation))
  expect_equal(pedigree_summary(ped[1:3], born = dates)$cohorts, s$cohorts)
  expect_output(print(s), "fe / fa / fg")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  expect_identical(plot(s), s)
})

test_that("arguments at fault are named", {
  ped <- simulate_pedigree(generations = 2, dams = 3, sires = 1, seed = 5)
  cases <- list(
    list(quote(pedigree_completeness(ped[1:3], generations = 0)),
         "generations must be a whole number from 1 to 64"),
    list(quote(effective_size(ped[1:3], reference = 999)),
         "reference holds ids not in the pedigree: 999"),
    list(quote(effective_size(ped[1:3], reference = rep(TRUE, 2))),
         sprintf("reference must have one value per individual (%d)", nrow(ped))),
    list(quote(effective_size(ped[1:3], reference = ped$generation == 0)),
         "no reference individual has more than one equivalent complete generation"),
    list(quote(founder_contributions(ped[1:3], reference = logical(nrow(ped)))),
         "reference holds no individual"),
    list(quote(founder_contributions(ped[1:3], reference = 1, max_ancestors = 0)),
         "max_ancestors must be a whole number of at least 1 (Inf for no limit)"),
    list(quote(generation_intervals(ped, born = 1:2)),
         sprintf("born must be a column name or have one value per individual (%d)", nrow(ped))),
    list(quote(generation_intervals(ped, born = "birth")),
         "born names no column of pedigree: \"birth\""),
    list(quote(generation_intervals(ped[1:3], born = ped$generation)),
         "sex is missing: give a column name or one value per individual"),
    list(quote(partial_inbreeding(ped[1:3], ancestors = "x")),
         "ancestors holds ids not in the pedigree: x")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
  }
})

test_that("shuffled rows give the same statistics in the new order, in each input form", {
  ped <- simulate_pedigree(generations = 5, dams = 8, sires = 3, family_size = 3,
                           unknown = 0.05, seed = 6)[1:3]
  set.seed(6)
  shuffle <- sample(nrow(ped))
  mixed <- ped[shuffle, ]
  mixed$id <- sprintf("x%03d", mixed$id)
  mixed$dam <- ifelse(is.na(mixed$dam), NA, sprintf("x%03d", mixed$dam))
  mixed$sire <- ifelse(is.na(mixed$sire), NA, sprintf("x%03d", mixed$sire))
  depth <- pedigree_completeness(ped)
  mixed_depth <- pedigree_completeness(mixed)
  expect_identical(mixed_depth$id, mixed$id)
  expect_equal(mixed_depth[-1], `rownames<-`(depth[shuffle, -1], NULL))
  fa <- ancestral_inbreeding(ped)
  expect_equal(unname(ancestral_inbreeding(mixed)), unname(fa[shuffle]))
  expect_named(ancestral_inbreeding(mixed), mixed$id)
  positional <- ancestral_inbreeding(mom = ped$dam, dad = ped$sire)
  expect_equal(positional, unname(fa))

  last <- ped$id[ped$id > nrow(ped) - 24]
  size <- effective_size(ped, reference = last)
  expect_equal(effective_size(mixed, reference = sprintf("x%03d", last)), size)
  mixed$young <- mixed$id %in% sprintf("x%03d", last)
  expect_equal(effective_size(mixed, reference = "young"), size)
  expect_equal(effective_size(mom = ped$dam, dad = ped$sire, reference = last), size)

  origin <- founder_contributions(ped, reference = last)
  shuffled <- founder_contributions(mixed[1:3], reference = mixed$young)
  expect_equal(shuffled[c("fe", "fa", "fg")], origin[c("fe", "fa", "fg")])
  # Ties between ancestors go by the pedigree's order: the main ancestors
  # may differ, not their marginal contributions nor the founders.
  founders <- function(x) x$contributions$id[x$contributions$founder]
  expect_setequal(founders(shuffled), sprintf("x%03d", founders(origin)))
  expect_equal(sort(shuffled$contributions$marginal), sort(origin$contributions$marginal))

  partial <- partial_inbreeding(ped, ancestors = c(2, 5))
  mixed_partial <- partial_inbreeding(mixed[1:3], ancestors = c("x002", "x005"))
  expect_equal(unname(mixed_partial), unname(partial[shuffle, ]))
  expect_identical(dimnames(mixed_partial), list(mixed$id, c("x002", "x005")))
})

test_that("fa stopped early is an upper bound of the full search", {
  ped <- simulate_pedigree(generations = 5, dams = 12, sires = 3, seed = 8)
  last <- ped$generation == 5
  full <- founder_contributions(ped, reference = last)
  short <- founder_contributions(ped, reference = last, max_ancestors = 3)
  expect_equal(short$contributions$marginal[1:3], full$contributions$marginal[1:3])
  expect_equal(sum(!is.na(short$contributions$marginal)), 3)
  expect_gt(short$fa, full$fa)
  expect_lt(short$fa_lower, full$fa)
  expect_equal(full$fa_lower, full$fa, tolerance = 1e-12)
  expect_equal(short[c("fe", "fg")], full[c("fe", "fg")])
})

test_that("the summary checks its arguments with the checkers of the functions it wraps", {
  ped <- simulate_pedigree(generations = 3, dams = 4, sires = 2, seed = 9)
  generations <- "generations must be a whole number from 1 to 64"
  ancestors <- "max_ancestors must be a whole number of at least 1 (Inf for no limit)"
  # Each case: the arguments at fault and the message.
  cases <- list(
    "generations 0" = list(list(generations = 0), generations),
    "generations -1" = list(list(generations = -1), generations),
    "generations NA" = list(list(generations = NA), generations),
    "generations Inf" = list(list(generations = Inf), generations),
    "generations NULL" = list(list(generations = NULL), generations),
    "generations c(1, 2)" = list(list(generations = c(1, 2)), generations),
    "generations 1.5" = list(list(generations = 1.5), generations),
    "generations \"5\"" = list(list(generations = "5"), generations),
    "generations TRUE" = list(list(generations = TRUE), generations),
    "generations 65" = list(list(generations = 65), generations),
    "max_ancestors 0" = list(list(max_ancestors = 0), ancestors),
    "max_ancestors NA" = list(list(max_ancestors = NA), ancestors),
    "max_ancestors 2.5" = list(list(max_ancestors = 2.5), ancestors),
    "all birth dates NA" = list(list(born = as.Date(rep(NA, nrow(ped)))), "born holds no birth date")
  )
  wrapped <- list(generations = "pedigree_completeness", max_ancestors = "founder_contributions",
                  born = "generation_intervals")
  for (label in names(cases)) {
    case <- cases[[label]]
    args <- c(list(ped[1:3]), case[[1]])
    expect_error(do.call(pedigree_summary, args), case[[2]], fixed = TRUE, label = label)
    single <- c(list(pedigree = ped[1:3], reference = nrow(ped),
                     sex = rep(c("F", "M"), length.out = nrow(ped))), case[[1]])
    wrapper <- wrapped[[names(case[[1]])]]
    single <- single[names(single) %in% names(formals(wrapper))]
    expect_error(do.call(wrapper, single), case[[2]], fixed = TRUE,
                 label = paste(label, "in", wrapper))
  }
  # Inf means no limit and gives the full search.
  last <- ped$generation == 3
  expect_equal(founder_contributions(ped, reference = last, max_ancestors = Inf)$fa,
               pedigree_summary(ped[1:3], reference = last)$overall[["fa"]])
})

test_that("reference given as a column that is not logical, or with NA, is refused saying what it takes", {
  ped <- simulate_pedigree(generations = 3, dams = 4, sires = 2, seed = 10)
  ped$Status <- ifelse(ped$generation == 3, "alive", "dead")
  young <- ped$generation == 3
  with_na <- replace(young, c(2, 5), NA)
  text <- paste("reference names the column \"Status\", which is not logical: give a logical",
                "column (TRUE for the reference individuals), a logical vector with one value",
                "per individual, or ids")
  missing <- "reference holds NA: give TRUE or FALSE for every individual (rows 2, 5)"
  cases <- list(
    list("effective_size", "Status", text), list("founder_contributions", "Status", text),
    list("pedigree_summary", "Status", text), list("effective_size", with_na, missing),
    list("founder_contributions", with_na, missing), list("pedigree_summary", with_na, missing)
  )
  for (case in cases) {
    expect_error(do.call(case[[1]], list(ped, reference = case[[2]])), case[[3]], fixed = TRUE,
                 label = case[[1]])
  }
  expect_equal(effective_size(ped, reference = young), effective_size(ped, reference = which(young)))
})

test_that("a parent born after its offspring is named in generation_intervals()", {
  ped <- data.frame(id = c("s", "d", "a", "b"), dam = c(NA, NA, "d", "d"), sire = c(NA, NA, "s", "a"),
                    sex = c("M", "F", "M", "F"), born = c(2000, 2006, 2005, 2009))
  expect_warning(got <- generation_intervals(ped, born = "born"),
                 "parents born after their offspring: \"d\" (parent of \"a\")", fixed = TRUE)
  expect_equal(got$mean[got$pathway == "dam-son"], -1)
  expect_silent(generation_intervals(transform(ped, born = c(2000, 2002, 2005, 2009)), born = "born"))
})

test_that("effective size and founder contributions print their figures in words; gene diversity is 1 - mean kinship", {
  ped <- simulate_pedigree(generations = 4, dams = 6, sires = 2, seed = 11)
  last <- ped$generation == 4
  origin <- founder_contributions(ped, reference = last)
  kinship <- relatedness(ped[1:3], metric = "kinship")[last, last]
  expect_equal(origin$gene_diversity, 1 - mean(kinship))
  expect_equal(pedigree_summary(ped[1:3], reference = last)$overall[["gene_diversity"]],
               1 - mean(kinship))
  expect_output(print(origin), sprintf("effective number of founders \\(fe\\): +%s, from %d founders",
                                       signif(origin$fe, 3), origin$founders))
  expect_output(print(origin), sprintf("gene diversity \\(1 - mean kinship\\): +%s",
                                       signif(1 - mean(kinship), 3)))
  expect_output(print(pedigree_summary(ped[1:3])), "gene diversity (1 - mean kinship)", fixed = TRUE)
  size <- effective_size(ped, reference = last)
  expect_output(print(size), sprintf("Ne = %s (standard error %s), from %d reference individuals",
                                     signif(size$Ne, 3), signif(size$se, 3), size$n), fixed = TRUE)
})

test_that("graphics arguments pass through to the summary's plot", {
  ped <- simulate_pedigree(generations = 3, dams = 4, sires = 2, seed = 12)
  s <- pedigree_summary(ped[1:3], born = 2000 + 3 * ped$generation)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  cases <- list(
    list(main = "Studbook"), list(main = c("F", "depth"), xlab = "year", ylab = "value"),
    list(xlim = c(1990, 2020), ylim = c(0, 1), col = "red", cex = 2)
  )
  for (args in cases) {
    expect_identical(do.call(plot, c(list(s), args)), s)
  }
  # The limits given reach the panels (R widens them by 4 percent).
  plot(s, xlim = c(1990, 2020))
  expect_equal(graphics::par("usr")[1:2], c(1990, 2020) + c(-1.2, 1.2))
})
