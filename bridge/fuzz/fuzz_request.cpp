// libFuzzer target over what the bridge reads from a client before it serves: the request
// reader (head, body, chunked trailer), the target readers (path and query, the action name,
// the query's numbers) and the guard's inputs (Host, Origin, Authorization, repeated or not).
//
// The input is one connection's bytes. They are read twice, as one receive and in pieces of 1 to
// 16 bytes (the last byte chooses), the way the server's connection feeds its reader; each head
// goes to the guard and the target readers, and then the body is read as the server reads the
// body of a request that passed. Checks: nothing throws or crashes; the reader never takes more
// bytes than it is given and never holds a body over the limit; both readings read the same
// fields (one that ran out of bytes a beginning of the other's); a head that the guard lets pass has exactly one Host of the two accepted, exactly
// one Authorization that is the secret, and no Origin; a path never holds "?".
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bridge/protocol.h"
#include "bridge/request_reader.h"

namespace velmari::bridge {
namespace {

constexpr std::string_view kSecret = "0123456789abcdef0123456789abcdef";

void fail(const char* what) {
  std::fprintf(stderr, "bridge request fuzzer: %s\n", what);
  std::abort();
}

struct Outcome {
  RequestReader::Phase phase = RequestReader::Phase::Head;
  int heads = 0;
  std::string fields;  // what the heads and bodies read, one after another
};

void check_head(RequestReader& reader, BridgeState& state, Outcome& out) {
  BridgeRequest& r = reader.request();
  if (r.path.find('?') != std::string::npos) fail("a path holds a '?'");
  const bool passed = !refuse_request(r, state).has_value();
  if (passed) {
    const bool host_ok = r.host && (*r.host == "127.0.0.1:47811" || *r.host == "localhost:47811");
    if (!host_ok || r.repeated_host) fail("the guard let a wrong or second Host pass");
    if (r.origin) fail("the guard let an Origin pass");
    if (!r.authorization || r.repeated_authorization ||
        *r.authorization != std::string("Bearer ") + std::string(kSecret)) {
      fail("the guard let a wrong or second Authorization pass");
    }
  }
  const auto action = action_name(r.method, r.path);
  const auto offset = query_number(r.query, "offset");
  const auto limit = query_number(r.query, "limit");
  out.fields += r.method + '\n' + r.path + '\n' + r.query + '\n' + r.host.value_or("-") + '\n' +
                r.origin.value_or("-") + '\n' + r.authorization.value_or("-") + '\n' +
                (r.repeated_host ? "H" : "h") + (r.repeated_authorization ? "A" : "a") +
                (passed ? "P" : "p") + action.value_or("-") + '\n' +
                std::to_string(offset.value_or(0)) + '/' + std::to_string(limit.value_or(0)) + '\n' +
                std::to_string(reader.declared_length().value_or(0)) + (reader.keep_alive() ? "k" : "c") +
                (reader.expects_continue() ? "e" : "-") + '\n';
}

// Reads every request of `input`, taking `piece` bytes per receive (0: all at once).
Outcome read_all(std::string_view input, std::size_t piece, BridgeState& state) {
  Outcome out;
  std::string buffer;
  std::size_t offset = 0;
  auto reader = std::make_unique<RequestReader>();
  for (;;) {
    const std::size_t used = reader->put(buffer);
    if (used > buffer.size()) fail("the reader took more bytes than it was given");
    buffer.erase(0, used);
    const auto phase = reader->phase();
    if (phase == RequestReader::Phase::HeadRead) {
      ++out.heads;
      check_head(*reader, state, out);
      const auto length = reader->declared_length();
      if (length && *length > kBodyLimit) {  // never read: answered 413 on the head
        out.phase = RequestReader::Phase::TooLarge;
        return out;
      }
      reader->read_body();
      continue;
    }
    if (phase == RequestReader::Phase::Body && reader->body_size() > kBodyLimit) {
      fail("a body over the limit is held");
    }
    if (phase == RequestReader::Phase::Done) {
      if (reader->request().body.size() > kBodyLimit) fail("a body over the limit was read");
      out.fields += std::to_string(reader->request().body.size()) + ':' + reader->request().body + '\n';
      reader = std::make_unique<RequestReader>();  // the next request on the connection
      continue;
    }
    if (phase == RequestReader::Phase::TooLarge || phase == RequestReader::Phase::Malformed) {
      out.phase = phase;
      return out;
    }
    if (offset >= input.size()) {
      out.phase = phase;
      return out;
    }
    const std::size_t n = piece == 0 ? input.size() : std::min(piece, input.size() - offset);
    buffer.append(input.substr(offset, n));
    offset += n;
  }
}

}  // namespace
}  // namespace velmari::bridge

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmari::bridge;
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  BridgeState state;
  *state.secret.lock() = std::string(kSecret);
  *state.account.lock() = Json::object();
  const Outcome whole = read_all(input, 0, state);
  const Outcome pieces = read_all(input, 1 + data[size - 1] % 16, state);
  // A head is judged only once it is complete, so readings that end alike read alike; a reading
  // that ran out of bytes (a head without its end, say, which the other reading found malformed
  // at once) has read a beginning of what the other read.
  auto incomplete = [](RequestReader::Phase p) {
    return p == RequestReader::Phase::Head || p == RequestReader::Phase::Body;
  };
  const bool alike = whole.phase == pieces.phase ? whole.heads == pieces.heads && whole.fields == pieces.fields
                     : incomplete(whole.phase) ? pieces.fields.rfind(whole.fields, 0) == 0
                     : incomplete(pieces.phase) && whole.fields.rfind(pieces.fields, 0) == 0;
  if (!alike) {
    std::fprintf(stderr, "whole: phase %d, %d heads\n%s\npieces: phase %d, %d heads\n%s\n",
                 static_cast<int>(whole.phase), whole.heads, whole.fields.c_str(),
                 static_cast<int>(pieces.phase), pieces.heads, pieces.fields.c_str());
    fail("the same bytes read differently in pieces");
  }
  return 0;
}
