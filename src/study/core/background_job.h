#pragma once
// One result handed from a short-lived worker thread to the interface thread, which polls
// for it with one-shot timers. The worker only fills the mailbox; it never touches windows
// or the interface thread's database connections.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace tavo {

template <class T>
class Mailbox {
 public:
  void put(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  // The result once it has arrived (and then never again); none before.
  std::optional<T> take() {
    std::lock_guard lock(mutex_);
    std::optional<T> out = std::move(value_);
    value_.reset();
    return out;
  }

 private:
  std::mutex mutex_;
  std::optional<T> value_;
};

// Runs a job away from the interface thread. The program's runner starts a detached thread
// (a call that outlives its window only fills a mailbox nobody reads); tests may run jobs
// in place.
using BackgroundRunner = std::function<void(std::function<void()>)>;

inline void run_on_worker_thread(std::function<void()> job) { std::thread(std::move(job)).detach(); }

// Starts `work` through `runner`; its result lands in the returned mailbox.
template <class T>
std::shared_ptr<Mailbox<T>> start_job(const BackgroundRunner& runner, std::function<T()> work) {
  auto box = std::make_shared<Mailbox<T>>();
  runner([box, work = std::move(work)] { box->put(work()); });
  return box;
}

}  // namespace tavo
