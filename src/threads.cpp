// Worker threads: how many a call may use, and the one way work is spread
// over them.
//
// The count is settled on the calling thread when a call enters its frame,
// so the routines' arguments stay as they are.  In order:
//   - in a process forked from the one that loaded the library or last set
//     the count (parallel::mclapply and the like), 1, until
//     morvatex_threads(n) is called in that process: forked workers that
//     each start a full team would oversubscribe the machine;
//   - the option Morvatex.threads (what morvatex_threads(n) sets);
//   - the environment variable MORVATEX_NUM_THREADS;
//   - by default half the logical CPUs, at least 1, and 2 under R CMD check
//     (_R_CHECK_LIMIT_CORES_ set and not "false").
// None of them goes above OMP_THREAD_LIMIT when that is set.  A value that
// is not a whole number from 1 to max_threads is passed over here; the R
// function warns about it.  The options reach this unit as numbers read by
// the entry frame (init.cpp): nothing here touches R.
#include "morvatex.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

namespace {

using morvatex::index_t;

const int max_threads = 1024;

// Pixels per thread, by kind of work.  A call splits an image of P pixels
// only when P is at least three such shares, and then uses one thread per
// share, up to the call's count.  On a 15-core machine (bench/thresholds.R,
// synthetic tissue, median ms at 1 thread and, split regardless of size, at
// 2 / 4 / 7 threads):
//   - contacts lose at 512^2 (0.24; 0.25 / 0.33 / 0.46) and gain from 724^2
//     (0.66; 0.46 / 0.36 / 0.43): shares of 2^17, so 724^2 takes 3 threads;
//   - margins at radius 1, when the result lands in memory the allocator
//     has just freed, lose at 724^2 (0.21; 0.68 / 0.55 / 0.69) and barely
//     gain at 1024^2 (0.45; 0.45 / 0.37 / 0.48); radius 20 gains from 512^2;
//   - the watershed lose at 512^2 (0.61; 0.72 / 0.78 / 1.65), are even at
//     724^2 (1.24; 1.09 / 1.10 / 1.85) and gain at 1024^2 (2.72; 2.18 /
//     1.72 / 2.08); the masks much the same (fillMaskC at 724^2: 1.80;
//     1.87 / 1.57 / 2.37).
// So shares of 2^18 for all but the contacts: 1024^2 takes 4 threads and
// 1448^2 every thread of the default 7; at 8192^2 nothing changes.  The R
// interface's copies of whole images stream like the margins and take
// their share.  Each extra thread costs tens of microseconds to start, once
// per split pass, which is why 7 threads lose to 4 until an image passes
// 1024^2.  The option Morvatex.min_pixels_per_thread replaces every share,
// so that tests can split tiny images.
double default_share(morvatex::Work work) {
    return work == morvatex::Work::contacts ? 131072 : 262144;
}

long process_id() {
#if defined(_WIN32)
    return static_cast<long>(_getpid());
#else
    return static_cast<long>(getpid());
#endif
}

// The process whose setting holds; another one is a forked child.
long setting_process = 0;

// What the current call may use, settled by begin_call.
int call_count = 1;
double call_min_pixels = 0;  // 0: the default share of each kind

// v when it is a whole number from 1 to `limit`, or 0.  NaN (an option that
// is unset or holds no single number) gives 0.
double whole_number(double v, double limit) {
    if (!(v >= 1 && v <= limit) || v != static_cast<double>(static_cast<long long>(v))) return 0;
    return v;
}

// A whole number from 1 to max_threads in the variable, or 0.
int env_count(const char* name) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return 0;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    while (end != nullptr && std::isspace(static_cast<unsigned char>(*end))) ++end;
    if (errno != 0 || end == nullptr || *end != '\0' || v < 1 || v > max_threads) return 0;
    return static_cast<int>(v);
}

bool check_limits_cores() {
    const char* text = std::getenv("_R_CHECK_LIMIT_CORES_");
    if (text == nullptr || *text == '\0') return false;
    std::string v(text);
    for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return v != "false";
}

int default_count() {
    if (check_limits_cores()) return 2;
    const int half = static_cast<int>(std::thread::hardware_concurrency() / 2);
    return std::min(std::max(half, 1), max_threads);
}

int session_count(double option_threads) {
    if (process_id() != setting_process) return 1;
    int n = static_cast<int>(whole_number(option_threads, max_threads));
    if (n == 0) n = env_count("MORVATEX_NUM_THREADS");
    if (n == 0) n = default_count();
    const int limit = env_count("OMP_THREAD_LIMIT");
    return limit > 0 && limit < n ? limit : n;
}

// The interrupt state of the current call (see morvatex.h).  The hook is
// asked at most once per poll_gap, so that a pass may poll once per seed.
morvatex::InterruptHook interrupt_hook = nullptr;
std::atomic<bool> stop_flag{false};
std::thread::id calling_thread;
std::chrono::steady_clock::time_point last_poll;
const std::chrono::milliseconds poll_gap(10);

