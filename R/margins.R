# A band around chosen cells, grown natively from the label image: the
# chosen ids become bits, the bits a margin, and the margin R's logical
# matrix, with no full-size copy in between.

cell_margin <- function(x, cells, radius, include_cells = FALSE,
                        shape = c("disk", "ring")) {
  labels <- label_image(x)
  check_label_values(labels, label_arg(x))
  limit <- native_limits()$margin_radius
  if (!is.numeric(radius) || length(radius) != 1L || is.na(radius) ||
      radius < 0 || radius != trunc(radius) || radius >= limit)
    stop(sprintf(paste0("`radius` must be a single whole number from 0 to ",
                        "2^%d - 1 (pixels); got %s"), as.integer(log2(limit)),
                 describe_value(radius)),
         call. = FALSE)
  include_cells <- check_flag(include_cells, "include_cells")
  shape <- check_choice(shape, c("disk", "ring"), "shape")
  if (!is.numeric(cells) || !length(cells) || anyNA(cells) || any(cells <= 0))
    stop(sprintf(paste0("`cells` must be a numeric vector of cell ids ",
                        "(positive, no NA); got %s"),
                 describe_value(cells)),
         call. = FALSE)
  res <- .Call(`_Morvatex_cell_margin`, labels, as.double(cells),
               as.integer(radius), include_cells, shape == "disk")
  if (is.null(res$margin)) {
    unknown <- unique(cells[!res$found])
    stop(sprintf("`cells` names %s not in the label image: %s",
                 if (length(unknown) == 1L) "a cell" else "cells",
                 paste(utils::head(unknown, 10L), collapse = ", ")),
         if (length(unknown) > 10L) ", ..." else "", call. = FALSE)
  }
  res$margin
}

# The limits that the native code sets, asked for once per session.
native_limits <- local({
  limits <- NULL
  function() {
    if (is.null(limits)) limits <<- .Call(`_Morvatex_limits`)
    limits
  }
})

