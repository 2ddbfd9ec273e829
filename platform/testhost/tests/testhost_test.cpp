// End to end through velmari-testhost: the real start-up, setup hook and command table on a
// temporary app data folder, driven over HTTP on 127.0.0.1 as the page's calls would be.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "store/tests/sample_draft.h"
#include "tests/support/temp_dir.h"
#include "tests/support/files.h"

// POSIX leaves it to the program to declare this; HostProcess copies the inherited environment
// from it.
extern char** environ;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;

// Handed to the host through its environment and sent back as the `x-invoke-key` header; the two
// must match for a call to be answered.
constexpr const char* kKey = "e2e-invoke-key-5b1f";
constexpr const char* kAccount = "0f8c2a51-7d3e-4b6a-9c1d-2e5f7a8b9c0d";

// `status` is the exit code, or -1 if the process did not exit by itself, for example when a
// signal ended it. `out` holds standard output and standard error together.
struct Exit {
  int status = -1;
  std::string out;
};

// Runs velmari-testhost with `args` and `env` added to this process's environment.
class HostProcess {
 public:
  // VELMARI_TESTHOST must hold the path of the program, as posix_spawn does not search PATH. If
  // the pipe cannot be made, `pid_` and `out_` stay -1 and the destructor has nothing to do.
  HostProcess(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both output streams go into one pipe, so a start-up error is found in `out` whichever stream
    // it was written to.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> argv_s = {std::getenv("VELMARI_TESTHOST")};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    // The pointers refer to the strings in `argv_s`, so they are taken after the last insertion;
    // growing the vector later would leave them dangling. The environment below is built in the
    // same order for the same reason.
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_s;
    for (char** e = environ; *e != nullptr; ++e) {
      // An inherited key is dropped. Otherwise the test that starts without a key could find one
      // from the developer's shell, and the other tests could end up with two entries of the same
      // name.
      if (std::string(*e).rfind("VELMARI_TESTHOST_KEY=", 0) != 0) env_s.emplace_back(*e);
    }
    env_s.insert(env_s.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    // posix_spawn reports failure through its return value and may leave `pid_` unspecified, so it
    // is set back to -1 and no unrelated process is signalled later.
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to give up its write end: while it stays open, reading the pipe never reaches
    // end of file, even after the child has ended.
    close(out[1]);
    out_ = out[0];
  }
  // Ends the child if `wait_exit` has not already collected it. Waiting after the signal means the
  // process is gone before the caller removes its data folder.
  ~HostProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }

