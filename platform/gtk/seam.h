// The services the window's host needs from the rest of the program, kept to what the host calls.
//
// The command handler takes each admitted call of an application command and answers it exactly
// once, from any thread; the opener opens addresses and reveals files. Implementations must be
// safe for concurrent use without external synchronisation.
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

namespace velmari::platform {

struct Call {
  std::string command;
  bool raw = false;
  nlohmann::json args;                         // when !raw: the JSON the page sent
  std::string bytes;                           // when raw: the body's bytes
  std::map<std::string, std::string> headers;  // names in lower case
  std::function<void(Answer)> respond;         // exactly once, from any thread
};

// Answers whether it took the call; a call it did not take is refused by the host with
// "Command <name> not found".
using CommandSink = std::function<bool(Call&&)>;

class Opener {
 public:
  virtual ~Opener() = default;
  // Opens `url` with the default application, or with the installed application `with` names.
  // Failure: the desktop's error text; nothing was opened.
  virtual Result<Unit, std::string> open_url(const std::string& url,
                                             const std::optional<std::string>& with) = 0;
  // Shows the files in the file manager. Failure: the desktop's error text.
  virtual Result<Unit, std::string> reveal_item_in_dir(
      const std::vector<std::filesystem::path>& paths) = 0;
};

}  // namespace velmari::platform
