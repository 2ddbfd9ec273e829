// Drafts as a save accepts them, for tests and benchmarks of every folder: `draft_json` builds one
// from its members (each defaults to a user's plain draft), `sample_draft` numbers the assistant's
// drafts that fill a profile.
#pragma once

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

namespace velmari::testing {

// The members of a draft; unset ones are those of a user's draft "Hallo" with no channel, no
// media, no send time and no variant.
struct DraftFields {
  std::string id = "0b6f8a9e-3c1d-4e2f-9a7b-5c6d7e8f9a0b";
  std::string created_at = "2024-04-01T10:00:00Z";
  std::string updated_at = "2024-04-01T10:00:00Z";
  nlohmann::json channel_ids = nlohmann::json::array();
  std::string text = "Hallo";
  nlohmann::json origin = nlohmann::json::object({{"kind", "self"}});
  nlohmann::json media = nlohmann::json::array();
  nlohmann::json send_time = nullptr;
  nlohmann::json variants = nlohmann::json::array();
};

inline nlohmann::json draft_json(const DraftFields& f) {
  return {{"channelIds", f.channel_ids}, {"createdAt", f.created_at}, {"id", f.id},
          {"media", f.media},            {"origin", f.origin},        {"sendTime", f.send_time},
          {"text", f.text},              {"updatedAt", f.updated_at}, {"variants", f.variants}};
}

// A small draft of the assistant's numbered `i` (its id and its minute of `updatedAt` follow the
// number).
inline nlohmann::json sample_draft(int i, const std::string& text) {
  char id[40];
  std::snprintf(id, sizeof id, "%08x-3c1d-4e2f-9a7b-5c6d7e8f9a0b", i);
  char at[40];
  std::snprintf(at, sizeof at, "2024-05-01T10:%02d:00.000Z", i % 60);
  return draft_json({.id = id,
                     .created_at = "2024-04-01T10:00:00.000Z",
                     .updated_at = at,
                     .channel_ids = nlohmann::json::array({"11111111-1111-4111-8111-111111111111"}),
                     .text = text,
                     .origin = nlohmann::json::object({{"kind", "assistant"}, {"app", "Claude"}})});
}

}  // namespace velmari::testing
