/*
 * Puts an ordinary function in front of the conform template for each document type. Each one
 * reads the value as its record type and gives back the rewritten JSON or the reader's failure
 * text; the rules across a draft's members are checked separately, by draft_cross_field_issue.
 */
#include "contract/conform.h"

namespace velmari::contract {

ReadResult<Json> conform_draft(const Json& value) { return conform<Draft>(value); }
ReadResult<Json> conform_draft_record(const Json& value) { return conform<DraftRecord>(value); }
ReadResult<Json> conform_library_image(const Json& value) { return conform<LibraryImage>(value); }
ReadResult<Json> conform_logo_settings(const Json& value) { return conform<LogoSettings>(value); }
ReadResult<Json> conform_backup_envelope(const Json& value) { return conform<BackupEnvelope>(value); }
ReadResult<Json> conform_backup_content(const Json& value) { return conform<BackupContent>(value); }
ReadResult<Json> conform_data_export(const Json& value) { return conform<DataExport>(value); }
ReadResult<Json> conform_claude_status(const Json& value) { return conform<ClaudeStatus>(value); }
ReadResult<Json> conform_app_update_check(const Json& value) { return conform<AppUpdateCheck>(value); }

}  // namespace velmari::contract
