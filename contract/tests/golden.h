// The contract's golden tables (contract/tests/golden/*.json: inputs with the canonical output or
// the exact failure text of the native conform step), as the tests of every folder that checks
// itself against them read them. The same files feed the contract package's tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "contract/json.h"
#include "tests/support/files.h"

namespace velmari::contract::testing {

// The table `name`, read through the contract's JSON reader; an unreadable table fails the
// calling test and gives null.
inline Json load_golden(const std::string& name = "drafts.json") {
  const auto path = velmari::testing::source_path("contract/tests/golden/" + name);
  auto doc = parse_json(velmari::testing::read_file(path));
  if (!doc) ADD_FAILURE() << path.string() << ": " << doc.error().to_string();
  return doc ? *doc : Json();
}

}  // namespace velmari::contract::testing
