// Helpers of the export tests: running a standard tool on the files a test wrote, and reading them.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/process.h"

namespace velmari::data_export::testing {

// The command's standard output and error; a failing status is appended as "[exit N]".
inline std::string run(const std::string& command) {
  velmari::testing::CommandRun r = velmari::testing::run_command(command + " 2>&1");
  if (r.status != 0) r.output += "\n[exit " + std::to_string(r.status) + "]";
  return r.output;
}

using velmari::testing::read_file;
using velmari::testing::write_file;

// The names in `folder` in byte order; none when it does not exist.
inline std::vector<std::string> folder_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  if (!std::filesystem::exists(folder)) return names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// How often `needle` occurs in `text`.
inline std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

}  // namespace velmari::data_export::testing
