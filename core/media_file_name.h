// Names of stored media files, of staging files and of a conversion's part files.
//
// A stored media file name is what every command that names a file in a profile's media
// folder must pass before any path is formed from it: a lowercase hyphenated UUID text, a
// dot and one of the stored extensions, 40 bytes in all. Nothing else can reach the folder
// (no separator, no "..", no second extension, no upper case), so a name that passes can be
// joined to the media folder safely. The rule looks at the text only; the UUID's version and
// variant bits play no part.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace velmari::media {

// True exactly for "<8>-<4>-<4>-<4>-<12>.<ext>" in lowercase hexadecimal with ext one of
// jpg, png, gif, mp4, mov, pdf.
bool is_media_file_name(std::string_view name);

// Adds every stored media file name that stands anywhere in `text`: what a stored document the
// JSON reader cannot take may still name, so that cleaning keeps those files.
void add_media_names_in_text(std::string_view text, std::set<std::string>& names);

// A stage id: the same 36-character lowercase hyphenated UUID form.
bool is_stage_id(std::string_view id);

// A staging extension: a stored extension or "m4v" (which is only ever converted).
bool is_staging_extension(std::string_view ext);

// True exactly for the name of a staging file, "<stage id>-staging.<staging extension>".
bool is_staging_file_name(std::string_view name);

// True exactly for the name of a video conversion's part file, "<stored name>.part" of a stored
// ".mp4" name (a conversion writes nothing else).
bool is_conversion_part_name(std::string_view name);

}  // namespace velmari::media
