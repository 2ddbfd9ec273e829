// The real updater over libcurl (see http_updater.h).
#include "update/http_updater.h"

#include <curl/curl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "update/install.h"
#include "update/manifest.h"
#include "update/progress.h"
#include "update/minisign.h"
#include "update/version.h"

namespace velmari::update {

namespace {

// 4 MiB, or 4,194,304 bytes; a body of exactly this size still passes, as check() refuses only
// what goes beyond it.
constexpr std::size_t kMaxManifestBytes = 4u << 20;

// Concurrent first transfers wait here until the one global set-up is done; later calls return at
// once.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One GET: the status, the announced size of the final answer, and the body handed to `sink`
// (which answers false to stop the transfer).
struct Transfer {
  std::function<bool(const char*, std::size_t, long status, std::optional<std::uint64_t> size)> sink;
  std::optional<std::uint64_t> content_length;
  long status = 0;
  // Set by on_body when the sink refuses a piece, so that perform() can tell a wanted stop from a
  // real write error.
  bool stopped = false;
};

// libcurl calls this once for each header line, redirect answers included, and the line has no
// terminating zero. Returning anything but the full length would abort the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    t->content_length.reset();  // a new answer (after a redirect or a 100 Continue)
  } else if (line.size() > 15 && strncasecmp(line.data(), "content-length:", 15) == 0) {
    // The name with its colon is 15 characters, and it is matched in any case because HTTP/2 sends
    // it in lower case. "Content-Length: 1024" leaves " 1024" here, trimmed to "1024" before
    // parsing.
    std::string_view value = line.substr(15);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    t->content_length = parse_content_length(value);
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->sink(data, size * count, t->status, t->content_length)) {
    t->stopped = true;
    // Taking fewer bytes than were handed over makes libcurl end the transfer with
    // CURLE_WRITE_ERROR.
    return 0;
  }
  return size * count;
}

}  // namespace

// Completes the text of a DownloadStatus failure: 404 gives "404 Not Found", an unlisted 418 gives
// "418 <unknown status code>".
std::string_view status_reason(long status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "<unknown status code>";
  }
}

namespace {

class HttpUpdater : public Updater {
 public:
  HttpUpdater(UpdaterSettings settings, HttpUpdaterOptions options, Version current, Platform platform)
      : settings_(std::move(settings)),
        options_(std::move(options)),
        current_(std::move(current)),
        platform_(std::move(platform)),
        user_agent_("velmari-updater/" + settings_.current_version) {}

  // Endpoints are asked in their order, and the first 2xx answer decides: 204 means no update,
  // otherwise the result of read_manifest is returned, even a failure. With answers 404 and then
  // 200, the second manifest is used; with 404 and 500, the result is ReleaseNotFound.
  Result<std::optional<UpdateRecord>, UpdateFailure> check() override {
    for (const auto& endpoint : settings_.endpoints) {
      const std::string url = fill_endpoint(endpoint, settings_.current_version, platform_);
      VELMARI_TRY(check_address(url, settings_.allow_loopback_http, "updater endpoint"));
      std::string body;
      // A new Transfer for each endpoint: perform() wraps the sink around its own curl handle,
      // which is gone when it returns, so a used one cannot serve again.
      Transfer t;
      t.sink = [&body](const char* data, std::size_t n, long, std::optional<std::uint64_t>) {
        if (body.size() + n > kMaxManifestBytes) return false;
        body.append(data, n);
        return true;
      };
      VELMARI_TRY(perform(url, "application/json", options_.check_timeout_s, t));
      if (t.status == 204) return std::optional<UpdateRecord>{};
      if (t.status >= 200 && t.status <= 299) return read_manifest(body, current_, platform_);
      // Any other status: this endpoint gives nothing; the next one is tried.
    }
    return Err(UpdateFailure{FailureKind::ReleaseNotFound,
                             "Could not fetch a valid release JSON from the remote"});
  }

  // The sink writes each piece to the temporary file and notes why it stopped, if it did; the
  // causes are sorted out after the transfer. An early return destroys the archive and with it the
  // partial file.
  Result<Archive, UpdateFailure> download(const UpdateRecord& update,
                                          const PieceCallback& on_piece) override {
    VELMARI_TRY(check_address(update.url, settings_.allow_loopback_http, "update download URL"));
    auto archive = Archive::create_temporary();
    if (!archive) return Err(UpdateFailure{FailureKind::Io, archive.error()});
    std::uint64_t received = 0;
    int write_errno = 0;
    bool too_large = false;
    Transfer t;
    t.sink = [&](const char* data, std::size_t n, long status, std::optional<std::uint64_t> size) {
      // The body of an error answer never reaches the file or the progress callback.
      if (status < 200 || status > 299) return false;
      // Tested before writing, so the file never grows past the limit: with a limit of 100 and 90
      // received, a piece of 10 passes and one of 11 is refused.
      if (received + n > options_.max_download_bytes) {
        too_large = true;
        return false;
      }
      std::size_t done = 0;
      while (done < n) {
        const ssize_t w = ::write(archive->fd(), data + done, n - done);
        if (w < 0) {
          if (errno == EINTR) continue;
          // Saved at once, since later calls inside libcurl may change errno before the failure is
          // built.
          write_errno = errno;
          return false;
        }
        done += static_cast<std::size_t>(w);
      }
      received += n;
      // The callback gets the length of this piece, not the running total, and the announced size
      // when one is known.
      if (on_piece) on_piece(n, size);
      return true;
    };
    // A time-out of 0 sets no limit on the whole download, which may rightly take long; the
    // connect and stall limits still apply.
    auto done = perform(update.url, "application/octet-stream", 0, t);
    // The status comes first because perform() reports success when the sink itself stopped the
    // transfer. Status 0 means that no answer arrived, so that case falls through to the
    // transfer's own error below.
    if (t.status != 0 && (t.status < 200 || t.status > 299)) {
      return Err(UpdateFailure{FailureKind::DownloadStatus,
                               "`Download request failed with status: " + std::to_string(t.status) +
                                   " " + std::string(status_reason(t.status)) + "`"});
    }
    if (too_large) {
      return Err(UpdateFailure{FailureKind::DownloadTooLarge,
                               "the update download is larger than " +
                                   std::to_string(options_.max_download_bytes) + " bytes"});
    }
    if (write_errno != 0) {
      return Err(UpdateFailure{FailureKind::Io, std::string(std::strerror(write_errno)) +
                                                    " (os error " + std::to_string(write_errno) + ")"});
    }
    if (!done) return Err(std::move(done).error());
    // Archive::bytes() maps this many bytes and gives an empty span while the size is 0, so it
    // must be set before verify() runs.
    archive->set_size(received);
    return std::move(archive).value();
  }

