// The bridge's request reader: turns the bytes one connection receives into one request, the
// head first and the body only when the server asks for it, so that a request is guarded on its
// head before any body byte is held.
//
// Invariants: nothing the HTTP parser throws leaves the reader (a field too long for its table,
// in the head or in a chunked body's trailer, makes the request `Malformed`); the head is held to
// `kHeadLimit` bytes however the bytes arrive (in one receive or in many, the same head is read
// or refused alike) and the body to `kBodyLimit`; a request whose declared length is over the
// limit never has a body byte read. One reader per request; not safe for concurrent use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "bridge/protocol.h"

namespace velmari::bridge {

// The most bytes a request's head may take, its final empty line included.
inline constexpr std::size_t kHeadLimit = 8192;

class RequestReader {
 public:
  enum class Phase {
    Head,      // more bytes are needed for the head
    HeadRead,  // the head is complete; `request()` holds its fields, no body byte was taken
    Body,      // `read_body` was called; more body bytes are needed
    Done,      // the request is complete; `request()` holds its body too
    TooLarge,  // the body went over the limit while it was read
    Malformed  // the bytes are no request the bridge reads
  };

  RequestReader();
  ~RequestReader();
  RequestReader(const RequestReader&) = delete;
  RequestReader& operator=(const RequestReader&) = delete;

  // Reads from `bytes` and gives how many were used; the rest (the head's bytes while it is
  // incomplete, and whatever follows the request) are to be handed in again with more. In the
  // phase HeadRead it reads nothing until `read_body`. Never throws.
  std::size_t put(std::string_view bytes);
  // Goes on from the head to the body (phase Body), or to Done when the request has none.
  void read_body();
  Phase phase() const { return phase_; }

  // The head's fields from HeadRead on (method, path, query, Host, Origin, Authorization and
  // whether either of the last two came twice), the body from Done on.
  BridgeRequest& request() { return request_; }
  std::optional<std::uint64_t> declared_length() const { return declared_length_; }
  bool keep_alive() const { return keep_alive_; }
  bool expects_continue() const { return expects_continue_; }
  // The body bytes held so far.
  std::size_t body_size() const;

 private:
  void take_head();
  struct Parser;
  std::unique_ptr<Parser> parser_;
  Phase phase_ = Phase::Head;
  BridgeRequest request_;
  std::optional<std::uint64_t> declared_length_;
  bool keep_alive_ = false;
  bool expects_continue_ = false;
};

}  // namespace velmari::bridge
