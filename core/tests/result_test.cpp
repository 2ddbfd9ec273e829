/*
 * Checks Result through a two-step chain, in which a digit parser fails and a summing function
 * passes that failure on, then with a move-only value, a Status and a misuse that must abort.
 */
#include "core/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace velmari {
namespace {

Result<int, std::string> parse_digit(char c) {
  if (c < '0' || c > '9') return Err(std::string("not a digit: ") + c);
  return c - '0';
}

Result<int, std::string> sum_of_digits(const std::string& text) {
  int total = 0;
  for (char c : text) {
    // Returns from sum_of_digits at the first failure, so for "1x3" the 3 is not parsed.
    VELMARI_ASSIGN_OR_RETURN(int digit, parse_digit(c));
    total += digit;
  }
  return total;
}

TEST(Result, PropagatesTheFirstFailureAndKeepsSuccessValues) {
  EXPECT_EQ(sum_of_digits("123").value(), 6);
  auto failed = sum_of_digits("1x3");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "not a digit: x");
  EXPECT_EQ(failed.value_or(-1), -1);
}

TEST(Result, CarriesMoveOnlyValuesAndUnit) {
  Result<std::unique_ptr<int>, std::string> owned = std::make_unique<int>(7);
  std::unique_ptr<int> taken = std::move(owned).value();
  EXPECT_EQ(*taken, 7);

  Status<std::string> ok;
  EXPECT_TRUE(ok.has_value());
  Status<std::string> failed = Err(std::string("nope"));
  EXPECT_EQ(failed.error(), "nope");
}

TEST(ResultDeathTest, ReadingTheWrongSideAborts) {
  Result<int, std::string> failed = Err(std::string("e"));
  // The pattern is a regular expression, hence the escaped parentheses.
  EXPECT_DEATH((void)failed.value(), "value\\(\\) of a failure");
}

}  // namespace
}  // namespace velmari
