// The updater's pure rules: version precedence, platform keys and endpoint variables, which
// addresses may be fetched, reading the release manifest, the progress rule and the error map.
// Case tables leave trailing members at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include <deque>

#include "update/failure.h"
#include "update/manifest.h"
#include "update/progress.h"
#include "update/version.h"

namespace velmari::update {
namespace {

// Checks the updater's decisions without network or installed files, mostly as tables walked by
// one loop that prints the failing row. `v` turns text into a `Version` for the comparison and
// manifest tests; on unreadable text it records a failure and goes on with a default `Version`.
// Many error texts are compared exactly, so rewording one in the updater means changing its row
// here. An `ASSERT` inside a loop ends the whole test, while an `EXPECT` lets the remaining rows
// run.
Version v(std::string_view text) {
  auto parsed = parse_version(text);
  EXPECT_TRUE(parsed) << text << ": " << (parsed ? "" : parsed.error());
  return parsed ? *parsed : Version{};
}

TEST(VersionTest, PrecedenceTable) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  // Numbers compare as numbers, not text: 0.10.0 is above 0.9.9, and beta.2 is below beta.11. A
  // pre-release ranks below its release, a numeric identifier below an alphabetic one, and a
  // shorter identifier list below a longer one that starts the same. Build metadata after "+" does
  // not count, so 0.3.0+a equals 0.3.0+b. A leading "v" and left-out parts are accepted: "0.3"
  // equals 0.3.0.
  const Case cases[] = {
      {"0.2.14", "0.2.14", 0},
      {"0.2.15", "0.2.14", 1},
      {"0.2.14-beta.1", "0.2.14", -1},
      {"0.10.0", "0.9.9", 1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-alpha.beta", "1.0.0-beta", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-beta.11", "1.0.0-rc.1", -1},
      {"1.0.0-rc.1", "1.0.0", -1},
      {"0.3.0+build.1", "0.3.0", 0},
      {"0.3.0+a", "0.3.0+b", 0},
      {"v0.3.0", "0.3.0", 0},
      {"0.3", "0.3.0", 0},
      {"1", "0.99.99", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare_versions(v(c.a), v(c.b)), c.expected) << c.a << " vs " << c.b;
    // The swapped pair must give the negated result, which catches a comparison that favours one
    // side. It also pins the result to exactly -1, 0 or 1; another positive number for "newer"
    // would fail.
    EXPECT_EQ(compare_versions(v(c.b), v(c.a)), -c.expected) << c.b << " vs " << c.a;
  }
}

TEST(VersionTest, TextsThatAreNoVersion) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Left-out parts are allowed at the end, as "1" in the precedence table, but not in the middle:
  // "1..3" fails at the second dot. Surrounding space is not trimmed, so "1.2.3 " is refused.
  const Case cases[] = {
      {"", "empty string, expected a semver version"},
      {"abc", "unexpected character 'a' while parsing major version number"},
      {"01.2.3", "invalid leading zero in major version number"},
      {"1.2.3-01", "invalid leading zero in pre-release identifier"},
      {"1.2.3-", "empty identifier segment in pre-release identifier"},
      {"1.2.3 ", "unexpected character ' ' after the version"},
      {"1..3", "unexpected character '.' while parsing minor version number"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_version(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error(), c.error) << c.text;
  }
  // The pre-release and build parts are stored without their "-" and "+".
  EXPECT_EQ(v("1.2.3-rc.1+b.7"), (Version{1, 2, 3, "rc.1", "b.7"}));
}

TEST(PlatformTest, KeysAndEndpointVariables) {
  const Platform folder{"linux", "x86_64", "folder"};
  // The key with the bundle type comes first, because the manifest reader prefers it over the
  // plain key. Without a bundle type only the plain key remains.
  EXPECT_EQ(platform_keys(folder), (std::vector<std::string>{"linux-x86_64-folder", "linux-x86_64"}));
  EXPECT_EQ(platform_keys(Platform{"linux", "aarch64", ""}), (std::vector<std::string>{"linux-aarch64"}));

  struct Case {
    const char* endpoint;
    const char* expected;
  };
  // Variables are also filled when their braces arrive percent-encoded as %7B and %7D. The "+" of
  // a version becomes %2B, since a bare plus in a query is commonly read as a space. An endpoint
  // without variables stays as it is.
  const Case cases[] = {
      {"https://r.example/desktop-releases/updates/{{target}}-{{arch}}.json",
       "https://r.example/desktop-releases/updates/linux-x86_64.json"},
      {"https://r.example/u/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/%7B%7Bbundle_type%7D%7D",
       "https://r.example/u/linux/x86_64/folder"},
      {"https://r.example/u?v={{current_version}}", "https://r.example/u?v=0.2.14-rc%2B1"},
      {"https://r.example/u", "https://r.example/u"},
  };
  for (const auto& c : cases) EXPECT_EQ(fill_endpoint(c.endpoint, "0.2.14-rc+1", folder), c.expected);

  auto built = build_platform("folder");
  ASSERT_TRUE(built);
  EXPECT_EQ(built->target, "linux");
#if defined(__x86_64__)
  // The architecture follows the compiler's target, so this value holds only in an x86_64 build.
  EXPECT_EQ(built->arch, "x86_64");
#endif
}

TEST(AddressTest, OnlyHttpsAndLoopbackHttpWhenAllowed) {
  struct Case {
    const char* url;
    bool allow_loopback;
    std::optional<FailureKind> failure;
  };
  // The flag opens plain http for loopback hosts only; https needs no flag, and ftp is refused
  // even with it. The host must match as a whole: 127.0.0.1.r.example begins like the loopback
  // address but is an ordinary name under r.example, so a prefix comparison would wrongly let it
  // through.
  const Case cases[] = {
      {"https://r.example/u.json", false, std::nullopt},
      {"https://127.0.0.1:8443/u.json", false, std::nullopt},
      {"http://r.example/u.json", false, FailureKind::InsecureTransport},
      {"http://127.0.0.1:8080/u.json", false, FailureKind::InsecureTransport},
      {"http://127.0.0.1:8080/u.json", true, std::nullopt},
      {"http://localhost/u.json", true, std::nullopt},
      {"http://[::1]:80/u.json", true, std::nullopt},
      {"http://r.example/u.json", true, FailureKind::InsecureTransport},
      {"http://127.0.0.1.r.example/u.json", true, FailureKind::InsecureTransport},
      {"ftp://r.example/u", true, FailureKind::InsecureTransport},
      {"not a url", false, FailureKind::Url},
  };
  for (const auto& c : cases) {
    auto checked = check_address(c.url, c.allow_loopback, "updater endpoint");
    if (!c.failure) {
      // The streamed text is evaluated only when the expectation fails, so `error()` is not called
      // on a success.
      EXPECT_TRUE(checked) << c.url << ": " << checked.error().message;
      continue;
    }
    ASSERT_FALSE(checked) << c.url;
    EXPECT_EQ(checked.error().kind, *c.failure) << c.url;
  }
  // The third argument is the name that appears in the message, here "updater endpoint".
  auto refused = check_address("http://r.example/", false, "updater endpoint");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "The configured updater endpoint must use a secure protocol like `https`.");
}

