// The pieces of the host interface every host shares.
#include "shell/host.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmari::shell {
namespace {

TEST(HostTest, DeepLinksInArguments) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"none", {}, {}},
      {"one link among flags", {"--x", "velmari://connected?code=1"}, {"velmari://connected?code=1"}},
      {"scheme case ignored", {"VELMARI://open"}, {"VELMARI://open"}},
      {"other scheme", {"https://example.org", "velmarix://a", "velmari"}, {}},
      {"scheme only", {"velmari:"}, {}},
      {"order kept", {"velmari://b", "velmari://a"}, {"velmari://b", "velmari://a"}},
  };
  for (const Case& c : cases) EXPECT_EQ(deep_links_in(c.args, {"velmari"}), c.want) << c.name;
}

}  // namespace
}  // namespace velmari::shell