  // The first line of output that is not the bridge thread's own (the ready line), or the whole
  // output if the process ends first. The bridge's lines, which may come before it, are kept.
  std::string first_line() {
    for (;;) {
      std::string line;
      char c;
      bool ended = true;
      // One byte at a time, so nothing after the newline is taken from the pipe; what follows
      // stays there for `wait_exit`. `ended` stays true when the read stops without a newline, and
      // the partial line is then returned.
      while (read(out_, &c, 1) == 1) {
        if (c == '\n') {
          ended = false;
          break;
        }
        line.push_back(c);
      }
      // Example: a bridge line followed by the ready line puts the first into `bridge_lines`,
      // without its newline, and returns the second.
      if (ended || line.rfind("Lokale Schnittstelle: ", 0) != 0) return line;
      bridge_lines.push_back(line);
    }
  }
  std::vector<std::string> bridge_lines;
  // Sends the signal without waiting. `pid_` is kept so that `wait_exit` can still collect the
  // status and the remaining output.
  void terminate() {
    if (pid_ > 0) kill(pid_, SIGTERM);
  }
  // Drains the pipe before waiting. In the other order, a child with more output than the pipe can
  // hold would block on writing while this process blocks in waitpid.
  Exit wait_exit() {
    Exit e;
    char buf[4096];
    ssize_t n;
    while ((n = read(out_, buf, sizeof buf)) > 0) e.out.append(buf, static_cast<std::size_t>(n));
    int status = 0;
    waitpid(pid_, &status, 0);
    // Once collected, the process id may be given to another process, so the destructor must not
    // signal it.
    pid_ = -1;
    e.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return e;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

// A hung answer fails the test instead of hanging it.
void limit_wait(tcp::socket& socket) {
  timeval tv{60, 0};
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

struct Reply {
  unsigned status = 0;
  std::string type;
  std::string body;
};

// gtest builds a new fixture for each test, so each one has its own host process, port and
// temporary data folder, and state carries over only between the calls of one test.
class TestHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = std::make_unique<HostProcess>(
        std::vector<std::string>{"--data-dir", (root_ / "data").string(), "--port", "0"},
        std::vector<std::string>{std::string("VELMARI_TESTHOST_KEY=") + kKey});
    // With `--port 0` the system chooses the port, so the ready line is the one place to learn it.
    // It also marks the moment from which connecting makes sense.
    const std::string line = host_->first_line();
    const std::string prefix = "velmari-testhost listening on http://127.0.0.1:";
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
    port_ = static_cast<unsigned short>(std::stoi(line.substr(prefix.size())));
  }
  void TearDown() override {
    // Ends the host and waits for it here, before `tmp_` is destroyed and the folder it works in
    // goes away.
    host_.reset();
  }

  // Uses a fresh connection for each call. `command` goes into the target as it stands, so a name
  // with reserved characters must come percent-encoded. Passing `std::nullopt` as the key leaves
  // the header out, and `headers` are set last, so they can replace the defaults.
  Reply post(const std::string& command, std::string body,
             std::string type = "application/json", std::optional<std::string> key = kKey,
             const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect({asio::ip::address_v4::loopback(), port_});
    limit_wait(socket);
    http::request<http::string_body> req{http::verb::post, "/ipc/" + command, 11};
    req.set(http::field::host, "127.0.0.1");
    req.set(http::field::content_type, type);
    if (key) req.set("x-invoke-key", *key);
    for (const auto& [k, v] : headers) req.set(k, v);
    req.body() = std::move(body);
    // Sets Content-Length from the body, so it has to come after the body is in place.
    req.prepare_payload();
    http::write(socket, req);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // Beast's default limit for a response body is 8 MiB, too small for the 20 MiB answer tested
    // below; this raises it to 1 GiB.
    parser.body_limit(1ull << 30);
    http::read(socket, buffer, parser);
    auto res = parser.release();
    return {static_cast<unsigned>(res.result_int()), std::string(res[http::field::content_type]),
            res.body()};
  }

  // Opens the event stream with the key on `socket`; `buf` holds what came up to ": ready".
  void open_events(tcp::socket& socket, asio::streambuf& buf) {
    socket.connect({asio::ip::address_v4::loopback(), port_});
    limit_wait(socket);
    asio::write(socket, asio::buffer("GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\nx-invoke-key: " +
                                     std::string(kKey) + "\r\n\r\n"));
    // May read past the marker. Those bytes are left in `buf`, together with the response head, so
    // later reads of this stream must use the same buffer.
    asio::read_until(socket, buf, ": ready\n\n");
  }

  // Declared before `root_`, which is initialised from it; members are initialised in order of
  // declaration.
  velmari::testing::TempDir tmp_{"velmari-testhost"};
  const fs::path root_ = tmp_.path();
  std::unique_ptr<HostProcess> host_;
  unsigned short port_ = 0;
};

// The rows run in order against one host, so state carries over: the first opens the profile, the
// second finds it open and the last closes it. Unknown names and bad arguments give 400, an error
// from the command itself 422, and a missing or wrong key 401.
TEST_F(TestHostTest, AnswersCommandsRejectionsAndKeysOverHttp) {
  const std::string open = std::string(R"({"accountId":")") + kAccount + "\"}";
  struct Case {
    const char* label;
    std::string command;
    std::string body;
    std::optional<std::string> key;
    unsigned status;
    std::string type;
    std::string answer;
  };
  // In the add-on row, %3A stands for a colon and %7C for a bar, so the host has to decode the
  // target to `plugin:app|version` before it looks the name up.
  const Case cases[] = {
      {"profile_open", "profile_open", open, kKey, 200, "application/json", "null"},
      {"profile_open again is a no-op", "profile_open", open, kKey, 200, "application/json",
       "null"},
      {"an unknown command", "profile_opened", open, kKey, 400, "text/plain; charset=utf-8",
       "Command profile_opened not found"},
      {"a missing argument", "profile_open", "{}", kKey, 400, "text/plain; charset=utf-8",
       "invalid args `accountId` for command `profile_open`: command profile_open missing "
       "required key accountId"},
      {"a command error", "profile_open", R"({"accountId":"nope"})", kKey, 422,
       "application/json", R"({"code":"invalid","message":"ungültige Kontokennung: nope"})"},
      {"a wrong key", "profile_close", "{}", std::string("wrong"), 401,
       "text/plain; charset=utf-8", "missing or wrong invoke key"},
      {"no key", "profile_close", "{}", std::nullopt, 401, "text/plain; charset=utf-8",
       "missing or wrong invoke key"},
      {"an add-on command, percent-encoded as the page sends it", "plugin%3Aapp%7Cversion", "{}",
       kKey, 200, "application/json", "\"" VELMARI_VERSION "\""},
      {"an empty JSON body reads as no arguments", "profile_close", "", kKey, 200,
       "application/json", "null"},

  };
  for (const auto& c : cases) {
    const Reply r = post(c.command, c.body, "application/json", c.key);
    EXPECT_EQ(r.status, c.status) << c.label << ": " << r.body;
    EXPECT_EQ(r.type, c.type) << c.label;
    EXPECT_EQ(r.body, c.answer) << c.label;
  }
  // The folder was made by `profile_open` and stays after `profile_close`.
  EXPECT_TRUE(fs::is_directory(root_ / "data" / "accounts" / kAccount));

  // A body that is not JSON: the name is looked up first, then the arguments are read.
  struct NotJson {
    const char* label;
    const char* command;
    unsigned status;
    std::string prefix;
    bool reason_follows;  // the JSON reader's error text after the prefix
  };
  const NotJson not_json[] = {
      {"unknown name", "no_such_command", 400u, "Command no_such_command not found", false},
      {"known name with arguments", "profile_open", 400u,
       "invalid args `accountId` for command `profile_open`: ", true},
      {"known name without arguments reads none", "profile_close", 200u, "null", false},
  };
  for (const auto& c : not_json) {
    const Reply r = post(c.command, "{");
    EXPECT_EQ(r.status, c.status) << c.label << ": " << r.body;
    // Only the fixed prefix is compared here; the JSON reader's wording is free to change as long
    // as some text follows.
    if (c.reason_follows) {
      EXPECT_EQ(r.body.rfind(c.prefix, 0), 0u) << c.label << ": " << r.body;
      EXPECT_GT(r.body.size(), c.prefix.size()) << c.label;
    } else {
      EXPECT_EQ(r.body, c.prefix) << c.label;
    }
  }
}

std::string draft_json(const std::string& id, const std::string& text, const std::string& updated_at) {
  // Builds both the draft that is sent and the one expected back. The creation time is fixed, so
  // two calls with the same arguments give identical text.
  return velmari::testing::draft_json(
             {.id = id, .created_at = "2026-01-02T10:00:00Z", .updated_at = updated_at, .text = text})
      .dump();
}

// The road of a draft saved by the user, and a picture through the image library.
TEST_F(TestHostTest, DraftsAndTheLibraryOverHttp) {
  const std::string account = kAccount;
  const std::string id = "0b9a3c6e-1d2f-4a5b-8c7d-9e0f1a2b3c4d";
  // `base` is pasted in as raw JSON, so the caller passes `null` for a draft not stored yet, or a
  // time complete with its quotes.
  const auto save = [&](const std::string& text, const std::string& updated,
                        const std::string& base) {
    return post("draft_save", R"({"accountId":")" + account + R"(","draft":)" +
                                  draft_json(id, text, updated) + R"(,"baseUpdatedAt":)" + base +
                                  "}");
  };
  // Drafts belong to an account, so the list is refused until `profile_open` has run.
  ASSERT_EQ(post("drafts_list", "{}").body,
            R"j({"code":"store","message":"kein Konto geöffnet (profile_open)"})j");
  ASSERT_EQ(post("profile_open", R"({"accountId":")" + account + "\"}").status, 200u);

