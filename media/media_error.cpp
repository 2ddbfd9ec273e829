/*
 * Builds the error texts when an error is made, while the command code is chosen from the kind
 * only when the error is turned into a CommandError.
 */
#include "media/media_error.h"

namespace velmari::media {

MediaError MediaError::unsupported() {
  return MediaError(Kind::Unsupported, "Umwandeln geht auf diesem System nicht");
}
MediaError MediaError::codec_missing(std::string_view what) {
  return MediaError(Kind::CodecMissing,
                    "das System kann diese Datei nicht lesen: " + std::string(what));
}
MediaError MediaError::convert_failed(std::string_view what) {
  return MediaError(Kind::ConvertFailed, "Umwandeln fehlgeschlagen: " + std::string(what));
}
MediaError MediaError::io(std::string text) { return MediaError(Kind::Io, std::move(text)); }

CommandError media_error_to_command_error(const MediaError& error) {
  // Stands for Io, whose case leaves it unchanged. The switch has no default, so a new Kind
  // without a case would also go out as "store".
  const char* code = "store";
  switch (error.kind()) {
    case MediaError::Kind::Unsupported:
      code = "unsupported";
      break;
    case MediaError::Kind::CodecMissing:
      code = "codec_missing";
      break;
    case MediaError::Kind::ConvertFailed:
      code = "convert_failed";
      break;
    case MediaError::Kind::Io:
      break;
  }
  return CommandError{code, error.text()};
}

}  // namespace velmari::media
