// Readers, writers and conform steps run on any thread at once, and the shared matchers and
// reshare delays are built once even when several threads need them first at the same moment.
// This executable runs nothing else, so the first use really happens on the racing threads.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "contract/conform.h"
#include "contract/document.h"

namespace velmari::contract {
namespace {

TEST(Concurrency, FirstUseFromManyThreads) {
  auto draft = parse_json(R"({"channelIds":["11111111-1111-4111-8111-111111111111"],"createdAt":"2024-03-01T09:00:00Z",
    "firstComment":{"channelIds":[],"delayMinutes":0.0,"text":"x"},"id":"6f1c2b9e-0d3a-4c5e-9f7a-2b3c4d5e6f70","media":[],
    "origin":{"kind":"self"},"sendTime":null,"text":"Hallo","updatedAt":"2024-03-01T09:00:00Z",
    "variants":[{"channelId":"11111111-1111-4111-8111-111111111111","collaborators":["a.b"]}]})");
  ASSERT_TRUE(draft.has_value());
  const std::string expected = write_canonical(*draft);
  std::atomic<bool> go{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < 200; ++i) {
        auto c = conform_draft(*draft);
        if (!c || write_canonical(*c) != expected) ++failures;
        if (allowed_reshare_delays().size() != 5) ++failures;
      }
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace velmari::contract