TEST(ManifestTest, ReadingTable) {
  const Version current = v("0.2.14");
  const Platform platform{"linux", "x86_64", "folder"};
  struct Case {
    const char* label;
    std::string body;
    // With neither a version nor a failure, a row expects a successful read that offers nothing.
    std::optional<std::string> version;  // offered; none: no update
    std::optional<UpdateFailure> failure;
    // Compared only in rows that offer a version; the others leave it empty.
    std::string url = "";
  };
  const std::string entry = R"({"url":"https://r.example/a.tar.gz","signature":"c2ln"})";
  const Case cases[] = {
      {"newer, plain platform key", R"({"version":"0.2.15","platforms":{"linux-x86_64":)" + entry + "}}",
       "0.2.15", std::nullopt, "https://r.example/a.tar.gz"},
      {"bundle key first",
       R"({"version":"0.2.15","platforms":{"linux-x86_64":{"url":"https://r.example/p","signature":"x"},"linux-x86_64-folder":)" +
           entry + "}}",
       "0.2.15", std::nullopt, "https://r.example/a.tar.gz"},
      {"equal", R"({"version":"0.2.14","platforms":{"linux-x86_64":)" + entry + "}}", std::nullopt, std::nullopt},
      {"pre-release of the running one", R"({"version":"0.2.14-beta.1","platforms":{}})", std::nullopt,
       std::nullopt},
      {"older", R"({"version":"0.2.13","url":"https://r.example/a","signature":"s"})", std::nullopt,
       std::nullopt},
      {"single-platform form", R"({"version":"v0.3.0","url":"https://r.example/b","signature":"s"})", "v0.3.0",
       std::nullopt, "https://r.example/b"},
      {"short version is offered as written", R"({"version":"0.3","url":"https://r.example/b","signature":"s"})",
       "0.3", std::nullopt, "https://r.example/b"},
      {"no entry for this platform", R"({"version":"0.2.15","platforms":{"darwin-x86_64":)" + entry + "}}",
       std::nullopt,
       UpdateFailure{FailureKind::TargetsNotFound,
                     "None of the fallback platforms `[\"linux-x86_64-folder\", \"linux-x86_64\"]` were "
                     "found in the response `platforms` object"}},
      {"single form without url", R"({"version":"0.2.15","signature":"s"})", std::nullopt,
       UpdateFailure{FailureKind::Json, "the `url` field was not set on the updater response at line 1 column 36"}},
      {"single form without signature", R"({"version":"0.2.15","url":"https://r.example/b"})", std::nullopt,
       UpdateFailure{FailureKind::Json,
                     "the `signature` field was not set on the updater response at line 1 column 48"}},
      {"no version", "{\n  \"platforms\": {}\n}", std::nullopt,
       UpdateFailure{FailureKind::Json, "missing field `version` at line 3 column 1"}},
      {"version not a version", R"({"version":"latest","platforms":{}})", std::nullopt,
       UpdateFailure{FailureKind::Semver, "unexpected character 'l' while parsing major version number"}},
      {"not JSON", "<html>", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto read = read_manifest(c.body, current, platform);
    // Found by its label, so the two must change together; under another label the row would be
    // expected to read successfully. Only the kind and the presence of a position are checked, not
    // the wording of the syntax error.
    if (std::string(c.label) == "not JSON") {
      ASSERT_FALSE(read) << c.label;
      EXPECT_EQ(read.error().kind, FailureKind::Json);
      EXPECT_NE(read.error().message.find(" at line 1 column "), std::string::npos) << read.error().message;
      continue;
    }
    if (c.failure) {
      ASSERT_FALSE(read) << c.label;
      EXPECT_EQ(read.error(), *c.failure) << c.label << ": " << read.error().message;
      continue;
    }
    ASSERT_TRUE(read) << c.label << ": " << read.error().message;
    if (!c.version) {
      EXPECT_FALSE(read->has_value()) << c.label;
      continue;
    }
    ASSERT_TRUE(read->has_value()) << c.label;
    // The offered version keeps the manifest's spelling, such as "v0.3.0" or "0.3", although the
    // comparison used the parsed form.
    EXPECT_EQ((*read)->version, *c.version) << c.label;
    EXPECT_EQ((*read)->url, c.url) << c.label;
  }
}

TEST(ManifestTest, DatesAndNotes) {
  auto read = read_manifest(
      R"({"version":"0.3.0","notes":"Neu","pub_date":"2026-05-01T10:00:00+02:00","url":"https://r.example/b","signature":"s"})",
      v("0.2.14"), Platform{"linux", "x86_64", ""});
  ASSERT_TRUE(read && read->has_value());
  // The date keeps its own offset of +02:00 and is not converted to UTC.
  EXPECT_EQ((*read)->published_at, "2026-05-01T10:00:00+02:00");
  EXPECT_EQ((*read)->notes, "Neu");
  // An unreadable date fails the whole manifest, even though the version is newer and the other
  // fields are present.
  auto bad = read_manifest(R"({"version":"0.3.0","pub_date":"yesterday","url":"u","signature":"s"})",
                           v("0.2.14"), Platform{"linux", "x86_64", ""});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, FailureKind::Json);
  // An empty bundle type gives a single key, and a miss then has its own kind, `TargetNotFound`,
  // naming that key. The table above looks up two keys and gets `TargetsNotFound` with the list.
  auto one_key = read_manifest(R"({"version":"0.3.0","platforms":{}})", v("0.2.14"),
                               Platform{"linux", "x86_64", ""});
  ASSERT_FALSE(one_key);
  EXPECT_EQ(one_key.error(), (UpdateFailure{FailureKind::TargetNotFound,
                                            "the platform `linux-x86_64` was not found in the response "
                                            "`platforms` object"}));
}

