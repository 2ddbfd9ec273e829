// The loopback test host: a ShellBuilder and App without a window, whose event loop is an HTTP
// server on 127.0.0.1 (see main.cpp for the routes).
//
// Threads: `run` accepts connections on the calling thread; each connection is served on a thread
// of its own, which waits for its command's answer; events fan out to every open event stream.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include <boost/beast/http.hpp>

#include "shell/host.h"
#include "shell/testing/doubles.h"

namespace velmari::shell::testhost {

std::unique_ptr<AppContext> make_context();

class TestHost : public ShellBuilder, public App {
 public:
  // `cache_dir` is the application's cache folder; `home`, when given, is the user's home folder
  // the application sees (its Downloads folder lies there); without one the home folder is unknown.
  TestHost(std::filesystem::path data_dir, std::filesystem::path cache_dir, std::string key, unsigned short port,
           std::optional<std::filesystem::path> home = std::nullopt);

  // ShellBuilder
  void add_single_instance(SecondInstanceHandler on_second) override;
  void add_updater() override { updater_ = true; }
  void add_deep_link() override { deep_link_ = true; }
  void add_opener() override {}
  StateRegistry& state() override { return state_; }
  void set_command_handler(CommandHandler handler) override { handler_ = std::move(handler); }
  void set_setup(SetupHook setup) override { setup_ = std::move(setup); }
  Status<std::string> run(std::unique_ptr<AppContext> context) override;

  // App
  const AppInfo& info() const override { return context_->info(); }
  EventEmitter& events() override { return hub_; }
  const DataFolders& folders() const override { return folders_; }
  Opener& opener() override { return opener_; }
  std::shared_ptr<Window> window(std::string_view) override { return nullptr; }
  [[noreturn]] void restart() override;

  // Serves one connection until the peer closes it.
  void serve_connection(int socket_fd);
  // The port `run` listens on; 0 until it listens.
  unsigned short bound_port() const { return bound_port_; }

 private:
  std::optional<Response> addon_command(const std::string& command);
  // POST /second-instance: a second launch's {"args": [...], "cwd": "..."} handed over as the
  // window's single-instance guard hands it over.
  boost::beast::http::response<boost::beast::http::string_body> second_instance(
      const boost::beast::http::request<boost::beast::http::string_body>& req);
  boost::beast::http::response<boost::beast::http::string_body> serve_asset(
      const boost::beast::http::request<boost::beast::http::string_body>& req,
      std::string_view path);

  testing::FixedDataFolders folders_;
  std::string key_;
  unsigned short port_;
  std::atomic<unsigned short> bound_port_{0};
  StateRegistry state_;
  EventHub hub_;
  testing::RecordingOpener opener_;
  CommandHandler handler_;
  SetupHook setup_;
  SecondInstanceHandler on_second_;
  bool deep_link_ = false;
  std::unique_ptr<AppContext> context_;
  bool updater_ = false;
};

}  // namespace velmari::shell::testhost
