// Reading and writing whole files in tests and benchmarks, byte for byte (binary mode).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace velmari::testing {

// The whole file's bytes; empty when it cannot be read (a test that must tell the two apart
// checks the file's existence first).
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the file's content with `bytes`; false when it cannot be written.
inline bool write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// Writes `bytes` to `path`, making its folders first: a file a test needs only to exist, or to
// hold a few bytes. False when it cannot be written.
inline bool touch(const std::filesystem::path& path, std::string_view bytes = "x") {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  return write_file(path, bytes);
}

// A file under the repository (VELMARI_SOURCE_DIR, which every registered test sees; the
// current folder otherwise).
inline std::filesystem::path source_path(const std::filesystem::path& relative) {
  const char* root = std::getenv("VELMARI_SOURCE_DIR");
  return std::filesystem::path(root ? root : ".") / relative;
}

}  // namespace velmari::testing
