// The media pipeline's commands: staging and commit, video conversion, reads and upkeep of stored
// media, the image-decoding fallback and the logo settings. The adapters only take the media folder or the
// open profile from the application state and hand the media bodies their parameters.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/raw_body.h"
#include "media/convert.h"
#include "media/logo.h"
#include "media/reads.h"
#include "media/references.h"
#include "media/staging.h"
#include "contract/json.h"
#include "shell/app/commands.h"
#include "store/profile.h"

namespace velmari::shell {

namespace {

using Json = contract::Json;

media::MediaDir media_dir(const AppState& s) {
  return [&s] { return store::open_media_dir(*s.store); };
}

// Holds the open-profile lock while `work` runs.
media::WithProfile with_profile(const AppState& s) {
  return [&s](const media::ProfileWork& work) -> Status<CommandError> {
    auto guard = s.store->lock();
    if (!guard) return Err(std::move(guard).error());
    auto profile = guard->open_profile();
    if (!profile) return Err(std::move(profile).error());
    return work((*profile)->db, (*profile)->media_dir);
  };
}

// A header as visible ASCII text; a missing header or one with other bytes is the empty text.
std::string header_text(const Headers& headers, std::string_view name) {
  return headers.text(name).value_or(std::string());
}

// Staging.
Status<CommandError> media_stage(const AppState& s, RawRequest request) {
  VELMARI_ASSIGN_OR_RETURN(const std::string chunk,
                           data_export::raw_body_bytes(std::move(request.body)));
  return media::media_stage(media_dir(s), chunk,
                            {header_text(request.headers, "x-stage"),
                             header_text(request.headers, "x-ext"),
                             header_text(request.headers, "x-offset")});
}
Status<CommandError> media_stage_discard(const AppState& s, std::string_view stage,
                                         std::string_view ext) {
  return media::media_stage_discard(media_dir(s), stage, ext);
}
Status<CommandError> media_commit(const AppState& s, std::string_view stage, std::string_view ext,
                                  std::string_view file_name) {
  return media::media_commit(media_dir(s), stage, ext, file_name);
}

// Video conversion: the checks, then the export on the blocking pool; the staging file is
// consumed whatever the export's result. Progress events that cannot be delivered are dropped.
Task<Result<std::uint64_t, CommandError>> media_convert_video(
    App& app, const AppState& s, std::string_view stage, std::string_view ext,
    std::string_view file_name, const std::optional<std::string>& /*source_codec: carried, no effect*/) {
  auto prepared = media::prepare_conversion(media_dir(s), stage, ext, file_name);
  if (!prepared) co_return Err(std::move(prepared).error());
  const media::Conversion conversion = std::move(prepared).value();
  const auto* setup = app.state().try_get<media::VideoConversion>();
  if (setup == nullptr || setup->exporter == nullptr) {
    media::discard_staging(conversion);
    co_return Err(media::media_error_to_command_error(media::MediaError::unsupported()));
  }
  const media::ProgressSink progress = [&app](const Json& payload) {
    (void)emit_event(app.events(), media::kConvertProgressEvent, payload);
  };
  auto convert = [&] {
    return media::convert_video_task(*setup->exporter, conversion, file_name, progress, setup->poll);
  };
  auto outcome = co_await run_blocking(convert);
  media::discard_staging(conversion);
  if (!outcome) co_return Err(CommandError{"convert_failed", std::move(outcome).error()});
  auto size = std::move(outcome).value();
  if (!size) co_return Err(media::media_error_to_command_error(size.error()));
  co_return *size;
}

// Reads and upkeep.
Result<RawBytes, CommandError> media_read(const AppState& s, std::string_view file_name) {
  VELMARI_ASSIGN_OR_RETURN(std::string bytes, media::media_read(media_dir(s), file_name));
  return RawBytes{std::move(bytes)};
}
Result<RawBytes, CommandError> media_read_range(const AppState& s, std::string_view file_name,
                                                std::uint64_t offset, std::uint64_t length) {
  VELMARI_ASSIGN_OR_RETURN(std::string bytes,
                           media::media_read_range(media_dir(s), file_name, offset, length));
  return RawBytes{std::move(bytes)};
}
Result<std::string, CommandError> media_fingerprint(const AppState& s, std::string_view file_name) {
  return media::media_fingerprint(media_dir(s), file_name);
}
Result<std::vector<std::string>, CommandError> media_missing(
    const AppState& s, const std::vector<std::string>& file_names) {
  return media::media_missing(media_dir(s), file_names);
}
Result<bool, CommandError> media_remove(const AppState& s, std::string_view file_name) {
  return media::media_remove(with_profile(s), file_name);
}

// The decoding fallback needs no profile; its (empty) work runs on the blocking pool.
Task<Result<RawBytes, CommandError>> media_decode_image(RawRequest request) {
  auto bytes = data_export::raw_body_bytes(std::move(request.body));
  if (!bytes) co_return Err(std::move(bytes).error());
  std::string image = std::move(bytes).value();
  auto decode = [&image] { return media::media_decode_image(std::move(image)); };
  auto outcome = co_await run_blocking(decode);
  if (!outcome) co_return Err(internal_error(std::move(outcome).error()));
  auto decoded = std::move(outcome).value();
  if (!decoded) co_return Err(std::move(decoded).error());
  co_return RawBytes{std::move(decoded).value()};
}

// Logo settings.
Result<JsonText, CommandError> logo_get(const AppState& s) {
  VELMARI_ASSIGN_OR_RETURN(const Json settings, media::logo_get(with_profile(s)));
  return JsonText{settings.is_null() ? std::string("null") : contract::write_canonical(settings)};
}
Status<CommandError> logo_set(const AppState& s, const std::optional<Json>& settings) {
  return media::logo_set(media_dir(s), with_profile(s), settings);
}

}  // namespace

void add_media_commands(CommandTable& t) {
  t.add("media_stage", &media_stage);
  t.add("media_stage_discard", &media_stage_discard, "stage", "ext");
  t.add("media_commit", &media_commit, "stage", "ext", "fileName");
  t.add("media_convert_video", &media_convert_video, "stage", "ext", "fileName", "sourceCodec");
  t.add("media_read", &media_read, "fileName");
  t.add("media_read_range", &media_read_range, "fileName", "offset", "length");
  t.add("media_fingerprint", &media_fingerprint, "fileName");
  t.add("media_missing", &media_missing, "fileNames");
  t.add("media_remove", &media_remove, "fileName");
  t.add("media_decode_image", &media_decode_image);
  t.add("logo_get", &logo_get);
  t.add("logo_set", &logo_set, "settings");
}

}  // namespace velmari::shell
