// The contact scan of getInteractionsC and cell_contacts (contacts.cpp).
// Plain C++, as every kernel (see morvatex.h); its R side is contacts_r.cpp.
#ifndef MORVATEX_CONTACTS_H
#define MORVATEX_CONTACTS_H

#include "morvatex.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace morvatex {

// contacts.cpp.  Every key met, ascending in signed order (NA_INT first),
// with its distinct values ascending: those of keys[k] are
// values[start .. ends[k]), where start is ends[k - 1], or 0 for k = 0.
// With bad_id, the ids are checked in the same pass (see is_bad_int_id):
// *bad_id says whether one is bad, and the lists are then empty.
// contact_pairs folds the lists of a checked image into the touching pairs
// of cells, cell < neighbour, ascending, each once.
struct ContactLists {
    std::vector<int> keys;
    std::vector<std::size_t> ends;
    std::vector<int> values;
};
ContactLists find_contacts(const double* image, int nrow, int ncol, bool* bad_id = nullptr);
struct ContactPairs {
    std::vector<int> cell;
    std::vector<int> neighbour;
};
ContactPairs contact_pairs(const ContactLists& lists);

}  // namespace morvatex

#endif
