# The shared library registers its routines (useDynLib(kinwise,
# .registration = TRUE) in NAMESPACE); the store class comes from the
# "relstore" module and is exported as `RelStore`.

Rcpp::loadModule("relstore", TRUE)

evalqOnLoad({
  methods::setMethod("show", "Rcpp_RelStore", function(object) {
    show_relstore(object)
  })
  methods::setMethod("$", "Rcpp_RelStore", relstore_dollar)
})
