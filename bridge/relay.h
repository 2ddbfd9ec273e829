// Relayed actions: the action entrance's checks, the relay thread that announces a call to the
// web user interface as the event `bridge-call` and waits for its reply, and the commands with
// which the web user interface answers (`bridge_reply`) and reads an attached file
// (`bridge_call_file`); beside them the two commands that publish the account snapshot and the
// busy drafts.
//
// Invariants: a call is registered in `pending` before its event goes out and removed after its
// wait, so the web user interface finds it exactly while its relay waits; the first reply counts;
// no lock is held while a relay waits, while a reply is sent or while a file is read. An attached
// file is read through a descriptor that is checked to be a regular file within the limit, and
// no more than that limit is read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/bridge_state.h"
#include "bridge/protocol.h"
#include "bridge/server.h"
#include "core/command_error.h"
#include "core/result.h"

namespace velmari::bridge {

// 32 bytes of the system's random source as 64 lower-case hexadecimal digits, first byte first.
// Failure: the random source's error text.
Result<std::string, std::string> random_hex();

// The reply status brought into 200..599.
std::uint16_t clamp_status(std::uint16_t status);

// The action entrance: runs the guard, checks the body's "filePath", and hands the request to a
// relay thread (or answers the refusal itself).
void accept_action(const BridgeContext& context, BridgeRequest request, std::string action);

// The checked file of an action body: none when the body has no "filePath"; the refusal when the
// member is not a text, not absolute, names nothing, no regular file or a file over 512 MiB.
struct ActionFile {
  std::optional<std::string> path;
  bool follow_links = false;  // the path named a symbolic link when it was checked
};
std::variant<ActionFile, BridgeResponse> check_action_file(const Json& body);

// The relay thread's body; answers `request` itself.
void relay_call(BridgeContext context, BridgeRequest request, std::string action, Json body,
                ActionFile file);

// Commands of the web user interface.
Status<CommandError> bridge_reply(BridgeState& state, std::string_view id, std::uint16_t status,
                                  const Json& body);
Result<std::string, CommandError> bridge_call_file(BridgeState& state, std::string_view id);
Status<CommandError> bridge_account_set(BridgeState& state, const std::optional<Json>& account);
void bridge_busy_set(BridgeState& state, const std::vector<std::string>& ids);

// The page that published the account snapshot and the busy drafts, and to which the pending
// calls were announced, has ended without answering (its process ended): the snapshot becomes
// none, so the bridge answers 503 "app_not_ready" until the next page publishes; the busy set
// empties; and the reply channel of every call pending now is closed, so its relay answers the
// 504 of a call without reply at once instead of after its wait. Each field is taken under its
// own lock, one at a time; a poisoned one is taken over like a sound one.
void page_ended(BridgeState& state);

}  // namespace velmari::bridge
