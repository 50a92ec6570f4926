// A team of worker threads for one native call. The calling thread takes
// part in the work and is the only one that ever talks to R: it polls for
// Ctrl-C through a callback, while the helpers run plain C++ on memory that
// was allocated before they started. Nothing here includes R's headers, so
// the loops can be built and checked (ThreadSanitizer) without R.
#ifndef KINWISE_WORKERS_H
#define KINWISE_WORKERS_H

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace kinwise {

// Thrown on the calling thread once every worker has stopped after the
// poll callback reported an interrupt.
struct Interrupted {};

class WorkerTeam {
 public:
  using Poll = bool (*)();

  // Starts threads - 1 helpers. If the system refuses a thread, the team
  // goes on with those it has: results do not depend on the team's size.
  WorkerTeam(int threads, Poll poll) : poll_(poll), last_poll_(Clock::now()) {
    const int helpers = std::max(0, threads - 1);
    helpers_.reserve(static_cast<std::size_t>(helpers));
    for (int w = 1; w <= helpers; ++w) {
      try {
        helpers_.emplace_back(&WorkerTeam::serve, this, w);
      } catch (...) {
        break;
      }
    }
  }

  WorkerTeam(const WorkerTeam&) = delete;
  WorkerTeam& operator=(const WorkerTeam&) = delete;

  ~WorkerTeam() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    start_.notify_all();
    for (std::thread& t : helpers_) t.join();
  }

  int size() const { return static_cast<int>(helpers_.size()) + 1; }

  // Calls job(worker, begin, end) on consecutive chunks of [0, count) of at
  // most `grain` items, handed out on demand; worker numbers run from 0 (the
  // calling thread) to size() - 1, and a worker's calls never overlap.
  // Returns when every chunk is done. After an interrupt or an exception in
  // any worker, the others stop at their next chunk and the calling thread
  // throws Interrupted or that exception, once all have stopped.
  template <typename Job>
  void run(std::size_t count, std::size_t grain, const Job& job) {
    if (count == 0) return;
    // Type-erased by hand: std::function would cost more code than the loop.
    invoke_ = [](const void* context, int worker, std::size_t begin, std::size_t end) {
      (*static_cast<const Job*>(context))(worker, begin, end);
    };
    job_ = &job;
    count_ = count;
    grain_ = std::max<std::size_t>(1, grain);
    next_.store(0);
    stop_.store(false);
    error_ = nullptr;
    interrupted_ = false;
    const bool share = !helpers_.empty() && count > grain_;
    if (share) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        active_ = helpers_.size();
        ++generation_;
      }
      start_.notify_all();
    }
    work(0);
    if (share) {
      std::unique_lock<std::mutex> lock(mutex_);
      while (active_ > 0) {
        done_.wait_for(lock, std::chrono::milliseconds(20));
        if (active_ > 0) {
          lock.unlock();
          poll();
          lock.lock();
        }
      }
    }
    job_ = nullptr;
    poll();
    if (interrupted_) throw Interrupted();
    if (error_) std::rethrow_exception(error_);
  }

 private:
  using Clock = std::chrono::steady_clock;

  void work(int worker) {
    while (!stop_.load(std::memory_order_relaxed)) {
      const std::size_t begin = next_.fetch_add(grain_);
      if (begin >= count_) break;
      const std::size_t end = std::min(count_, begin + grain_);
      try {
        invoke_(job_, worker, begin, end);
      } catch (...) {
        std::lock_guard<std::mutex> lock(error_mutex_);
        if (!error_) error_ = std::current_exception();
        stop_.store(true);
      }
      if (worker == 0) poll();
    }
  }

  // On the calling thread only, at most every 50 ms.
  void poll() {
    if (poll_ == nullptr || interrupted_) return;
    const Clock::time_point now = Clock::now();
    if (now - last_poll_ < std::chrono::milliseconds(50)) return;
    last_poll_ = now;
    if (poll_()) {
      interrupted_ = true;
      stop_.store(true);
    }
  }

  void serve(int worker) {
    std::size_t seen = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        start_.wait(lock, [&] { return quit_ || generation_ != seen; });
        if (quit_) return;
        seen = generation_;
      }
      work(worker);
      std::lock_guard<std::mutex> lock(mutex_);
      if (--active_ == 0) done_.notify_one();
    }
  }

  Poll poll_;
  Clock::time_point last_poll_;
  std::vector<std::thread> helpers_;
  std::mutex mutex_;
  std::condition_variable start_;
  std::condition_variable done_;
  bool quit_ = false;
  std::size_t generation_ = 0;
  std::size_t active_ = 0;

  void (*invoke_)(const void*, int, std::size_t, std::size_t) = nullptr;
  const void* job_ = nullptr;
  std::size_t count_ = 0;
  std::size_t grain_ = 1;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> stop_{false};
  std::mutex error_mutex_;
  std::exception_ptr error_;
  bool interrupted_ = false;
};

}  // namespace kinwise

#endif
