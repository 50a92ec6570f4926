# RelStore as R sees it: the class however R code obtains it, the checks of
# slot numbers and metrics in the package's `$`, and the slot tracking
# behind relstore_slots().

test_that("the module loaded through Rcpp::Module() works before and after library()", {
  skip_if_not_installed("callr")
  errors <- tempfile()
  on.exit(unlink(errors))
  # Everything a store can be asked, as plain values.
  child <- function() {
    use <- function(store) {
      founders <- store$add(c(NA, NA, NA), c(NA, NA, NA))
      kids <- store$add(founders[c(1, 1)], founders[c(2, 3)])
      store$remove(founders[3], "f3")
      copy <- methods::new(RelStore, 2L, 0L)
      copy$copy_from(store$.pointer)
      list(kids = kids, A = store$get(c(founders[1:2], kids), "kinship"),
           slots = kinwise::relstore_slots(store), copy = copy$get(kids, 0L),
           shown = utils::capture.output(print(store)))
    }
    # The methods package notes a class defined twice; Rcpp::Module() does
    # that whenever the package has loaded the module already.
    notes <- character(0)
    module <- function() withCallingHandlers(
      Rcpp::Module("relstore", PACKAGE = "kinwise")$RelStore,
      message = function(m) {
        notes <<- c(notes, conditionMessage(m))
        invokeRestart("muffleMessage")
      })
    out <- list()
    out$unloaded <- tryCatch({
      module()
      "loaded"
    }, error = function(e) "error")
    loadNamespace("kinwise")
    before <- module()
    RelStore <- kinwise::RelStore
    out$before <- use(methods::new(before, 6L, 1L))
    out$before_package <- use(kinwise::relstore(6, "keys"))
    library(kinwise)
    after <- module()
    out$after <- use(new(after, 6L, 1L))
    out$after_class <- use(new(RelStore, 6L, 1L))
    out$after_function <- use(relstore(6, "keys"))
    out$again <- use(new(module(), 6L, 1L))
    rm(before, after)
    invisible(gc())
    out$notes <- unique(sub("'.*", "", notes))
    out
  }
  out <- callr::r(child, libpath = .libPaths(), stderr = errors)
  expect_identical(out$unloaded, "error")
  reference <- out$after_function
  expect_identical(reference$kids, 4:5)
  expect_identical(reference$slots, c(1:2, 4:5))
  expect_identical(reference$A[3, 4], 0.125)   # half sibs
  for (way in c("before", "before_package", "after", "after_class", "again")) {
    expect_identical(out[[way]], reference, label = way)
  }
  expect_true(all(grepl("^(Found more than one class \"Rcpp_RelStore\" in cache|Also defined by)",
                        out$notes)), label = paste(out$notes, collapse = "; "))
  expect_identical(readLines(errors), character(0))
})
