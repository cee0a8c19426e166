# Truncation toward zero; NaN, infinities and values out of 32-bit range give
# NA_integer_, and so does -2147483648, which is R's NA.
plain_to_int <- function(v) {
  ok <- !is.na(v) & v > -2147483648 & v < 2147483648
  out <- rep(NA_integer_, length(v))
  out[ok] <- as.integer(trunc(v[ok]))
  out
}
