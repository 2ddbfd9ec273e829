// The conform step: every stored or answered contract document passes through its type.
//
// conform<T>(v): read v as T; on success write the record back and give restore_empty_media of
// the written value and v; on failure give the reader's text unchanged. The value passed in is
// never changed. The written form is that of contract_types.h: keys in byte order, UUIDs lower
// case, timestamps in UTC with "Z", absent or null optional members left out, required nullable
// members as null, whole floating-point numbers with ".0", array-form records as objects.
//
// Callers put their own words before a failure text where they have any (the store's
// "Daten passen nicht zum Schema aus contract: {}", the export's "Export passt nicht zum
// Schema: {}").
#pragma once

#include "contract/contract_types.h"
#include "contract/reading.h"

namespace velmari::contract {

template <class T>
ReadResult<Json> conform(const Json& value) {
  auto record = read<T>(value);
  if (!record) return Err(std::move(record).error());
  return restore_empty_media(write(*record), value);
}

ReadResult<Json> conform_draft(const Json& value);
ReadResult<Json> conform_draft_record(const Json& value);
ReadResult<Json> conform_library_image(const Json& value);
ReadResult<Json> conform_logo_settings(const Json& value);
ReadResult<Json> conform_backup_envelope(const Json& value);
ReadResult<Json> conform_backup_content(const Json& value);
ReadResult<Json> conform_data_export(const Json& value);
ReadResult<Json> conform_claude_status(const Json& value);
ReadResult<Json> conform_app_update_check(const Json& value);

}  // namespace velmari::contract
