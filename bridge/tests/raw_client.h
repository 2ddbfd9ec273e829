// A raw HTTP client for tests and benchmarks of the bridge: it sends bytes exactly as written and
// reads one answer back.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace velmari::bridge::testing {

inline constexpr const char* kSecret = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

struct Answer {
  int status = 0;  // 0: the connection closed without an answer
  std::string head;
  nlohmann::json body;
  std::string raw;
};

// Connects to 127.0.0.1:port, writes `bytes`, and reads until one whole answer (head and its
// Content-Length body) has arrived or the peer closed. Interim 100 answers are kept in `raw`
// and skipped.
inline Answer exchange_on(int fd, const std::string& bytes) {
  if (!bytes.empty()) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
  }
  Answer a;
  std::string data;
  char buf[65536];
  for (;;) {
    // Strip interim answers.
    while (data.rfind("HTTP/1.1 100", 0) == 0) {
      auto end = data.find("\r\n\r\n");
      if (end == std::string::npos) break;
      a.raw += data.substr(0, end + 4);
      data.erase(0, end + 4);
    }
    auto end = data.find("\r\n\r\n");
    if (end != std::string::npos && data.rfind("HTTP/1.1 100", 0) != 0) {
      std::string head = data.substr(0, end);
      std::size_t length = 0;
      std::string lower = head;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      auto cl = lower.find("content-length: ");
      if (cl != std::string::npos) length = std::stoul(head.substr(cl + 16));
      if (data.size() >= end + 4 + length) {
        a.head = head;
        a.status = std::stoi(head.substr(9, 3));
        const std::string body = data.substr(end + 4, length);
        a.raw += data.substr(0, end + 4 + length);
        a.body = nlohmann::json::parse(body, nullptr, false);
        return a;
      }
    }
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return a;
    data.append(buf, static_cast<std::size_t>(n));
  }
}

inline int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  timeval tv{30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

inline Answer exchange(std::uint16_t port, const std::string& bytes) {
  const int fd = connect_to(port);
  if (fd < 0) return {};
  Answer a = exchange_on(fd, bytes);
  ::close(fd);
  return a;
}

// A request with the paired headers (Host 127.0.0.1:47811, the bearer secret) unless overridden.
struct Req {
  std::string method = "GET";
  std::string target = "/v1/drafts";
  std::string body;
  std::string host = "127.0.0.1:47811";
  std::string auth = std::string("Bearer ") + kSecret;
  std::string extra;  // more header lines, each ending in \r\n
  std::string text() const {
    std::string out = method + " " + target + " HTTP/1.1\r\n";
    if (!host.empty()) out += "Host: " + host + "\r\n";
    if (!auth.empty()) out += "Authorization: " + auth + "\r\n";
    out += extra;
    if (!body.empty() || method == "POST" || method == "PUT") {
      out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    out += "Connection: close\r\n\r\n" + body;
    return out;
  }
};

}  // namespace velmari::bridge::testing
