// UTF-8 validation and the lossy conversion used for file names.
#include "store/utf8.h"

#include <gtest/gtest.h>

namespace velmari::store {
namespace {

// Runs is_utf8 and utf8_lossy over the same bytes: valid text comes back unchanged, and each
// broken piece becomes one U+FFFD.
TEST(Utf8, ValidityAndReplacement) {
  struct Case {
    const char* name;
    std::string bytes;
    bool valid;
    std::string lossy;
  };
  const std::string r = "\xEF\xBF\xBD";
  // E2 82 is a correct start cut short, so it counts as one piece. After ED the byte A0 is not
  // allowed, so ED, A0 and 80 each get a mark.
  const Case cases[] = {
      {"ascii", "abc.jpg", true, "abc.jpg"},
      {"umlaut and astral", "gr\xC3\xBC\xC3\x9F" "e\xF0\x9F\x98\x80", true, "gr\xC3\xBC\xC3\x9F" "e\xF0\x9F\x98\x80"},
      {"lone continuation", "a\x80" "b", false, "a" + r + "b"},
      {"overlong slash", "\xC0\xAF", false, r + r},
      {"surrogate", "\xED\xA0\x80", false, r + r + r},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false, r + r + r + r},
      {"truncated at the end", "x\xE2\x82", false, "x" + r},
      {"truncated then ascii", "\xE2\x82" "a", false, r + "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_utf8(c.bytes), c.valid);
    EXPECT_EQ(utf8_lossy(c.bytes), c.lossy);
  }
}

}  // namespace
}  // namespace velmari::store
