// Raw bodies and base64 JSON strings as a raw-body command's bytes.
#include <gtest/gtest.h>

#include "export/raw_body.h"

namespace velmari::data_export {
namespace {

using shell::InvokeBody;

TEST(RawBodyBytes, RawBodiesPassUnchanged) {
  // The explicit length 6 keeps the leading NUL; built from the bare literal, the string would end
  // there and be empty.
  auto r = raw_body_bytes(InvokeBody::raw(std::string("\0\xFF raw", 6)));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, std::string("\0\xFF raw", 6));
  EXPECT_EQ(*raw_body_bytes(InvokeBody::raw("")), "");
}

TEST(RawBodyBytes, DecodesCanonicalStandardBase64Only) {
  struct Case {
    const char* name;
    nlohmann::json body;
    // nullopt marks a body that must be rejected. In "stray bits", the final 9 is 61 (111101),
    // whose low two bits fall outside the last byte; 8 is 60 (111100), so only aGVsbG8= is
    // canonical for "hello".
    std::optional<std::string> bytes;
  } cases[] = {
      {"padded", "aGVsbG8=", "hello"},
      {"two pads", "aGk=", "hi"},
      {"no pads needed", "aGV5", "hey"},
      {"empty string", "", ""},
      {"plus and slash", "+/8=", "\xfb\xff"},
      {"missing padding", "aGVsbG8", std::nullopt},
      {"url alphabet", "-_8=", std::nullopt},
      {"stray bits", "aGVsbG9=", std::nullopt},
      {"white space", "aGVs bG8=", std::nullopt},
      {"trailing newline", "aGVsbG8=\n", std::nullopt},
      {"data after padding", "aGk=aGk=", std::nullopt},
      {"number", 5, std::nullopt},
      {"object", nlohmann::json::object(), std::nullopt},
      {"null", nullptr, std::nullopt},
      {"array", nlohmann::json::array({"aGk="}), std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = raw_body_bytes(InvokeBody::json(c.body));
    // Tests whether an optional is present, not its content, so the empty string case still
    // expects success with zero bytes.
    if (c.bytes) {
      ASSERT_TRUE(r) << c.name;
      EXPECT_EQ(*r, *c.bytes) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      // Wrong JSON types and malformed base64 must give the same error.
      EXPECT_EQ(r.error(), (CommandError{"invalid", "Dateiinhalt fehlt"})) << c.name;
    }
  }
}

}  // namespace
}  // namespace velmari::data_export
