/*
 * Stores, deletes and reads back the logo settings of the open profile. A write has two stages:
 * the images are checked against the media folder first, then with_profile conforms the document
 * and writes it as canonical text. A read takes the other way, through read_logo_settings. Inner
 * steps fail with FileError or StoreError, and the two commands turn these into CommandError
 * before answering.
 */
#include "media/logo.h"

#include <sys/stat.h>

#include "contract/conform.h"
#include "contract/json.h"
#include "core/media_file_name.h"
#include "media/logo_settings.h"
#include "store/app_meta.h"

namespace velmari::media {

namespace fs = std::filesystem;
using store::FileError;
using store::StoreError;

namespace {

constexpr const char* kLogoKey = "logo";

// The reference points into `v` or to the static null, so `v` must outlive it. A value that is no
// object reads like one without the key, which spares callers a shape check.
const contract::Json& member_or_null(const contract::Json& v, const char* key) {
  static const contract::Json null_value;
  if (!v.is_object()) return null_value;
  auto it = v.find(key);
  return it == v.end() ? null_value : *it;
}

// One image of the settings: its declared type gives the extension its stored name must have,
// and the media folder must hold a regular file of that name.
Status<FileError> check_image(const fs::path& media_dir, const contract::Json& image) {
  const contract::Json& name_value = member_or_null(image, "fileName");
  const std::string name = name_value.is_string() ? name_value.get<std::string>() : std::string();
  const contract::Json& mime = member_or_null(image, "mimeType");
  std::string ext;
  // An absent or non-string type equals neither text and ends in the else branch. For "image/jpeg"
  // only ".jpg" is accepted, so a name ending in ".jpeg" fails.
  if (mime == "image/png") {
    ext = "png";
  } else if (mime == "image/jpeg") {
    ext = "jpg";
  } else {
    return Err(FileError::invalid_file_name(name));
  }
  // Must come before the join below: fs::path's operator/ drops media_dir when the right side is
  // absolute. A fileName that was no string is empty here and fails the suffix test.
  if (!is_media_file_name(name) || !name.ends_with("." + ext)) {
    return Err(FileError::invalid_file_name(name));
  }
  struct stat st {};
  if (::stat((media_dir / name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return Err(FileError::missing(name));
  }
  return {};
}

Result<contract::Json, StoreError> conform(const contract::Json& value) {
  auto conformed = contract::conform_logo_settings(value);
  if (!conformed) return Err(StoreError::contract(conformed.error()));
  return std::move(conformed).value();
}

}  // namespace

Status<CommandError> logo_set(const MediaDir& media_dir, const WithProfile& with_profile,
                              const std::optional<contract::Json>& settings) {
  if (!settings || settings->is_null()) {
    return with_profile([](store::Connection& db, const fs::path&) -> Status<CommandError> {
      auto written = store::write_app_meta(db, kLogoKey, std::nullopt);
      if (!written) return Err(store::store_error_to_command_error(written.error()));
      return {};
    });
  }
  VELMARI_ASSIGN_OR_RETURN(const fs::path dir, media_dir());
  const contract::Json& light = member_or_null(*settings, "light");
  const contract::Json& dark = member_or_null(*settings, "dark");
  // Catches {} and {"light": null}, but also a document that is no object, such as 5, since both
  // lookups then give null.
  if (light.is_null() && dark.is_null()) {
    return Err(store::file_error_to_command_error(FileError::no_logo()));
  }
  for (const contract::Json* image : {&light, &dark}) {
    if (image->is_null()) continue;
    auto checked = check_image(dir, *image);
    if (!checked) return Err(store::file_error_to_command_error(checked.error()));
  }
  // The folder was asked for before this call, so only conforming and writing run inside it. A
  // document that does not conform returns before the write.
  return with_profile([&](store::Connection& db, const fs::path&) -> Status<CommandError> {
    auto conformed = conform(*settings);
    if (!conformed) return Err(store::store_error_to_command_error(conformed.error()));
    auto written = store::write_app_meta(db, kLogoKey, contract::write_canonical(*conformed));
    if (!written) return Err(store::store_error_to_command_error(written.error()));
    return {};
  });
}

Result<contract::Json, CommandError> logo_get(const WithProfile& with_profile) {
  contract::Json answer;  // null when nothing is stored
  auto done = with_profile([&](store::Connection& db, const fs::path&) -> Status<CommandError> {
    auto stored = read_logo_settings(db);
    if (!stored) return Err(store::store_error_to_command_error(stored.error()));
    // Success with `answer` untouched: the Status carries only failure, the document leaves
    // through the capture.
    if (!*stored) return {};
    answer = std::move(**stored);
    return {};
  });
  if (!done) return Err(std::move(done).error());
  return answer;
}

}  // namespace velmari::media
