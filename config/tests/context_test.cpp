// The constants of the release context and the readers behind them.
#include "config/app_context.h"

#include <gtest/gtest.h>

#include "config/policy.h"

namespace velmari::config {
namespace {

// Pins the generated release context to literal values, so a changed setting fails here until the
// expectation is changed with it. The version and address readers are then tried on good and
// malformed text. The last test follows a request through serve_embedded and compares its answer
// with what decompress and merge_script_hashes give directly.
TEST(ContextTest, ReleaseConstants) {
  AppContext c = generate_context();
  EXPECT_EQ(c.product_name, "velmari");
  EXPECT_EQ(c.version.text(), "0.2.14");
  EXPECT_EQ(c.identifier, "app.velmari.desktop");
  EXPECT_EQ(c.window.label, "main");
  EXPECT_EQ(c.window.url, "index.html");
  EXPECT_EQ(c.window.title, "velmari");
  EXPECT_EQ(c.window.width, 1280);
  EXPECT_EQ(c.window.height, 820);
  EXPECT_EQ(c.window.min_width, 900);
  EXPECT_EQ(c.window.min_height, 640);
  EXPECT_EQ(c.deep_link_schemes, std::vector<std::string>{"velmari"});
  // ASSERT rather than EXPECT, because the next check reads element 0. Only the end of the
  // endpoint is compared, with its placeholders still unfilled.
  ASSERT_EQ(c.updater.endpoints.size(), 1u);
  EXPECT_TRUE(c.updater.endpoints[0].ends_with(
      "/storage/v1/object/public/desktop-releases/updates/{{target}}-{{arch}}.json"));
  EXPECT_EQ(c.updater.pubkey.size(), 152u);
  EXPECT_TRUE(c.updater.require_signed_version);
  EXPECT_EQ(c.package.version, "0.2.14");
  EXPECT_EQ(c.package.package_name, "velmari-desktop");
  // Rebuilding from the same origins shows that the stored text and build_policy agree, but a
  // change to build_policy could pass unnoticed; the literal prefix below catches that.
  EXPECT_EQ(c.content_security_policy, build_policy(c.origins));
  EXPECT_TRUE(c.content_security_policy.starts_with(
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; "
      "img-src 'self' data: blob: asset: "));
}

TEST(ContextTest, WindowIconIsOpaque32By32) {
  AppContext c = generate_context();
  EXPECT_EQ(c.window_icon.width, 32);
  EXPECT_EQ(c.window_icon.height, 32);
  // 32 x 32 pixels x 4 bytes is 4096. The test has to stop here on a mismatch, since the loop
  // below indexes up to 4095.
  ASSERT_EQ(c.window_icon.rgba.size(), 4096u);
  // Alpha is the fourth byte of each pixel, hence the start at 3 and the step of 4.
  for (size_t i = 3; i < 4096; i += 4) ASSERT_EQ(c.window_icon.rgba[i], 255) << i;
  // The corner is the pale blue-white ground.
  EXPECT_EQ(c.window_icon.rgba[0], 241);
  EXPECT_EQ(c.window_icon.rgba[1], 245);
  EXPECT_EQ(c.window_icon.rgba[2], 254);
}

TEST(ContextTest, SemanticVersions) {
  struct Case {
    const char* text;
    bool ok;
  };
  // The refused forms are a leading zero, a missing number, an empty pre-release, a letter in
  // place of a number, an empty part between two dots and empty text.
  const Case cases[] = {{"0.2.14", true},  {"1.0.0-rc.1+b5", true}, {"01.2.3", false},
                        {"1.2", false},    {"1.2.3-", false},       {"1.2.x", false},
                        {"1.2.3+a..b", false}, {"", false}};
  for (const Case& cs : cases) {
    auto v = parse_semver(cs.text);
    EXPECT_EQ(v.has_value(), cs.ok) << cs.text;
    if (v) {
      // The round trip also proves that the parts after "-" and "+" are kept, as in
      // "1.0.0-rc.1+b5".
      EXPECT_EQ(v->text(), cs.text);
    }
  }
}

TEST(ContextTest, Urls) {
  auto u = parse_url("http://localhost:1420");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "http");
  // An address without a path reads as "/", not as empty text.
  EXPECT_EQ(u->path, "/");
  // Refused in turn: no "://", an empty host, a port above the 16-bit limit of 65535, and a scheme
  // that begins with a digit.
  EXPECT_FALSE(parse_url("localhost:1420"));
  EXPECT_FALSE(parse_url("http://:80"));
  EXPECT_FALSE(parse_url("http://h:99999"));
  EXPECT_FALSE(parse_url("1http://h"));
}

}  // namespace
}  // namespace velmari::config

namespace velmari::config {
namespace {

TEST(ContextTest, ServingTheEmbeddedFiles) {
  AppContext c = generate_context();
  // The global hashes alone are enough for every case because no requested file has hashes of its
  // own; giving "/index.html" some would make this expectation differ.
  const std::string policy = merge_script_hashes(c.content_security_policy, c.assets.global_script_hashes());
  struct Case {
    const char* path;
    int status;
    const char* mime;
  };
  // "/" and "/index.html" must both serve the document, while "/../index.html" must not be
  // resolved to it. The 404 answers are expected to carry the policy too.
  const Case cases[] = {
      {"/", 200, "text/html"},
      {"/index.html", 200, "text/html"},
      {"/compat.js", 200, "text/javascript"},
      {"/missing.js", 404, "text/plain"},
      {"/../index.html", 404, "text/plain"},
  };
  for (const Case& cs : cases) {
    ServedFile f = serve_embedded(c, cs.path);
    EXPECT_EQ(f.status, cs.status) << cs.path;
    EXPECT_EQ(f.mime, cs.mime) << cs.path;
    EXPECT_EQ(f.policy, policy) << cs.path;
  }
  EXPECT_EQ(serve_embedded(c, "/").body, *decompress(*c.assets.find("/index.html")));
  EXPECT_NE(policy.find("script-src 'self' 'sha256-"), std::string::npos) << policy;
}

}  // namespace
}  // namespace velmari::config
