// The bridge server: the loopback HTTP/1.1 server on 127.0.0.1:47811 through which the assistant
// tool server reaches the open profile, and the bridge thread that serves its requests.
//
// Threads: the bridge thread (`BridgeServer::serve`) runs every connection itself, with
// non-blocking I/O: it accepts connections, reads request heads and bodies under deadlines (head
// 10 s, body 10 s, write 30 s) with a cap on open connections, guards each request on its head,
// reads the body of a request that passed, serves it as soon as it is complete, and starts
// writing its answer, so a request is read, served and written without any hand-over between
// threads. One thread runs it all, so requests are served in the order
// they were completed and strictly one at a time, and no slow or idle client can hold the thread
// (nothing waits for a client). An action request continues on a relay thread of its own, whose
// answer is posted back to the bridge thread for writing.
//
// Invariants: it listens on 127.0.0.1 only, and every socket it opens is close-on-exec; a
// declared body over 8 MiB is never read and is answered 413 before the guard and any lock; a
// request the guard refuses on its head has no body byte held; the bodies being read hold at
// most the body budget together (and one body more than that); a body that carries both a length
// and chunked encoding, or two different lengths, is refused as malformed; nothing thrown on the
// bridge thread ends it (a request that cannot be read is answered 400 and its connection ends).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>

#include "bridge/bridge_state.h"
#include "bridge/protocol.h"
#include "core/result.h"
#include "shell/events.h"
#include "store/drafts.h"
#include "store/profile.h"

namespace velmari::bridge {

// Counts the relay threads still running, so that a server that stops waits for them.
class RelayTracker {
 public:
  void begin();
  void end();
  void wait_idle();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int running_ = 0;
};

// Keeps the file `claude-last-contact` up to date off the request path: a contact only stores
// its time, and a thread of the recorder's own writes the latest one (through a temporary file
// and a rename, which can take milliseconds). After a write the next one waits out `spacing`
// (the time of a contact during it is written at its end), so that a burst of requests costs one
// write per `spacing`, however long it lasts. A failed write goes to `err` as one line. Safe for
// concurrent use.
class ContactRecorder {
 public:
  static constexpr std::chrono::milliseconds kSpacing{1000};

  ContactRecorder(std::filesystem::path data_dir, std::ostream* err,
                  std::chrono::milliseconds spacing = kSpacing);
  ~ContactRecorder();  // writes what is still pending
  void record();       // notes the current time
  void flush();        // writes what is noted now, without the spacing, and waits until it is

 private:
  void run();
  std::filesystem::path data_dir_;
  std::ostream* err_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::chrono::milliseconds spacing_;
  std::optional<std::chrono::system_clock::time_point> pending_;  // guarded by mutex_
  bool writing_ = false;                // guarded by mutex_
  bool idle_ = false;                   // waiting for a contact; guarded by mutex_
  int flushing_ = 0;                    // callers waiting in flush; guarded by mutex_
  bool stopping_ = false;               // guarded by mutex_
  std::thread thread_;
};

// What the bridge thread and every relay thread are handed.
struct BridgeContext {
  shell::EventEmitter* events = nullptr;  // the web views; lives as long as the process
  std::filesystem::path data_dir;         // where `claude-last-contact` is written
  std::shared_ptr<BridgeState> state;
  std::shared_ptr<store::ProfileSlot> slot;
  // Reads the keychain item `local-bridge-secret`: its value, none when it does not exist, or
  // the keychain's error text.
  std::function<Result<std::optional<std::string>, std::string>()> read_secret;
  std::ostream* err = nullptr;  // standard error when null
  std::chrono::milliseconds relay_wait{600000};
  std::shared_ptr<RelayTracker> relays = std::make_shared<RelayTracker>();
  // Made by `BridgeServer::listen` for `data_dir` when not set.
  std::shared_ptr<ContactRecorder> contact;
  // The drafts listing kept between requests; used under the profile slot's lock only.
  std::shared_ptr<store::UnscheduledDraftsCache> drafts_listing =
      std::make_shared<store::UnscheduledDraftsCache>();

  // Writes kLogPrefix, `text` and a line break to `err` in one piece, so that lines of several
  // threads never interleave.
  void log_line(std::string_view text) const;
};

// The same for a stream of its own (standard error when null).
void write_log_line(std::ostream* err, std::string_view text);

struct ServerOptions {
  std::uint16_t port = kBridgePort;  // 0: any free port (tests)
  std::chrono::milliseconds head_timeout{10000};
  std::chrono::milliseconds body_timeout{10000};
  std::chrono::milliseconds write_timeout{30000};
  // At the cap, the oldest connection that waits for its head and on which no request has passed
  // the guard is closed for the newcomer; when there is none, the newcomer is.
  std::size_t max_connections = 512;
  // Bytes of request bodies read at once, over all connections (a declared length counts from
  // the start); a body that does not fit waits until others are done. One body always fits.
  std::size_t body_budget = 64 << 20;
  // How long a port that is taken is tried again before `listen` gives up.
  std::chrono::milliseconds bind_retry{5000};
  // The pause of `run_bridge` between two `listen`s while the port cannot be had.
  std::chrono::milliseconds rebind_pause{100};
};

class BridgeServer {
 public:
  // Binds 127.0.0.1:<port> (address reuse on, backlog 128, close-on-exec), trying a taken port
  // again every 100 ms for `bind_retry`; connections wait in the backlog until `serve` runs.
  // Failure: the system's error text; nothing listens then.
  static Result<std::unique_ptr<BridgeServer>, std::string> listen(BridgeContext context,
                                                                   ServerOptions options);
  ~BridgeServer();

  // The bridge thread's loop: runs the connections and serves their requests one at a time until
  // `stop`.
  void serve();
  // Waits for running relays, ends `serve` and waits until it returned, then closes the port.
  void stop();
  std::uint16_t port() const;
  const BridgeContext& context() const;

  struct Impl;

 private:
  explicit BridgeServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Handles one complete request on the bridge thread (too large, action hand-over, guard, profile
// slot, route table) and answers it or hands it to a relay thread.
void serve_request(const BridgeContext& context, BridgeRequest request);

// The response writer: emits `drafts-changed` when the answer says so, records the last contact
// (unless the status is 401, 403 or 413), then sends the body as canonical JSON.
void send_response(const BridgeContext& context, BridgeRequest request, BridgeResponse response);

// Writes `time` into <data_dir>/claude-last-contact through a temporary file and a rename.
// Failure: the file error's text.
Status<std::string> write_last_contact(const std::filesystem::path& data_dir, std::string_view time);

// The bridge thread's body: binds, sets `running`, loads the secret, serves for ever. A port that
// cannot be bound writes "Lokale Schnittstelle: Port 47811 nicht verfügbar: {}" once and is tried
// again, without end, until it is bound; `running` stays false until then.
void run_bridge(BridgeContext context, ServerOptions options = {});

}  // namespace velmari::bridge