// A clock that reads the times a test gives it, one per piece; none means "cannot tell".
struct FakeClock {
  // Must hold one entry for each call of the clock, as `front()` on an empty deque is undefined.
  // `ProgressRule::piece` reads the clock once per piece, even when the first piece or the reached
  // size already decides, so entries and pieces stay in step.
  std::deque<std::optional<int>> ms;
  MonotonicClock source() {
    // The function keeps a pointer to this object, so the clock must outlive the rule that reads
    // it and must not be moved meanwhile.
    return [this]() -> std::optional<std::chrono::steady_clock::time_point> {
      auto t = ms.front();
      ms.pop_front();
      if (!t) return std::nullopt;
      return std::chrono::steady_clock::time_point(std::chrono::milliseconds(*t));
    };
  }
};

TEST(ProgressRuleTest, WhichPiecesReport) {
  struct Piece {
    std::uint64_t bytes;
    std::optional<int> at_ms;
    std::optional<ProgressEvent> event;
  };
  struct Case {
    const char* label;
    std::optional<std::uint64_t> size;
    std::vector<Piece> pieces;
  };
  const std::optional<ProgressEvent> none;
  // The interval runs from the last report, not the last piece. With reports at 0 and 200 ms, the
  // piece at 199 is 1 ms short, the one at 350 is only 150 ms on, and the one at 401 reports at
  // 201 ms. Unreported bytes are still counted, so the report at 200 ms says 30. In the row with
  // the failing clock the first report leaves no time behind, so even the piece at 500 ms has
  // nothing to measure against.
  const Case cases[] = {
      {"three pieces in 50 ms of a known size: first and last",
       3000,
       {{1000, 0, ProgressEvent{1000, 3000}}, {1000, 20, none}, {1000, 50, ProgressEvent{3000, 3000}}}},
      {"unknown size: first, then every 200 ms",
       std::nullopt,
       {{10, 0, ProgressEvent{10, std::nullopt}},
        {10, 199, none},
        {10, 200, ProgressEvent{30, std::nullopt}},
        {10, 350, none},
        {10, 401, ProgressEvent{50, std::nullopt}}}},
      {"a size of 0: every piece, without a total",
       0,
       {{5, 0, ProgressEvent{5, std::nullopt}}, {5, 1, ProgressEvent{10, std::nullopt}}}},
      {"a clock that cannot tell never counts as passed",
       std::nullopt,
       {{1, std::nullopt, ProgressEvent{1, std::nullopt}}, {1, 500, none}, {1, std::nullopt, none}}},
      {"past the size every piece reports",
       10,
       {{4, 0, ProgressEvent{4, 10}}, {8, 10, ProgressEvent{12, 10}}, {1, 20, ProgressEvent{13, 10}}}},
  };
  for (const auto& c : cases) {
    // Clock and rule are made anew for each case, because the rule carries its byte count and last
    // report from piece to piece.
    FakeClock clock;
    for (const auto& p : c.pieces) clock.ms.push_back(p.at_ms);
    ProgressRule rule(clock.source());
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      EXPECT_EQ(rule.piece(c.pieces[i].bytes, c.size), c.pieces[i].event) << c.label << ", piece " << i;
    }
  }
  EXPECT_EQ((ProgressEvent{3000, 3000}).payload_json(), R"({"downloaded":3000,"total":3000})");
  EXPECT_EQ((ProgressEvent{7, std::nullopt}).payload_json(), R"({"downloaded":7,"total":null})");
}

