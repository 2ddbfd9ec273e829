// Relayed actions and the bridge state commands.
#include "bridge/relay.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "bridge/routes.h"
#include "core/hex.h"
#include "shell/events.h"
#include "store/errors.h"

namespace velmari::bridge {

namespace {

// Carries an action from an HTTP client to the application's page and the page's reply back.
// accept_action checks the request and starts a thread, in which relay_call files a PendingCall
// under a random id, emits the "bridge-call" event and waits on the call's channel. The page
// answers through bridge_reply and may fetch the call's file through bridge_call_file, both
// finding the call by that id while it is pending. The pending map is shared by these threads and
// is touched only under its lock, while waiting and sending happen outside it. page_ended clears
// the page's state and closes the channels still waiting.
CommandError store_error(std::string message) { return CommandError{"store", std::move(message)}; }

std::string errno_text(int error) { return store::io_error_text({error, std::system_category()}); }

BridgeResponse no_answer() { return error_response(504, "internal", kNoAnswerMessage); }

}  // namespace

Result<std::string, std::string> random_hex() {
  unsigned char bytes[32];
  std::size_t got = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
  // on until all 32 are filled; they become 64 hex digits.
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(errno_text(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  return lower_hex(bytes, sizeof bytes);
}

// Forces the page's status into 200 to 599: 0 and 199 become 200, 404 stays, 700 becomes 599.
std::uint16_t clamp_status(std::uint16_t status) {
  if (status <= 200) return 200;
  if (status >= 599) return 599;
  return status;
}

// A body that is no object or has no "filePath" is valid and gives an ActionFile without a path. A
// "filePath" that is present must name an existing regular file, or the action is refused before
// the page hears of it.
std::variant<ActionFile, BridgeResponse> check_action_file(const Json& body) {
  if (!body.is_object()) return ActionFile{};
  auto it = body.find("filePath");
  if (it == body.end()) return ActionFile{};
  if (!it->is_string()) return error_response(400, "invalid_request", "filePath must be a string");
  const std::string& path = it->get_ref<const std::string&>();
  if (path.empty() || path.front() != '/') {
    return error_response(400, "invalid_request", "filePath must be an absolute path");
  }
  struct stat st {};
  // stat follows symbolic links, so the type and size tested below are those of the link's target.
  if (::stat(path.c_str(), &st) != 0) {
    return error_response(404, "not_found", "no readable file at " + path);
  }
  if (!S_ISREG(st.st_mode)) return error_response(400, "invalid_request", path + " is not a file");
  // Exactly 536870912 bytes still pass; one more is refused, and the message then says 512 MB.
  if (static_cast<std::uint64_t>(st.st_size) > kFileMaxBytes) {
    return error_response(400, "invalid_request",
                          path + " is larger than " + std::to_string(kFileMaxBytes / 1048576) + " MB");
  }
  struct stat link {};
  // Remembers whether the last path component is a link, because bridge_call_file opens with
  // O_NOFOLLOW unless it was one at this point.
  const bool is_link = ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
  return ActionFile{path, is_link};
}

void accept_action(const BridgeContext& context, BridgeRequest request, std::string action) {
  if (auto refusal = refuse_request(request, *context.state)) {
    send_response(context, std::move(request), std::move(*refusal));
    return;
  }
  auto body = parse_body(request.body);
  if (!body) {
    send_response(context, std::move(request),
                  error_response(400, "invalid_request", "body is not JSON"));
    return;
  }
  auto file = check_action_file(*body);
  if (auto* refusal = std::get_if<BridgeResponse>(&file)) {
    send_response(context, std::move(request), std::move(*refusal));
    return;
  }
  // The request moves into the relay thread only once it has started; until then it is still
  // ours to answer.
  auto handover = std::make_shared<BridgeRequest>(std::move(request));
  // Counted before the thread exists, so a relay is never running uncounted. Each begin is matched
  // by one end, either in the thread after relay_call or in the catch when the thread could not
  // start.
  context.relays->begin();
  try {
    std::thread([context, handover, action = std::move(action), body = std::move(*body),
                 file = std::get<ActionFile>(std::move(file))]() mutable {
      relay_call(context, std::move(*handover), std::move(action), std::move(body),
                 std::move(file));
      context.relays->end();
    }).detach();
  } catch (const std::system_error&) {
    context.relays->end();
    send_response(context, std::move(*handover), no_answer());
  }
}

void relay_call(BridgeContext context, BridgeRequest request, std::string action, Json body,
                ActionFile file) {
  auto id = random_hex();
  if (!id) {
    send_response(context, std::move(request), no_answer());
    return;
  }
  auto channel = std::make_shared<ReplyChannel>();
  {
    // The call is filed before the event goes out, since the page may reply or ask for the file at
    // once and both look the id up here.
    auto pending = context.state->pending.lock();
    if (!pending.poisoned()) {
      (*pending)[*id] = PendingCall{channel, file.path, file.follow_links};
    }
  }
  Json payload = {{"action", action}, {"body", std::move(body)}, {"id", *id}};
  std::optional<Reply> reply;
  // Without an event sink, or when the emit fails, nobody will reply, so the wait is skipped and
  // the client gets the 504 straight away.
  if (context.events != nullptr && shell::emit_event(*context.events, "bridge-call", payload)) {
    reply = channel->receive_for(context.relay_wait);
  }
  {
    // From here on a late bridge_reply finds no entry and bridge_call_file refuses the id.
    auto pending = context.state->pending.lock();
    if (!pending.poisoned()) pending->erase(*id);
  }
  // An answered action is reported with drafts_changed true whatever its status; no reply gives
  // the 504 with it false.
  BridgeResponse answer =
      reply ? BridgeResponse{std::move(reply->body), clamp_status(reply->status), true} : no_answer();
  send_response(context, std::move(request), std::move(answer));
}

Status<CommandError> bridge_reply(BridgeState& state, std::string_view id, std::uint16_t status,
                                  const Json& body) {
  std::shared_ptr<ReplyChannel> channel;
  {
    auto pending = state.pending.lock();
    if (pending.poisoned()) return Err(store_error("lock poisoned"));
    auto it = pending->find(std::string(id));
    // An unknown id counts as success: the relay may have stopped waiting and removed its entry
    // before the page replied.
    if (it == pending->end()) return {};
    // The shared pointer keeps the channel alive after the lock is released, even if the relay
    // erases the entry before the send.
    channel = it->second.reply;
  }
  if (channel) channel->send(Reply{status, body});
  return {};
}

Result<std::string, CommandError> bridge_call_file(BridgeState& state, std::string_view id) {
  std::string path;
  bool follow = false;
  {
    auto pending = state.pending.lock();
    if (pending.poisoned()) return Err(store_error("lock poisoned"));
    auto it = pending->find(std::string(id));
    if (it == pending->end() || !it->second.file) {
      return Err(store_error("keine Datei für diesen Aufruf"));
    }
    path = *it->second.file;
    follow = it->second.follow_links;
  }
  // The path was checked when the request came in; what it names now may differ. A swap to a
  // symbolic link is refused where the checked path was none, a FIFO cannot block the open, and
  // only what the descriptor itself shows to be a regular file within the limit is read.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (!follow) flags |= O_NOFOLLOW;
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) return Err(store_error(errno_text(errno)));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved first because close may overwrite errno.
    const int e = errno;
    ::close(fd);
    return Err(store_error(errno_text(e)));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Err(store_error("keine reguläre Datei: " + path));
  }
  if (static_cast<std::uint64_t>(st.st_size) > kFileMaxBytes) {
    ::close(fd);
    return Err(store_error("Datei größer als 512 MiB: " + path));
  }
  // The size seen by fstat also caps the read: bytes appended to the file afterwards are not
  // returned.
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      const int e = errno;
      ::close(fd);
      return Err(store_error(errno_text(e)));
    }
    if (n == 0) break;  // the file shrank meanwhile: what is there is the file
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(got);
  return bytes;
}

