// Real video files for the exporter's tests and benchmark, made at run time with the ffmpeg
// command line, and what ffprobe and exiftool say about a file.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmari::platform::testing {

// Runs a shell command line; answers its standard output, or throws with the command and its
// status when it fails.
std::string run_command(const std::string& command_line);

// Quotes a text for the shell.
std::string shell_quote(const std::string& text);

// `ffmpeg -y -v error <args> <path>`.
void make_video(const std::filesystem::path& path, const std::string& args);

// ffprobe's streams, format and chapters of a file, as JSON.
nlohmann::json ffprobe(const std::filesystem::path& path);

// Every tag exiftool finds in a file, embedded ones included, as "Group:Name".
std::vector<std::string> exiftool_tags(const std::filesystem::path& path);

// The four-character types of the top-level boxes of an ISO BMFF file, in file order.
std::vector<std::string> top_level_boxes(const std::filesystem::path& path);

// A fresh temporary folder, removed with the object.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace velmari::platform::testing
