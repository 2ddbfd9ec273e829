// The request guard's order and checks, and the readers of the request target.
#include <gtest/gtest.h>

#include "bridge/protocol.h"

namespace velmari::bridge {
namespace {

// Calls check_request directly on hand-built requests and a local BridgeState, with no socket
// involved. paired() supplies a request that passes once the state holds the same secret and an
// account; the guard tests then spoil parts of the request or the state and read the verdict
// through status_of(). Secret and account sit behind locks that can be poisoned, so a state with a
// poisoned lock is not reused for the next check. The later tests are tables for the byte
// comparison and for the functions that read the query, the action name and the target.
constexpr const char* kSecret = "s3cret-s3cret";

// Leaves origin unset, because even an empty origin is refused.
BridgeRequest paired() {
  BridgeRequest r;
  r.method = "GET";
  r.path = "/v1/drafts";
  r.host = "127.0.0.1:47811";
  r.authorization = std::string("Bearer ") + kSecret;
  return r;
}

// Folds both outcomes into one number: 0 means the guard passed and handed back the account,
// anything else is the status of its refusal.
int status_of(const std::variant<Json, BridgeResponse>& v) {
  return std::holds_alternative<Json>(v) ? 0 : std::get<BridgeResponse>(v).status;
}

// Every combination of the four faults gives the status of the first one in the guard's order.
TEST(Guard, EveryCombinationOfFaultsGivesTheFirstFailure) {
  for (int mask = 0; mask < 16; ++mask) {
    // The bits follow the guard's order, so the lowest set bit decides the answer. Mask 12 spoils
    // secret and snapshot and gives 401; mask 8 alone gives 503.
    const bool origin = mask & 1, host = mask & 2, secret = mask & 4, snapshot = mask & 8;
    BridgeState state;
    *state.secret.lock() = std::string(kSecret);
    if (!snapshot) *state.account.lock() = Json::object();
    BridgeRequest r = paired();
    // An empty Origin still counts as present: the header's presence is refused, not its value.
    if (origin) r.origin = "";
    if (host) r.host = "evil.example:47811";
    if (secret) r.authorization = "Bearer wrong-secret";
    const int expected = origin ? 403 : host ? 403 : secret ? 401 : snapshot ? 503 : 0;
    const auto got = check_request(r, state);
    EXPECT_EQ(status_of(got), expected) << "mask " << mask;
    // Origin and host share the status 403, so only the message shows which check came first. Mask
    // 3 has both faults and must name the browser refusal.
    if (expected == 403) {
      EXPECT_EQ(std::get<BridgeResponse>(got).body["message"],
                origin ? "browser requests are not allowed" : "unexpected host");
    }
    if (expected != 0) {
      EXPECT_FALSE(std::get<BridgeResponse>(got).drafts_changed);
    }
  }
}

TEST(Guard, HostAndAuthorizationAreComparedExactly) {
  struct Case {
    const char* name;
    // nullopt leaves the header out altogether, which is a different case from an empty value.
    std::optional<std::string> host;
    std::optional<std::string> auth;
    int status;
  };
  const std::string bearer = std::string("Bearer ") + kSecret;
  const Case cases[] = {
      {"ip host", "127.0.0.1:47811", bearer, 0},
      {"name host", "localhost:47811", bearer, 0},
      {"capital name", "LOCALHOST:47811", bearer, 403},
      {"no port", "127.0.0.1", bearer, 403},
      {"other port", "127.0.0.1:47812", bearer, 403},
      {"ipv6 loopback", "[::1]:47811", bearer, 403},
      {"no host", std::nullopt, bearer, 403},
      {"lower-case bearer", "127.0.0.1:47811", std::string("bearer ") + kSecret, 401},
      {"two spaces", "127.0.0.1:47811", std::string("Bearer  ") + kSecret, 401},
      {"secret with a byte more", "127.0.0.1:47811", bearer + "x", 401},
      {"secret with a byte less", "127.0.0.1:47811", bearer.substr(0, bearer.size() - 1), 401},
      {"last byte differs", "127.0.0.1:47811", bearer.substr(0, bearer.size() - 1) + "X", 401},
      {"only the scheme", "127.0.0.1:47811", "Bearer ", 401},
      {"shorter than the scheme", "127.0.0.1:47811", "Bear", 401},
      {"no authorization", "127.0.0.1:47811", std::nullopt, 401},
  };
  for (const Case& c : cases) {
    BridgeState state;
    *state.secret.lock() = std::string(kSecret);
    *state.account.lock() = Json{{"timeZone", "UTC"}};
    // Both headers are overwritten from the case; method and path stay as paired() set them.
    BridgeRequest r = paired();
    r.host = c.host;
    r.authorization = c.auth;
    const auto got = check_request(r, state);
    EXPECT_EQ(status_of(got), c.status) << c.name;
    if (c.status == 0) {
      // A pass returns the stored account itself, so the caller need not lock the state again to
      // read it.
      EXPECT_EQ(std::get<Json>(got), (Json{{"timeZone", "UTC"}})) << c.name;
    }
  }
}

// An exception that unwinds while a lock's guard is alive poisons that lock. The guard then
// refuses with the same status as if the value were missing.
TEST(Guard, WithoutASecretOrWithPoisonedLocksNothingPasses) {
  BridgeState state;
  *state.account.lock() = Json::object();
  EXPECT_EQ(status_of(check_request(paired(), state)), 401);  // no secret stored

  // A poisoned secret counts as absent, a poisoned account as none.
  *state.secret.lock() = std::string(kSecret);
  try {
    auto g = state.secret.lock();
    throw 1;
  } catch (int) {
  }
  EXPECT_EQ(status_of(check_request(paired(), state)), 401);

  // A fresh state is needed: the poisoned secret of the first one would answer 401 before the
  // account is looked at.
  BridgeState other;
  *other.secret.lock() = std::string(kSecret);
  *other.account.lock() = Json::object();
  try {
    auto g = other.account.lock();
    throw 1;
  } catch (int) {
  }
  EXPECT_EQ(status_of(check_request(paired(), other)), 503);
}

TEST(ConstantTimeCompare, EqualOnlyForTheSameBytes) {
  EXPECT_TRUE(equal_in_constant_time("", ""));
  EXPECT_TRUE(equal_in_constant_time("abc", "abc"));
  EXPECT_FALSE(equal_in_constant_time("abc", "abd"));
  EXPECT_FALSE(equal_in_constant_time("abc", "ab"));
  // The explicit length keeps the bytes after the NUL. Built from the plain literals, both views
  // would end at "a" and compare equal.
  EXPECT_FALSE(equal_in_constant_time(std::string_view("a\0c", 3), std::string_view("a\0d", 3)));
}

// The parameter name must match exactly, and a part whose value is unreadable is skipped rather
// than ending the search: "offset=abc&offset=3" gives 3. One leading plus is accepted. A value
// above UINT64_MAX counts as unreadable and is not clamped.
TEST(QueryNumber, FirstReadablePartWins) {
  struct Case {
    const char* query;
    std::optional<std::uint64_t> offset;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"offset=25&limit=24", 25},
      {"limit=24&offset=7", 7},
      {"offset=-1", std::nullopt},
      {"offset=abc", std::nullopt},
      {"offset=", std::nullopt},
      {"offset=abc&offset=3", 3},
      {"offset=+3", 3},
      {"offset=++3", std::nullopt},
      {"offset=007", 7},
      {"offset= 3", std::nullopt},
      {"offset=18446744073709551615", UINT64_MAX},
      {"offset=18446744073709551616", std::nullopt},
      {"offset=123456789012345678901", std::nullopt},
      {"offset%3D3", std::nullopt},
      {"xoffset=3", std::nullopt},
      {"offsets=3&offset=4", 4},
      {"offset=3=4", std::nullopt},
      {"&&offset=9&", 9},
  };
  for (const Case& c : cases) EXPECT_EQ(query_number(c.query, "offset"), c.offset) << c.query;
}

// The method is compared with its case, and the whole rest of the path must be the name: a digit,
// hyphen, capital or trailing slash yields no name. Forty letters pass, forty-one do not.
TEST(ActionName, OnlyPostsOfLowerCaseNamesUpToFortyCharacters) {
  struct Case {
    const char* method;
    std::string path;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {"POST", "/v1/act/schedule_draft", "schedule_draft"},
      {"POST", "/v1/act/" + std::string(40, 'a'), std::string(40, 'a')},
      {"POST", "/v1/act/" + std::string(41, 'a'), std::nullopt},
      {"POST", "/v1/act/", std::nullopt},
      {"POST", "/v1/act/Delete", std::nullopt},
      {"POST", "/v1/act/delete-draft", std::nullopt},
      {"POST", "/v1/act/delete/", std::nullopt},
      {"POST", "/v1/act/draft2", std::nullopt},
      {"GET", "/v1/act/delete_draft", std::nullopt},
      {"post", "/v1/act/delete_draft", std::nullopt},
      {"POST", "/v1/actdelete", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(action_name(c.method, c.path), c.name) << c.path;
}

// Later question marks stay in the query. A target without one and a target ending in one both
// give an empty query, so the result does not tell them apart.
TEST(SplitTarget, AtTheFirstQuestionMark) {
  EXPECT_EQ(split_target("/v1/library?offset=1?x"),
            (std::pair<std::string, std::string>{"/v1/library", "offset=1?x"}));
  EXPECT_EQ(split_target("/v1/drafts"), (std::pair<std::string, std::string>{"/v1/drafts", ""}));
  EXPECT_EQ(split_target("/v1/drafts?"), (std::pair<std::string, std::string>{"/v1/drafts", ""}));
}

}  // namespace
}  // namespace velmari::bridge