Status<CommandError> bridge_account_set(BridgeState& state, const std::optional<Json>& account) {
  std::optional<Json> value;
  // Both a missing account and a JSON null clear the snapshot, after which the guard answers 503.
  if (account && !account->is_null()) value = *account;
  auto guard = state.account.lock();
  if (guard.poisoned()) return Err(store_error("lock poisoned"));
  *guard = std::move(value);
  return {};
}

void bridge_busy_set(BridgeState& state, const std::vector<std::string>& ids) {
  // Replaces the whole set rather than adding to it; repeated ids collapse. It is built before the
  // lock is taken to keep the locked part short.
  std::set<std::string> busy(ids.begin(), ids.end());
  auto guard = state.busy.lock();  // a poisoned set is taken over like a sound one
  *guard = std::move(busy);
}

void page_ended(BridgeState& state) {
  *state.account.lock() = std::nullopt;
  state.busy.lock()->clear();
  std::vector<std::shared_ptr<ReplyChannel>> waiting;
  {
    auto pending = state.pending.lock();
    for (auto& [id, call] : *pending) {
      if (call.reply) waiting.push_back(call.reply);
    }
  }
  // Outside the lock, as every send is; each relay removes its own entry when its wait ends.
  for (auto& channel : waiting) channel->close();
}

}  // namespace velmari::bridge
