# Plain R models of the five routines, one file per subsystem, shared by the
# tests and by tools/fuzz.R (which sources every helper-plain-*.R).  They are
# written for obviousness, not speed, and hold no package code.  This file
# holds the one rule every model uses.

# A stored double as a 32-bit integer: truncation toward zero.  NaN, the
# infinities and values whose truncation lies outside the 32-bit range give
# NA_integer_, and so does -2147483648 itself, which R cannot hold as an
# integer because it is R's NA.
plain_to_int <- function(v) {
  v <- as.double(v)
  ok <- !is.na(v) & v > -2147483649 & v < 2147483648
  out <- rep(NA_integer_, length(v))
  out[ok] <- suppressWarnings(as.integer(trunc(v[ok])))
  out
}
