# plot_pedigree(): drawing into a file without warnings, and the layout it
# returns checked against ancestries worked out here by plain recursion.

skip_if_not_installed("igraph") # the layered layout comes from igraph

# Draws into a PNG file and returns the layout; the file must hold a picture.
drawn_layout <- function(...) {
  file <- tempfile(fileext = ".png")
  grDevices::png(file, width = 900, height = 600)
  on.exit(unlink(file), add = TRUE)
  layout <- tryCatch(expect_no_warning(plot_pedigree(...)),
                     finally = grDevices::dev.off())
  expect_gt(file.size(file), 1000)
  layout
}

# Ancestors of one animal with the number of generations to each (the
# shortest way), by recursion over the table.
generations_back <- function(ped, id, depth = 0, found = integer(0)) {
  if (is.na(id)) {
    return(found)
  }
  key <- as.character(id)
  if (!is.na(found[key]) && found[key] <= depth) {
    return(found)
  }
  found[key] <- depth
  row <- match(id, ped$id)
  found <- generations_back(ped, ped$dam[row], depth + 1, found)
  generations_back(ped, ped$sire[row], depth + 1, found)
}

within_window <- function(ped, ids, generations) {
  back <- unlist(lapply(ids, function(i) generations_back(ped, i)))
  sort(unique(names(back)[back <= generations]))
}

# Parents above offspring, one row per animal, no two animals on one spot.
expect_layered <- function(layout, ped) {
  expect_false(anyDuplicated(as.character(layout$id)) > 0)
  expect_equal(layout$y, round(layout$y))
  at <- match(ped$id, layout$id)
  for (parent in c("dam", "sire")) {
    linked <- !is.na(at) & ped[[parent]] %in% layout$id
    child_y <- layout$y[at[linked]]
    parent_y <- layout$y[match(ped[[parent]][linked], layout$id)]
    expect_true(all(parent_y > child_y))
  }
  spots <- paste(layout$x, layout$y)
  expect_false(anyDuplicated(spots) > 0)
}

# Three generations with a half-sib mating and a cousin mating.
herd <- data.frame(
  id   = c("ann", "bob", "cid", "dee", "eve", "fay", "gus", "hal", "ida", "jon"),
  dam  = c(NA,    NA,    "ann", "ann", "dee", NA,    "fay", "eve", "eve", "ida"),
  sire = c(NA,    NA,    "bob", "bob", "cid", NA,    "cid", "gus", "gus", NA),
  sex  = c("F",   "M",   "M",   "F",   "F",   "F",   "M",   "M",   "F",   NA),
  stringsAsFactors = FALSE
)

test_that("an ancestry is drawn by generation with sexes, inbreeding and common ancestors", {
  layout <- drawn_layout(herd, ids = c("hal", "ida"), generations = 3)
  expect_equal(names(layout)[1:3], c("id", "x", "y"))
  expect_equal(sort(layout$id), within_window(herd, c("hal", "ida"), 3))
  expect_layered(layout, herd)
  expect_equal(layout$y[layout$id %in% c("hal", "ida")], c(0, 0))
  expect_equal(layout$F, unname(inbreeding(herd)[layout$id]))
  expect_equal(layout$sex, c(F = "female", M = "male")[herd$sex[match(layout$id, herd$id)]],
               ignore_attr = TRUE)
  # Common ancestors of hal and ida: every animal in both ancestries.
  both <- intersect(names(generations_back(herd, "hal")), names(generations_back(herd, "ida")))
  expect_equal(sort(layout$id[layout$common]), sort(both))
  expect_equal(layout$chosen, layout$id %in% c("hal", "ida"))

  # Fewer generations cut the window; common ancestors beyond it are not drawn.
  short <- drawn_layout(herd, ids = c("hal", "ida"), generations = 1)
  expect_equal(sort(short$id), c("eve", "gus", "hal", "ida"))
  expect_equal(sort(short$id[short$common]), c("eve", "gus"))
  only <- drawn_layout(herd, ids = "jon", generations = 0)
  expect_equal(only$id, "jon")
  expect_true(is.na(only$sex))
})

test_that("common ancestors are those of the pair asked for, also one of the pair itself", {
  layout <- drawn_layout(herd, ids = c("jon", "hal"), generations = Inf,
                         common = c("gus", "jon"))
  both <- intersect(names(generations_back(herd, "gus")), names(generations_back(herd, "jon")))
  expect_equal(sort(layout$id[layout$common]), sort(both))
  expect_true("gus" %in% both)
  # More than two chosen animals and no pair: nothing is marked.
  three <- drawn_layout(herd, ids = c("hal", "ida", "jon"))
  expect_false(any(three$common))
})