  const Reply first = save("Hallo", "2026-01-02T10:00:00Z", "null");
  EXPECT_EQ(first.status, 200u) << first.body;
  const Reply list = post("drafts_list", "{}");
  ASSERT_EQ(list.status, 200u) << list.body;
  // Compared as text, not as parsed JSON, so the order of the keys in the host's answer counts
  // too.
  EXPECT_EQ(list.body, "[{\"draft\":" + draft_json(id, "Hallo", "2026-01-02T10:00:00Z") +
                           ",\"postIds\":[]}]");
  const Reply got = post("draft_get", R"({"id":")" + id + "\"}");
  EXPECT_EQ(got.status, 200u);
  EXPECT_EQ(got.body, "{\"draft\":" + draft_json(id, "Hallo", "2026-01-02T10:00:00Z") +
                          ",\"postIds\":[]}");

  // Saved again on the base it read: accepted. Saved on a base that is no longer current: the
  // conflict, and the stored draft stays.
  EXPECT_EQ(save("Zweiter Stand", "2026-01-02T11:00:00Z", R"("2026-01-02T10:00:00Z")").status, 200u);
  // The save before moved the stored draft from 10:00 to 11:00. This one still names 10:00 as its
  // base, so it is refused although its own time, 12:00, is the latest.
  const Reply conflict = save("Veraltet", "2026-01-02T12:00:00Z", R"("2026-01-02T10:00:00Z")");
  EXPECT_EQ(conflict.status, 422u);
  EXPECT_EQ(nlohmann::json::parse(conflict.body)["code"], "conflict") << conflict.body;
  EXPECT_EQ(nlohmann::json::parse(post("draft_get", R"({"id":")" + id + "\"}").body)["draft"]["text"],
            "Zweiter Stand");

  // The library takes its picture and preview from the media folder.
  const fs::path media = root_ / "data" / "accounts" / kAccount / "media";
  fs::create_directories(media);
  std::string picture("\x89PNG\r\n\x1a\n", 8);
  // Since 7 and 256 share no factor, i * 7 runs through all 256 byte values, including zero and
  // line breaks, so any text handling on the way would show. With the 8 bytes before, the file has
  // 1008 bytes, the `sizeBytes` stated below.
  for (int i = 0; i < 1000; ++i) picture.push_back(static_cast<char>(i * 7));
  // The temporary streams are closed at the end of their statements, so both files are complete on
  // disk before `library_add` is called.
  std::ofstream(media / "00000001-0000-4000-8000-000000000001.png", std::ios::binary) << picture;
  std::ofstream(media / "00000001-0000-4000-8000-000000000002.jpg", std::ios::binary) << "preview";
  const std::string image =
      R"({"addedAt":"2026-01-02T10:00:00Z","facts":{"heightPx":32,"kind":"image","mimeType":"image/png","sizeBytes":1008,"widthPx":32},)"
      R"("fileName":"00000001-0000-4000-8000-000000000001.png","id":"00000001-0000-4000-8000-000000000000",)"
      R"("name":"Bild","thumbFileName":"00000001-0000-4000-8000-000000000002.jpg","usedAt":null})";
  const Reply added = post("library_add", R"({"image":)" + image + "}");
  EXPECT_EQ(added.status, 200u) << added.body;
  const Reply read = post("library_read", R"({"fileName":"00000001-0000-4000-8000-000000000001.png"})");
  EXPECT_EQ(read.status, 200u);
  // The picture comes back as raw bytes and not as JSON, so it can be compared directly with what
  // was written.
  EXPECT_EQ(read.type, "application/octet-stream");
  EXPECT_EQ(read.body, picture);
  // A well-formed name that no image was added under: the command's own error, 422, and not a
  // rejected argument.
  const Reply missing = post("library_read", R"({"fileName":"00000001-0000-4000-8000-000000000009.png"})");
  EXPECT_EQ(missing.status, 422u);
  EXPECT_EQ(nlohmann::json::parse(missing.body)["code"], "not_found") << missing.body;
}

