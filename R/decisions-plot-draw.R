# Drawing of a laid-out pedigree with base graphics: shapes for sexes, fill
# for inbreeding, rings for common ancestors, and a legend in the right
# margin. Sizes follow the device, so that a few hundred animals stay
# readable.

# Inbreeding classes: fixed limits, so that pictures of different herds
# compare (1/16 is a first-cousin mating, 1/4 a full-sib or parent mating).
inbreeding_limits <- c(0, 1 / 16, 1 / 8, 1 / 4)
inbreeding_fills <- c("#FFFFFF", "#FDE59A", "#FCA55D", "#E8553A", "#A50F2D")
inbreeding_classes <- c("0", "up to 0.0625", "up to 0.125", "up to 0.25", "above 0.25")
common_colour <- "#1F78B4"

inbreeding_fill <- function(f) {
  class <- findInterval(f, inbreeding_limits, left.open = TRUE) + 1L
  class[f <= 0] <- 1L
  inbreeding_fills[class]
}

draw_pedigree <- function(layout, id_labels, paths, labels, main, pair_labels) {
  old <- graphics::par(mar = c(1, 1, 3, 10.5))
  on.exit(graphics::par(old), add = TRUE)
  graphics::plot.new()
  # Bends of long links may lie beyond the outermost animals.
  xs <- range(layout$x, vapply(paths, function(p) range(p[, 1]), numeric(2)))
  width <- diff(xs) + 1
  height <- max(layout$y) + 1
  graphics::plot.window(xlim = xs + c(-0.5, 0.5), ylim = c(-0.6, height - 0.4))
  if (is.null(main)) main <- pedigree_title(id_labels[layout$chosen], height - 1)
  graphics::title(main = main)

  # Inches per unit of the layout, across and down.
  pin <- graphics::par("pin")
  across <- pin[1] / width
  down <- pin[2] / height
  size <- min(0.6 * across, 0.4 * down, 0.3)
  # A plotting symbol at cex = 1 is about half a line high.
  symbol_cex <- max(size, 0.03) / (0.5 * graphics::par("cin")[2])

  for (path in paths) {
    graphics::lines(path[, 1], path[, 2], col = "grey55", lwd = if (size > 0.1) 1 else 0.6)
  }
  shape <- ifelse(is.na(layout$sex), 23L, ifelse(layout$sex == "female", 21L, 22L))
  if (any(layout$common)) {
    ring <- layout[layout$common, ]
    graphics::points(ring$x, ring$y, pch = 21, cex = symbol_cex * 1.4, col = common_colour,
                     bg = common_colour, lwd = 1)
  }
  graphics::points(layout$x, layout$y, pch = shape, cex = symbol_cex,
                   bg = inbreeding_fill(layout$F), col = "black",
                   lwd = ifelse(layout$chosen, 2.5, 1))
  draw_labels(layout, id_labels, labels, size, across, down)
  draw_legend(pair_labels)
}

pedigree_title <- function(chosen, rows) {
  who <- if (length(chosen) <= 3L) paste(chosen, collapse = ", ") else
    sprintf("%d animals", length(chosen))
  sprintf("Ancestry of %s (%d generation%s)", who, rows, if (rows == 1L) "" else "s")
}

# Ids under the symbols, across when they fit, else upright; left out
# (unless asked for) when they would be too small to read.
draw_labels <- function(layout, id_labels, labels, size, across, down) {
  if (isFALSE(labels) || !length(id_labels)) {
    return(invisible(NULL))
  }
  longest <- max(graphics::strwidth(id_labels, units = "inches", cex = 1))
  tall <- graphics::strheight("M", units = "inches", cex = 1) * 1.3
  flat_cex <- min(0.8, 0.72 * across / longest, 0.4 * down / tall)
  upright_cex <- min(0.8, 0.9 * across / tall, 0.5 * (down - size) / longest)
  upright <- upright_cex > flat_cex && flat_cex < 0.65
  cex <- if (upright) upright_cex else flat_cex
  if (is.null(labels) && cex < 0.35) {
    return(invisible(NULL))
  }
  cex <- max(cex, 0.25)
  # Just below the symbol and its ring, in user units.
  gap <- (size * 0.8 + 0.02) / down
  if (upright) {
    graphics::text(layout$x, layout$y - gap, id_labels, srt = 90, adj = c(1, 0.5), cex = cex,
                   xpd = NA)
  } else {
    graphics::text(layout$x, layout$y - gap, id_labels, adj = c(0.5, 1), cex = cex, xpd = NA)
  }
}

draw_legend <- function(pair_labels) {
  usr <- graphics::par("usr")
  at_x <- usr[2] + 0.02 * (usr[2] - usr[1])
  keys <- c("female", "male", "sex unknown", "chosen")
  pch <- c(21, 22, 23, 21)
  lwd <- c(1, 1, 1, 2.5)
  bg <- rep("white", 4)
  col <- rep("black", 4)
  if (!is.null(pair_labels)) {
    keys <- c(keys, sprintf("common ancestor\nof %s and %s", pair_labels[1], pair_labels[2]))
    pch <- c(pch, 21)
    lwd <- c(lwd, 1)
    bg <- c(bg, common_colour)
    col <- c(col, common_colour)
  }
  first <- graphics::legend(at_x, usr[4], keys, pch = pch, pt.bg = bg, col = col, pt.lwd = lwd,
                            pt.cex = 1.4, bty = "n", xpd = NA, cex = 0.8, y.intersp = 1.3)
  graphics::legend(at_x, first$rect$top - first$rect$h, inbreeding_classes, pch = 22,
                   pt.bg = inbreeding_fills, pt.cex = 1.8, bty = "n", xpd = NA, cex = 0.8,
                   title = "inbreeding F", title.adj = 0)
}
