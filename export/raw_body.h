// The body of a raw-body command as bytes.
//
// A page sends a raw-body command's payload either as raw bytes or, where its transport only
// carries JSON, as one JSON string holding the bytes in standard base64 (with "=" padding).
// Anything else is no payload. Only the canonical base64 form is decoded: no white space, no
// missing padding, no stray bits in the last character.
#pragma once

#include <string>

#include "core/command_error.h"
#include "core/result.h"
#include "shell/invoke.h"

namespace velmari::data_export {

// The raw body unchanged, or the decoded JSON string; otherwise "Dateiinhalt fehlt" (invalid).
Result<std::string, CommandError> raw_body_bytes(shell::InvokeBody body);

}  // namespace velmari::data_export
