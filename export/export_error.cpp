/*
 * Makes each error's kind and finished German text together in a factory function, so that later
 * steps only read them. At the command boundary the five kinds shrink to two codes, and the text
 * passes through unchanged.
 */
#include "export/export_error.h"

#include "store/errors.h"

namespace velmari::data_export {

ExportError ExportError::invalid_file(std::string_view text) {
  return {Kind::InvalidFile, "ungültige Datei im Export: " + std::string(text)};
}

ExportError ExportError::chunk_out_of_order(std::uint64_t expected, std::uint64_t came) {
  return {Kind::ChunkOutOfOrder, "Stück außer der Reihe: erwartet ab Byte " +
                                     std::to_string(expected) + ", gekommen ab " +
                                     std::to_string(came)};
}

ExportError ExportError::schema(std::string_view reader_text) {
  return {Kind::Schema, "Export passt nicht zum Schema: " + std::string(reader_text)};
}

ExportError ExportError::archive(std::string_view zip_text) {
  return {Kind::Archive, std::string(zip_text)};
}

ExportError ExportError::io(const std::error_code& error) {
  return {Kind::Io, store::io_error_text(error)};
}

ExportError ExportError::from_zip(const zip::ZipError& error) {
  // For Io the text is made anew from the error code; error.text serves the other kinds.
  return error.kind == zip::ZipError::Kind::Io ? io(error.io) : archive(error.text);
}

CommandError ExportError::to_command_error() const {
  // Without a default label, a compiler that warns about unhandled enumerators can point here when
  // a kind is added.
  switch (kind_) {
    case Kind::InvalidFile:
    case Kind::ChunkOutOfOrder:
    case Kind::Schema:
      return {"invalid", text_};
    case Kind::Archive:
    case Kind::Io:
      break;
  }
  return {"store", text_};
}

}  // namespace velmari::data_export
