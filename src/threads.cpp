// Worker threads: how many a call may use, and the one way work is spread
// over them: the pool of workers, the task runner, the splits and the
// two-phase passes (threads.h holds the rest of the vocabulary).
//
// The count is settled on the calling thread when a call enters its frame,
// so the routines' arguments stay as they are.  In order:
//   - in a process forked from the one that loaded the library or last set
//     the count (parallel::mclapply and the like), 1, until
//     morvatex_threads(n) is called in that process: forked workers that
//     each start a full team would oversubscribe the machine;
//   - the option Morvatex.threads (what morvatex_threads(n) sets);
//   - the environment variable MORVATEX_NUM_THREADS;
//   - by default half the logical CPUs, at least 1, and no more than the
//     cores that the session may use, where parallelly is installed: what
//     parallelly::availableCores() gave when the package was loaded (it
//     knows schedulers and cgroups), and the option mc.cores as it stands
//     at the call, the one part of that count that changes within a
//     session (a future's worker sets it to 1 while it evaluates, after it
//     has loaded the packages); 2 under R CMD check (_R_CHECK_LIMIT_CORES_
//     set and not "false").
// None of them goes above OMP_THREAD_LIMIT when that is set.  A value that
// is not a thread count (thread_count below) is passed over here; the R
// function warns about it.  The options reach this unit as numbers read by
// the entry frame (init.cpp, glue::begin_call): nothing here touches R.
#include "threads.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <exception>
#include <memory>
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
// their share.  Those figures were taken when every pass started threads
// of its own, at tens of microseconds each; the workers now wait in a pool
// (see below).  The option Morvatex.min_pixels_per_thread replaces every
// share, so that tests can split tiny images.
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
bool call_on_workers = false;

// Cores the session may use, as parallelly counts them; 0 when unknown.
// The call's cap from mc.cores, 0 for none.
int available_cores = 0;
int call_mc_cores = 0;

// A whole number from 1 to max_threads in the variable, or 0.  Leading
// blanks, a + and trailing blanks are allowed, as in a shell.
int env_count(const char* name) {
    const char* text = std::getenv(name);
    return text == nullptr ? 0 : morvatex::thread_count(text);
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
    int n = std::max(static_cast<int>(std::thread::hardware_concurrency() / 2), 1);
    if (available_cores > 0) n = std::min(n, available_cores);
    if (call_mc_cores > 0) n = std::min(n, call_mc_cores);
    return std::min(n, morvatex::max_threads);
}

int session_count(double option_threads) {
    if (process_id() != setting_process) return 1;
    int n = morvatex::thread_count(option_threads);
    if (n == 0) n = env_count("MORVATEX_NUM_THREADS");
    if (n == 0) n = default_count();
    const int limit = env_count("OMP_THREAD_LIMIT");
    return limit > 0 && limit < n ? limit : n;
}

// A whole number from 1 to `limit`, or 0.  NaN (an option that is unset or
// holds no single number) gives 0.
double whole_number(double v, double limit) {
    if (!(v >= 1 && v <= limit) || v != static_cast<double>(static_cast<long long>(v))) return 0;
    return v;
}

double session_min_pixels(double option_min_pixels) {
    return whole_number(option_min_pixels, 1e15);
}

// The interrupt state of the current call (see morvatex.h), on the calling
// thread only: workers test the flag of their run instead.  The hook is
// asked at most once per poll_gap, so that a pass may poll once per seed.
morvatex::InterruptHook interrupt_hook = nullptr;
void* hook_context = nullptr;
bool stop_flag = false;
std::thread::id calling_thread;
std::chrono::steady_clock::time_point last_poll;
const std::chrono::milliseconds poll_gap(10);

// Asks the hook, from the calling thread, and raises the stop flag when R
// has an interrupt pending.
bool hook_says_stop() {
    last_poll = std::chrono::steady_clock::now();
    if (!interrupt_hook(hook_context)) return false;
    stop_flag = true;
    return true;
}