test_that("sexes come from the sex argument, a sex column, or the parents' roles", {
  plain <- herd[, c("id", "dam", "sire")]
  by_role <- drawn_layout(plain, ids = "jon", generations = Inf)
  role <- ifelse(by_role$id %in% plain$dam, "female",
                 ifelse(by_role$id %in% plain$sire, "male", NA))
  expect_equal(by_role$sex, role)
  given <- drawn_layout(plain, ids = "jon", generations = Inf, sex = herd$sex)
  expect_equal(given$sex[given$id == "jon"], NA_character_)
  expect_equal(given$sex[given$id == "ida"], "female")
  # Positions with mom and dad, sexes as PLINK codes.
  n <- nrow(herd)
  mom <- match(herd$dam, herd$id)
  dad <- match(herd$sire, herd$id)
  codes <- c(F = 2L, M = 1L)[herd$sex]
  numbered <- drawn_layout(mom = mom, dad = dad, ids = 8, sex = unname(codes))
  expect_equal(sort(numbered$id), sort(match(within_window(herd, "hal", 3), herd$id)))
  expect_equal(numbered$sex, c("2" = "female", "1" = "male")[as.character(codes[numbered$id])],
               ignore_attr = TRUE)
})

test_that("the order within rows leaves no crossing where none is needed", {
  # A full ancestry of three generations without any common ancestor,
  # listed in a scrambled order: it can be drawn without crossings.
  tree <- data.frame(id = 1:15, dam = c(2L, 4L, 6L, 8L, 10L, 12L, 14L, rep(NA, 8)),
                     sire = c(3L, 5L, 7L, 9L, 11L, 13L, 15L, rep(NA, 8)))
  shuffled <- tree[c(9, 3, 14, 1, 7, 12, 5, 15, 2, 10, 6, 13, 8, 4, 11), ]
  layout <- drawn_layout(shuffled, ids = 1L, generations = 3)
  expect_setequal(layout$id, 1:15)
  links <- rbind(data.frame(child = tree$id, parent = tree$dam),
                 data.frame(child = tree$id, parent = tree$sire))
  links <- links[!is.na(links$parent), ]
  child_x <- layout$x[match(links$child, layout$id)]
  parent_x <- layout$x[match(links$parent, layout$id)]
  same_rows <- outer(layout$y[match(links$child, layout$id)],
                     layout$y[match(links$child, layout$id)], "==")
  crossing <- outer(child_x, child_x, "-") * outer(parent_x, parent_x, "-") < 0
  expect_equal(sum(crossing & same_rows), 0)
})

test_that("a pedigree with loops of inbreeding keeps every animal on one row", {
  # Sire on daughter and granddaughter, then full sibs mated.
  loops <- data.frame(id = c("S", "D", "A", "B", "C", "E", "G"),
                      dam = c(NA, NA, "D", "A", "B", "B", "C"),
                      sire = c(NA, NA, "S", "S", "S", "S", "E"),
                      stringsAsFactors = FALSE)
  layout <- drawn_layout(loops, ids = c("G", "E"), generations = 4)
  expect_setequal(layout$id, loops$id)
  expect_layered(layout, loops)
  expect_equal(layout$F, unname(inbreeding(loops)[layout$id]))
  expect_gt(max(layout$F), 0.25)
  both <- intersect(names(generations_back(loops, "G")), names(generations_back(loops, "E")))
  expect_equal(sort(layout$id[layout$common]), sort(both))
})

test_that("three hundred animals are drawn without warnings", {
  sim <- simulate_pedigree(generations = 8, dams = 40, sires = 8, family_size = 2, seed = 5)
  youngest <- utils::tail(sim$id, 70)
  layout <- drawn_layout(sim, ids = youngest, generations = Inf)
  expect_gt(nrow(layout), 299)
  expect_equal(sort(layout$id), sort(as.integer(within_window(sim, youngest, Inf))))
  expect_layered(layout, sim)
  expect_equal(layout$F, unname(inbreeding(sim)[match(layout$id, sim$id)]))
  expect_equal(layout$sex, as.character(sim$sex[match(layout$id, sim$id)]))
})

test_that("bad arguments are named", {
  cases <- list(
    "ids not in the pedigree" = list(list(ids = c("hal", "zed")),
                                     "ids holds ids not in the pedigree: zed"),
    "no ids" = list(list(ids = character(0)), "ids holds no individual"),
    "negative generations" = list(list(ids = "hal", generations = -1),
                                  "generations must be a whole number of 0 or more (Inf for all)"),
    "fractional generations" = list(list(ids = "hal", generations = 1.5),
                                    "generations must be a whole number of 0 or more (Inf for all)"),
    "three in common" = list(list(ids = "hal", common = c("hal", "ida", "jon")),
                             "common must hold two ids"),
    "one twice in common" = list(list(ids = "hal", common = c("hal", "hal")),
                                 "common must hold two different ids"),
    "common not in the pedigree" = list(list(ids = "hal", common = c("hal", "zed")),
                                        "common holds ids not in the pedigree: zed"),
    "labels not a flag" = list(list(ids = "hal", labels = "yes"),
                               "labels must be TRUE or FALSE")
  )
  for (name in names(cases)) {
    args <- c(list(herd), cases[[name]][[1]])
    expect_error(do.call(plot_pedigree, args), cases[[name]][[2]], fixed = TRUE, info = name)
  }
})