// 20u << 20 is 20,971,520 bytes, above Beast's default body limits of 1 MiB for requests and 8 MiB
// for responses, so the value gets through only if both ends raise them.
TEST_F(TestHostTest, CarriesBodiesOfTensOfMebibytes) {
  const std::string big(20u << 20, 'v');
  const Reply set = post("secret_set", nlohmann::json{{"key", "big"}, {"value", big}}.dump());
  // Shows at most 200 characters on failure, to keep a huge body out of the log.
  ASSERT_EQ(set.status, 200u) << set.body.substr(0, 200);
  const Reply get = post("secret_get", R"({"key":"big"})");
  ASSERT_EQ(get.status, 200u);
  // The value is a run of one plain letter, which JSON does not escape, so adding the quotes is
  // enough to form the expected text.
  EXPECT_EQ(get.body, "\"" + big + "\"");
}

// First a stream request without the key, which must be refused with 401, then one with the key on
// a new connection.
TEST_F(TestHostTest, StreamsEventsToKeyHolders) {
  asio::io_context io;
  {
    tcp::socket socket(io);
    socket.connect({asio::ip::address_v4::loopback(), port_});
    limit_wait(socket);
    asio::write(socket, asio::buffer(std::string(
                            "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")));
    asio::streambuf buf;
    asio::read_until(socket, buf, "\r\n\r\n");
    std::string head(asio::buffers_begin(buf.data()), asio::buffers_end(buf.data()));
    EXPECT_EQ(head.rfind("HTTP/1.1 401", 0), 0u) << head;
  }
  tcp::socket socket(io);
  asio::streambuf buf;
  open_events(socket, buf);
  std::string head(asio::buffers_begin(buf.data()), asio::buffers_end(buf.data()));
  EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head;
  EXPECT_NE(head.find("Content-Type: text/event-stream\r\n"), std::string::npos) << head;
}

