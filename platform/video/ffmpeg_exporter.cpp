// The FFmpeg/libx264 exporter (see ffmpeg_exporter.h).
//
// An export is set up completely in `start` (source opened, decoders, filter graphs, encoders and
// the output opened), so that every refusal comes before a thread exists; the thread then only
// moves packets: read, decode, filter, encode, write, and finally flush and write the trailer
// (which moves the movie index to the front).
#include "platform/video/ffmpeg_exporter.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace velmari::platform {

namespace fs = std::filesystem;
using media::ExportFailure;
using media::ExportRefusal;

namespace {

constexpr int kMaxLong = 1920;
constexpr int kMaxShort = 1080;
constexpr int kMaxFrameRate = 60;
constexpr int kAudioRate = 48000;
// How far the decoded pictures may end before the duration the source declares. Whole files of
// phones and cameras end within a frame or two of it (a track may also run a little longer than
// the other); a file cut short or filled with zeros where its copy stopped misses more.
constexpr double kCutShortToleranceSeconds = 0.5;

std::string av_error_text(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, buf, sizeof buf);
  return buf;
}

int default_threads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  int cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 2;
  return std::clamp(cpus, 2, 4);
}

struct FormatInput {
  AVFormatContext* ctx = nullptr;
  FormatInput() = default;
  FormatInput(FormatInput&& other) noexcept : ctx(std::exchange(other.ctx, nullptr)) {}
  FormatInput& operator=(FormatInput&& other) noexcept {
    std::swap(ctx, other.ctx);
    return *this;
  }
  ~FormatInput() { avformat_close_input(&ctx); }
};
struct Codec {
  AVCodecContext* ctx = nullptr;
  ~Codec() { avcodec_free_context(&ctx); }
};
struct Graph {
  AVFilterGraph* graph = nullptr;
  AVFilterContext* src = nullptr;
  AVFilterContext* sink = nullptr;
  ~Graph() { avfilter_graph_free(&graph); }
};
// The output file as the caller opened it, written and read back (the movie index's move to the
// front reads what was written) through descriptors of that one file and never by name, so that
// nothing put under its name meanwhile is ever opened.
struct FdIo {
  int fd = -1;  // a duplicate of the caller's descriptor, owned
  std::int64_t position = 0;

  static int read(void* opaque, std::uint8_t* buf, int size) {
    auto* io = static_cast<FdIo*>(opaque);
    for (;;) {
      const ssize_t n = ::pread(io->fd, buf, static_cast<std::size_t>(size), io->position);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return AVERROR(errno);
      if (n == 0) return AVERROR_EOF;
      io->position += n;
      return static_cast<int>(n);
    }
  }
#if LIBAVFORMAT_VERSION_MAJOR >= 61
  static int write(void* opaque, const std::uint8_t* buf, int size) {
#else
  static int write(void* opaque, std::uint8_t* buf, int size) {
#endif
    auto* io = static_cast<FdIo*>(opaque);
    int done = 0;
    while (done < size) {
      const ssize_t n = ::pwrite(io->fd, buf + done, static_cast<std::size_t>(size - done),
                                 io->position);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return AVERROR(errno);
      if (n == 0) return AVERROR(EIO);
      io->position += n;
      done += static_cast<int>(n);
    }
    return done;
  }
  static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
    auto* io = static_cast<FdIo*>(opaque);
    struct stat st {};
    switch (whence & ~AVSEEK_FORCE) {
      case AVSEEK_SIZE:
        if (::fstat(io->fd, &st) != 0) return AVERROR(errno);
        return st.st_size;
      case SEEK_SET:
        break;
      case SEEK_CUR:
        offset += io->position;
        break;
      case SEEK_END:
        if (::fstat(io->fd, &st) != 0) return AVERROR(errno);
        offset += st.st_size;
        break;
      default:
        return AVERROR(EINVAL);
    }
    if (offset < 0) return AVERROR(EINVAL);
    io->position = offset;
    return offset;
  }

  // A context on a new duplicate of `fd`, for writing or for reading; none when out of memory or
  // descriptors.
  static AVIOContext* open(int fd, bool writing) {
    constexpr int kBufferBytes = 65536;
    auto* io = new FdIo;
    io->fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
    AVIOContext* pb = nullptr;
    if (io->fd >= 0 && buffer != nullptr) {
      pb = avio_alloc_context(buffer, kBufferBytes, writing ? 1 : 0, io, writing ? nullptr : &read,
                              writing ? &write : nullptr, &seek);
    }
    if (pb == nullptr) {
      av_free(buffer);
      if (io->fd >= 0) ::close(io->fd);
      delete io;
      return nullptr;
    }
    pb->seekable = AVIO_SEEKABLE_NORMAL;
    return pb;
  }
  // Flushes a writing context and frees it with its descriptor; answers the first error it met.
  static int close(AVIOContext** pb) {
    if (*pb == nullptr) return 0;
    if ((*pb)->write_flag) avio_flush(*pb);
    const int err = (*pb)->error;
    auto* io = static_cast<FdIo*>((*pb)->opaque);
    av_freep(&(*pb)->buffer);
    avio_context_free(pb);
    ::close(io->fd);
    delete io;
    return err;
  }
};

