#pragma once

#include <QSemaphore>
#include <QThreadPool>

#include <memory>

namespace pm::test {

// Holds every worker of the shared pool until released (or until the holder goes), as a slow or network
// disk would: whatever the code under test hands to a worker meanwhile waits.
class BusyWorkers {
 public:
  BusyWorkers() : gates_(std::make_shared<Gates>()), threads_(QThreadPool::globalInstance()->maxThreadCount()) {
    for (int n = 0; n < threads_; ++n) {
      QThreadPool::globalInstance()->start([gates = gates_] {
        gates->busy.release();
        gates->release.acquire();
      });
    }
    gates_->busy.acquire(threads_);
  }
  ~BusyWorkers() { release(); }
  BusyWorkers(const BusyWorkers&) = delete;
  BusyWorkers& operator=(const BusyWorkers&) = delete;

  void release() {
    if (released_) return;
    released_ = true;
    gates_->release.release(threads_);
  }

 private:
  // The gates outlive the holder: a worker woken by the last permit may still be inside acquire() when the
  // test has ended, and a semaphore gone from under it would leave it waiting for ever.
  struct Gates {
    QSemaphore busy, release;
  };
  std::shared_ptr<Gates> gates_;
  int threads_;
  bool released_ = false;
};

}  // namespace pm::test