// A video staged and converted over HTTP by the host's real exporter, its progress on the event
// stream.
TEST_F(TestHostTest, ConvertsAStagedVideoWithProgressEvents) {
  // The converted file is written to the account's media folder, so an account has to be open
  // first.
  ASSERT_EQ(post("profile_open", std::string(R"({"accountId":")") + kAccount + "\"}").status, 200u);
  const fs::path source = root_ / "clip.mov";
  // Needs an ffmpeg with libx264 on the PATH. The clip is one second of a 320x240 test picture at
  // 30 frames per second.
  ASSERT_EQ(std::system(("ffmpeg -nostdin -y -v error -f lavfi -i testsrc2=size=320x240:rate=30:duration=1 "
                         "-c:v libx264 -preset ultrafast " + source.string()).c_str()),
            0);
  const std::string bytes = velmari::testing::read_file(source);
  const std::string stage = "6f1c2a34-9b7d-4e21-8c55-0d3a4b5c6e7f";
  const std::string name = "0f8fad5b-d9cb-469f-a165-70867728950e.mp4";
  // The body is the bare file; what describes it travels in headers. The whole clip goes in one
  // piece, hence offset 0.
  const Reply staged = post("media_stage", bytes, "application/octet-stream", kKey,
                            {{"x-stage", stage}, {"x-ext", "mov"}, {"x-offset", "0"}});
  ASSERT_EQ(staged.status, 200u) << staged.body;

  asio::io_context io;
  tcp::socket events(io);
  asio::streambuf buf;
  // Opened before the conversion starts, so its progress events cannot be missed.
  open_events(events, buf);

  // Returns once the conversion is over. The progress events wait in the other connection until
  // they are read below.
  const Reply converted = post("media_convert_video", nlohmann::json{{"stage", stage}, {"ext", "mov"},
                                                                     {"fileName", name},
                                                                     {"sourceCodec", "avc1"}}.dump());
  ASSERT_EQ(converted.status, 200u) << converted.body;
  const fs::path media = root_ / "data" / "accounts" / kAccount / "media";
  // The answer is the size of the finished file in bytes, as a plain number. The staged input,
  // named after `stage`, must be gone by then.
  EXPECT_EQ(converted.body, std::to_string(fs::file_size(media / name)));
  EXPECT_FALSE(fs::exists(media / (stage + "-staging.mov")));
  const std::string last = "data: {\"fileName\":\"" + name + "\",\"fraction\":1.0}";
  // Reads on until the event for the finished file, fraction 1.0. `buf` was never consumed, so the
  // text searched below holds the stream from its response head onwards.
  asio::read_until(events, buf, last);
  std::string stream(asio::buffers_begin(buf.data()), asio::buffers_end(buf.data()));
  EXPECT_NE(stream.find("event: media-convert-progress"), std::string::npos) << stream;
}