struct FormatOutput {
  AVFormatContext* ctx = nullptr;
  int fd = -1;  // a duplicate of the caller's descriptor, owned; the contexts duplicate it again
  ~FormatOutput() {
    if (ctx != nullptr) (void)FdIo::close(&ctx->pb);
    avformat_free_context(ctx);
    if (fd >= 0) ::close(fd);
  }

  // The muxer opens the output a second time for reading only, to move the movie index to the
  // front: it gets a reader of the same file. Anything else it might ask for is refused.
  static int open_again(AVFormatContext* s, AVIOContext** pb, const char*, int flags,
                        AVDictionary**) {
    auto* self = static_cast<FormatOutput*>(s->opaque);
    if (self == nullptr || (flags & AVIO_FLAG_WRITE) != 0) return AVERROR(EPERM);
    *pb = FdIo::open(self->fd, false);
    return *pb != nullptr ? 0 : AVERROR(ENOMEM);
  }
#if LIBAVFORMAT_VERSION_MAJOR >= 60
  static int close_again(AVFormatContext*, AVIOContext* pb) { return FdIo::close(&pb); }
#else
  static void close_again(AVFormatContext*, AVIOContext* pb) { (void)FdIo::close(&pb); }
#endif
};
struct Packet {
  AVPacket* p = av_packet_alloc();
  ~Packet() { av_packet_free(&p); }
};
struct Frame {
  AVFrame* f = av_frame_alloc();
  ~Frame() { av_frame_free(&f); }
};

// The clockwise rotation of the display matrix in degrees, 0 <= angle < 360.
double display_rotation(const int32_t* matrix) {
  if (matrix == nullptr) return 0;
  double theta = -std::round(av_display_rotation_get(matrix));
  theta -= 360 * std::floor(theta / 360 + 0.9 / 360);
  return theta;
}

// The filters that apply the display matrix to the pictures; sets `swapped` when width and height
// change places.
std::string orientation_filters(const int32_t* matrix, bool& swapped) {
  swapped = false;
  if (matrix == nullptr) return {};
  const double theta = display_rotation(matrix);
  if (std::fabs(theta - 90) < 1.0) {
    swapped = true;
    return matrix[3] > 0 ? "transpose=cclock_flip" : "transpose=clock";
  }
  if (std::fabs(theta - 180) < 1.0) {
    std::string out;
    if (matrix[0] < 0) out = "hflip";
    if (matrix[4] < 0) out += out.empty() ? "vflip" : ",vflip";
    return out;
  }
  if (std::fabs(theta - 270) < 1.0) {
    swapped = true;
    return matrix[3] < 0 ? "transpose=clock_flip" : "transpose=cclock";
  }
  if (std::fabs(theta) > 1.0) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "rotate=%f*PI/180", theta);
    return buf;
  }
  return matrix[4] < 0 ? "vflip" : "";
}

int even_down(double v) { return std::max(2, static_cast<int>(std::floor(v / 2)) * 2); }

// What the export of one opened source does, worked out from its streams.
struct Plan {
  int video_index = -1;
  int audio_index = -1;
  const AVCodec* video_decoder = nullptr;
  const AVCodec* audio_decoder = nullptr;
  FfmpegExportPlan spec;
  bool tone_map = false;
};

