// The request reader over Boost.Beast's request parser.
#include "bridge/request_reader.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <string>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

namespace velmari::bridge {

namespace beast = boost::beast;
namespace http = beast::http;

struct RequestReader::Parser {
  http::request_parser<http::string_body> parser;
};

RequestReader::RequestReader() : parser_(std::make_unique<Parser>()) {
  // The length is judged by the server on the head, before any body byte is read; the limit is
  // set when the body is. (No "none" here: this Beast compares a length with an empty limit as
  // greater.)
  parser_->parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  parser_->parser.eager(false);
  parser_->parser.header_limit(static_cast<std::uint32_t>(kHeadLimit));
}

RequestReader::~RequestReader() = default;

std::size_t RequestReader::body_size() const {
  return phase_ == Phase::Body ? parser_->parser.get().body().size() : 0;
}

std::size_t RequestReader::put(std::string_view bytes) {
  if (phase_ != Phase::Head && phase_ != Phase::Body) return 0;
  auto& p = parser_->parser;
  std::size_t used = 0;
  try {
    while (!p.is_done()) {
      beast::error_code ec;
      // The parser takes a head only whole; it is handed at most the head limit, so that a head
      // that arrived in one receive is judged as one that arrived in pieces.
      const bool head = phase_ == Phase::Head;
      const std::size_t offered = head ? std::min(bytes.size() - used, kHeadLimit) : bytes.size() - used;
      const std::size_t n = p.put(boost::asio::const_buffer(bytes.data() + used, offered), ec);
      used += n;
      if (head && !p.is_header_done() && (ec == http::error::need_more || ec == http::error::header_limit) &&
          offered >= kHeadLimit) {
        phase_ = Phase::Malformed;  // no end of the head within the limit
        return used;
      }
      if (ec == http::error::need_more) break;
      if (ec == http::error::body_limit) {
        phase_ = Phase::TooLarge;
        return used;
      }
      if (ec) {
        phase_ = Phase::Malformed;
        return used;
      }
      if (phase_ == Phase::Head && p.is_header_done()) {
        take_head();
        return used;
      }
      if (n == 0) break;
    }
  } catch (const std::exception&) {
    // A field too long for Beast's table throws (std::length_error), in a trailer too.
    phase_ = Phase::Malformed;
    return used;
  }
  if (phase_ == Phase::Body && p.is_done()) {
    request_.body = std::move(p.get().body());
    phase_ = Phase::Done;
  }
  return used;
}

void RequestReader::take_head() {
  auto& p = parser_->parser;
  const auto& header = p.get();
  request_ = BridgeRequest{};
  request_.method = std::string(header.method_string());
  auto [path, query] = split_target(std::string_view(header.target().data(), header.target().size()));
  request_.path = std::move(path);
  request_.query = std::move(query);
  auto field = [&header](http::field f, bool& repeated) -> std::optional<std::string> {
    auto range = header.equal_range(f);
    if (range.first == range.second) return std::nullopt;
    repeated = std::next(range.first) != range.second;
    return std::string(range.first->value());
  };
  bool unused = false;
  request_.host = field(http::field::host, request_.repeated_host);
  request_.origin = field(http::field::origin, unused);
  request_.authorization = field(http::field::authorization, request_.repeated_authorization);
  keep_alive_ = header.keep_alive();
  if (auto length = p.content_length()) declared_length_ = *length;
  auto expect = header.find(http::field::expect);
  expects_continue_ = expect != header.end() && beast::iequals(expect->value(), "100-continue");
  phase_ = Phase::HeadRead;
}

void RequestReader::read_body() {
  if (phase_ != Phase::HeadRead) return;
  auto& p = parser_->parser;
  if (p.is_done()) {
    phase_ = Phase::Done;
    return;
  }
  p.body_limit(kBodyLimit);
  p.eager(true);
  phase_ = Phase::Body;
}

}  // namespace velmari::bridge
