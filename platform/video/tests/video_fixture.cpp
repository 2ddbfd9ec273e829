#include "platform/video/tests/video_fixture.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdint>
#include <fstream>
#include <stdexcept>

namespace velmari::platform::testing {

namespace fs = std::filesystem;

std::string run_command(const std::string& command_line) {
  FILE* pipe = ::popen(command_line.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run: " + command_line);
  std::string out;
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  const int status = ::pclose(pipe);
  if (status != 0) {
    throw std::runtime_error("failed (" + std::to_string(status) + "): " + command_line);
  }
  return out;
}

std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

void make_video(const fs::path& path, const std::string& args) {
  run_command("ffmpeg -nostdin -y -v error " + args + " " + shell_quote(path.string()));
}

nlohmann::json ffprobe(const fs::path& path) {
  return nlohmann::json::parse(run_command(
      "ffprobe -v error -show_streams -show_format -show_chapters -of json " +
      shell_quote(path.string())));
}

std::vector<std::string> exiftool_tags(const fs::path& path) {
  const auto doc = nlohmann::json::parse(
      run_command("exiftool -j -a -G1 -ee " + shell_quote(path.string())));
  std::vector<std::string> tags;
  for (const auto& [key, value] : doc.at(0).items()) tags.push_back(key);
  return tags;
}

std::vector<std::string> top_level_boxes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::uint64_t size = fs::file_size(path);
  std::vector<std::string> boxes;
  std::uint64_t offset = 0;
  while (offset + 8 <= size) {
    unsigned char head[16];
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char*>(head), 16);
    std::uint64_t box = (std::uint64_t{head[0]} << 24) | (head[1] << 16) | (head[2] << 8) | head[3];
    if (box == 1) {
      box = 0;
      for (int i = 8; i < 16; ++i) box = (box << 8) | head[i];
    } else if (box == 0) {
      box = size - offset;
    }
    boxes.emplace_back(reinterpret_cast<char*>(head) + 4, 4);
    if (box < 8) break;
    offset += box;
  }
  return boxes;
}

TempFolder::TempFolder() {
  char tmpl[] = "/tmp/velmari-video-XXXXXX";
  path_ = ::mkdtemp(tmpl);
}

TempFolder::~TempFolder() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

}  // namespace velmari::platform::testing
