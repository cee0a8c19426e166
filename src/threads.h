// Worker threads: how many a call may use, the one way work is spread over
// them (the pool's task runner, in threads.cpp) and the vocabulary of every
// parallel pass: the splits, the first found in the lowest block, the
// ordered reduction and scratch memory.  Plain C++, as morvatex.h, which
// includes this header at its end.
#ifndef MORVATEX_THREADS_H
#define MORVATEX_THREADS_H

#include "morvatex.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace morvatex {

// Worker threads.  The entry frame settles the count for its call on the
// calling thread, from the session's setting (see threads.cpp): the values
// of the options Morvatex.threads and Morvatex.min_pixels_per_thread as
// numbers, NaN when unset or not one number, that of mc.cores, and whether
// the tests ask for every task to run on a worker (Morvatex.test_workers).  A routine asks how
// many threads a piece of work of `pixels` pixels deserves, which is 1 for
// images too small for threads to pay.  Where that starts depends on the
// kind of work: share_per_thread(work) pixels per thread by default (see
// threads.cpp for the figures).
int call_threads();
enum class Work { contacts, margins, regions, copies };
int threads_for(index_t pixels, Work work);
double share_per_thread(Work work);
void begin_call(double option_threads, double option_min_pixels, double option_mc_cores,
                bool on_workers);
void remember_setting_process();
// The cores that the session may use, 0 when unknown; the default count
// takes no more.
void set_available_cores(int cores);
// Ends the workers that wait for work; the library calls it when it is
// unloaded.
void stop_workers();

// What a thread count is: a whole number from 1 to max_threads, given as a
// number or as the text of an environment variable (blanks around it and a
// leading + allowed).  Returns the count, or 0 for anything else.
const int max_threads = 1024;
int thread_count(double v);
int thread_count(const char* text);

// Runs task(k) for k = 0 .. tasks - 1 on up to `threads` threads, the
// calling thread among them, and returns once every task has finished.
// Tasks are taken in increasing k, so when some fail, the one rethrown here
// (after every worker has left the run) is that of the lowest k; tasks not
// yet taken by then are skipped.  A task must not touch R: no allocation, no
// printing, no Rcpp accessor that can throw into R; kernels that include
// this header alone cannot.
typedef void (*TaskRunner)(void* task, index_t k);
void run_tasks(index_t tasks, int threads, TaskRunner runner, void* task);

template <typename Task>
void run_task(void* task, index_t k) {
    (*static_cast<Task*>(task))(k);
}

template <typename Task>
void parallel_for(index_t tasks, int threads, Task& task) {
    run_tasks(tasks, threads, &run_task<Task>, &task);
}

// Interrupts.  A long call of the R interface polls for one on the calling
// thread between its phases, and between the seeds of a long pass:
// poll_interrupt() asks R, through the hook that the entry frame installs,
// at most every few milliseconds, and throws Interrupted once R has an
// interrupt pending (Ctrl-C, or a time limit that has passed).  While
// workers run a pass, the calling thread waits for them and asks R itself.
// The entry frame lets every destructor run, so that no memory is kept, and
// only then hands the interrupt to R.  Worker threads never ask R: a long
// task tests stop_requested(), which the calling thread sets when it has
// seen the interrupt, and returns early (or calls poll_interrupt(), which
// throws Interrupted on any thread once the flag is up); run_tasks then
// throws Interrupted on the calling thread.  On a worker the flag is that
// of the run it works for, so that a call made from an R handler while the
// workers run (see CallScope) cannot stop them, nor they it.  Without a hook (the five
// low-level routines, which must not stop halfway through their in-place
// writes) nothing is polled.
struct Interrupted {};
typedef bool (*InterruptHook)(void* context);
void set_interrupt_hook(InterruptHook hook, void* context);
void poll_interrupt();
bool stop_requested();

// The state of the call that runs on the calling thread (its count, shares,
// interrupt hook and stop flag), saved when a frame is entered, before
// begin_call, and restored when it is left.  A call may start while another
// one waits for R: R runs handlers from the poll of an interrupt or a time
// limit, and one of them may call into the library again.  The inner call
// then runs with its own state, and the outer one finds its own again.  An
// inner call that starts while the outer one has workers running runs its
// tasks on the calling thread (see run_tasks).
class CallScope {
  public:
    CallScope();
    ~CallScope();
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

  private:
    int count_;
    double min_pixels_;
    bool on_workers_;
    int mc_cores_;
    InterruptHook hook_;
    void* hook_context_;
    bool stop_;
    std::thread::id calling_thread_;
    std::chrono::steady_clock::time_point last_poll_;
};

// Splits `count` items into `parts` nearly equal ranges: range k starts at
// part_begin(count, parts, k) and ends where range k + 1 starts.
inline index_t part_begin(index_t count, index_t parts, index_t k) {
    return count / parts * k + std::min(k, count % parts);
}

// Splits.  A pass cuts its items (pixels, columns, points, cells) into
// blocks of consecutive items: block k holds begin(k) .. end(k) - 1, and
// the blocks follow the items' order.
// Blocks are nearly equal (part_begin), or with a grain, `grain` items
// each but the last.
struct Split {
    index_t items;
    index_t blocks;
    index_t grain = 0;
    index_t begin(index_t k) const {
        return grain > 0 ? std::min(items, k * grain) : part_begin(items, blocks, k);
    }
    index_t end(index_t k) const { return begin(k + 1); }
};

// The split for `threads` threads: one block for one thread, else
// per_thread blocks per thread, so that a thread held up elsewhere delays
// the call by a small block only, and never more blocks than items (but at
// least one, which may be empty).  For work whose result does not depend
// on where the blocks end: integer counts, the first found, values
// written pixel by pixel.
Split split_for_threads(index_t items, int threads, int per_thread = 4);

