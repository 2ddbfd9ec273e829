// Worker threads and blocking pool of the task runtime; see runtime.h for the invariants.
#include "shell/runtime.h"

#include <algorithm>

namespace velmari::shell {

namespace {
thread_local TaskRuntime* current_runtime = nullptr;
}

std::string describe_panic(std::uint64_t task_id, const std::exception_ptr& error) {
  const std::string task = "task " + std::to_string(task_id);
  if (!error) return task + " panicked";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return task + " panicked with message " + e.what();
  } catch (...) {
    return task + " panicked";
  }
}

std::string describe_cancelled(std::uint64_t task_id) {
  return "task " + std::to_string(task_id) + " was cancelled";
}

TaskRuntime::TaskRuntime(Options options)
    : work_(boost::asio::make_work_guard(io_)),
      blocking_(std::max(1u, options.blocking_threads)) {
  unsigned count = options.workers;
  if (count == 0) count = std::max(2u, std::thread::hardware_concurrency());
  workers_.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    workers_.emplace_back([this] {
      current_runtime = this;
      // A task's exceptions are caught at its boundary (co_spawn hands them to the completion);
      // what could still escape here is a fault of the runtime itself, and it must not end the
      // process silently on another thread, so the loop keeps serving.
      for (;;) {
        try {
          io_.run();
          break;
        } catch (...) {
        }
      }
      current_runtime = nullptr;
    });
  }
}

TaskRuntime::~TaskRuntime() {
  // Let the workers finish everything started so far: blocking jobs hold work on the io_context
  // until they have handed their result back, so run() returns only when all are done.
  work_.reset();
  for (auto& worker : workers_) worker.join();
  blocking_.join();
}

TaskRuntime* TaskRuntime::current() { return current_runtime; }

}  // namespace velmari::shell
