#pragma once
// A fixed set of database connections shared by the server's threads: a call borrows one for
// its whole work and waits while all are out.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace tavo::server {

template <class Connection>
struct ConnectionPool {
  std::mutex mutex;
  std::condition_variable available;
  std::vector<std::unique_ptr<Connection>> idle;

  class Lease {
   public:
    explicit Lease(ConnectionPool& pool) : pool_(pool) {
      std::unique_lock lock(pool_.mutex);
      pool_.available.wait(lock, [this] { return !pool_.idle.empty(); });
      db_ = std::move(pool_.idle.back());
      pool_.idle.pop_back();
    }
    ~Lease() {
      std::lock_guard lock(pool_.mutex);
      pool_.idle.push_back(std::move(db_));
      pool_.available.notify_one();
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Connection& operator*() { return *db_; }

   private:
    ConnectionPool& pool_;
    std::unique_ptr<Connection> db_;
  };
};

}  // namespace tavo::server
