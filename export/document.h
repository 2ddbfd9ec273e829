// The export document "velmari-export.json": the server part that the web user interface sends,
// joined with the open profile's local part, checked and written back through the contract's
// DataExport type, then printed for the archive.
//
// Invariants: the document that goes into an archive has passed `conform_data_export` whole;
// its `format` is the JSON integer 1; its object keys are in ascending byte order at every level.
#pragma once

#include <chrono>
#include <string>

#include "contract/json.h"
#include "core/result.h"
#include "export/export_error.h"

namespace velmari::data_export {

using Json = contract::Json;

// What only this computer holds: the backup content's three lists and the logo settings (null
// when none are stored).
struct LocalPart {
  Json drafts;
  Json account_stats;
  Json post_stats;
  Json logo;
};

// The local part from the backup content and the logo settings; a member the backup content
// lacks is null (and then fails the document check).
LocalPart local_part(const Json& backup_content, const std::optional<Json>& logo);

// "YYYY-MM-DDTHH:MM:SS.mmmZ" in UTC, milliseconds always written.
std::string exported_at_text(std::chrono::system_clock::time_point now);

// The document to store: `server` must be an object (else InvalidFile "Teil des Servers ist kein
// Objekt"); the six local members are set into it, replacing members of those names; the whole is
// read and written back as DataExport (Schema with the reader's text on failure), and `format`
// is set to the integer 1.
Result<Json, ExportError> export_document(Json server, const LocalPart& local,
                                          std::string_view exported_at);

// The document as the archive holds it: two blanks of indentation per level, every member and
// element on a line of its own, ": " between key and value, "[]" and "{}" for empty containers,
// strings escaped only where JSON requires it, numbers in the canonical writer's form, and no
// newline at the end.
std::string pretty_json(const Json& value);

}  // namespace velmari::data_export
