// Test doubles of the host interfaces.
#include "shell/testing/doubles.h"

#include <cstdlib>

namespace velmari::shell {

// The names are indexed by the enumerator's value, so their order must match that of
// `Response::Kind`. A body of 301 bytes prints as its first 300 and "...", one of 300 prints
// whole.
void PrintTo(const Response& r, std::ostream* os) {
  static const char* kinds[] = {"Json", "Raw", "Error", "Rejected"};
  *os << kinds[static_cast<int>(r.kind)] << "("
      << (r.body.size() > 300 ? r.body.substr(0, 300) + "..." : r.body) << ")";
}

}  // namespace velmari::shell

namespace velmari::shell::testing {

FixedDataFolders::FixedDataFolders(std::filesystem::path data_dir, std::filesystem::path cache_dir,
                                   std::optional<std::filesystem::path> home)
    : data_dir_(std::move(data_dir)), cache_dir_(std::move(cache_dir)), home_(std::move(home)) {}

Result<std::filesystem::path, std::string> FixedDataFolders::app_data_dir() const {
  // An empty path stands for an unknown folder. `data_error` is a public member, so a test can
  // change the text before the call.
  if (data_dir_.empty()) return Err(data_error);
  return data_dir_;
}

Result<std::filesystem::path, std::string> FixedDataFolders::app_cache_dir() const {
  // `FakeApp` passes only a data folder, so its cache path stays empty and this error is what its
  // callers get.
  if (cache_dir_.empty()) return Err(std::string("Cache-Ordner unbekannt"));
  return cache_dir_;
}

std::optional<std::filesystem::path> FixedDataFolders::home_dir() const { return home_; }

Status<std::string> RecordingEmitter::emit(std::string_view event, std::string payload_json) {
  std::lock_guard lock(mutex_);
  // The name is copied into an owned string because the view need not outlive the call.
  events_.push_back({std::string(event), std::move(payload_json)});
  return {};
}

std::vector<RecordingEmitter::Event> RecordingEmitter::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

Result<Unit, OpenFailure> RecordingOpener::open_url(const std::string& url,
                                                    const std::optional<std::string>& with) {
  std::lock_guard lock(mutex_);
  opened_.push_back(with ? url + " with " + *with : url);
  return {};
}

Status<std::string> RecordingOpener::reveal_item_in_dir(
    const std::vector<std::filesystem::path>& paths) {
  std::lock_guard lock(mutex_);
  // One entry per path, all added under a single lock, so the entries of one call stay adjacent.
  for (const auto& p : paths) opened_.push_back("reveal " + p.string());
  return {};
}

std::vector<std::string> RecordingOpener::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

void RecordingWindow::unminimize() {
  std::lock_guard lock(mutex_);
  requests_.push_back("unminimize");
}

void RecordingWindow::set_focus() {
  std::lock_guard lock(mutex_);
  requests_.push_back("set_focus");
}

std::vector<std::string> RecordingWindow::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

FakeApp::FakeApp(std::filesystem::path data_dir, std::shared_ptr<EventEmitter> emitter_)
    : data_folders(std::move(data_dir)), emitter(std::move(emitter_)) {}

std::shared_ptr<RecordingWindow> FakeApp::add_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto window = std::make_shared<RecordingWindow>();
  // Adding a label again replaces the window that `window` finds; holders of the earlier one keep
  // it alive through their own pointer.
  windows_[label] = window;
  return window;
}

std::shared_ptr<Window> FakeApp::window(std::string_view label) {
  std::lock_guard lock(mutex_);
  // The map's `std::less<>` lets a string_view be looked up without building a string.
  auto it = windows_.find(label);
  if (it == windows_.end()) return nullptr;
  return it->second;
}

// `_Exit` ends the process at once with status 0, running no destructors or atexit handlers, and
// keeps the promise of `[[noreturn]]`.
void FakeApp::restart() { std::_Exit(0); }

Responder AnswerSlot::responder() {
  // Captures the shared state and not `this`, so an answer arriving after the slot is gone still
  // writes to live memory.
  return [shared = shared_](Response response) {
    std::lock_guard lock(shared->mutex);
    // Answers are appended, not overwritten, so a command that answers twice shows up as 2 in
    // `answers`.
    shared->answers.push_back(std::move(response));
    shared->cv.notify_all();
  };
}

std::optional<Response> AnswerSlot::wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(shared_->mutex);
  // The predicate covers an answer that came before the wait began, and spurious wakeups.
  if (!shared_->cv.wait_for(lock, timeout, [&] { return !shared_->answers.empty(); })) {
    return std::nullopt;
  }
  // The answer is copied and stays in the slot, so a further wait returns the same one at once.
  return shared_->answers.front();
}

int AnswerSlot::answers() const {
  std::lock_guard lock(shared_->mutex);
  return static_cast<int>(shared_->answers.size());
}

Response call(const CommandTable& table, TaskRuntime& runtime, App& app, std::string command,
              InvokeBody body, Headers headers) {
  AnswerSlot slot;
  // `command` is copied here, not moved, because the rejection below still needs the name.
  Invoke invoke{command, std::move(body), std::move(headers), slot.responder()};
  if (!handle_command(table, runtime, app, std::move(invoke))) {
    return Response::rejected(command_not_found_text(command));
  }
  auto answer = slot.wait();
  if (!answer) return Response::rejected("no answer within the time limit");
  return *answer;
}

Response call_json(const CommandTable& table, TaskRuntime& runtime, App& app, std::string command,
                   const std::string& args_json) {
  // Malformed `args_json` throws here in the calling thread, before any command is started.
  return call(table, runtime, app, std::move(command),
              InvokeBody::json(nlohmann::json::parse(args_json)));
}

Response command_error(const std::string& code, const std::string& message) {
  // nlohmann's default object sorts its keys, so the text has `code` before `message` whatever the
  // order written here.
  return Response::error(nlohmann::json{{"code", code}, {"message", message}}.dump());
}

}  // namespace velmari::shell::testing
