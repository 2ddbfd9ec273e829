// MediaError: the error of the video conversion and of the image-decoding fallback, with its
// German texts and command codes. Its text is built where the case is made.
#pragma once

#include <string>
#include <system_error>

#include "core/command_error.h"

namespace velmari::media {

class MediaError {
 public:
  enum class Kind { Unsupported, CodecMissing, ConvertFailed, Io };

  static MediaError unsupported();                        // "Umwandeln geht auf diesem System nicht"
  static MediaError codec_missing(std::string_view what);  // "das System kann diese Datei nicht lesen: {}"
  static MediaError convert_failed(std::string_view what);  // "Umwandeln fehlgeschlagen: {}"
  static MediaError io(std::string text);                   // the system's error text

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }

 private:
  MediaError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

// unsupported, codec_missing, convert_failed, store.
CommandError media_error_to_command_error(const MediaError& error);

}  // namespace velmari::media
