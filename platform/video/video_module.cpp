// The program's side of the video module (see video_module.h).
#include "platform/video/video_module.h"

#include <utility>

#include "platform/module/module.h"

namespace velmari::platform {

namespace {

using media::ExportRefusal;

class ModuleVideoExporter : public media::VideoExporter {
 public:
  explicit ModuleVideoExporter(std::filesystem::path module)
      : module_(std::move(module), kVideoModuleEntry) {}

  std::string_view library_name() const override { return "FFmpeg"; }

  Result<std::unique_ptr<media::VideoExport>, ExportRefusal> start(
      const std::filesystem::path& source, int output) override {
    // Both outcomes share one result type: a load failure is wrapped as a refusal here, while a
    // refusal by the loaded exporter passes through unchanged.
    auto exporter = module_.get();
    if (!exporter) return Err(ExportRefusal{ExportRefusal::Kind::unavailable, exporter.error()});
    return exporter.value()->start(source, output);
  }

  void cancel_all() override {
    // Uses `loaded()` rather than `get()`, so cancelling never triggers a load; without a loaded
    // exporter the call does nothing.
    if (auto exporter = module_.loaded()) exporter->cancel_all();
  }

 private:
  // Built from the path and entry name alone; `start` is what asks it for the exporter.
  ModuleObject<media::VideoExporter> module_;
};

}  // namespace

std::shared_ptr<media::VideoExporter> make_module_video_exporter(std::filesystem::path module) {
  return std::make_shared<ModuleVideoExporter>(std::move(module));
}

}  // namespace velmari::platform
