// A small draft of the assistant's as a save accepts it, numbered `i` (its id and its minute of
// `updatedAt` follow the number), for tests and benchmarks that fill a profile.
#pragma once

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

namespace velmari::testing {

inline nlohmann::json sample_draft(int i, const std::string& text) {
  using nlohmann::json;
  char id[40];
  std::snprintf(id, sizeof id, "%08x-3c1d-4e2f-9a7b-5c6d7e8f9a0b", i);
  char at[40];
  std::snprintf(at, sizeof at, "2024-05-01T10:%02d:00.000Z", i % 60);
  return {{"channelIds", json::array({"11111111-1111-4111-8111-111111111111"})},
          {"createdAt", "2024-04-01T10:00:00.000Z"},
          {"id", id},
          {"media", json::array()},
          {"origin", {{"kind", "assistant"}, {"app", "Claude"}}},
          {"sendTime", nullptr},
          {"text", text},
          {"updatedAt", at},
          {"variants", json::array()}};
}

}  // namespace velmari::testing
