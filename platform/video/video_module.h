// The program's video exporter: the FFmpeg exporter (ffmpeg_exporter.h) lives in the module
// velmari-video.so beside the executable, with the FFmpeg libraries and libx264 it links, and is
// loaded at the first export, so that a start loads none of them.
//
// The exporter here only forwards: `library_name` answers "FFmpeg" without loading anything;
// `start` loads the module first and, when it is missing or cannot be loaded, refuses with
// `ExportRefusal::Kind::unavailable` and the loader's reason (the next start tries again);
// `cancel_all` reaches the module's exporter only once it was loaded. Safe for concurrent use.
#pragma once

#include <filesystem>
#include <memory>

#include "media/video_exporter.h"

namespace velmari::platform {

// The module's file name, as the build writes it beside the programs.
inline constexpr char kVideoModuleFile[] = "velmari-video.so";
// Its entry: void velmari_video_exporter(std::shared_ptr<media::VideoExporter>* out).
inline constexpr char kVideoModuleEntry[] = "velmari_video_exporter";

// The exporter in the module at `module` (the programs: module_beside_program(kVideoModuleFile)
// of platform/module/module.h).
std::shared_ptr<media::VideoExporter> make_module_video_exporter(std::filesystem::path module);

}  // namespace velmari::platform
