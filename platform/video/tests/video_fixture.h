// Real video files for the exporter's tests and benchmark, made at run time with the ffmpeg
// command line, and what ffprobe and exiftool say about a file. Temporary folders and the shell
// come from the test support (tests/support/).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmari::platform::testing {

// `ffmpeg -y -v error <args> <path>`.
void make_video(const std::filesystem::path& path, const std::string& args);

// ffprobe's streams, format and chapters of a file, as JSON.
nlohmann::json ffprobe(const std::filesystem::path& path);

// Every tag exiftool finds in a file, embedded ones included, as "Group:Name".
std::vector<std::string> exiftool_tags(const std::filesystem::path& path);

// The four-character types of the top-level boxes of an ISO BMFF file, in file order.
std::vector<std::string> top_level_boxes(const std::filesystem::path& path);

}  // namespace velmari::platform::testing
