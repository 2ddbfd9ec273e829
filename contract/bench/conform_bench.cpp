// Conform of drafts from text to canonical text, against plain nlohmann parse+dump of the same
// bytes (the anchor): what reading through the contract types costs over bare JSON handling.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "contract/conform.h"

namespace velmari::contract {
namespace {

// Builds a draft whose keys are already in byte order but whose times carry a +01:00 offset, so
// conforming has timestamps to rewrite. n becomes the first eight hex digits of the id, 1 giving
// 00000001-0d3a-..., which keeps the drafts of a batch distinct.
std::string typical_draft(int n) {
  // The id takes 36 characters and a terminating zero, and %08x of a 32-bit int never exceeds
  // eight digits, so 40 bytes are enough for every n.
  char id[40];
  std::snprintf(id, sizeof id, "%08x-0d3a-4c5e-9f7a-2b3c4d5e6f70", n);
  return std::string(R"({"channelIds":["11111111-1111-4111-8111-111111111111","22222222-2222-4222-8222-222222222222"],)") +
         R"("createdAt":"2024-03-01T10:00:00+01:00","firstComment":{"channelIds":["11111111-1111-4111-8111-111111111111"],)"
         R"("delayMinutes":5,"text":"Mehr dazu im Link"},"id":")" + id + R"(","logo":true,)"
         R"("media":[{"altText":"Ein Bild","facts":{"heightPx":1080,"kind":"image","mimeType":"image/jpeg","sizeBytes":345678,"widthPx":1920},)"
         R"("fileName":"33333333-3333-4333-8333-333333333333.jpg","id":"33333333-3333-4333-8333-333333333333"}],)"
         R"("origin":{"app":"Claude","kind":"assistant"},"sendTime":{"at":"2026-11-02T09:00:00+01:00","timeZone":"Europe/Berlin"},)"
         R"("text":"Wir freuen uns über den Start unseres neuen Angebots! Alle Einzelheiten und Termine stehen auf unserer Seite.",)"
         R"("updatedAt":"2024-03-01T11:30:00.5+01:00","variants":[{"channelId":"22222222-2222-4222-8222-222222222222",)"
         R"("media":[],"poll":{"duration":"THREE_DAYS","options":["Ja","Nein","Vielleicht"],"question":"Kommt ihr?"},)"
         R"("reshares":[{"channelId":"44444444-4444-4444-8444-444444444444","delayMinutes":60}],"text":"Eigene Fassung"}]})";
}

// Goes the whole way that is timed: parse, conform, write. A failure in either of the first two
// steps gives the empty string, which a conformed draft cannot produce because its text has at
// least the braces.
std::string conform_text(const std::string& text) {
  auto v = parse_json(text);
  if (!v) return {};
  auto c = conform_draft(*v);
  return c ? write_canonical(*c) : std::string();
}

void BM_ConformDraft(benchmark::State& state) {
  const std::string text = typical_draft(1);
  // A refused draft would time only the failure path, so the input is tried once before the loop;
  // after SkipWithError the loop body does not run.
  if (conform_text(text).empty()) state.SkipWithError("draft does not conform");
  for (auto _ : state) benchmark::DoNotOptimize(conform_text(text));
}
void BM_ConformDraft_Anchor(benchmark::State& state) {
  const std::string text = typical_draft(1);
  for (auto _ : state) benchmark::DoNotOptimize(Json::parse(text).dump());
}

void BM_Conform5000Drafts(benchmark::State& state) {
  std::vector<std::string> texts;
  // The texts are built before the loop so that building them is not timed. One iteration covers
  // all 5000, so the reported time is per batch and not per draft.
  for (int i = 0; i < 5000; ++i) texts.push_back(typical_draft(i));
  for (auto _ : state)
    for (const auto& t : texts) benchmark::DoNotOptimize(conform_text(t));
}
void BM_Conform5000Drafts_Anchor(benchmark::State& state) {
  std::vector<std::string> texts;
  for (int i = 0; i < 5000; ++i) texts.push_back(typical_draft(i));
  for (auto _ : state)
    for (const auto& t : texts) benchmark::DoNotOptimize(Json::parse(t).dump());
}

BENCHMARK(BM_ConformDraft);
BENCHMARK(BM_ConformDraft_Anchor);
BENCHMARK(BM_Conform5000Drafts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Conform5000Drafts_Anchor)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmari::contract

BENCHMARK_MAIN();
