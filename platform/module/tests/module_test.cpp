// The programs' modules as the programs use them: the build's video and calendar modules loaded
// on first use (and not before) and serving through their forwarding objects, and a module that
// is missing, is no shared object or lacks its entry answered as the error value of the command
// that needed it, with the loader's reason.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>

#include "apple_calendar/calendar.h"
#include "media/convert.h"
#include "media/media_error.h"
#include "platform/calendar/calendar_module.h"
#include "platform/module/module.h"
#include "platform/video/tests/video_fixture.h"
#include "platform/video/video_module.h"
#include "tests/support/temp_dir.h"

namespace velmari::platform {
namespace {

namespace fs = std::filesystem;
using velmari::testing::TempDir;

// The build root, where the modules lie: CTest says it; run by hand, two folders above this test.
fs::path binary_dir() {
  if (const char* dir = std::getenv("VELMARI_BINARY_DIR"); dir && *dir) return dir;
  return program_folder().value().parent_path().parent_path();
}

// Whether a file whose name contains `name` is mapped into this process.
bool mapped(const std::string& name) {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.find(name) != std::string::npos) return true;
  }
  return false;
}

Result<std::uint64_t, media::MediaError> convert(media::VideoExporter& exporter,
                                                 const TempDir& dir, const fs::path& source) {
  return media::convert_video_task(exporter, media::Conversion{source, dir / "out.mp4"}, "out.mp4",
                                   [](const nlohmann::json&) {}, std::chrono::milliseconds(20));
}

TEST(Modules, TheBuiltModulesLoadOnFirstUseAndServe) {
  TempDir dir;
  const fs::path source = dir / "in.mov";
  testing::make_video(source, "-f lavfi -i testsrc2=size=320x240:rate=30:duration=1 -c:v mpeg4");

  auto exporter = make_module_video_exporter(binary_dir() / kVideoModuleFile);
  EXPECT_EQ(exporter->library_name(), "FFmpeg");
  exporter->cancel_all();  // nothing loaded, nothing to cancel
  EXPECT_FALSE(mapped("libavcodec"));
  auto converted = convert(*exporter, dir, source);
  ASSERT_TRUE(converted) << converted.error().text();
  EXPECT_EQ(*converted, fs::file_size(dir / "out.mp4"));
  EXPECT_EQ(testing::ffprobe(dir / "out.mp4").at("streams").at(0).at("codec_name"), "h264");
  EXPECT_TRUE(mapped("libavcodec"));

  auto store = make_module_calendar_store(binary_dir() / kCalendarModuleFile);
  EXPECT_FALSE(mapped("libecal"));
  // libical's zone table, through the module; no session bus needed.
  EXPECT_TRUE(store->knows_zone("Europe/Berlin"));
  EXPECT_FALSE(store->knows_zone("Mars/Olympus_Mons"));
  EXPECT_TRUE(mapped("libecal"));
}

// A shared object of the system that has neither module's entry.
fs::path library_without_entry() {
  Dl_info info{};
  double (*f)(double) = &::cos;
  EXPECT_NE(::dladdr(reinterpret_cast<void*>(f), &info), 0);
  return info.dli_fname;
}

TEST(Modules, AModuleThatCannotBeLoadedIsTheCommandsError) {
  struct Case {
    const char* name;
    // Puts the module's stand-in at `path` (or nothing); answers the loader's reason to expect.
    std::string (*make)(const fs::path& path, const char* entry);
  };
  const Case cases[] = {
      {"missing",
       [](const fs::path& path, const char*) {
         return path.string() + ": cannot open shared object file: No such file or directory";
       }},
      {"no shared object",
       [](const fs::path& path, const char*) {
         std::ofstream(path) << std::string(4096, 'x');
         return path.string() + ": invalid ELF header";
       }},
      {"without its entry",
       [](const fs::path& path, const char* entry) {
         fs::copy_file(library_without_entry(), path);
         return path.string() + ": undefined symbol: " + entry;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path source = dir / "in.mov";
    std::ofstream(source) << "never read";

    const fs::path video_module = dir / kVideoModuleFile;
    const std::string video_reason = c.make(video_module, kVideoModuleEntry);
    auto exporter = make_module_video_exporter(video_module);
    for (int attempt = 0; attempt < 2; ++attempt) {  // each use tries again, with the same answer
      auto converted = convert(*exporter, dir, source);
      ASSERT_FALSE(converted);
      EXPECT_EQ(media::media_error_to_command_error(converted.error()),
                (CommandError{"convert_failed",
                              "Umwandeln fehlgeschlagen: FFmpeg nicht verfügbar: Modul nicht geladen: " +
                                  video_reason}));
      EXPECT_FALSE(fs::exists(dir / "out.mp4.part"));
    }
    exporter->cancel_all();

    const fs::path calendar_module = dir / kCalendarModuleFile;
    const std::string calendar_reason = c.make(calendar_module, kCalendarModuleEntry);
    auto store = make_module_calendar_store(calendar_module);
    auto status = apple_calendar::build_calendar_status(*store);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->available);
    EXPECT_EQ(status->access, apple_calendar::Access::Denied);
    EXPECT_FALSE(status->calendar);
    auto enabled = apple_calendar::enable_calendar(*store);
    ASSERT_FALSE(enabled);
    EXPECT_EQ(apple_calendar::to_command_error(enabled.error()),
              (CommandError{"calendar_failed", "Kalender: Modul nicht geladen: " + calendar_reason}));
    EXPECT_FALSE(store->knows_zone("Europe/Berlin"));
    EXPECT_EQ(store->local_zone(), "UTC");
  }
}

TEST(Modules, OnlyAnAbsolutePathIsLoaded) {
  // A bare name would be looked up on the library search path, a relative one in the working
  // folder; the build root's module is there as "velmari-video.so" when the test runs in it.
  for (const fs::path& path : {fs::path(kVideoModuleFile), fs::path(".") / kVideoModuleFile}) {
    SCOPED_TRACE(path.string());
    auto loaded = module_entry(path, kVideoModuleEntry);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), "Modul nicht geladen: " + path.string() + ": kein absoluter Pfad");
  }
}

}  // namespace
}  // namespace velmari::platform
