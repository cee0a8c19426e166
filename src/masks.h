// The kernels of the two mask routines and of cell_masks: the seeds'
// pixels, the outline walks and the fills (masks.cpp).
// Plain C++, as every kernel (see morvatex.h); its R side is masks_r.cpp.
#ifndef MORVATEX_MASKS_H
#define MORVATEX_MASKS_H

#include "morvatex.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace morvatex {

// masks.cpp.  The pixels of a seed table (nseeds rows, seed_columns
// columns: x, y), checked against a mask of mask_rows x mask_cols and a
// work image of rows x cols; rows whose x is below 1 are left out unless
// `every_row`.  Then the outlines, or the fills, drawn into the mask, with
// `work` as the walks' scratch.  A fill stops with more than stop_above
// pixels waiting (mask_fill_limit is fillMaskC's), and stopped(context, k)
// is called, on the calling thread, for every seeds[k] whose fill stopped,
// as it stops.
CoordinateStack mask_seeds(int mask_rows, int mask_cols, int rows, int cols, const double* seeds,
                           index_t nseeds, int seed_columns, bool every_row);
void outline_masks(double* mask, int mask_rows, double* work, int rows, int cols,
                   const CoordinateStack& seeds);
typedef void (*FillStopped)(void* context, std::size_t k);
void fill_masks(double* mask, int mask_rows, double* work, int rows, int cols,
                const CoordinateStack& seeds, std::size_t stop_above, FillStopped stopped,
                void* context);
extern const std::size_t mask_fill_limit;

}  // namespace morvatex

#endif
