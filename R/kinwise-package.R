# The shared library registers its routines (useDynLib(kinwise,
# .registration = TRUE) in NAMESPACE); the store class comes from the
# "relstore" module and is exported as `RelStore`.
#
# Every Rcpp::Module() call defines the class "Rcpp_RelStore" again, by
# default for the global environment, and then fills in the module's
# pointers in the first definition of that name that the methods package
# finds. Had the package defined the class under its own name, a user's
# Rcpp::Module("relstore", PACKAGE = "kinwise") would leave a second
# definition without pointers, and Rcpp would abort R on `new()` with it.
# The package therefore defines the class as the global environment would
# (in an environment of its own that carries that package name): a later
# Rcpp::Module() call then replaces that one definition with an equal one.
.onLoad <- function(libname, pkgname) {
  ns <- topenv()
  home <- new.env(parent = ns)
  assign(".packageName", ".GlobalEnv", envir = home)
  module <- Rcpp::Module("relstore", PACKAGE = pkgname, where = home, mustStart = TRUE)
  assign("RelStore", module$RelStore, envir = ns)
  methods::setMethod("initialize", "Rcpp_RelStore", initialize_relstore, where = ns)
  methods::setMethod("show", "Rcpp_RelStore", function(object) {
    show_relstore(object)
  }, where = ns)
  methods::setMethod("$", "Rcpp_RelStore", relstore_dollar, where = home)
}
