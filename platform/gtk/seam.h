// The services the window's host needs from the rest of the program, kept to what the host calls.
//
// A call of an application command as the window hands it on: answered exactly once, from any
// thread. The opener opens addresses and reveals files; implementations must be safe for
// concurrent use without external synchronisation.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "platform/gtk/ipc_protocol.h"
#include "shell/host.h"

namespace velmari::platform {

struct Call {
  std::string command;
  bool raw = false;
  nlohmann::json args;                         // when !raw: the JSON the page sent
  std::string unreadable;                      // when !raw and not JSON: the JSON reader's error
  std::string bytes;                           // when raw: the body's bytes
  std::map<std::string, std::string> headers;  // names in lower case
  std::function<void(Answer)> respond;         // exactly once, from any thread
};

// Answers whether it took the call; a call it did not take is refused by the host with
// "Command <name> not found".
using CommandSink = std::function<bool(Call&&)>;

// Maps a call of the page onto the command handler's form, answers included: the handler's four
// kinds of response become the window's four kinds of answer.
shell::Invoke to_invoke(Call&& call);

// The opener is the core's own interface; the desktop implements it in desktop_opener.h.
using Opener = shell::Opener;
using OpenFailure = shell::OpenFailure;

}  // namespace velmari::platform
