// The asynchronous task pool: a few worker threads started on demand.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/services.h"

namespace zorvan {

class WorkerPool final : public TaskPool {
 public:
  explicit WorkerPool(unsigned max_threads = 4);
  // Runs what is queued to the end, then joins the workers.
  ~WorkerPool() override;
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void spawn(std::function<void()> task) override;
  void drain() override;

 private:
  void work();

  const unsigned max_threads_;
  std::mutex mutex_;  // guards everything below
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  unsigned waiting_ = 0;  // workers blocked for want of a task
  unsigned running_ = 0;  // tasks being run
  bool stopping_ = false;
};

}  // namespace zorvan
