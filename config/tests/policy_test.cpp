/*
 * Pins down the exact policy text that build_policy makes from a set of origins, and how
 * merge_script_hashes adds hashes to the script-src of an existing policy. Both tests compare
 * whole strings, so a change in directive order, spacing or separators fails them.
 */
#include "config/policy.h"

#include <gtest/gtest.h>

namespace velmari::config {
namespace {

// Three different origins let the expected text show where each one lands: the image origin in
// both img-src and connect-src, the other two in connect-src alone.
const Origins kOrigins{"https://api.example.test", "https://img.example.test",
                       "https://auth.example.test"};

TEST(PolicyTest, TextIsExactlyTheDirectivesInOrder) {
  EXPECT_EQ(build_policy(kOrigins),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "font-src 'self'; img-src 'self' data: blob: asset: https://img.example.test; "
            "connect-src 'self' ipc: http://ipc.localhost https://api.example.test "
            "https://img.example.test https://auth.example.test");
}

TEST(PolicyTest, MergingScriptHashes) {
  const std::string h1 = "'sha256-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA='";
  const std::string h2 = "'sha256-BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB='";
  struct Case {
    const char* name;
    std::string policy;
    std::vector<std::string> hashes;
    std::string want;
  };
  // The last row guards against matching by prefix: script-src-elem comes first and has to stay
  // untouched while the hash goes to the later script-src.
  const Case cases[] = {
      {"appended to script-src", "default-src 'self'; script-src 'self'; img-src 'self'", {h1, h2},
       "default-src 'self'; script-src 'self' " + h1 + " " + h2 + "; img-src 'self'"},
      {"no hashes leaves the text", "default-src 'self'; script-src 'self'", {},
       "default-src 'self'; script-src 'self'"},
      {"a hash already present is not repeated", "script-src 'self' " + h1, {h1, h2},
       "script-src 'self' " + h1 + " " + h2},
      {"script-src made from default-src", "default-src 'self'; img-src data:", {h1},
       "default-src 'self'; script-src 'self' " + h1 + "; img-src data:"},
      {"a look-alike directive is not script-src", "script-src-elem 'none'; script-src 'self'", {h1},
       "script-src-elem 'none'; script-src 'self' " + h1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(merge_script_hashes(c.policy, c.hashes), c.want) << c.name;
  }
}

}  // namespace
}  // namespace velmari::config
