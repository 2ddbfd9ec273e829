// ExportError: the error of the export commands (staging, discard, write), with its German
// texts and the command error codes it becomes at the command boundary.
//
// Invariants: the text is built once, where the case is made; InvalidFile, ChunkOutOfOrder and
// Schema are the caller's fault (code invalid), Archive and Io the computer's (code store).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "core/command_error.h"
#include "export/zip_writer.h"

namespace velmari::data_export {

class ExportError {
 public:
  enum class Kind { InvalidFile, ChunkOutOfOrder, Schema, Archive, Io };

  // "ungültige Datei im Export: {}".
  static ExportError invalid_file(std::string_view text);
  // "Stück außer der Reihe: erwartet ab Byte {}, gekommen ab {}".
  static ExportError chunk_out_of_order(std::uint64_t expected, std::uint64_t came);
  // "Export passt nicht zum Schema: {}" with the document reader's text.
  static ExportError schema(std::string_view reader_text);
  // The ZIP writer's own text.
  static ExportError archive(std::string_view zip_text);
  // The operating system's text: "{} (os error {})".
  static ExportError io(const std::error_code& error);
  // Archive for the writer's refusals, Io for failures of the output or of a read file.
  static ExportError from_zip(const zip::ZipError& error);

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  CommandError to_command_error() const;

 private:
  ExportError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

}  // namespace velmari::data_export