TEST_F(TestHostTest, ServesTheEmbeddedPageUnderTheApplicationsPolicy) {
  // Sends no invoke key: the page and its files are served without one, unlike commands and
  // events.
  const auto get = [&](const std::string& target) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect({asio::ip::address_v4::loopback(), port_});
    limit_wait(socket);
    http::request<http::empty_body> req{http::verb::get, target, 11};
    req.set(http::field::host, "127.0.0.1");
    http::write(socket, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(socket, buffer, res);
    return res;
  };
  const auto page = get("/");
  EXPECT_EQ(page.result_int(), 200u);
  // Checks just the start of the type, so a charset may follow.
  EXPECT_EQ(page[http::field::content_type].to_string().rfind("text/html", 0), 0u);
  EXPECT_NE(page.body().find("<html"), std::string::npos);
  const std::string policy(page["Content-Security-Policy"]);
  EXPECT_EQ(policy.rfind("default-src 'self'; ", 0), 0u) << policy;
  EXPECT_NE(policy.find("connect-src 'self' "), std::string::npos) << policy;
  // The test host serves the local variant: the page may reach the stand-in's loopback origins.
  EXPECT_NE(policy.find("img-src 'self' data: blob: asset: http://127.0.0.1:18813;"), std::string::npos) << policy;
  EXPECT_NE(policy.find(" http://127.0.0.1:18812 http://127.0.0.1:18813 http://127.0.0.1:18811"), std::string::npos)
      << policy;
  // An unknown path must give 404 and not fall back to the start page.
  EXPECT_EQ(get("/no-such-file.js").result_int(), 404u);
}

TEST(TestHostStartTest, RefusesToStartWithoutKeyAndEndsWith101WhenSetupFails) {
  const velmari::testing::TempDir tmp("velmari-testhost");
  const fs::path root = tmp.path();
  // An ordinary file in the place of a parent folder: the second host is given `file/data`, which
  // cannot be created, so its setup fails with "Not a directory".
  std::ofstream(root / "file") << "x";
  {
    // No key at all: HostProcess also drops an inherited one. The host must exit with 2 before it
    // creates the data folder.
    HostProcess host({"--data-dir", (root / "data").string()}, {});
    const Exit e = host.wait_exit();
    EXPECT_EQ(e.status, 2);
    EXPECT_NE(e.out.find("VELMARI_TESTHOST_KEY is required"), std::string::npos) << e.out;
    EXPECT_FALSE(fs::exists(root / "data"));
  }
  {
    HostProcess host({"--data-dir", (root / "file" / "data").string()},
                     {std::string("VELMARI_TESTHOST_KEY=") + kKey});
    const Exit e = host.wait_exit();
    EXPECT_EQ(e.status, 101);
    // The whole output is compared, so a ready line or any further message would fail the test as
    // well.
    EXPECT_EQ(e.out,
              "velmari konnte nicht starten: Einrichtung beim Start fehlgeschlagen: Not a "
              "directory (os error 20)\n");
  }
}

// Two instances on one data folder (two logins or two machines on one network home): the second
// is refused at start-up with a message naming the folder, before it reads or removes anything
// there; once the first has ended, the folder is free again.
TEST(TestHostStartTest, ASecondInstanceOnTheSameDataFolderIsRefused) {
  const velmari::testing::TempDir tmp("velmari-testhost");
  const fs::path data = tmp.path() / "data";
  // Port 0 for both instances, so a clash over the port cannot be what stops the second one.
  const std::vector<std::string> args = {"--data-dir", data.string(), "--port", "0"};
  const std::vector<std::string> env = {std::string("VELMARI_TESTHOST_KEY=") + kKey};
  const std::string ready = "velmari-testhost listening on http://127.0.0.1:";
  {
    HostProcess first(args, env);
    // The first host must be ready before the second is started; otherwise either of them could
    // get the folder.
    ASSERT_EQ(first.first_line().rfind(ready, 0), 0u);
    HostProcess second(args, env);
    const Exit e = second.wait_exit();
    EXPECT_EQ(e.status, 101);
    EXPECT_EQ(e.out, "velmari konnte nicht starten: Einrichtung beim Start fehlgeschlagen: Der "
                     "Datenordner " + data.string() +
                     " wird schon von einer anderen laufenden velmari-Instanz benutzt (auf diesem "
                     "oder einem anderen Rechner); beende sie zuerst\n");
    first.terminate();
    // Waits for the first process to be gone before the third starts, since sending the signal
    // alone does not mean that the folder is free.
    first.wait_exit();
  }
  HostProcess again(args, env);
  EXPECT_EQ(again.first_line().rfind(ready, 0), 0u);
  again.terminate();
  again.wait_exit();
}

