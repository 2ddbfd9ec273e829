// The asynchronous task runtime that every command runs on: worker threads that run tasks
// (coroutines on Boost.Asio), and a blocking pool for long blocking work (video conversion,
// calendar access) that a task hands off and awaits without holding a worker.
//
// Invariants: a task started with `spawn` reports its outcome exactly once, also when it ends by an
// exception (which is caught at the task boundary and reported as the runtime's description of
// it, "task {id} panicked with message {text}"); nothing thrown inside a task reaches the worker
// thread or ends the process. Destroying the runtime waits for every started task and every
// blocking job to finish. Safe for concurrent use without external synchronisation.
#pragma once

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it.

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/result.h"

namespace velmari::shell {

// A task's body: a coroutine that may `co_await` other tasks and `run_blocking`.
template <class T>
using Task = boost::asio::awaitable<T>;

// The runtime's description of a task that ended by an exception.
std::string describe_panic(std::uint64_t task_id, const std::exception_ptr& error);
// The runtime's description of a task that was dropped before it ran.
std::string describe_cancelled(std::uint64_t task_id);

class TaskRuntime {
 public:
  struct Options {
    unsigned workers = 0;           // 0: one per core, at least 2
    unsigned blocking_threads = 8;  // threads of the blocking pool
  };
  TaskRuntime() : TaskRuntime(Options{}) {}
  explicit TaskRuntime(Options options);
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // Starts `task` on a worker thread. `done` is called exactly once on a worker thread, with the
  // task's value or with the description of its abnormal end.
  template <class T>
  void spawn(Task<T> task, std::function<void(Result<T, std::string>)> done) {
    const std::uint64_t id = next_task_id();
    // Wrapped in an optional: the completion of a failed coroutine needs a default value.
    boost::asio::co_spawn(
        io_, wrap(std::move(task)),
        [id, done = std::move(done)](std::exception_ptr error, std::optional<T> value) mutable {
          if (error || !value) {
            done(Err(describe_panic(id, error)));
          } else {
            done(Result<T, std::string>(std::move(*value)));
          }
        });
  }

  // The runtime whose worker thread is calling, or nullptr outside a worker thread.
  static TaskRuntime* current();

  std::uint64_t next_task_id() { return ++last_task_id_; }
  boost::asio::thread_pool& blocking_pool() { return blocking_; }
  boost::asio::io_context& io() { return io_; }

 private:
  template <class T>
  static Task<std::optional<T>> wrap(Task<T> task) {
    co_return std::optional<T>(co_await std::move(task));
  }

  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  boost::asio::thread_pool blocking_;
  std::vector<std::thread> workers_;
  std::atomic<std::uint64_t> last_task_id_{0};
};

namespace detail {

template <class R>
using BlockingValue = std::conditional_t<std::is_void_v<R>, Unit, R>;

template <class F>
BlockingValue<std::invoke_result_t<F&>> call_blocking(F& job) {
  if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
    job();
    return Unit{};
  } else {
    return job();
  }
}

// One job on the blocking pool. It completes its awaiting task exactly once: with the job's value,
// with the description of the exception it ended by, or, when the pool drops it unrun, as
// cancelled. The job itself lives in the awaiting task's frame, which stays suspended until the
// completion arrives.
template <class F, class Handler>
class BlockingJob {
 public:
  using Value = BlockingValue<std::invoke_result_t<F&>>;
  BlockingJob(std::uint64_t id, F* job, Handler handler, TaskRuntime& runtime)
      : id_(id),
        job_(job),
        handler_(std::move(handler)),
        work_(boost::asio::make_work_guard(runtime.io())),
        pending_(true) {}
  BlockingJob(BlockingJob&& other) noexcept
      : id_(other.id_),
        job_(other.job_),
        handler_(std::move(other.handler_)),
        work_(std::move(other.work_)),
        pending_(std::exchange(other.pending_, false)) {}
  BlockingJob& operator=(BlockingJob&&) = delete;
  ~BlockingJob() {
    if (pending_) complete(Err(describe_cancelled(id_)));
  }

  void operator()() {
    try {
      complete(Result<Value, std::string>(call_blocking(*job_)));
    } catch (...) {
      complete(Err(describe_panic(id_, std::current_exception())));
    }
  }

 private:
  void complete(Result<Value, std::string> result) {
    pending_ = false;
    auto executor = boost::asio::get_associated_executor(handler_, work_.get_executor());
    boost::asio::post(executor, [h = std::move(handler_), r = std::move(result)]() mutable {
      std::move(h)(std::move(r));
    });
  }

  std::uint64_t id_;
  F* job_;
  Handler handler_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  bool pending_;
};

}  // namespace detail

// Runs `job` on the blocking pool of the calling task's runtime and resumes the task with its
// value (Unit for a job that returns nothing). Failure: the runtime's description of the job's
// abnormal end ("task {id} panicked with message {text}", "task {id} panicked", "task {id} was
// cancelled"). Must be awaited from a task on a `TaskRuntime`.
//
// The job is taken by reference and must be a named variable of the awaiting task:
//
//     auto convert = [&] { return export_video(...); };
//     auto outcome = co_await run_blocking(convert);
//
// g++ 12 destroys a lambda or brace-built temporary twice when it is made inside a co_await
// expression, so such temporaries must never appear there; taking an lvalue makes the compiler
// refuse `run_blocking([&] {...})`.
template <class F>
Task<Result<detail::BlockingValue<std::invoke_result_t<F&>>, std::string>> run_blocking(F& job) {
  using Value = detail::BlockingValue<std::invoke_result_t<F&>>;
  TaskRuntime* runtime = TaskRuntime::current();
  if (runtime == nullptr) {
    co_return Err(std::string("run_blocking outside the task runtime"));
  }
  const std::uint64_t id = runtime->next_task_id();
  F* target = &job;
  // The initiation below is itself a temporary of the co_await expression: it captures only
  // trivially destructible values, so being destroyed twice does it no harm.
  co_return co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable),
                                                 void(Result<Value, std::string>)>(
      [runtime, id, target](auto handler) {
        boost::asio::post(runtime->blocking_pool(),
                          detail::BlockingJob<F, decltype(handler)>(id, target, std::move(handler),
                                                                    *runtime));
      },
      boost::asio::use_awaitable);
}

}  // namespace velmari::shell