// The split with an explicit grain: blocks of `grain` items, the last one
// shorter, whatever the thread count.  For passes that sum floating-point
// values by block: the order of every addition is then fixed by the input
// alone.
Split split_by_grain(index_t items, index_t grain);

// Runs body(k, begin, end) for every block k of the split, on up to
// `threads` threads.
template <typename Body>
void for_each_block(const Split& split, int threads, Body body) {
    auto task = [&](index_t k) { body(k, split.begin(k), split.end(k)); };
    parallel_for(split.blocks, threads, task);
}

// The first found in the lowest block.  find(k, begin, end) gives the first
// index that block k finds (a bad value, say), or -1; the answer is that of
// the lowest block that found one, which is what one thread going through
// the items in order would have found first, since every block before it
// found none.  A block after one that has already found is passed over: it
// cannot change the answer.  Blocks at or below the answer's are never
// passed over, since `lowest` only ever holds a block that found.
template <typename Find>
index_t first_found(const Split& split, int threads, Find find) {
    std::vector<index_t> found(static_cast<std::size_t>(split.blocks), -1);
    std::atomic<index_t> lowest{split.blocks};
    auto task = [&](index_t k) {
        if (k > lowest.load(std::memory_order_relaxed)) return;
        const index_t at = find(k, split.begin(k), split.end(k));
        found[static_cast<std::size_t>(k)] = at;
        if (at < 0) return;
        index_t seen = lowest.load();
        while (k < seen && !lowest.compare_exchange_weak(seen, k)) {
        }
    };
    parallel_for(split.blocks, threads, task);
    for (const index_t at : found)
        if (at >= 0) return at;
    return -1;
}

// An ordered reduction.  gather(k, begin, end, part) fills block k's part
// from the block's own items alone; the parts come back in block order, for
// the caller to fold on the calling thread in that order.  Floating-point
// sums folded so over split_by_grain are the same at every thread count.
// A pass that is being stopped leaves the parts of the blocks it had not
// begun as they were made (run_tasks then throws).
template <typename Part, typename Gather>
std::vector<Part> gather_blocks(const Split& split, int threads, Gather gather) {
    std::vector<Part> parts(static_cast<std::size_t>(split.blocks));
    auto task = [&](index_t k) {
        if (stop_requested()) return;
        gather(k, split.begin(k), split.end(k), parts[static_cast<std::size_t>(k)]);
    };
    parallel_for(split.blocks, threads, task);
    return parts;
}

// Scratch memory: buffers that the tasks of a pass reuse, so that a pass of
// many blocks allocates once per thread rather than once per block.
// take() lends one, made by T's default constructor the first time, and
// the lease gives it back when it ends.  A task finds in it whatever the
// last one left, and clears what it uses.  At most one lease per task
// running at once, so at most `threads` buffers.
template <typename T>
class Scratch {
  public:
    explicit Scratch(int threads) { free_.reserve(static_cast<std::size_t>(std::max(threads, 1))); }

    class Lease {
      public:
        Lease(Scratch& owner, std::unique_ptr<T> item) : owner_(owner), item_(std::move(item)) {}
        Lease(Lease&& other) noexcept : owner_(other.owner_), item_(std::move(other.item_)) {}
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease() {
            if (item_) owner_.give_back(std::move(item_));
        }
        T& operator*() const { return *item_; }
        T* operator->() const { return item_.get(); }

      private:
        Scratch& owner_;
        std::unique_ptr<T> item_;
    };

    Lease take() {
        std::unique_ptr<T> item;
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (!free_.empty()) {
                item = std::move(free_.back());
                free_.pop_back();
            }
        }
        if (!item) item.reset(new T());
        return Lease(*this, std::move(item));
    }

  private:
    // Never throws: a buffer that finds no room (more leases at once than
    // threads) is freed instead.
    void give_back(std::unique_ptr<T> item) noexcept {
        std::lock_guard<std::mutex> hold(lock_);
        if (free_.size() < free_.capacity()) free_.push_back(std::move(item));
    }

    std::mutex lock_;
    std::vector<std::unique_ptr<T>> free_;
};

// Two-phase passes, for work whose blocks may read one column beyond their
// own but write only their own: the even blocks run at the same time, then
// the odd ones, so that the blocks beside a running block are idle.
// run_in_two_phases(blocks, threads, task) calls task(b) for every block b
// in that order.  What cannot be done within its block waits for the next
// split: shifted_splits(columns, threads) gives the first column of every
// block of each split in turn (the column count last), first blocks of
// two per thread, then blocks whose edges lie halfway between the first
// ones, so that work that crossed an edge of the first split lies inside
// a block of the second; none when the work does not split.  Blocks one
// column wide give halfway blocks that are empty, which is harmless.
typedef std::vector<int> BlockEdges;
std::vector<BlockEdges> shifted_splits(int columns, int threads);

template <typename Task>
void run_in_two_phases(std::size_t blocks, int threads, Task& task) {
    for (std::size_t parity = 0; parity < 2; ++parity) {
        auto phase = [&](index_t half) { task(static_cast<std::size_t>(2 * half) + parity); };
        parallel_for(static_cast<index_t>((blocks - parity + 1) / 2), threads, phase);
    }
}

// The positions 0 .. n - 1 of n items ordered by (bucket, key, position),
// where bucket[i] < buckets, sorting the buckets on up to `threads`
// threads (in threads.cpp).
std::vector<std::size_t> order_by_buckets(const std::vector<std::size_t>& bucket,
                                          const std::vector<index_t>& key, std::size_t buckets,
                                          int threads);

}  // namespace morvatex

#endif
