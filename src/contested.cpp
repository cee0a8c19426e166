// Contested seeds: those whose pixel was a line, and pairs of seeds that
// shared a cell.  Probe sums around the seeds decide which is filled where
// it stands, which is moved to a free probe position, and which is dropped.
#include "watershed.h"

namespace morvatex {
namespace watershed {

namespace {

// A pixel's value as a double, which every pixel type converts to exactly.
template <typename P>
double pixel_value(const Segmentation<P>& s, int x, int y) {
    if (!in_image(x, y, s.nrow, s.ncol)) return -1.0;
    return static_cast<double>(s.image[pixel_index(x, y, s.nrow)]);
}

template <typename P>
bool probe_is_free(const Segmentation<P>& s, int x, int y) {
    return free_pixel(pixel_value(s, x, y));
}

// Sum of the four probe values at distance d, truncated toward zero after
// every addition.  Added as doubles for every pixel type, so that four
// large ids give the sum's NA as watershedC's doubles do, not an overflow.
template <typename P>
int check_neighbors(const Segmentation<P>& s, int x, int y, int d) {
    const Pixel probe[4] = {{x - d, y}, {x, y - d}, {x + d, y}, {x, y + d}};
    int sum = 0;
    for (const Pixel& q : probe) {
        sum = to_int(static_cast<double>(sum) + pixel_value(s, q.x, q.y));
    }
    return sum;
}

template <typename P>
int check_and_fill(Segmentation<P>& s, int x, int y, int id) {
    const bool filled = fill_in_cell(s, x, y, id);
    set_seed(s, id, x, y);
    return filled ? 1 : 0;
}

template <typename P>
void remove_coord(Segmentation<P>& s, int id) {
    drop_seed(s, id);
    remove_id(s, id);
}

// What a move tells about its seed: a seed on a line and one of a pair are
// moved and dropped by the same rule, and differ only in why.
struct MoveOutcomes {
    Outcome moved;
    Outcome no_free_probe;
    Outcome regions_apart;
};

const MoveOutcomes FROM_LINE = {LINE_MOVED, LINE_NO_FREE, LINE_APART};
const MoveOutcomes FROM_PAIR = {SHARED_MOVED, SHARED_DROPPED, SHARED_DROPPED};

// Moves the seed of `id` to the first free probe position at distance d and
// fills its cell from there.  The move holds only if that one fill reaches
// every other free probe position after it.  An abandoned fill has noted
// its own outcome.
template <typename P>
int fill_neighborhood(Segmentation<P>& s, int x, int y, int d, int id, const MoveOutcomes& why) {
    const Pixel probe[4] = {{x - d, y}, {x, y - d}, {x + d, y}, {x, y + d}};
    int chosen = 0;
    while (chosen < 4 && !probe_is_free(s, probe[chosen].x, probe[chosen].y)) ++chosen;
    if (chosen == 4) {
        remove_coord(s, id);
        note(s, id, why.no_free_probe);
        return 0;
    }
    const int filled = check_and_fill(s, probe[chosen].x, probe[chosen].y, id);
    bool reached_all = true;
    for (int k = chosen + 1; k < 4; ++k) {
        if (probe_is_free(s, probe[k].x, probe[k].y)) reached_all = false;
    }
    if (!reached_all || filled == 0) {
        remove_coord(s, id);
        if (filled != 0) note(s, id, why.regions_apart);
        return 0;
    }
    note(s, id, why.moved);
    return filled;
}

// Fills seed `keep` where it stands and moves seed `move` with probes at
// distance d; the fill comes first.
template <typename P>
int fill_and_move(Segmentation<P>& s, int keep, Pixel at, int move, Pixel from, int d) {
    const int filled = fill_in_cell(s, at.x, at.y, keep) ? 1 : 0;
    return filled + fill_neighborhood(s, from.x, from.y, d, move, FROM_PAIR);
}

// The probe rule for a pair: at the first distance where one seed's probes
// are all free and the other's are not, the first stays and the second
// moves one step further out.  Returns how many of the two fills held.
template <typename P>
int settle_pair(Segmentation<P>& s, int a, Pixel sa, int b, Pixel sb) {
    for (int d = 1; d <= 3; ++d) {
        const int g = check_neighbors(s, sa.x, sa.y, d);
        const int h = check_neighbors(s, sb.x, sb.y, d);
        if (g < 0 && h < 0) break;
        if (g == 0 && h < 0) return fill_and_move(s, a, sa, b, sb, d + 1);
        if (h == 0 && g < 0) return fill_and_move(s, b, sb, a, sa, d + 1);
    }
    drop_seed(s, a);
    drop_seed(s, b);
    note(s, a, SHARED_DROPPED);
    note(s, b, SHARED_DROPPED);
    return 0;
}

}  // namespace

// Each entry may cost a pass over the image (a failed move erases its
// cell), so a long list asks for interrupts between entries.
template <typename P>
WatershedCounts fix_coordinate_issues(Segmentation<P>& s, const ContestedList& contested) {
    WatershedCounts counts = {0, 0};
    for (const Entry& entry : contested) {
        poll_interrupt();
        const int a = entry.first;
        const int b = entry.second;
        MORVATEX_ASSERT(b == -1 || (b >= 1 && b <= s.nseeds));
        const Pixel sa = seed_of(s, a);
        if (b == -1) {
            counts.issues += 1;
            counts.solved += fill_neighborhood(s, sa.x, sa.y, 1, a, FROM_LINE);
            continue;
        }
        counts.issues += 2;
        counts.solved += settle_pair(s, a, sa, b, seed_of(s, b));
    }
    return counts;
}

template WatershedCounts fix_coordinate_issues(Segmentation<double>&, const ContestedList&);
template WatershedCounts fix_coordinate_issues(Segmentation<int>&, const ContestedList&);

}  // namespace watershed
}  // namespace morvatex
