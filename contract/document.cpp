/*
 * Walks the parsed contract document down to one enum array and turns its numbers into 64-bit
 * integers. The walk runs on the first call to allowed_reshare_delays, and later calls get a
 * reference to the same static list. A missing step or a wrong type aborts the process, so callers
 * have no failure to handle.
 */
#include "contract/document.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "contract/json.h"

namespace velmari::contract {
namespace {

[[noreturn]] void stop(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::abort();
}

std::vector<std::int64_t> build_reshare_delays() {
  auto doc = parse_json(contract_document());
  if (!doc) stop("Abstände des Teilens im Schema");
  const Json* at = &*doc;
  for (const char* key : {"definitions", "Draft", "properties", "variants", "items", "properties",
                          "reshares", "items", "properties", "delayMinutes", "enum"}) {
    if (!at->is_object()) stop("Abstände des Teilens im Schema");
    auto it = at->find(key);
    if (it == at->end()) stop("Abstände des Teilens im Schema");
    at = &*it;
  }
  if (!at->is_array()) stop("Abstände des Teilens im Schema");
  std::vector<std::int64_t> out;
  for (const auto& n : *at) {
    if (!n.is_number()) stop("Abstand als Zahl");
    double d = std::trunc(n.get<double>());
    // As a double this literal rounds up to 2^63, one past the largest int64, so the comparison
    // has to be >=: casting 2^63 itself would be undefined.
    constexpr double kMax = 9223372036854775807.0;
    if (d >= kMax) out.push_back(std::numeric_limits<std::int64_t>::max());
    else if (d <= -kMax) out.push_back(std::numeric_limits<std::int64_t>::min());
    else out.push_back(static_cast<std::int64_t>(d));
  }
  return out;
}

}  // namespace

const std::vector<std::int64_t>& allowed_reshare_delays() {
  static const std::vector<std::int64_t> delays = build_reshare_delays();
  return delays;
}

}  // namespace velmari::contract
