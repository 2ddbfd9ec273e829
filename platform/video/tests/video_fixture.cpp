/*
 * Runs ffmpeg, ffprobe and exiftool through checked_output and parses the JSON that the two
 * readers print. The box reader starts no program and walks the file's bytes itself. No state is
 * kept between calls.
 */
#include "platform/video/tests/video_fixture.h"

#include <cstdint>
#include <fstream>

#include "tests/support/process.h"

namespace velmari::platform::testing {

namespace fs = std::filesystem;
using velmari::testing::checked_output;
using velmari::testing::shell_quote;

void make_video(const fs::path& path, const std::string& args) {
  // `args` goes in unquoted so that it can carry several options; the path is quoted to stay one
  // shell word.
  checked_output("ffmpeg -nostdin -y -v error " + args + " " + shell_quote(path.string()));
}

nlohmann::json ffprobe(const fs::path& path) {
  return nlohmann::json::parse(checked_output(
      "ffprobe -v error -show_streams -show_format -show_chapters -of json " +
      shell_quote(path.string())));
}

std::vector<std::string> exiftool_tags(const fs::path& path) {
  const auto doc = nlohmann::json::parse(
      checked_output("exiftool -j -a -G1 -ee " + shell_quote(path.string())));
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
      // A size of 1 means the real size follows the type, as 64 big-endian bits in bytes 8 to 15.
      box = 0;
      for (int i = 8; i < 16; ++i) box = (box << 8) | head[i];
    } else if (box == 0) {
      box = size - offset;
    }
    boxes.emplace_back(reinterpret_cast<char*>(head) + 4, 4);
    // A size below the 8-byte header cannot lead to a next box, and a 64-bit size of 0 would
    // repeat this one forever.
    if (box < 8) break;
    offset += box;
  }
  return boxes;
}

}  // namespace velmari::platform::testing
