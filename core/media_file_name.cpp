/*
 * Recognises file names by fixed byte offsets, each larger form built from smaller tests: the
 * 36-byte id and the extension lists serve stored and staging names, and the stored-name test
 * serves part files and the text scan. No state is kept and no file is touched.
 */
#include "core/media_file_name.h"

namespace velmari::media {

namespace {

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool is_stored_extension(std::string_view ext) {
  return ext == "jpg" || ext == "png" || ext == "gif" || ext == "mp4" || ext == "mov" ||
         ext == "pdf";
}

}  // namespace

bool is_stage_id(std::string_view id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? id[i] != '-' : !is_lower_hex(id[i])) return false;
  }
  return true;
}

bool is_staging_extension(std::string_view ext) { return is_stored_extension(ext) || ext == "m4v"; }

bool is_media_file_name(std::string_view name) {
  // The size test comes first, so both substr calls stay in range.
  return name.size() == 40 && name[36] == '.' && is_stage_id(name.substr(0, 36)) &&
         is_stored_extension(name.substr(37));
}

bool is_staging_file_name(std::string_view name) {
  constexpr std::string_view kMiddle = "-staging.";
  // Strictly greater, so at least one extension byte follows the 46-byte prefix.
  return name.size() > 36 + kMiddle.size() && is_stage_id(name.substr(0, 36)) &&
         name.substr(36, kMiddle.size()) == kMiddle &&
         is_staging_extension(name.substr(36 + kMiddle.size()));
}

bool is_conversion_part_name(std::string_view name) {
  // The slices overlap on bytes 37 to 39, which narrows the stored extensions to mp4.
  return name.size() == 45 && is_media_file_name(name.substr(0, 40)) &&
         name.substr(37) == "mp4.part";
}

void add_media_names_in_text(std::string_view text, std::set<std::string>& names) {
  constexpr std::size_t kNameBytes = 40;  // "<uuid>.<ext>"
  // Adding on the left avoids unsigned wrap-around when the text is under 40 bytes.
  for (std::size_t i = 0; i + kNameBytes <= text.size(); ++i) {
    // Every stored name has its dot 36 bytes in; most places are passed over at that test.
    if (text[i + 36] != '.') continue;
    const std::string_view candidate = text.substr(i, kNameBytes);
    if (is_media_file_name(candidate)) names.insert(std::string(candidate));
  }
}

}  // namespace velmari::media