TEST(ProgressRuleTest, ContentLengthTable) {
  struct Case {
    const char* value;
    std::optional<std::uint64_t> size;
  };
  // "0" is a size, distinct from none; the progress rule treats the two differently. The largest
  // 64-bit value is still read, and one more gives none instead of wrapping round to 0.
  const Case cases[] = {
      {"3000", 3000}, {"+3000", 3000}, {"0", 0},          {"", std::nullopt},
      {"+", std::nullopt}, {"30 00", std::nullopt}, {"-1", std::nullopt}, {"0x10", std::nullopt},
      {"18446744073709551615", UINT64_MAX}, {"18446744073709551616", std::nullopt}, {"3e3", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_content_length(c.value), c.size) << c.value;
}

TEST(ErrorMapTest, CodesByKind) {
  struct Case {
    FailureKind kind;
    const char* code;
  };
  // The code follows the kind of failure, not the step it came from: a transport failure is
  // "network", while a bad download status is "invalid". An unreadable key or signature shares
  // "signature" with a failed verification.
  const Case cases[] = {
      {FailureKind::NoEndpoint, "install"},      {FailureKind::Io, "install"},
      {FailureKind::Semver, "install"},          {FailureKind::Json, "invalid"},
      {FailureKind::ReleaseNotFound, "invalid"}, {FailureKind::Network, "network"},
      {FailureKind::TargetsNotFound, "install"}, {FailureKind::DownloadStatus, "invalid"},
      {FailureKind::Signature, "signature"},     {FailureKind::Base64, "signature"},
      {FailureKind::SignatureUtf8, "signature"}, {FailureKind::SignedVersionMismatch, "signature"},
      {FailureKind::SignedVersionMissing, "signature"}, {FailureKind::Permission, "permission"},
      {FailureKind::InsecureTransport, "install"}, {FailureKind::UnsafeEntry, "install"},
      {FailureKind::InstallRestore, "install"},  {FailureKind::Shell, "install"},
  };
  for (const auto& c : cases) {
    // The message must pass through unchanged; only the code is derived from the kind.
    EXPECT_EQ(update_error_code(UpdateFailure{c.kind, "text"}), (CommandError{c.code, "text"}))
        << static_cast<int>(c.kind);
  }
}

}  // namespace
}  // namespace velmari::update
