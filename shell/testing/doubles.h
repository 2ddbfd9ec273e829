// Test doubles of the host interfaces, for headless tests of the core and for the loopback test
// host: an application with a fixed data folder, an emitter that records or fans out events, an
// opener and windows that record their requests, and a helper that makes one call and waits for
// its answer.
//
// Thread-safety: as the interfaces promise, every double is safe for concurrent use.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "shell/command_table.h"
#include "shell/events.h"
#include "shell/host.h"
#include "shell/runtime.h"

namespace velmari::shell {

// How GoogleTest shows an answer in a failed expectation: its kind and the start of its body.
void PrintTo(const Response& r, std::ostream* os);

}  // namespace velmari::shell

namespace velmari::shell::testing {

// Data folders rooted in fixed paths. An empty data path makes `app_data_dir` fail with
// `data_error`.
class FixedDataFolders : public DataFolders {
 public:
  FixedDataFolders(std::filesystem::path data_dir, std::filesystem::path cache_dir = {},
                   std::optional<std::filesystem::path> home = std::nullopt);
  std::string data_error = "Datenordner unbekannt";

  Result<std::filesystem::path, std::string> app_data_dir() const override;
  Result<std::filesystem::path, std::string> app_cache_dir() const override;
  std::optional<std::filesystem::path> home_dir() const override;

 private:
  std::filesystem::path data_dir_;
  std::filesystem::path cache_dir_;
  std::optional<std::filesystem::path> home_;
};

// Records every event it is handed.
class RecordingEmitter : public EventEmitter {
 public:
  struct Event {
    std::string name;
    std::string payload_json;
  };
  Status<std::string> emit(std::string_view event, std::string payload_json) override;
  std::vector<Event> events() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

class RecordingOpener : public Opener {
 public:
  Result<Unit, OpenFailure> open_url(const std::string& url,
                                     const std::optional<std::string>& with) override;
  Status<std::string> reveal_item_in_dir(const std::vector<std::filesystem::path>& paths) override;
  std::vector<std::string> opened() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
};

class RecordingWindow : public Window {
 public:
  void unminimize() override;
  void set_focus() override;
  std::vector<std::string> requests() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
};

// A running application without a window system. Events go to `emitter` (a RecordingEmitter by
// default); windows are those added with `add_window`.
class FakeApp : public App {
 public:
  explicit FakeApp(std::filesystem::path data_dir = {},
                   std::shared_ptr<EventEmitter> emitter = std::make_shared<RecordingEmitter>());
  AppInfo app_info{"velmari", "0.1.0", "app.velmari.desktop"};
  FixedDataFolders data_folders;
  std::shared_ptr<EventEmitter> emitter;
  RecordingOpener recording_opener;

  std::shared_ptr<RecordingWindow> add_window(const std::string& label);

  const AppInfo& info() const override { return app_info; }
  StateRegistry& state() override { return state_; }
  EventEmitter& events() override { return *emitter; }
  const DataFolders& folders() const override { return data_folders; }
  Opener& opener() override { return recording_opener; }
  std::shared_ptr<Window> window(std::string_view label) override;
  [[noreturn]] void restart() override;

 private:
  StateRegistry state_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<RecordingWindow>, std::less<>> windows_;
};

// Collects one answer; `wait` blocks until it came (or the timeout passed: then nullopt).
class AnswerSlot {
 public:
  Responder responder();
  std::optional<Response> wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  int answers() const;

 private:
  // Shared with the responders, which may outlive the slot when a wait timed out.
  struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Response> answers;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// Makes one call through `handle_command` and waits for its answer. A name the table does not take
// answers Rejected with `command_not_found_text`, as a host would.
Response call(const CommandTable& table, TaskRuntime& runtime, App& app, std::string command,
              InvokeBody body = {}, Headers headers = {});
Response call_json(const CommandTable& table, TaskRuntime& runtime, App& app, std::string command,
                   const std::string& args_json);

// The Error answer of a command error with `code` and `message`, as the page receives it.
Response command_error(const std::string& code, const std::string& message);

}  // namespace velmari::shell::testing