  Status<UpdateFailure> verify(const Archive& archive, const UpdateRecord& update) override {
    auto bytes = archive.bytes();
    // A file that cannot be mapped counts as a Signature failure, so the command error carries the
    // code "signature" and not "install".
    if (!bytes) return Err(UpdateFailure{FailureKind::Signature, "I/O error: " + bytes.error()});
    return verify_archive(*bytes, SignatureCheck{settings_.pubkey, update.signature, update.version,
                                                 settings_.require_signed_version});
  }

  // The signature is not checked here, so verify() must have succeeded on the same archive first.
  // After a download the descriptor's offset stands at the end of the written data.
  Status<UpdateFailure> install(const Archive& archive) override {
    VELMARI_ASSIGN_OR_RETURN(const auto app_dir, installed_folder(options_.executable));
    return install_archive(archive.fd(), app_dir);
  }

 private:
  // Runs one blocking GET and leaves the final status in t. Success means only that the transfer
  // ended normally or was stopped by the sink; an HTTP error status is success too, and the caller
  // must look at t.status.
  Status<UpdateFailure> perform(const std::string& url, const char* accept, long timeout_s, Transfer& t) {
    init_curl_once();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) return Err(UpdateFailure{FailureKind::Http, "the HTTP client could not be created"});
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, &curl_slist_free_all);
    const std::string accept_header = std::string("Accept: ") + accept;
    headers.reset(curl_slist_append(nullptr, accept_header.c_str()));
    // Starts empty, so that error[0] shows later whether libcurl wrote a detailed text; if not,
    // curl_easy_strerror is used.
    char error[CURL_ERROR_SIZE] = {0};
    CURL* c = curl.get();
    const bool http = settings_.allow_loopback_http;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, http ? "http,https" : "https");
    // This holds even when the first address is plain HTTP on a loopback host: a redirect from
    // there must lead to HTTPS.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_USERAGENT, user_agent_.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    // Keeps libcurl from using signals for its time-outs, which would be unsuitable in a program
    // with several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, options_.connect_timeout_s);
    if (timeout_s > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT, timeout_s);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, options_.stall_timeout_s);
    if (!options_.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options_.ca_file.c_str());
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    // Every piece is handed on with the status of the answer it belongs to.
    t.sink = [inner = std::move(t.sink), c, &t](const char* d, std::size_t n, long,
                                                std::optional<std::uint64_t> size) {
      // on_body passes t.status, which is still 0 at the first piece, so the wrapper asks the
      // handle and ignores that argument.
      long status = 0;
      curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
      t.status = status;
      return inner(d, n, status, size);
    };
    const CURLcode rc = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // Read again because the sink never runs for an answer without a body, such as 204.
    t.status = status;
    // A stop by the sink is not an error here: the caller's own flags or the status say why. A
    // write error without that flag still is.
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && t.stopped)) {
      if (rc == CURLE_URL_MALFORMAT) return Err(UpdateFailure{FailureKind::Url, error[0] ? error : curl_easy_strerror(rc)});
      std::string text = "error sending request for url (" + url + "): " +
                         (error[0] ? std::string(error) : std::string(curl_easy_strerror(rc)));
      return Err(UpdateFailure{FailureKind::Network, std::move(text)});
    }
    return Unit{};
  }

  UpdaterSettings settings_;
  HttpUpdaterOptions options_;
  Version current_;
  Platform platform_;
  std::string user_agent_;
};

}  // namespace

// The returned function keeps its own copy of the options and copies them into each updater, so it
// can be called repeatedly with different settings.
UpdaterBackend http_updater_backend(HttpUpdaterOptions options) {
  return UpdaterBackend{[options = std::move(options)](const UpdaterSettings& settings)
                            -> Result<std::unique_ptr<Updater>, UpdateFailure> {
    if (settings.endpoints.empty()) {
      return Err(UpdateFailure{FailureKind::NoEndpoint, "Updater does not have any endpoints set."});
    }
    // Parsed once at construction, so that an unreadable running version fails before any request
    // is made.
    auto current = parse_version(settings.current_version);
    if (!current) return Err(UpdateFailure{FailureKind::Semver, current.error()});
    VELMARI_ASSIGN_OR_RETURN(Platform platform, build_platform(options.bundle_type));
    return std::unique_ptr<Updater>(
        std::make_unique<HttpUpdater>(settings, options, std::move(*current), std::move(platform)));
  }};
}

}  // namespace velmari::update
