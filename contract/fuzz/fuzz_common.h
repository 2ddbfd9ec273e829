// What every fuzzer of a contract document checks on any input text, for its type T:
//  - the reader answers a value or a failure, and neither crashes nor throws;
//  - a value that conforms comes out canonical and stable: its canonical text reads back to the
//    same value, and conforming it again changes nothing;
//  - a text that the written-form checks pass as already canonical (the hot readers answer such
//    stored texts as they are) is one that the reader accepts and that conforming gives back
//    byte for byte, and the simdjson writer writes it as the nlohmann writer does;
//  - the one-pass text check (is_written_text) answers as the parsed check with the
//    canonical-text match does.
// A broken promise aborts, so that libFuzzer keeps the input.
#pragma once

#include <simdjson.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "contract/conform.h"
#include "contract/contract_written.h"
#include "contract/json.h"

namespace velmari::contract::fuzz {

[[noreturn]] inline void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "%s%s%.*s\n", what, detail.empty() ? "" : ": ",
               static_cast<int>(detail.size()), detail.data());
  std::abort();
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The conformed value's canonical text reads back to it, and conforming it again is the same.
template <class Conform>
void check_stable(const Json& conformed, Conform conform) {
  const std::string canonical = write_canonical(conformed);
  auto again = parse_json(canonical);
  if (!again) fail("the canonical text does not read back", again.error().to_string());
  if (*again != conformed) fail("the canonical text reads back as another value", canonical);
  auto twice = conform(*again);
  if (!twice) fail("a conformed value does not conform again", twice.error());
  if (write_canonical(*twice) != canonical) fail("conforming twice changed the value", canonical);
}

// The written-form promise for `text`, which simdjson parsed into `element`: where `written`
// passes it, the conform step and both writers agree with it.
template <class Written, class Conform>
void check_written_form(std::string_view text, simdjson::dom::element element, Written written,
                        Conform conform) {
  std::string scratch;
  if (!written(element)) return;
  std::string from_simdjson;
  written::append_canonical(element, from_simdjson);
  if (!written::is_canonical_text(element, text, scratch)) {
    auto parsed = parse_json(text);
    if (parsed && write_canonical(*parsed) != from_simdjson)
      fail("the two canonical writers differ", from_simdjson);
    return;
  }
  auto parsed = parse_json(text);
  if (!parsed) fail("a text in the written form does not read", parsed.error().to_string());
  auto conformed = conform(*parsed);
  if (!conformed) fail("a text in the written form does not conform", conformed.error());
  if (write_canonical(*conformed) != text) fail("conforming changed a text in the written form");
  if (from_simdjson != text) fail("the simdjson writer changed a canonical text", from_simdjson);
}

// The one-pass text check agrees with the check over the parsed value and the canonical-text
// match: `by_text` is its answer for `text`, `by_value` the written-form check of the parsed
// value (none when simdjson refuses the text).
template <class Written>
void check_written_text(std::string_view text, bool by_text, const simdjson::dom::element* element,
                        Written by_value) {
  std::string scratch;
  const bool expected =
      element != nullptr && by_value(*element) && written::is_canonical_text(*element, text, scratch);
  if (by_text != expected)
    fail(by_text ? "the text check takes what the parsed check refuses"
                 : "the text check refuses what the parsed check takes",
         text);
}

// Runs every check of one input against type T and its conform step.
template <class T, class Conform>
void check_document(const std::uint8_t* data, std::size_t size, Conform conform) {
  const std::string_view text = as_text(data, size);
  auto parsed = parse_json(text);
  if (parsed) {
    if (auto conformed = conform(*parsed)) check_stable(*conformed, conform);
  }
  static simdjson::dom::parser parser;
  simdjson::dom::element element;
  const bool parsed_by_simdjson =
      parser.parse(text.data(), text.size()).get(element) == simdjson::SUCCESS;
  auto written_form = [](simdjson::dom::element e) { return is_written_form<T>(e); };
  if (parsed_by_simdjson) check_written_form(text, element, written_form, conform);
  std::string scratch;
  check_written_text(text, is_written_text<T>(text, scratch),
                     parsed_by_simdjson ? &element : nullptr, written_form);
}

}  // namespace velmari::contract::fuzz
