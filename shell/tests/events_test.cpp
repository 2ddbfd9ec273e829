// Events: the name rule, payload writing, and the fan-out to subscribers.
#include "shell/events.h"

#include <gtest/gtest.h>

#include "shell/testing/doubles.h"

namespace velmari::shell {
namespace {

// A refused event must leave the emitter untouched, so the error rows also check that nothing was
// recorded.
TEST(EventsTest, NamesAreCheckedAndPayloadsWrittenBeforeTheHostSeesThem) {
  struct Case {
    const char* label;
    std::string name;
    nlohmann::json payload;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"null payload", "drafts-changed", nullptr, std::nullopt},
      {"scheme-like name", "deep-link://new-url", {"velmari://connected?x=1"}, std::nullopt},
      {"progress", "media-convert-progress", {{"stage", "s"}, {"progress", 0.5}}, std::nullopt},
      {"space in the name", "drafts changed", nullptr, "ungültiger Ereignisname: drafts changed"},
      {"empty name", "", nullptr, "ungültiger Ereignisname: "},
  };
  for (const auto& c : cases) {
    // A new emitter for each row, so the expected count of one is not affected by earlier rows.
    testing::RecordingEmitter emitter;
    auto r = emit_event(emitter, c.name, c.payload);
    if (c.error) {
      ASSERT_FALSE(r) << c.label;
      EXPECT_EQ(r.error(), *c.error) << c.label;
      EXPECT_TRUE(emitter.events().empty()) << c.label;
    } else {
      ASSERT_TRUE(r) << c.label;
      ASSERT_EQ(emitter.events().size(), 1u) << c.label;
      EXPECT_EQ(emitter.events()[0].name, c.name) << c.label;
      // Compares parsed values, so the order of keys in the written payload does not matter.
      EXPECT_EQ(nlohmann::json::parse(emitter.events()[0].payload_json), c.payload) << c.label;
    }
  }
  testing::RecordingEmitter emitter;
  // The byte ff can never occur in UTF-8, so the name passes but writing the payload fails.
  auto bad = emit_event(emitter, "bridge-call", nlohmann::json("\xff"));
  ASSERT_FALSE(bad);
  // rfind with position 0 tests for a prefix; the rest of the text is left open because it
  // describes the cause.
  EXPECT_EQ(bad.error().rfind("Ereignis bridge-call nicht als JSON schreibbar: ", 0), 0u);
}

TEST(EventsTest, HubDeliversToSubscribersWhileTheyAreSubscribed) {
  EventHub hub;
  std::vector<std::string> a, b;
  // The returned subscription must be kept, as its lifetime is what keeps the callback subscribed.
  auto sub_a = hub.subscribe([&](const std::string& e, const std::string& p) { a.push_back(e + p); });
  {
    // Ends with the inner block, so b gets the first event but not the second.
    auto sub_b =
        hub.subscribe([&](const std::string& e, const std::string& p) { b.push_back(e + p); });
    ASSERT_TRUE(emit_event(hub, "drafts-changed", nullptr));
  }
  ASSERT_TRUE(emit_event(hub, "update-progress", 3));
  // Each entry is the name joined to the JSON text of the payload: null becomes "null" and 3
  // becomes "3".
  EXPECT_EQ(a, (std::vector<std::string>{"drafts-changednull", "update-progress3"}));
  EXPECT_EQ(b, (std::vector<std::string>{"drafts-changednull"}));
}

}  // namespace
}  // namespace velmari::shell
