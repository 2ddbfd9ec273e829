// The task runtime: outcomes of tasks and blocking jobs, abnormal ends described, and shutdown
// that waits for started work.
#include "shell/runtime.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <chrono>
#include <future>
#include <thread>

namespace velmari::shell {
namespace {

using ::testing::MatchesRegex;

// Blocks the calling thread until the completion callback delivers the result. A task that ends
// with an exception arrives as the error text.
template <class T>
Result<T, std::string> run_to_end(TaskRuntime& runtime, Task<T> task) {
  std::promise<Result<T, std::string>> promise;
  auto future = promise.get_future();
  runtime.spawn<T>(std::move(task),
                   [&promise](Result<T, std::string> r) { promise.set_value(std::move(r)); });
  return future.get();
}

// Returns -1 if the job failed, a value the sums used in these tests cannot produce.
Task<int> blocking_sum(int a, int b) {
  auto sum = [a, b] { return a + b; };
  auto r = co_await run_blocking(sum);
  co_return r ? *r : -1;
}

// 0 returns a value, 1 throws a std::exception with a message, and 2 throws an int, which has no
// message to report.
Task<std::string> blocking_outcome(int which) {
  auto job = [which]() -> int {
    if (which == 1) throw std::runtime_error("Kodierer fehlt");
    if (which == 2) throw 42;
    return 7;
  };
  auto r = co_await run_blocking(job);
  co_return r ? std::to_string(*r) : r.error();
}

// The co_return is never reached but makes this a coroutine. Without it the exception would leave
// the call itself instead of the running task.
Task<int> throws_in_task() {
  throw std::logic_error("kaputt");
  co_return 0;
}

TEST(TaskRuntimeTest, TasksAndBlockingJobsReportTheirOutcome) {
  TaskRuntime runtime;
  EXPECT_EQ(*run_to_end(runtime, blocking_sum(2, 3)), 5);
  EXPECT_EQ(*run_to_end(runtime, blocking_outcome(0)), "7");
  EXPECT_THAT(*run_to_end(runtime, blocking_outcome(1)),
              MatchesRegex("task [0-9]+ panicked with message Kodierer fehlt"));
  EXPECT_THAT(*run_to_end(runtime, blocking_outcome(2)), MatchesRegex("task [0-9]+ panicked"));
  // Here the task itself fails. In the cases above only the job failed, and the task ended
  // normally with the error text as its value.
  auto failed = run_to_end(runtime, throws_in_task());
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error(), MatchesRegex("task [0-9]+ panicked with message kaputt"));
}

TEST(TaskRuntimeTest, BlockingWorkDoesNotHoldTheWorkers) {
  // One worker: while a blocking job sleeps, another task still runs to its end.
  TaskRuntime runtime(TaskRuntime::Options{.workers = 1, .blocking_threads = 2});
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<Result<int, std::string>> slow_done;
  // The future is passed as a parameter and not captured: parameters are copied into the coroutine
  // frame, while captures would vanish with the temporary lambda.
  runtime.spawn<int>(
      [](std::shared_future<void> wait) -> Task<int> {
        auto job = [wait] {
          wait.wait();
          return 1;
        };
        auto r = co_await run_blocking(job);
        co_return r ? *r : -1;
      }(released),
      [&](Result<int, std::string> r) { slow_done.set_value(std::move(r)); });
  // Finishes only if the waiting job has left the single worker free; the sum uses the second
  // blocking thread.
  EXPECT_EQ(*run_to_end(runtime, blocking_sum(1, 1)), 2);
  // Has to come before the runtime is destroyed, since shutdown waits for the job and the job
  // waits for this release.
  release.set_value();
  EXPECT_EQ(*slow_done.get_future().get(), 1);
}

TEST(TaskRuntimeTest, ShutdownWaitsForStartedWork) {
  // Declared outside the block so that it outlives the runtime whose callbacks add to it.
  std::atomic<int> finished{0};
  {
    TaskRuntime runtime(TaskRuntime::Options{.workers = 2, .blocking_threads = 2});
    // Eight jobs of 20 ms on two blocking threads need about 80 ms, so work is normally still
    // outstanding when the block ends.
    for (int i = 0; i < 8; ++i) {
      runtime.spawn<int>(
          []() -> Task<int> {
            auto job = [] {
              std::this_thread::sleep_for(std::chrono::milliseconds(20));
              return 1;
            };
            auto r = co_await run_blocking(job);
            co_return *r;
          }(),
          [&finished](Result<int, std::string> r) { finished += *r; });
    }
  }
  // Each job returns 1, so 8 means that every callback had run before the destructor returned.
  EXPECT_EQ(finished, 8);
}

TEST(TaskRuntimeTest, RunBlockingOutsideTheRuntimeFails) {
  // Driven by hand on a bare io_context, which is no TaskRuntime worker.
  boost::asio::io_context io;
  std::string outcome;
  boost::asio::co_spawn(
      io,
      []() -> Task<std::string> {
        auto job = [] { return 1; };
        auto r = co_await run_blocking(job);
        co_return r ? std::string("ran") : r.error();
      }(),
      [&](std::exception_ptr, std::string s) { outcome = s; });
  // Returns once the coroutine has ended, so outcome is set before it is checked.
  io.run();
  EXPECT_EQ(outcome, "run_blocking outside the task runtime");
}

}  // namespace
}  // namespace velmari::shell