// The tasks of one run_tasks call, handed out in increasing order.  A task
// that fails stops the handing out of further tasks, and so does the stop
// flag.
struct TaskQueue {
    index_t tasks = 0;
    morvatex::TaskRunner runner = nullptr;
    void* task = nullptr;
    std::atomic<index_t> next{0};
    std::atomic<bool> stopped{false};
    // The run's stop flag, which its workers' stop_requested() gives.
    std::atomic<bool> interrupted{false};
    // Workers between their arrival and their leaving; see run_tasks.
    std::atomic<int> busy{0};
    std::mutex lock;
    index_t failed = -1;
    std::exception_ptr error;
    // The start of the workers together (see Pool), under the pool's lock.
    bool together = false;
    int team = 0;
    int arrived = 0;

    void work() {
        while (!stopped.load() && !morvatex::stop_requested()) {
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

    // Every task has been taken, or none will be: both stay true.
    bool handed_out() const { return stopped.load() || next.load() >= tasks; }
};

// Set on the pool's threads: a task that splits work again runs it where
// it is, since the pool serves one run at a time.  worker_queue is the run
// that the worker serves.
thread_local bool on_worker = false;
thread_local const TaskQueue* worker_queue = nullptr;

// The workers, started when a run first needs them and kept waiting for the
// next one, so that a pass costs a wake-up rather than a thread start (see
// bench/thread-start.R).  One run at a time, from the calling thread: R's
// own thread is the only one that starts runs.
//
// A run offers `seats` to the waiting workers; a worker takes a seat, and a
// share of the run's queue, under the lock.  The run is over once every
// task has been taken (or none will be) and no worker is busy with one: a
// worker counts itself busy before it looks for a task, so one that arrives
// later finds none and never calls the task, which may be gone by then; the
// queue itself lives until its last worker lets go of it.  With `together`,
// the workers that took a seat start only once every seat is taken, so that
// their tasks really overlap.
struct Pool {
    std::mutex lock;
    std::condition_variable wake;  // workers: a run has seats, or quit
    std::condition_variable gate;  // workers: every seat is taken
    std::condition_variable idle;  // the caller: a worker is no longer busy
    std::vector<std::thread> threads;
    std::shared_ptr<TaskQueue> queue;
    int seats = 0;  // still to take
    bool quit = false;
    // A run is in progress, on the calling thread only.
    bool running = false;

    void serve() {
        on_worker = true;
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            wake.wait(hold, [this] { return quit || seats > 0; });
            if (quit) return;
            --seats;
            const std::shared_ptr<TaskQueue> q = queue;
            if (q->together && ++q->arrived < q->team)
                gate.wait(hold, [&q] { return q->arrived >= q->team || !q->together; });
            if (q->together) gate.notify_all();
            q->busy.fetch_add(1);
            hold.unlock();
            worker_queue = q.get();
            q->work();
            worker_queue = nullptr;
            if (q->busy.fetch_sub(1) == 1) {
                hold.lock();
                idle.notify_all();
            } else {
                hold.lock();
            }
        }
    }

    // Starts workers up to n, as far as the system allows; returns how many
    // there are.
    int grow(int n) {
        while (static_cast<int>(threads.size()) < n) {
            try {
                threads.emplace_back([this] { serve(); });
            } catch (...) {
                break;
            }
        }
        return static_cast<int>(threads.size());
    }
};

// The pool of this process.  A forked child inherits the memory but none of
// the threads, and perhaps a lock that a worker held at the fork: it leaves
// its parent's pool untouched, never destroyed (a std::thread destroyed
// while joinable ends the process), and starts its own.  For the same
// reason the pool is never destroyed at exit, where its workers simply
// stop with the process; stop_workers ends it when the library is unloaded.
Pool* pool = nullptr;
long pool_process = 0;

Pool& the_pool() {
    if (pool == nullptr || pool_process != process_id()) {
        pool = new Pool;
        pool_process = process_id();
    }
    return *pool;
}

// Waits up to spin_time for done() without sleeping.  A worker still busy
// when the calling thread runs out of tasks is usually about to finish, and
// a sleep on the lock would add a second wake-up, the calling thread's own.
const std::chrono::microseconds spin_time(50);

template <typename Done>
void spin_until(Done done) {
    const auto until = std::chrono::steady_clock::now() + spin_time;
    while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
}

void run_serially(index_t tasks, morvatex::TaskRunner runner, void* task) {
    for (index_t k = 0; k < tasks; ++k) {
        morvatex::poll_interrupt();
        runner(task, k);
    }
}

}  // namespace