// The bridge of the test host's real setup hook on the fixed port (this test runs in a network
// namespace of its own): pairing, the account snapshot and a relayed call whose `bridge-call`
// event reaches the page through the event stream.
constexpr const char* kBridgeSecret = "bridge-secret-for-the-test-host";

// Failures come back as text beginning "no bridge" or "no answer", so a comparison with the
// expected "status body" string shows the reason.
std::string bridge_exchange(const std::string& request) {
  asio::io_context io;
  tcp::socket socket(io);
  beast::error_code ec;
  // The bridge runs on its own thread and may open its port after the ready line, so connecting is
  // tried for about 200 x 25 ms = 5 s.
  for (int i = 0; i < 200; ++i) {
    socket.connect({asio::ip::address_v4::loopback(), 47811}, ec);
    if (!ec) break;
    // Closing makes the next `connect` open a new socket instead of reusing the one that failed.
    socket.close();
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  if (ec) return "no bridge: " + ec.message();
  limit_wait(socket);
  asio::write(socket, asio::buffer(request));
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(socket, buffer, res, ec);
  if (ec) return "no answer: " + ec.message();
  return std::to_string(res.result_int()) + " " + res.body();
}

std::string bridge_request(const std::string& method, const std::string& target,
                           const std::string& secret = kBridgeSecret, const std::string& body = "") {
  return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:47811\r\nAuthorization: Bearer " +
         secret + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// Replaces the base SetUp without calling it, so one host is started, with the bridge secret added
// to its environment.
class TestHostBridgeTest : public TestHostTest {
 protected:
  void SetUp() override {
    host_ = std::make_unique<HostProcess>(
        std::vector<std::string>{"--data-dir", (root_ / "data").string(), "--port", "0"},
        std::vector<std::string>{std::string("VELMARI_TESTHOST_KEY=") + kKey,
                                 std::string("VELMARI_TESTHOST_BRIDGE_SECRET=") + kBridgeSecret});
    const std::string line = host_->first_line();
    const std::string prefix = "velmari-testhost listening on http://127.0.0.1:";
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
    port_ = static_cast<unsigned short>(std::stoi(line.substr(prefix.size())));
  }
};

TEST_F(TestHostBridgeTest, PairsPublishesAndRelaysThroughTheEventStream) {
  // The secret is checked before the sign-in state: with no account open yet, a wrong one gives
  // 401 and the right one 503.
  EXPECT_EQ(bridge_exchange(bridge_request("GET", "/v1/account", "wrong")),
            R"(401 {"error":"unauthorized","message":"pairing invalid: set up velmari in Claude again from the app"})");
  EXPECT_EQ(bridge_exchange(bridge_request("GET", "/v1/account")),
            R"(503 {"error":"app_not_ready","message":"velmari is not signed in yet; ask the user to open velmari and sign in"})");
  // The snapshot and the open profile are both in place before the same request is sent again and
  // gives 200. The snapshot's keys come back sorted, `channels` before `timeZone`.
  ASSERT_EQ(post("bridge_account_set", R"({"account":{"timeZone":"Europe/Berlin","channels":[]}})").status, 200u);
  ASSERT_EQ(post("profile_open", std::string(R"({"accountId":")") + kAccount + "\"}").status, 200u);
  EXPECT_EQ(bridge_exchange(bridge_request("GET", "/v1/account")),
            R"(200 {"channels":[],"timeZone":"Europe/Berlin"})");

  asio::io_context io;
  tcp::socket events(io);
  events.connect({asio::ip::address_v4::loopback(), port_});
  limit_wait(events);
  asio::write(events, asio::buffer("GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\nx-invoke-key: " +
                                   std::string(kKey) + "\r\n\r\n"));
  asio::streambuf buf;
  asio::read_until(events, buf, ": ready\n\n");
  // Drops the response head and the ready marker, so that `next_event` begins at the first real
  // block.
  buf.consume(buf.size());

  // The relayed call is answered only after the page has replied. This test plays the page too, so
  // the call has to run on another thread; made here, it would wait for a reply this thread could
  // never send.
  auto answer = std::async(std::launch::async, [] {
    return bridge_exchange(bridge_request("POST", "/v1/act/delete_draft", kBridgeSecret,
                                          R"({"draftId":"d"})"));
  });
  // The next event, past the stream's keep-alive comments.
  const auto next_event = [&] {
    for (;;) {
      const std::size_t n = asio::read_until(events, buf, "\n\n");
      std::string block(asio::buffers_begin(buf.data()), asio::buffers_begin(buf.data()) + n);
      buf.consume(n);
      // In server-sent events a line that starts with a colon is a comment, so such a block is
      // passed over.
      if (block.rfind(":", 0) != 0) return block;
    }
  };
  const std::string event = next_event();
  ASSERT_EQ(event.rfind("event: bridge-call\ndata: ", 0), 0u) << event;
  // The 6 is the length of "data: "; what follows it up to the blank line is the JSON payload.
  const auto payload = nlohmann::json::parse(event.substr(event.find("data: ") + 6));
  EXPECT_EQ(payload["action"], "delete_draft");
  EXPECT_EQ(payload["body"], (nlohmann::json{{"draftId", "d"}}));
  // The reply carries the `id` from the event, which ties it to the waiting call. Its status and
  // body are then what the bridge's caller receives, checked through `answer` below.
  const Reply reply = post("bridge_reply", nlohmann::json{{"id", payload["id"]}, {"status", 200},
                                                          {"body", {{"deleted", true}}}}.dump());
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.body, "null");
  EXPECT_EQ(answer.get(), R"(200 {"deleted":true})");
  // A relayed delete that succeeded is followed by `drafts-changed`, so the page knows to load its
  // list again.
  const std::string next = next_event();
  EXPECT_EQ(next.rfind("event: drafts-changed\ndata: null\n\n", 0), 0u) << next;
  // The file may appear after the answer, so it is awaited for up to 200 x 10 ms = 2 s.
  for (int i = 0; i < 200 && !fs::exists(root_ / "data" / "claude-last-contact"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // written off the request path
  }
  EXPECT_TRUE(fs::exists(root_ / "data" / "claude-last-contact"));
}

// The port taken by another process for good: one line from the bridge once it has tried again
// for a while, and the host serves all the same.
TEST(TestHostStartTest, RunsOnWhenTheBridgePortIsTaken) {
  asio::io_context io;
  // Binds and listens at once and is held until the test ends, so each further try of the bridge
  // finds the port in use.
  tcp::acceptor taken(io, {asio::ip::address_v4::loopback(), 47811});
  const velmari::testing::TempDir tmp("velmari-testhost");
  const fs::path root = tmp.path();
  {
    HostProcess host({"--data-dir", (root / "data").string(), "--port", "0"},
                     {std::string("VELMARI_TESTHOST_KEY=") + kKey});
    const std::string line = host.first_line();
    ASSERT_EQ(line.rfind("velmari-testhost listening on http://127.0.0.1:", 0), 0u) << line;
    // The bridge tries the taken port again for 5 s before it gives up.
    std::this_thread::sleep_for(std::chrono::milliseconds(6000));
    // The host is still up: end it and look at everything it wrote.
    std::string out;
    // The bridge's line may come before the ready line, and is then in `bridge_lines`, or after
    // it, and is then in the output `wait_exit` collects. Both parts are joined, with the newline
    // that `first_line` removed put back.
    for (const auto& l : host.bridge_lines) out += l + "\n";
    host.terminate();
    out += host.wait_exit().out;
    EXPECT_NE(out.find("Lokale Schnittstelle: Port 47811 nicht verfügbar: Address already in use "
                       "(os error 98)\n"),
              std::string::npos)
        << out;
  }
}

}  // namespace
