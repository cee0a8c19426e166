# Thin wrappers: every check and every conversion happens in the compiled
# routines, so that calls through .Call and through these functions behave
# the same.

watershedC <- function(image, seeds) {
  .Call(`_Morvatex_watershedC`, image, seeds)
}

generate_maskC <- function(mask, work, seeds) {
  .Call(`_Morvatex_generate_maskC`, mask, work, seeds)
}

fillMaskC <- function(mask, work, seeds) {
  .Call(`_Morvatex_fillMaskC`, mask, work, seeds)
}

getInteractionsC <- function(image) {
  .Call(`_Morvatex_getInteractionsC`, image)
}

growMarginC <- function(image, radius) {
  .Call(`_Morvatex_growMarginC`, image, radius)
}