namespace morvatex {

int thread_count(double v) { return static_cast<int>(whole_number(v, max_threads)); }

int thread_count(const char* text) {
    while (std::isspace(static_cast<unsigned char>(*text))) ++text;
    if (*text == '+') ++text;
    if (!std::isdigit(static_cast<unsigned char>(*text))) return 0;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    while (std::isspace(static_cast<unsigned char>(*end))) ++end;
    if (errno != 0 || *end != '\0') return 0;
    return thread_count(static_cast<double>(v));
}

double share_per_thread(Work work) { return default_share(work); }

void remember_setting_process() { setting_process = process_id(); }

void set_available_cores(int cores) { available_cores = cores > 0 ? cores : 0; }

void begin_call(double option_threads, double option_min_pixels, double option_mc_cores,
                bool on_workers) {
    // As parallelly reads mc.cores: a count, 0 meaning 1.
    call_mc_cores = 0;
    if (available_cores > 0 && option_mc_cores >= 0 && option_mc_cores < 1e9)
        call_mc_cores = std::max(1, static_cast<int>(option_mc_cores));
    call_count = session_count(option_threads);
    call_min_pixels = session_min_pixels(option_min_pixels);
#if defined(MORVATEX_TEST_WORKERS)
    on_workers = true;
#endif
    call_on_workers = on_workers;
    calling_thread = std::this_thread::get_id();
    stop_flag = false;
    interrupt_hook = nullptr;
    hook_context = nullptr;
    last_poll = std::chrono::steady_clock::now();
}

CallScope::CallScope()
    : count_(call_count), min_pixels_(call_min_pixels), on_workers_(call_on_workers),
      mc_cores_(call_mc_cores), hook_(interrupt_hook), hook_context_(hook_context),
      stop_(stop_flag), calling_thread_(calling_thread), last_poll_(last_poll) {}

CallScope::~CallScope() {
    call_count = count_;
    call_min_pixels = min_pixels_;
    call_on_workers = on_workers_;
    call_mc_cores = mc_cores_;
    interrupt_hook = hook_;
    hook_context = hook_context_;
    stop_flag = stop_;
    calling_thread = calling_thread_;
    last_poll = last_poll_;
}

void set_interrupt_hook(InterruptHook hook, void* context) {
    interrupt_hook = hook;
    hook_context = context;
}

bool stop_requested() {
    if (on_worker)
        return worker_queue != nullptr && worker_queue->interrupted.load(std::memory_order_relaxed);
    return stop_flag;
}

void poll_interrupt() {
    if (stop_requested()) throw Interrupted();
    if (on_worker || interrupt_hook == nullptr || std::this_thread::get_id() != calling_thread)
        return;
    if (std::chrono::steady_clock::now() - last_poll < poll_gap) return;
    if (hook_says_stop()) throw Interrupted();
}

int call_threads() { return call_count; }

int threads_for(index_t pixels, Work work) {
    const double per_thread = call_min_pixels > 0 ? call_min_pixels : default_share(work);
    const double share = static_cast<double>(pixels) / per_thread;
    if (share < 3) return 1;
    return share >= call_count ? call_count : static_cast<int>(share);
}

// Every task taken before a failing one was taken at a lower k and still
// runs to its end, so the error kept, that of the lowest k that failed,
// does not depend on timing.  A thread that cannot be started leaves its
// share to the others, the calling thread last.
//
// The calling thread takes tasks like the workers, except in two cases,
// where every task runs on a worker and the calling thread waits:
//   - when the call polls for interrupts: it asks R every poll_gap while it
//     waits, however long the tasks are, and on an interrupt raises the
//     flag that the workers' tasks test;
//   - when the call runs its tasks on workers for the tests
//     (Morvatex.test_workers, or builds with -DMORVATEX_TEST_WORKERS), which
//     also start every worker of a run at once: on small images the calling
//     thread would otherwise finish every task before the first worker
//     woke, and a race between blocks could never show.
void run_tasks(index_t tasks, int threads, TaskRunner runner, void* task) {
    if (tasks <= 0) return;
    if (on_worker) {
        run_serially(tasks, runner, task);
        return;
    }
    const index_t team = std::min<index_t>(std::max(threads, 1), tasks);
    const bool polls = interrupt_hook != nullptr && std::this_thread::get_id() == calling_thread;
    const bool waits = polls || call_on_workers;
    Pool& p = the_pool();
    // A call from an R handler that runs while this thread waits for a run
    // (see CallScope) leaves that run's workers and seats alone.
    if (p.running || (team == 1 && !call_on_workers)) {
        run_serially(tasks, runner, task);
        return;
    }
    struct Running {
        Pool& pool;
        explicit Running(Pool& p) : pool(p) { pool.running = true; }
        ~Running() { pool.running = false; }
    } running(p);
    const int wanted = static_cast<int>(waits ? team : team - 1);
    const int seats = std::min(p.grow(wanted), wanted);
    if (seats == 0) {
        run_serially(tasks, runner, task);
        return;
    }
    const std::shared_ptr<TaskQueue> queue = std::make_shared<TaskQueue>();
    queue->tasks = tasks;
    queue->runner = runner;
    queue->task = task;
    queue->together = call_on_workers;
    queue->team = seats;
    std::unique_lock<std::mutex> hold(p.lock);
    p.queue = queue;
    p.seats = seats;
    hold.unlock();
    p.wake.notify_all();
    if (!waits) queue->work();
    const auto over = [&queue] { return queue->handed_out() && queue->busy.load() == 0; };
    // Usually the calling thread ends a run of short tasks before a worker
    // has even woken; then it returns at once.  The seats it leaves open
    // lead late workers to a queue that has nothing more to give, and the
    // next run replaces them.
    if (!waits) spin_until(over);
    if (!over()) {
        hold.lock();
        while (!over()) {
            p.idle.wait_for(hold, poll_gap);
            if (polls && !stop_requested() &&
                std::chrono::steady_clock::now() - last_poll >= poll_gap) {
                hold.unlock();
                if (hook_says_stop()) {
                    queue->interrupted.store(true);
                    queue->stopped.store(true);
                }
                hold.lock();
            }
            if (stop_requested()) {
                queue->interrupted.store(true);
                queue->stopped.store(true);
            }
        }
        // The gate opens for workers that took a seat of a run that was
        // stopped before every seat was taken.
        p.seats = 0;
        queue->together = false;
        p.gate.notify_all();
        hold.unlock();
    }
    if (stop_requested()) throw Interrupted();
    if (queue->error) std::rethrow_exception(queue->error);
}

void stop_workers() {
    if (pool == nullptr || pool_process != process_id()) return;
    {
        std::lock_guard<std::mutex> hold(pool->lock);
        pool->quit = true;
    }
    pool->wake.notify_all();
    for (std::thread& t : pool->threads) t.join();
    delete pool;
    pool = nullptr;
}

Split split_for_threads(index_t items, int threads, int per_thread) {
    const index_t wanted = threads <= 1 ? 1 : static_cast<index_t>(per_thread) * threads;
    return Split{items, std::max<index_t>(1, std::min(items, wanted))};
}

Split split_by_grain(index_t items, index_t grain) {
    const index_t g = std::max<index_t>(grain, 1);
    return Split{items, items > 0 ? (items + g - 1) / g : 0, g};
}

std::vector<BlockEdges> shifted_splits(int columns, int threads) {
    std::vector<BlockEdges> splits;
    const Split blocks = split_for_threads(columns, threads, 2);
    if (blocks.blocks < 2) return splits;
    BlockEdges first;
    for (index_t b = 0; b <= blocks.blocks; ++b) first.push_back(static_cast<int>(blocks.begin(b)));
    BlockEdges halfway(1, 0);
    for (std::size_t b = 0; b + 1 < first.size(); ++b)
        halfway.push_back((first[b] + first[b + 1]) / 2);
    halfway.push_back(columns);
    splits.push_back(first);
    splits.push_back(halfway);
    return splits;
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
    const Split parts = split_for_threads(static_cast<index_t>(buckets), threads);
    auto sort_part = [&](index_t k) {
        const std::size_t b0 = static_cast<std::size_t>(parts.begin(k));
        const std::size_t b1 = static_cast<std::size_t>(parts.begin(k + 1));
        for (std::size_t b = b0; b < b1; ++b)
            std::sort(keyed.begin() + static_cast<std::ptrdiff_t>(start[b]),
                      keyed.begin() + static_cast<std::ptrdiff_t>(start[b + 1]));
    };
    parallel_for(parts.blocks, threads, sort_part);
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = keyed[i].second;
    return order;
}

}  // namespace morvatex
