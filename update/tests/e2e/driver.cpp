// velmari-updatetest: the update commands of the update test build, run headless from an
// installed application folder. Never installed or shipped.
//
//   VELMARI_UPDATE_TEST_PUBKEY=<Base64 key> velmari-updatetest --ca-file <pem>
//
// It registers the update state and the real updater as start-up does, trusting the certificate
// file and the public key the test made (everything else comes from the build's settings), holds
// a listening socket as the bridge would, runs `update_check` and, when an update is offered,
// `update_install`. It prints the bridge socket ("bridge socket:[<inode>]") and one line per
// outcome: "check json|error <body>",
// "install error <body>", "event <name> <payload>". A successful install ends in the relaunch of
// the installed executable and prints nothing more. At its start it removes what updates left
// beside its installed folder, as the application's start-up does. With
// VELMARI_UPDATE_TEST_DIE_BEFORE_RELAUNCH set it is killed where the relaunch would begin (after
// the folder exchange), as a crash there would end it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>

#include "config/app_context.h"
#include "shell/app/commands.h"
#include "shell/testing/doubles.h"
#include "update/http_updater.h"
#include "update/install.h"
#include "update/relaunch.h"

namespace {

using namespace velmari;

std::mutex out_mutex;

void print(const std::string& line) {
  std::lock_guard lock(out_mutex);
  std::cout << line << std::endl;
}

class PrintingEmitter : public shell::EventEmitter {
 public:
  Status<std::string> emit(std::string_view event, std::string payload_json) override {
    print("event " + std::string(event) + " " + payload_json);
    return Unit{};
  }
};

class DriverApp : public shell::testing::FakeApp {
 public:
  DriverApp(char** argv) : FakeApp({}, std::make_shared<PrintingEmitter>()), argv_(argv) {}
  [[noreturn]] void restart() override {
    if (std::getenv("VELMARI_UPDATE_TEST_DIE_BEFORE_RELAUNCH") != nullptr) ::raise(SIGKILL);
    update::relaunch(update::running_executable(), argv_);
  }

 private:
  char** argv_;
};

const char* kind_name(shell::Response::Kind kind) {
  switch (kind) {
    case shell::Response::Kind::Json: return "json";
    case shell::Response::Kind::Error: return "error";
    case shell::Response::Kind::Raw: return "raw";
    default: return "rejected";
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string ca_file;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--ca-file") == 0 && i + 1 < argc) ca_file = argv[++i];
  }
  const char* pubkey = std::getenv("VELMARI_UPDATE_TEST_PUBKEY");
  if (ca_file.empty() || pubkey == nullptr) {
    std::cerr << "usage: VELMARI_UPDATE_TEST_PUBKEY=<key> velmari-updatetest --ca-file <pem>\n";
    return 2;
  }
  const std::filesystem::path exe = update::running_executable();
  if (auto installed = update::installed_folder(exe)) {
    (void)update::remove_leftover_update_folders(*installed, std::cerr);
  }

  // The bridge's listening socket stands for every descriptor the relaunch must not pass on.
  const int bridge = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bridge < 0 || ::bind(bridge, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(bridge, 1) != 0) {
    std::perror("bridge socket");
    return 2;
  }
  struct stat bridge_stat {};
  ::fstat(bridge, &bridge_stat);
  print("bridge socket:[" + std::to_string(bridge_stat.st_ino) + "]");

  config::AppContext context = config::generate_context();
  config::UpdaterConfig updater = context.updater;
  updater.pubkey = pubkey;

  DriverApp app(argv);
  app.app_info.version = context.version.text();
  app.app_info.identifier = context.identifier;
  app.state().manage<update::UpdateState>();
  app.state().manage<config::UpdaterConfig>(updater);
  update::HttpUpdaterOptions options;
  options.executable = exe;
  options.ca_file = ca_file;
  app.state().manage<update::UpdaterBackend>(update::http_updater_backend(std::move(options)));

  const shell::CommandTable table = shell::app_commands();
  shell::TaskRuntime runtime;
  const shell::Response check = shell::testing::call_json(table, runtime, app, "update_check", "{}");
  print(std::string("check ") + kind_name(check.kind) + " " + check.body);
  if (check.kind != shell::Response::Kind::Json || check.body.find("\"available\":null") != std::string::npos) {
    return 0;
  }
  const shell::Response install = shell::testing::call_json(table, runtime, app, "update_install", "{}");
  print(std::string("install ") + kind_name(install.kind) + " " + install.body);
  return 0;
}
