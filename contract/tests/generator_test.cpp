// The generator refuses what it does not understand, so a changed document cannot silently
// produce wrong types.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <iterator>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

struct GenRun {
  int status;
  std::string output;
};

GenRun generate(const std::string& document) {
  const std::string root = std::getenv("VELMARI_SOURCE_DIR") ? std::getenv("VELMARI_SOURCE_DIR") : ".";
  auto dir = std::filesystem::temp_directory_path() / ("velmari-gen-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "contract.json") << document;
  std::string cmd = "python3 " + root + "/contract/gen/generate.py " + (dir / "contract.json").string() + " " + root +
                    "/contract/contract-native.json " + (dir / "out").string() + " 2>&1";
  GenRun r{0, ""};
  FILE* p = popen(cmd.c_str(), "r");
  char buf[512];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  r.status = pclose(p);
  std::filesystem::remove_all(dir);
  return r;
}

std::string committed_document() {
  const std::string root = std::getenv("VELMARI_SOURCE_DIR") ? std::getenv("VELMARI_SOURCE_DIR") : ".";
  std::ifstream in(root + "/contract/contract.json");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Generator, AcceptsTheCommittedDocument) {
  GenRun r = generate(committed_document());
  EXPECT_EQ(r.status, 0) << r.output;
}

TEST(Generator, RefusesUnknownKeywords) {
  struct Case {
    const char* name;
    const char* from;
    const char* to;
    const char* message;
  } cases[] = {
      {"unknown_keyword", "\"minLength\": 1,\n", "\"minLength\": 1,\n\"uniqueItems\": true,\n", "unknown schema keyword 'uniqueItems'"},
      {"unknown_format", "\"format\": \"uri\"", "\"format\": \"hostname\"", "unknown format 'hostname'"},
      {"open_object", "\"additionalProperties\": false", "\"additionalProperties\": true", "objects must be closed"},
  };
  const std::string doc = committed_document();
  for (const auto& c : cases) {
    std::string changed = doc;
    auto at = changed.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.name;
    changed.replace(at, std::strlen(c.from), c.to);
    GenRun r = generate(changed);
    EXPECT_NE(r.status, 0) << c.name;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.name << ": " << r.output;
  }
}

}  // namespace
