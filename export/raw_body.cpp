/*
 * Tries the body's forms in turn, raw bytes first and then a JSON string decoded by libsodium, and
 * folds every failure into one error.
 */
#include "export/raw_body.h"

#include <sodium.h>

namespace velmari::data_export {

namespace {

CommandError no_content() { return CommandError{"invalid", "Dateiinhalt fehlt"}; }

}  // namespace

Result<std::string, CommandError> raw_body_bytes(shell::InvokeBody body) {
  if (body.is_raw()) return body.take_raw();
  if (body.is_unreadable()) return Err(no_content());
  const auto& json = body.as_json();
  if (!json.is_string()) return Err(no_content());
  const auto& text = json.get_ref<const std::string&>();
  if (sodium_init() < 0) return Err(no_content());
  // Upper bound, trimmed after decoding: "QUI=" gets 3 bytes and yields 2.
  std::string out(text.size() / 4 * 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at a foreign character and still returns 0, so "QUI=x"
  // is refused only by the comparison with the text's end.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return Err(no_content());
  }
  out.resize(len);
  return out;
}

}  // namespace velmari::data_export
