/*
 * Binds the name tables and length limits of draft members to the generic readers, and checks the
 * rules that span several members. A reader hands its value to read_text, read_enum,
 * enum_from_text or read_list and passes a failure text on unchanged; where the result is an enum,
 * the table position is cast to it. The put_ functions go the other way and set one fixed key.
 * draft_cross_field_issue works on the whole conformed draft, since a reader of a single member
 * cannot see how channels, variants, reshares and the first comment relate.
 */
#include "contract/draft.h"

#include <algorithm>
#include <set>

namespace velmari::contract {
namespace {

// In the enum tables the position is the value: "SEVEN_DAYS" is read as 2 and then cast to the
// enumerator numbered 2. Reordering a table or inserting a name changes what is read unless the
// enum changes in the same way.
constexpr std::string_view kPollDurations[] = {"ONE_DAY", "THREE_DAYS", "SEVEN_DAYS", "FOURTEEN_DAYS"};
constexpr std::string_view kContentCredentials[] = {"kept", "lost"};
constexpr std::string_view kOriginKinds[] = {"self", "assistant"};
constexpr std::string_view kLogoSizes[] = {"small", "medium", "large"};
constexpr std::string_view kLogoMimeTypes[] = {"image/png", "image/jpeg"};
constexpr std::string_view kLogoCorners[] = {"top_left", "top_right", "bottom_left", "bottom_right"};
constexpr std::string_view kImageMimeTypes[] = {"image/jpeg", "image/png", "image/gif"};
constexpr std::string_view kVideoMimeTypes[] = {"video/mp4", "video/quicktime"};
constexpr std::string_view kDocumentMimeTypes[] = {"application/pdf"};
// Positions in the facts tables are per table: widthPx is 3 for an image but 4 for a video, so an
// index from one must not be used with another.
constexpr std::string_view kImageFacts[] = {"heightPx", "mimeType", "sizeBytes", "widthPx"};
constexpr std::string_view kVideoFacts[] = {"durationSec", "heightPx", "mimeType", "sizeBytes", "widthPx"};
constexpr std::string_view kDocumentFacts[] = {"mimeType", "sizeBytes"};

// Turns a table position into the enumerator with the same number, so "assistant" at position 1
// becomes OriginKind::Assistant. The cast checks nothing, so the table must not be longer than the
// enum.
template <class E>
ReadResult<E> as_enum(ReadResult<std::size_t> r) {
  if (!r) return Err(std::move(r).error());
  return static_cast<E>(*r);
}

// Null is answered here as an empty optional, before read_enum sees the value; a failure for any
// other value is passed on.
template <class E>
ReadResult<std::optional<E>> optional_enum(const Json& v, std::span<const std::string_view> names) {
  if (v.is_null()) return std::optional<E>();
  auto r = read_enum(v, names);
  if (!r) return Err(std::move(r).error());
  return std::optional<E>(static_cast<E>(*r));
}

// Null gives none before a length is looked at, so a media title may be null although a given one
// has a minimum of 1. A min of nullopt sets no lower bound.
ReadResult<std::optional<std::string>> optional_text(const Json& v, std::optional<std::uint64_t> min,
                                                     std::uint64_t max) {
  if (v.is_null()) return std::optional<std::string>();
  auto r = read_text(v, min, max, nullptr);
  if (!r) return Err(std::move(r).error());
  return std::optional<std::string>(std::move(*r));
}

}  // namespace

ReadResult<std::string> read_draft_text(const Json& v) { return read_text(v, std::nullopt, 70000, nullptr); }
ReadResult<std::optional<std::string>> read_optional_text(const Json& v) {
  return optional_text(v, std::nullopt, 70000);
}
// The second argument is the minimum and the third the maximum, with nullopt leaving that bound
// out: here at least 1 and no upper limit, in read_draft_text at most 70000 and no lower one.
ReadResult<std::string> read_nonempty_string(const Json& v) { return read_text(v, 1, std::nullopt, nullptr); }
ReadResult<std::optional<std::string>> read_alt_text(const Json& v) { return optional_text(v, std::nullopt, 1000); }
ReadResult<std::optional<std::string>> read_media_title(const Json& v) { return optional_text(v, 1, 400); }
ReadResult<std::string> read_file_name(const Json& v) { return read_text(v, 1, 255, nullptr); }

ReadResult<std::optional<DraftMediaItemContentCredentials>> read_content_credentials(const Json& v) {
  return optional_enum<DraftMediaItemContentCredentials>(v, kContentCredentials);
}
ReadResult<DraftVariantsItemPollDuration> read_poll_duration(const Json& v) {
  return as_enum<DraftVariantsItemPollDuration>(read_enum(v, kPollDurations));
}
// For callers that already hold the text; it uses the same table as read_poll_duration, so both
// give the same enumerator for a name.
ReadResult<DraftVariantsItemPollDuration> poll_duration_from_json(std::string_view text, const Json* given) {
  return as_enum<DraftVariantsItemPollDuration>(enum_from_text(text, given, kPollDurations));
}
ReadResult<OriginKind> origin_kind_from_json(const Json& v) {
  return as_enum<OriginKind>(read_enum(v, kOriginKinds));
}
// The view is copied only after the check has passed, and the result no longer depends on the
// caller's buffer.
ReadResult<std::string> origin_app_from_str(std::string_view app) {
  auto ok = check_text(app, 1, 100, nullptr);
  if (!ok) return Err(std::move(ok).error());
  return std::string(app);
}

// The logo functions hand out the bare table position without a cast to an enum, so their callers
// rely directly on the order of the logo tables.
ReadResult<std::size_t> logo_size_from_json(std::string_view t, const Json* g) { return enum_from_text(t, g, kLogoSizes); }
ReadResult<std::size_t> logo_mime_type_from_json(std::string_view t, const Json* g) { return enum_from_text(t, g, kLogoMimeTypes); }
ReadResult<std::size_t> logo_corner_from_json(std::string_view t, const Json* g) { return enum_from_text(t, g, kLogoCorners); }
ReadResult<std::size_t> read_logo_size(const Json& v) { return read_enum(v, kLogoSizes); }
ReadResult<std::size_t> read_logo_mime_type(const Json& v) { return read_enum(v, kLogoMimeTypes); }
ReadResult<std::size_t> read_logo_corner(const Json& v) { return read_enum(v, kLogoCorners); }

ReadResult<ImageMimeType> image_mime_type_from_json(std::string_view t, const Json* g) {
  return as_enum<ImageMimeType>(enum_from_text(t, g, kImageMimeTypes));
}
ReadResult<VideoMimeType> video_mime_type_from_json(std::string_view t, const Json* g) {
  return as_enum<VideoMimeType>(enum_from_text(t, g, kVideoMimeTypes));
}
ReadResult<ImageMimeType> read_image_mime_type(const Json& v) { return as_enum<ImageMimeType>(read_enum(v, kImageMimeTypes)); }
ReadResult<VideoMimeType> read_video_mime_type(const Json& v) { return as_enum<VideoMimeType>(read_enum(v, kVideoMimeTypes)); }
ReadResult<DocumentMimeType> read_document_mime_type(const Json& v) {
  return as_enum<DocumentMimeType>(read_enum(v, kDocumentMimeTypes));
}

ReadResult<std::size_t> image_facts_field_from_str(std::string_view k) { return field_from_str(k, kImageFacts); }
ReadResult<std::size_t> image_facts_field_from_bytes(std::string_view k) { return field_from_bytes(k, kImageFacts); }
ReadResult<std::size_t> video_facts_field_from_str(std::string_view k) { return field_from_str(k, kVideoFacts); }
ReadResult<std::size_t> video_facts_field_from_bytes(std::string_view k) { return field_from_bytes(k, kVideoFacts); }
ReadResult<std::size_t> document_facts_field_from_bytes(std::string_view k) { return field_from_bytes(k, kDocumentFacts); }

ReadResult<std::vector<Uuid>> read_uuid_list(const Json& v) {
  return read_list(v, [](const Json& e) { return read_uuid(e); });
}

// Looks the name up in the table that origin_kind_from_json reads with, so Self_ is written as
// "self". An existing "kind" is overwritten, and a null value becomes an object, as with any
// nlohmann operator[] on a key; other non-objects make it throw.
void put_origin_kind(Json& object, OriginKind kind) {
  object["kind"] = std::string(kOriginKinds[static_cast<std::size_t>(kind)]);
}
void put_image_mime_type(Json& object, ImageMimeType type) { object["mimeType"] = std::string(to_string(type)); }
void put_video_mime_type(Json& object, VideoMimeType type) { object["mimeType"] = std::string(to_string(type)); }
void put_document_mime_type(Json& object, DocumentMimeType type) { object["mimeType"] = std::string(to_string(type)); }

// The rules run in a fixed order and the first broken one is returned. Ids compare as plain
// strings, so one UUID in two letter cases would pass as two channels; this is why the draft has
// to be conformed first. Lists that are missing or not arrays are treated as absent.
std::optional<std::string_view> draft_cross_field_issue(const Json& draft) {
  // Only elements that are texts take part wherever ids are gathered.
  auto texts = [](const Json* list) {
    std::vector<std::string> out;
    if (list != nullptr && list->is_array())
      for (const auto& e : *list)
        if (e.is_string()) out.push_back(e.get<std::string>());
    return out;
  };
  // Gives a pointer into the object, valid as long as the draft is unchanged, or null when the key
  // is missing or o is no object, so callers can chain lookups without testing types.
  auto member = [](const Json& o, const char* key) -> const Json* {
    if (!o.is_object()) return nullptr;
    auto it = o.find(key);
    return it == o.end() ? nullptr : &*it;
  };
  const std::vector<std::string> channels = texts(member(draft, "channelIds"));
  const std::set<std::string> chosen(channels.begin(), channels.end());
  // The set drops repeats, so channels a, b, a leave 2 names against 3 entries.
  if (chosen.size() != channels.size()) return "Kanal doppelt";
  const Json* variants = member(draft, "variants");
  if (variants != nullptr && variants->is_array()) {
    if (channels.empty() && !variants->empty()) return "Fassung für einen nicht gewählten Kanal";
    std::set<std::string> seen;
    for (const auto& variant : *variants) {
      const Json* id = member(variant, "channelId");
      // A variant without a text as its channelId looks up the empty string, which fails the next
      // check unless an empty id was chosen.
      std::string channel = id != nullptr && id->is_string() ? id->get<std::string>() : std::string();
      if (chosen.count(channel) == 0) return "Fassung für einen nicht gewählten Kanal";
      if (!seen.insert(channel).second) return "zwei Fassungen für einen Kanal";
      // Starts empty for each variant: an account may reshare under two variants but not twice
      // under one, even with different delays.
      std::set<std::string> sharers;
      const Json* reshares = member(variant, "reshares");
      if (reshares != nullptr && reshares->is_array()) {
        for (const auto& reshare : *reshares) {
          const Json* by = member(reshare, "channelId");
          if (by != nullptr && by->is_string() && !sharers.insert(by->get<std::string>()).second)
            return "Konto teilt doppelt";
        }
      }
    }
  }
  const Json* comment = member(draft, "firstComment");
  if (comment != nullptr) {
    // The comment may name fewer channels than the draft, and naming one twice breaks no rule
    // here.
    for (const auto& id : texts(member(*comment, "channelIds")))
      if (chosen.count(id) == 0) return "Kommentar für einen nicht gewählten Kanal";
  }
  return std::nullopt;
}

}  // namespace velmari::contract