Result<Plan, ExportRefusal> make_plan(AVFormatContext* in, const FfmpegExportSettings& settings) {
  Plan plan;
  plan.spec.threads = settings.threads > 0 ? settings.threads : default_threads();
  plan.spec.x264_preset = settings.x264_preset;
  plan.spec.crf = settings.crf;

  // The main picture track; cover pictures are still images, not video.
  for (unsigned i = 0; i < in->nb_streams; ++i) {
    if (in->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC) in->streams[i]->discard = AVDISCARD_ALL;
  }
  const AVCodec* vdec = nullptr;
  plan.video_index = av_find_best_stream(in, AVMEDIA_TYPE_VIDEO, -1, -1, &vdec, 0);
  if (plan.video_index < 0 || vdec == nullptr ||
      (in->streams[plan.video_index]->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
    return Err(ExportRefusal{ExportRefusal::Kind::no_session,
                             plan.video_index < 0 ? av_error_text(plan.video_index) : "no decoder"});
  }
  plan.video_decoder = vdec;
  const AVCodec* adec = nullptr;
  const int audio = av_find_best_stream(in, AVMEDIA_TYPE_AUDIO, -1, plan.video_index, &adec, 0);
  if (audio >= 0) {
    if (adec == nullptr) return Err(ExportRefusal{ExportRefusal::Kind::no_session, "no audio decoder"});
    plan.audio_index = audio;
    plan.audio_decoder = adec;
  } else if (audio != AVERROR_STREAM_NOT_FOUND) {
    return Err(ExportRefusal{ExportRefusal::Kind::no_session, av_error_text(audio)});
  }
  plan.spec.audio = plan.audio_index >= 0;
  if (plan.spec.audio) {
    plan.spec.audio_filter = "aresample=" + std::to_string(kAudioRate) +
                             ",aformat=sample_fmts=fltp:sample_rates=" + std::to_string(kAudioRate) +
                             ":channel_layouts=stereo";
  }

  AVStream* vs = in->streams[plan.video_index];
  const AVCodecParameters* par = vs->codecpar;
  if (par->width <= 0 || par->height <= 0) {
    return Err(ExportRefusal{ExportRefusal::Kind::no_session, "no picture size"});
  }
  std::string chain;
  auto add = [&chain](const std::string& filter) {
    if (filter.empty()) return;
    if (!chain.empty()) chain += ",";
    chain += filter;
  };

  // Pictures beyond 60 per second are dropped before any other work is done on them.
  const AVRational rate = vs->avg_frame_rate;
  if (rate.num <= 0 || rate.den <= 0 || av_q2d(rate) > kMaxFrameRate + 0.01) {
    add("fps=" + std::to_string(kMaxFrameRate));
  }

  // Orientation, then the size in display terms: square pixels, fitted into the box of the
  // picture's own orientation.
  bool swapped = false;
  const auto* matrix = reinterpret_cast<const int32_t*>(
      av_stream_get_side_data(vs, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
  add(orientation_filters(matrix, swapped));
  const AVRational sar = av_guess_sample_aspect_ratio(in, vs, nullptr);
  double w = par->width, h = par->height;
  if (sar.num > 0 && sar.den > 0) w = w * sar.num / sar.den;
  if (swapped) std::swap(w, h);
  const double box_w = w >= h ? kMaxLong : kMaxShort;
  const double box_h = w >= h ? kMaxShort : kMaxLong;
  const double factor = std::min({1.0, box_w / w, box_h / h});
  plan.spec.width = even_down(w * factor);
  plan.spec.height = even_down(h * factor);
  add("scale=" + std::to_string(plan.spec.width) + ":" + std::to_string(plan.spec.height) +
      ":flags=bicubic");

  // HDR to SDR: to linear light, BT.709 primaries, Hable's curve, then BT.709 transfer.
  const AVColorTransferCharacteristic trc = par->color_trc;
  if (trc == AVCOL_TRC_ARIB_STD_B67 || trc == AVCOL_TRC_SMPTE2084) {
    plan.tone_map = true;
    add(std::string("zscale=tin=") + (trc == AVCOL_TRC_ARIB_STD_B67 ? "arib-std-b67" : "smpte2084") +
        ":pin=bt2020:min=bt2020nc:rin=tv:t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,"
        "tonemap=tonemap=hable:desat=0,zscale=t=bt709:m=bt709:r=tv");
  }

  add("format=yuv420p,setsar=1");
  plan.spec.video_filter = chain;

  // The rate cap: the maximum, or what the byte limit leaves per second of this source.
  std::int64_t cap = settings.max_video_bitrate;
  if (in->duration > 0) {
    const double seconds = static_cast<double>(in->duration) / AV_TIME_BASE;
    // The encoder may run ahead of the rate by one buffer (one second of it), hence T + 1.
    const double budget = static_cast<double>(settings.max_bytes) * 0.95 * 8 / (seconds + 1) -
                          (plan.spec.audio ? static_cast<double>(settings.audio_bitrate) : 0.0);
    cap = std::min<std::int64_t>(cap, std::max<std::int64_t>(50'000, static_cast<std::int64_t>(budget)));
  }
  plan.spec.video_bitrate_cap = cap;
  return plan;
}

Result<FormatInput, ExportRefusal> open_source(const fs::path& source, AVIOInterruptCB* interrupt) {
  FormatInput input;
  input.ctx = avformat_alloc_context();
  if (input.ctx == nullptr) return Err(ExportRefusal{ExportRefusal::Kind::no_session, "out of memory"});
  if (interrupt != nullptr) input.ctx->interrupt_callback = *interrupt;
  int err = avformat_open_input(&input.ctx, source.c_str(), nullptr, nullptr);
  if (err < 0) return Err(ExportRefusal{ExportRefusal::Kind::unreadable, av_error_text(err)});
  err = avformat_find_stream_info(input.ctx, nullptr);
  if (err < 0) return Err(ExportRefusal{ExportRefusal::Kind::unreadable, av_error_text(err)});
  return input;
}

// Builds `g` from the source filter `source` (with `args`) through `chain` to the sink `sink`.
// Answers 0 or FFmpeg's error.
int build_graph(Graph& g, const char* source, const char* args, const char* sink,
                const std::string& chain, int threads) {
  g.graph = avfilter_graph_alloc();
  if (g.graph == nullptr) return AVERROR(ENOMEM);
  g.graph->nb_threads = threads;
  int err = avfilter_graph_create_filter(&g.src, avfilter_get_by_name(source), "in", args, nullptr,
                                         g.graph);
  if (err < 0) return err;
  err = avfilter_graph_create_filter(&g.sink, avfilter_get_by_name(sink), "out", nullptr, nullptr,
                                     g.graph);
  if (err < 0) return err;
  AVFilterInOut* outputs = avfilter_inout_alloc();
  AVFilterInOut* inputs = avfilter_inout_alloc();
  if (outputs == nullptr || inputs == nullptr) {
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    return AVERROR(ENOMEM);
  }
  outputs->name = av_strdup("in");
  outputs->filter_ctx = g.src;
  inputs->name = av_strdup("out");
  inputs->filter_ctx = g.sink;
  err = avfilter_graph_parse_ptr(g.graph, chain.c_str(), &inputs, &outputs, nullptr);
  avfilter_inout_free(&inputs);
  avfilter_inout_free(&outputs);
  if (err < 0) return err;
  return avfilter_graph_config(g.graph, nullptr);
}

ExportRefusal no_session(const char* what, int err) {
  return ExportRefusal{ExportRefusal::Kind::no_session, std::string(what) + ": " + av_error_text(err)};
}

}  // namespace

Result<FfmpegExportPlan, ExportRefusal> plan_ffmpeg_export(const fs::path& source,
                                                          const FfmpegExportSettings& settings) {
  VELMARI_ASSIGN_OR_RETURN(FormatInput input, open_source(source, nullptr));
  VELMARI_ASSIGN_OR_RETURN(Plan plan, make_plan(input.ctx, settings));
  return plan.spec;
}

namespace {

class Registry;

class FfmpegExport : public media::VideoExport {
 public:
  FfmpegExport(std::shared_ptr<Registry> registry) : registry_(std::move(registry)) {}
  ~FfmpegExport() override;

  Status<ExportRefusal> open(const fs::path& source, int output,
                             const FfmpegExportSettings& settings);
  void run_thread() { thread_ = std::thread([this] { run(); }); }

  bool wait_until(std::chrono::steady_clock::time_point deadline) override {
    std::unique_lock lock(mutex_);
    return ended_cv_.wait_until(lock, deadline, [&] { return ended_; });
  }
  float progress() const override { return progress_.load(); }
  Status<ExportFailure> outcome() const override {
    std::lock_guard lock(mutex_);
    if (!ended_) return Err(ExportFailure{"unfinished"});
    if (failure_) return Err(*failure_);
    return {};
  }
  void cancel() override { cancel_ = true; }

 private:
  static int interrupted(void* self) { return static_cast<FfmpegExport*>(self)->cancel_.load() ? 1 : 0; }

  Status<ExportRefusal> open_video(const FfmpegExportSettings& settings);
  Status<ExportRefusal> open_audio(const FfmpegExportSettings& settings);
  void run();
  Status<std::string> pump();
  Status<std::string> decode(Codec& dec, Graph& graph, AVStream* st, const AVPacket* pkt, bool video);
  Status<std::string> drain(Graph& graph, Codec& enc, AVStream* ost, bool video, bool flush);
  Status<std::string> write_packets(Codec& enc, AVStream* ost, bool video);
  Status<std::string> check_complete() const;

  std::shared_ptr<Registry> registry_;
  Plan plan_;
  FormatInput in_;
  FormatOutput out_;
  Codec vdec_, adec_, venc_, aenc_;
  Graph vgraph_, agraph_;
  AVStream* vost_ = nullptr;
  AVStream* aost_ = nullptr;
  std::int64_t start_offset_ = 0;  // the source's start time, in AV_TIME_BASE units
  double duration_ = 0;            // seconds; 0 when unknown
  std::int64_t last_video_pts_ = AV_NOPTS_VALUE;
  std::uint64_t video_frames_ = 0;
  // The decoded pictures' span in the source's own time (its video stream's time base): the
  // earliest start and the latest end of a picture.
  std::int64_t first_picture_ = AV_NOPTS_VALUE;
  std::int64_t picture_end_ = AV_NOPTS_VALUE;
  Frame frame_, filtered_;
  Packet packet_;

  std::thread thread_;
  std::atomic<bool> cancel_{false};
  std::atomic<float> progress_{0.0f};
  mutable std::mutex mutex_;
  std::condition_variable ended_cv_;
  bool ended_ = false;
  std::optional<ExportFailure> failure_;
};

// The exports that are running, for cancel_all. Shared by the exporter and its exports, so either
// may end first.
class Registry {
 public:
  void add(FfmpegExport* e) {
    std::lock_guard lock(mutex_);
    running_.insert(e);
  }
  void remove(FfmpegExport* e) {
    std::lock_guard lock(mutex_);
    running_.erase(e);
  }
  void cancel_all() {
    std::lock_guard lock(mutex_);
    for (auto* e : running_) e->cancel();
  }

 private:
  std::mutex mutex_;
  std::set<FfmpegExport*> running_;
};

FfmpegExport::~FfmpegExport() {
  cancel_ = true;
  if (thread_.joinable()) thread_.join();
  registry_->remove(this);
}

Status<ExportRefusal> FfmpegExport::open(const fs::path& source, int output,
                                         const FfmpegExportSettings& settings) {
  AVIOInterruptCB interrupt{&FfmpegExport::interrupted, this};
  VELMARI_ASSIGN_OR_RETURN(in_, open_source(source, &interrupt));
  VELMARI_ASSIGN_OR_RETURN(plan_, make_plan(in_.ctx, settings));
  start_offset_ = in_.ctx->start_time != AV_NOPTS_VALUE ? in_.ctx->start_time : 0;
  duration_ = in_.ctx->duration > 0 ? static_cast<double>(in_.ctx->duration) / AV_TIME_BASE : 0;
  for (unsigned i = 0; i < in_.ctx->nb_streams; ++i) {
    if (static_cast<int>(i) != plan_.video_index && static_cast<int>(i) != plan_.audio_index) {
      in_.ctx->streams[i]->discard = AVDISCARD_ALL;
    }
  }

  int err = avformat_alloc_output_context2(&out_.ctx, nullptr, "mp4", nullptr);
  if (err < 0) return Err(no_session("output", err));
  // No encoder tag or other metadata of our own in the file.
  out_.ctx->flags |= AVFMT_FLAG_BITEXACT | AVFMT_FLAG_CUSTOM_IO;
  out_.fd = ::fcntl(output, F_DUPFD_CLOEXEC, 0);
  if (out_.fd < 0) return Err(no_session("output", AVERROR(errno)));
  out_.ctx->opaque = &out_;
  out_.ctx->io_open = &FormatOutput::open_again;
#if LIBAVFORMAT_VERSION_MAJOR >= 60
  out_.ctx->io_close2 = &FormatOutput::close_again;
#else
  out_.ctx->io_close = &FormatOutput::close_again;
#endif
  VELMARI_TRY(open_video(settings));
  if (plan_.audio_index >= 0) VELMARI_TRY(open_audio(settings));

  out_.ctx->pb = FdIo::open(out_.fd, true);
  if (out_.ctx->pb == nullptr) return Err(no_session("output", AVERROR(ENOMEM)));
  AVDictionary* options = nullptr;
  av_dict_set(&options, "movflags", "+faststart", 0);
  err = avformat_write_header(out_.ctx, &options);
  av_dict_free(&options);
  if (err < 0) return Err(no_session("header", err));
  return {};
}

Status<ExportRefusal> FfmpegExport::open_video(const FfmpegExportSettings& settings) {
  AVStream* st = in_.ctx->streams[plan_.video_index];
  vdec_.ctx = avcodec_alloc_context3(plan_.video_decoder);
  if (vdec_.ctx == nullptr) return Err(no_session("decoder", AVERROR(ENOMEM)));
  int err = avcodec_parameters_to_context(vdec_.ctx, st->codecpar);
  if (err < 0) return Err(no_session("decoder", err));
  vdec_.ctx->pkt_timebase = st->time_base;
  vdec_.ctx->thread_count = plan_.spec.threads;
  err = avcodec_open2(vdec_.ctx, plan_.video_decoder, nullptr);
  if (err < 0) return Err(no_session("decoder", err));

  // The filter graph from decoded pictures to the encoder's.
  const AVRational sar = vdec_.ctx->sample_aspect_ratio.num > 0 ? vdec_.ctx->sample_aspect_ratio
                                                                 : AVRational{1, 1};
  char args[256];
  std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d",
                vdec_.ctx->width, vdec_.ctx->height, vdec_.ctx->pix_fmt, st->time_base.num,
                st->time_base.den, sar.num, sar.den);
  err = build_graph(vgraph_, "buffer", args, "buffersink", plan_.spec.video_filter, plan_.spec.threads);
  if (err < 0) return Err(no_session("filters", err));

  const AVCodec* x264 = avcodec_find_encoder_by_name("libx264");
  if (x264 == nullptr) return Err(ExportRefusal{ExportRefusal::Kind::no_session, "no libx264"});
  venc_.ctx = avcodec_alloc_context3(x264);
  AVCodecContext* enc = venc_.ctx;
  enc->width = av_buffersink_get_w(vgraph_.sink);
  enc->height = av_buffersink_get_h(vgraph_.sink);
  enc->pix_fmt = AV_PIX_FMT_YUV420P;
  enc->sample_aspect_ratio = AVRational{1, 1};
  enc->time_base = av_buffersink_get_time_base(vgraph_.sink);
  AVRational rate = av_buffersink_get_frame_rate(vgraph_.sink);
  if (rate.num <= 0 || rate.den <= 0) rate = st->avg_frame_rate;
  if (rate.num > 0 && rate.den > 0) enc->framerate = rate;
  enc->thread_count = plan_.spec.threads;
  enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  enc->rc_max_rate = plan_.spec.video_bitrate_cap;
  enc->rc_buffer_size = static_cast<int>(std::min<std::int64_t>(plan_.spec.video_bitrate_cap, INT32_MAX));
  if (plan_.tone_map) {
    enc->color_primaries = AVCOL_PRI_BT709;
    enc->color_trc = AVCOL_TRC_BT709;
    enc->colorspace = AVCOL_SPC_BT709;
  } else {
    enc->color_primaries = vdec_.ctx->color_primaries;
    enc->color_trc = vdec_.ctx->color_trc;
    enc->colorspace = vdec_.ctx->colorspace;
  }
  enc->color_range = AVCOL_RANGE_MPEG;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "preset", settings.x264_preset.c_str(), 0);
  av_dict_set(&options, "profile", "high", 0);
  av_dict_set(&options, "crf", std::to_string(settings.crf).c_str(), 0);
  err = avcodec_open2(enc, x264, &options);
  av_dict_free(&options);
  if (err < 0) return Err(no_session("encoder", err));

  vost_ = avformat_new_stream(out_.ctx, nullptr);
  if (vost_ == nullptr) return Err(no_session("output", AVERROR(ENOMEM)));
  err = avcodec_parameters_from_context(vost_->codecpar, enc);
  if (err < 0) return Err(no_session("output", err));
  vost_->time_base = enc->time_base;
  vost_->avg_frame_rate = enc->framerate;
  return {};
}

Status<ExportRefusal> FfmpegExport::open_audio(const FfmpegExportSettings& settings) {
  AVStream* st = in_.ctx->streams[plan_.audio_index];
  adec_.ctx = avcodec_alloc_context3(plan_.audio_decoder);
  if (adec_.ctx == nullptr) return Err(no_session("audio decoder", AVERROR(ENOMEM)));
  int err = avcodec_parameters_to_context(adec_.ctx, st->codecpar);
  if (err < 0) return Err(no_session("audio decoder", err));
  adec_.ctx->pkt_timebase = st->time_base;
  err = avcodec_open2(adec_.ctx, plan_.audio_decoder, nullptr);
  if (err < 0) return Err(no_session("audio decoder", err));
  if (adec_.ctx->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
    const int channels = adec_.ctx->ch_layout.nb_channels;
    av_channel_layout_uninit(&adec_.ctx->ch_layout);
    av_channel_layout_default(&adec_.ctx->ch_layout, channels);
  }

  const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (aac == nullptr) return Err(ExportRefusal{ExportRefusal::Kind::no_session, "no AAC encoder"});
  aenc_.ctx = avcodec_alloc_context3(aac);
  AVCodecContext* enc = aenc_.ctx;
  enc->sample_rate = kAudioRate;
  enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
  av_channel_layout_default(&enc->ch_layout, 2);
  enc->bit_rate = settings.audio_bitrate;
  enc->time_base = AVRational{1, kAudioRate};
  enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  err = avcodec_open2(enc, aac, nullptr);
  if (err < 0) return Err(no_session("audio encoder", err));

  // Resampled and mixed down to 48 kHz stereo, cut into the encoder's frame size.
  char layout[128] = {};
  av_channel_layout_describe(&adec_.ctx->ch_layout, layout, sizeof layout);
  char args[512];
  std::snprintf(args, sizeof args, "time_base=%d/%d:sample_rate=%d:sample_fmt=%s:channel_layout=%s",
                st->time_base.num, st->time_base.den, adec_.ctx->sample_rate,
                av_get_sample_fmt_name(adec_.ctx->sample_fmt), layout);
  err = build_graph(agraph_, "abuffer", args, "abuffersink", plan_.spec.audio_filter, plan_.spec.threads);
  if (err < 0) return Err(no_session("audio filters", err));
  av_buffersink_set_frame_size(agraph_.sink, static_cast<unsigned>(enc->frame_size));

  aost_ = avformat_new_stream(out_.ctx, nullptr);
  if (aost_ == nullptr) return Err(no_session("output", AVERROR(ENOMEM)));
  err = avcodec_parameters_from_context(aost_->codecpar, enc);
  if (err < 0) return Err(no_session("output", err));
  aost_->time_base = enc->time_base;
  return {};
}

void FfmpegExport::run() {
  Status<std::string> done = pump();
  std::lock_guard lock(mutex_);
  if (!done) failure_ = ExportFailure{std::move(done).error()};
  ended_ = true;
  ended_cv_.notify_all();
}

Status<std::string> FfmpegExport::write_packets(Codec& enc, AVStream* ost, bool video) {
  AVPacket* pkt = packet_.p;
  for (;;) {
    int err = avcodec_receive_packet(enc.ctx, pkt);
    if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return {};
    if (err < 0) return Err(av_error_text(err));
    av_packet_rescale_ts(pkt, enc.ctx->time_base, ost->time_base);
    pkt->stream_index = ost->index;
    if (video && pkt->pts != AV_NOPTS_VALUE && duration_ > 0) {
      const double at = pkt->pts * av_q2d(ost->time_base);
      // Packets come in decoding order: the progress is the latest picture time written so far.
      const float share = static_cast<float>(at / duration_);
      if (share > progress_.load()) progress_ = share;
    }
    err = av_interleaved_write_frame(out_.ctx, pkt);
    if (err < 0) return Err(av_error_text(err));
  }
}

Status<std::string> FfmpegExport::drain(Graph& graph, Codec& enc, AVStream* ost, bool video, bool flush) {
  AVFrame* f = filtered_.f;
  for (;;) {
    int err = av_buffersink_get_frame(graph.sink, f);
    if (err == AVERROR(EAGAIN)) return {};
    if (err == AVERROR_EOF) break;
    if (err < 0) return Err(av_error_text(err));
    if (video) {
      f->pict_type = AV_PICTURE_TYPE_NONE;
      ++video_frames_;
    }
    err = avcodec_send_frame(enc.ctx, f);
    av_frame_unref(f);
    if (err < 0) return Err(av_error_text(err));
    VELMARI_TRY(write_packets(enc, ost, video));
  }
  if (flush) {
    int err = avcodec_send_frame(enc.ctx, nullptr);
    if (err < 0 && err != AVERROR_EOF) return Err(av_error_text(err));
    VELMARI_TRY(write_packets(enc, ost, video));
  }
  return {};
}

Status<std::string> FfmpegExport::decode(Codec& dec, Graph& graph, AVStream* st, const AVPacket* pkt,
                                         bool video) {
  // A damaged packet is skipped, as players do; only what cannot go on ends the export.
  int err = avcodec_send_packet(dec.ctx, pkt);
  if (err < 0 && err != AVERROR_INVALIDDATA && err != AVERROR_EOF && err != AVERROR(EAGAIN)) {
    return Err(av_error_text(err));
  }
  AVFrame* f = frame_.f;
  const std::int64_t offset = av_rescale_q(start_offset_, AV_TIME_BASE_Q, st->time_base);
  for (;;) {
    err = avcodec_receive_frame(dec.ctx, f);
    if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) break;
    if (err == AVERROR_INVALIDDATA) continue;
    if (err < 0) return Err(av_error_text(err));
    f->pts = f->best_effort_timestamp;
    if (f->pts == AV_NOPTS_VALUE) {
      av_frame_unref(f);
      continue;
    }
    if (video) {
      std::int64_t length = f->pkt_duration;
      if (length <= 0 && st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0) {
        length = av_rescale_q(1, av_inv_q(st->avg_frame_rate), st->time_base);
      }
      const std::int64_t end = f->pts + std::max<std::int64_t>(length, 0);
      if (first_picture_ == AV_NOPTS_VALUE || f->pts < first_picture_) first_picture_ = f->pts;
      if (picture_end_ == AV_NOPTS_VALUE || end > picture_end_) picture_end_ = end;
    }
    f->pts -= offset;
    if (video) {
      // Pictures whose time does not move forward would be refused by the muxer.
      if (last_video_pts_ != AV_NOPTS_VALUE && f->pts <= last_video_pts_) {
        av_frame_unref(f);
        continue;
      }
      last_video_pts_ = f->pts;
    }
    err = av_buffersrc_add_frame_flags(graph.src, f, 0);
    av_frame_unref(f);
    if (err < 0) return Err(av_error_text(err));
    VELMARI_TRY(drain(graph, video ? venc_ : aenc_, video ? vost_ : aost_, video, false));
  }
  return {};
}

std::string seconds_text(double seconds) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", seconds);
  std::string text = buf;
  std::replace(text.begin(), text.end(), '.', ',');
  return text;
}

// A source cut short (a partly copied file, whose index still promises the whole video) or whose
// pictures stop decoding before its end would otherwise become a shorter video that passes
// every check: the decoded pictures must reach the duration the source declares for its video
// track (or, without one, for the whole file). A damaged packet or two inside a whole file do
// not shorten it.
Status<std::string> FfmpegExport::check_complete() const {
  const AVStream* st = in_.ctx->streams[plan_.video_index];
  if (picture_end_ == AV_NOPTS_VALUE) return {};
  const double base = av_q2d(st->time_base);
  double declared = 0;
  double decoded = 0;
  if (st->duration > 0 && st->duration != AV_NOPTS_VALUE) {
    const std::int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : first_picture_;
    declared = static_cast<double>(st->duration) * base;
    decoded = static_cast<double>(picture_end_ - start) * base;
  } else if (duration_ > 0) {
    declared = duration_;
    decoded = static_cast<double>(picture_end_) * base - static_cast<double>(start_offset_) / AV_TIME_BASE;
  } else {
    return {};  // nothing to hold the pictures against
  }
  if (declared - decoded <= kCutShortToleranceSeconds) return {};
  return Err("das Video ist unvollständig: lesbar sind " + seconds_text(std::max(decoded, 0.0)) +
             " von " + seconds_text(declared) + " Sekunden");
}

Status<std::string> FfmpegExport::pump() {
  AVPacket* pkt = av_packet_alloc();
  struct Free {
    AVPacket*& p;
    ~Free() { av_packet_free(&p); }
  } free_pkt{pkt};
  for (;;) {
    if (cancel_) return Err(std::string("abgebrochen"));
    int err = av_read_frame(in_.ctx, pkt);
    if (err == AVERROR_EOF) break;
    if (err == AVERROR_EXIT || cancel_) return Err(std::string("abgebrochen"));
    if (err < 0) {
      // A file cut short ends the reading; whether what was read is the whole video is decided
      // against its declared duration. Any other read failure ends the export.
      if (in_.ctx->pb != nullptr && avio_feof(in_.ctx->pb)) break;
      return Err(av_error_text(err));
    }
    Status<std::string> step;
    if (pkt->stream_index == plan_.video_index) {
      step = decode(vdec_, vgraph_, in_.ctx->streams[pkt->stream_index], pkt, true);
    } else if (pkt->stream_index == plan_.audio_index) {
      step = decode(adec_, agraph_, in_.ctx->streams[pkt->stream_index], pkt, false);
    }
    av_packet_unref(pkt);
    if (!step) return step;
  }
  // Flush decoders, filters and encoders, then the trailer (which moves the index to the front).
  VELMARI_TRY(decode(vdec_, vgraph_, in_.ctx->streams[plan_.video_index], nullptr, true));
  int err = av_buffersrc_add_frame_flags(vgraph_.src, nullptr, 0);
  if (err < 0) return Err(av_error_text(err));
  VELMARI_TRY(drain(vgraph_, venc_, vost_, true, true));
  if (plan_.audio_index >= 0) {
    VELMARI_TRY(decode(adec_, agraph_, in_.ctx->streams[plan_.audio_index], nullptr, false));
    err = av_buffersrc_add_frame_flags(agraph_.src, nullptr, 0);
    if (err < 0) return Err(av_error_text(err));
    VELMARI_TRY(drain(agraph_, aenc_, aost_, false, true));
  }
  if (video_frames_ == 0) return Err(std::string("das Video enthält kein lesbares Bild"));
  VELMARI_TRY(check_complete());
  if (cancel_) return Err(std::string("abgebrochen"));
  err = av_write_trailer(out_.ctx);
  if (err < 0) return Err(av_error_text(err));
  err = FdIo::close(&out_.ctx->pb);
  if (err < 0) return Err(av_error_text(err));
  return {};
}

class FfmpegExporter : public media::VideoExporter {
 public:
  explicit FfmpegExporter(FfmpegExportSettings settings) : settings_(std::move(settings)) {}

  std::string_view library_name() const override { return "FFmpeg"; }

  Result<std::unique_ptr<media::VideoExport>, ExportRefusal> start(const fs::path& source,
                                                                   int output) override {
    auto session = std::make_unique<FfmpegExport>(registry_);
    registry_->add(session.get());
    auto opened = session->open(source, output, settings_);
    if (!opened) {
      session.reset();
      return Err(std::move(opened).error());
    }
    session->run_thread();
    return std::unique_ptr<media::VideoExport>(std::move(session));
  }

  void cancel_all() override { registry_->cancel_all(); }

 private:
  FfmpegExportSettings settings_;
  std::shared_ptr<Registry> registry_ = std::make_shared<Registry>();
};

}  // namespace

std::shared_ptr<media::VideoExporter> make_ffmpeg_exporter(FfmpegExportSettings settings) {
  av_log_set_level(AV_LOG_QUIET);
  return std::make_shared<FfmpegExporter>(std::move(settings));
}

}  // namespace velmari::platform