double session_min_pixels(double option_min_pixels) {
    return whole_number(option_min_pixels, 1e15);
}

// The tasks of one run_tasks call, handed out in increasing order.
struct TaskQueue {
    index_t tasks;
    morvatex::TaskRunner runner;
    void* task;
    std::atomic<index_t> next{0};
    std::atomic<bool> stopped{false};
    std::mutex lock;
    index_t failed = -1;
    std::exception_ptr error;

    void work() {
        while (!stopped.load(std::memory_order_relaxed)) {
            const index_t k = next.fetch_add(1);
            if (k >= tasks) return;
            try {
                runner(task, k);
            } catch (...) {
                std::lock_guard<std::mutex> hold(lock);
                if (failed < 0 || k < failed) {
                    failed = k;
                    error = std::current_exception();
                }
                stopped.store(true);
            }
        }
    }
};

}  // namespace

namespace morvatex {

void remember_setting_process() { setting_process = process_id(); }

void begin_call(double option_threads, double option_min_pixels) {
    call_count = session_count(option_threads);
    call_min_pixels = session_min_pixels(option_min_pixels);
    calling_thread = std::this_thread::get_id();
    stop_flag.store(false);
    interrupt_hook = nullptr;
    last_poll = std::chrono::steady_clock::now();
}

void set_interrupt_hook(InterruptHook hook) { interrupt_hook = hook; }

bool stop_requested() { return stop_flag.load(std::memory_order_relaxed); }

void poll_interrupt() {
    if (stop_requested()) throw Interrupted();
    if (interrupt_hook == nullptr || std::this_thread::get_id() != calling_thread) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_poll < poll_gap) return;
    last_poll = now;
    if (interrupt_hook()) {
        stop_flag.store(true);
        throw Interrupted();
    }
}

int call_threads() { return call_count; }

int threads_for(index_t pixels, Work work) {
    const double per_thread = call_min_pixels > 0 ? call_min_pixels : default_share(work);
    const double share = static_cast<double>(pixels) / per_thread;
    if (share < 3) return 1;
    return share >= call_count ? call_count : static_cast<int>(share);
}

// A task that fails stops the handing out of further tasks.  Every task
// taken before it was taken at a lower k and still runs to its end, so the
// error kept, that of the lowest k that failed, does not depend on timing.
// A thread that cannot be started leaves its share to the others.
void run_tasks(index_t tasks, int threads, TaskRunner runner, void* task) {
    if (tasks <= 0) return;
    const index_t team = std::min<index_t>(std::max(threads, 1), tasks);
    if (team == 1) {
        for (index_t k = 0; k < tasks; ++k) runner(task, k);
        return;
    }
    TaskQueue queue;
    queue.tasks = tasks;
    queue.runner = runner;
    queue.task = task;
    std::vector<std::thread> workers;
    try {
        workers.reserve(static_cast<std::size_t>(team - 1));
        for (index_t i = 1; i < team; ++i) workers.emplace_back([&queue] { queue.work(); });
    } catch (...) {
    }
    queue.work();
    for (std::thread& w : workers) w.join();
    if (queue.error) std::rethrow_exception(queue.error);
    if (stop_requested()) throw Interrupted();
}

// A counting pass by bucket keeps positions in order, and each bucket is
// then sorted by (key, position) apart: linear but for the sorts within
// buckets, which are short where this is used (seeds by column or strip).
std::vector<std::size_t> order_by_buckets(const std::vector<std::size_t>& bucket,
                                          const std::vector<index_t>& key, std::size_t buckets,
                                          int threads) {
    const std::size_t n = bucket.size();
    std::vector<std::size_t> start(buckets + 1, 0);
    for (std::size_t i = 0; i < n; ++i) ++start[bucket[i] + 1];
    for (std::size_t b = 0; b < buckets; ++b) start[b + 1] += start[b];
    std::vector<std::pair<index_t, std::size_t>> keyed(n);
    std::vector<std::size_t> next(start.begin(), start.end() - 1);
    for (std::size_t i = 0; i < n; ++i) keyed[next[bucket[i]]++] = std::make_pair(key[i], i);
    const index_t parts = std::min<index_t>(static_cast<index_t>(buckets), 4 * threads);
    auto sort_part = [&](index_t k) {
        const std::size_t b0 = static_cast<std::size_t>(part_begin(buckets, parts, k));
        const std::size_t b1 = static_cast<std::size_t>(part_begin(buckets, parts, k + 1));
        for (std::size_t b = b0; b < b1; ++b)
            std::sort(keyed.begin() + static_cast<std::ptrdiff_t>(start[b]),
                      keyed.begin() + static_cast<std::ptrdiff_t>(start[b + 1]));
    };
    parallel_for(parts, threads, sort_part);
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = keyed[i].second;
    return order;
}

}  // namespace morvatex
