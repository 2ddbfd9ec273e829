// The draft document model: `Draft` and `DraftRecord` (generated in contract_types.h), the value
// readers every copy of the draft types shares, the draft member writers, and the cross-field
// rules the draft save applies after reading.
//
// The readers below are the member readers of the generated types, named for the callers in
// other subsystems that read the same kinds of member (logo settings, library entries, calendar
// entries, statistics). Each gives the typed value or the reader's failure text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "contract/conform.h"
#include "contract/contract_types.h"
#include "contract/reading.h"

namespace velmari::contract {

// A draft's "text": a string of at most 70000 characters.
ReadResult<std::string> read_draft_text(const Json& v);
// A variant's "text": null gives none; else as read_draft_text.
ReadResult<std::optional<std::string>> read_optional_text(const Json& v);
// Every "timeZone" and the other texts with a minimum of 1 and no maximum.
ReadResult<std::string> read_nonempty_string(const Json& v);
ReadResult<std::optional<std::string>> read_alt_text(const Json& v);
ReadResult<std::optional<std::string>> read_media_title(const Json& v);
// Every "fileName": 1 to 255 characters.
ReadResult<std::string> read_file_name(const Json& v);
ReadResult<std::optional<DraftMediaItemContentCredentials>> read_content_credentials(const Json& v);
ReadResult<DraftVariantsItemPollDuration> read_poll_duration(const Json& v);
ReadResult<DraftVariantsItemPollDuration> poll_duration_from_json(std::string_view text, const Json* given);

enum class OriginKind : std::uint8_t { Self_, Assistant };
ReadResult<OriginKind> origin_kind_from_json(const Json& v);
// An assistant origin's app, after it was read as a text: 1 to 100 characters.
ReadResult<std::string> origin_app_from_str(std::string_view app);

// The logo enumerations: position in the listed order (small 0, medium 1, large 2; image/png 0,
// image/jpeg 1; top_left 0, top_right 1, bottom_left 2, bottom_right 3).
ReadResult<std::size_t> logo_size_from_json(std::string_view text, const Json* given);
ReadResult<std::size_t> logo_mime_type_from_json(std::string_view text, const Json* given);
ReadResult<std::size_t> logo_corner_from_json(std::string_view text, const Json* given);
ReadResult<std::size_t> read_logo_size(const Json& v);
ReadResult<std::size_t> read_logo_mime_type(const Json& v);
ReadResult<std::size_t> read_logo_corner(const Json& v);

ReadResult<ImageMimeType> image_mime_type_from_json(std::string_view text, const Json* given);
ReadResult<VideoMimeType> video_mime_type_from_json(std::string_view text, const Json* given);
ReadResult<ImageMimeType> read_image_mime_type(const Json& v);
ReadResult<VideoMimeType> read_video_mime_type(const Json& v);
ReadResult<DocumentMimeType> read_document_mime_type(const Json& v);

// The keys of the media facts variants; position in byte order or "unknown field".
ReadResult<std::size_t> image_facts_field_from_str(std::string_view key);
ReadResult<std::size_t> image_facts_field_from_bytes(std::string_view key);
ReadResult<std::size_t> video_facts_field_from_str(std::string_view key);
ReadResult<std::size_t> video_facts_field_from_bytes(std::string_view key);
ReadResult<std::size_t> document_facts_field_from_bytes(std::string_view key);

// A list of UUIDs ("channelIds", "postIds").
ReadResult<std::vector<Uuid>> read_uuid_list(const Json& v);

// Draft member writers with a fixed key.
void put_origin_kind(Json& object, OriginKind kind);
void put_image_mime_type(Json& object, ImageMimeType type);
void put_video_mime_type(Json& object, VideoMimeType type);
void put_document_mime_type(Json& object, DocumentMimeType type);

// The cross-field rules of a draft as conform_draft wrote it (ids compare in canonical form).
// None when they hold; else the first broken rule's fixed text: "Kanal doppelt",
// "Fassung für einen nicht gewählten Kanal", "zwei Fassungen für einen Kanal",
// "Konto teilt doppelt" or "Kommentar für einen nicht gewählten Kanal".
std::optional<std::string_view> draft_cross_field_issue(const Json& draft);

}  // namespace velmari::contract
