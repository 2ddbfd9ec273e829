// The entry of the video module velmari-video.so (see video_module.h): the FFmpeg exporter.
#include "platform/module/module.h"
#include "platform/video/ffmpeg_exporter.h"

VELMARI_MODULE_ENTRY void velmari_video_exporter(std::shared_ptr<velmari::media::VideoExporter>* out) {
  *out = velmari::platform::make_ffmpeg_exporter();
}
