// Reading command arguments out of the page's JSON object, and writing command answers.
//
// `ArgReader<T>` turns one JSON value into a parameter of type T, or gives the reader's error text,
// which the command table puts into "invalid args `{key}` for command `{name}`: {text}". Subsystems
// add readers for their own parameter types by specialising it next to the type. The texts follow
// one pattern: "invalid type: {what was found}, expected {what was wanted}", and for numbers out of
// range "invalid value: integer `{n}`, expected {type}".
//
// `AnswerWriter<T>` turns a command's success value into the answer: a JSON text or raw bytes.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "contract/json.h"
#include "core/result.h"
#include "shell/command_error.h"
#include "shell/invoke.h"

namespace velmari::shell {

// What a JSON value is, for the reader's texts: `integer `5``, `string "a"`, `null`, ...
std::string describe_json_value(const contract::Json& value);
// "invalid type: {describe_json_value}, expected {expected}".
std::string invalid_type_text(const contract::Json& value, std::string_view expected);

template <class T, class Enable = void>
struct ArgReader;  // static Result<T, std::string> read(const contract::Json&);

template <>
struct ArgReader<std::string> {
  static Result<std::string, std::string> read(const contract::Json& v) {
    if (!v.is_string()) return Err(invalid_type_text(v, "a string"));
    return v.get<std::string>();
  }
};

template <>
struct ArgReader<bool> {
  static Result<bool, std::string> read(const contract::Json& v) {
    if (!v.is_boolean()) return Err(invalid_type_text(v, "a boolean"));
    return v.get<bool>();
  }
};

// Integers: only JSON integers within the type's range; a fraction (even 1.0), a text or null is
// refused.
template <class T>
struct ArgReader<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static constexpr const char* type_name() {
    if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
    if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
    if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
    if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
    if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
    if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
    if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
    return "i64";
  }
  static Result<T, std::string> read(const contract::Json& v) {
    if (v.is_number_unsigned()) {
      const auto n = v.get<std::uint64_t>();
      if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        return Err("invalid value: integer `" + std::to_string(n) + "`, expected " + type_name());
      }
      return static_cast<T>(n);
    }
    if (v.is_number_integer()) {
      const auto n = v.get<std::int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        if (n < 0) {
          return Err("invalid value: integer `" + std::to_string(n) + "`, expected " + type_name());
        }
        if (static_cast<std::uint64_t>(n) > std::numeric_limits<T>::max()) {
          return Err("invalid value: integer `" + std::to_string(n) + "`, expected " + type_name());
        }
      } else {
        if (n < std::numeric_limits<T>::min() || n > std::numeric_limits<T>::max()) {
          return Err("invalid value: integer `" + std::to_string(n) + "`, expected " + type_name());
        }
      }
      return static_cast<T>(n);
    }
    return Err(invalid_type_text(v, type_name()));
  }
};

template <>
struct ArgReader<double> {
  static Result<double, std::string> read(const contract::Json& v) {
    if (!v.is_number()) return Err(invalid_type_text(v, "f64"));
    return v.get<double>();
  }
};

// Any JSON value, null included.
template <>
struct ArgReader<contract::Json> {
  static Result<contract::Json, std::string> read(const contract::Json& v) { return v; }
};

template <class T>
struct ArgReader<std::vector<T>> {
  static Result<std::vector<T>, std::string> read(const contract::Json& v) {
    if (!v.is_array()) return Err(invalid_type_text(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& item : v) {
      auto read = ArgReader<T>::read(item);
      if (!read) return Err(std::move(read).error());
      out.push_back(std::move(read).value());
    }
    return out;
  }
};

// An optional argument: JSON null and an absent key both read as none.
template <class T>
struct ArgReader<std::optional<T>> {
  static Result<std::optional<T>, std::string> read(const contract::Json& v) {
    if (v.is_null()) return std::optional<T>();
    auto read = ArgReader<T>::read(v);
    if (!read) return Err(std::move(read).error());
    return std::optional<T>(std::move(read).value());
  }
};

template <class T>
inline constexpr bool is_optional_arg = false;
template <class T>
inline constexpr bool is_optional_arg<std::optional<T>> = true;

// The body of a raw-body command: the bytes (or the JSON value, when the page sent JSON) and the
// request's headers. What a command accepts as its body is the command's own rule.
struct RawRequest {
  InvokeBody body;
  Headers headers;
};

// A JSON text that is already written (a contract document in its canonical form); answered as is.
struct JsonText {
  std::string text;
};

// Raw bytes answered as the answer body.
struct RawBytes {
  Bytes bytes;
};

template <class T, class Enable = void>
struct AnswerWriter;  // static Response write(T&&);

template <>
struct AnswerWriter<Unit> {
  static Response write(Unit) { return Response::json("null"); }
};
template <>
struct AnswerWriter<JsonText> {
  static Response write(JsonText v) { return Response::json(std::move(v.text)); }
};
template <>
struct AnswerWriter<RawBytes> {
  static Response write(RawBytes v) { return Response::raw(std::move(v.bytes)); }
};
template <>
struct AnswerWriter<bool> {
  static Response write(bool v) { return Response::json(v ? "true" : "false"); }
};
template <>
struct AnswerWriter<std::string> {
  static Response write(const std::string& v) { return Response::json(json_quote(v)); }
};
// Written by the contract's canonical writer, like everything the shell answers.
template <>
struct AnswerWriter<contract::Json> {
  static Response write(const contract::Json& v) { return Response::json(contract::write_canonical(v)); }
};
template <class T>
struct AnswerWriter<T, std::enable_if_t<std::is_arithmetic_v<T> && !std::is_same_v<T, bool>>> {
  static Response write(T v) { return AnswerWriter<contract::Json>::write(contract::Json(v)); }
};
template <class T>
struct AnswerWriter<std::optional<T>> {
  static Response write(std::optional<T> v) {
    if (!v) return Response::json("null");
    return AnswerWriter<T>::write(std::move(*v));
  }
};
template <>
struct AnswerWriter<std::vector<std::string>> {
  static Response write(const std::vector<std::string>& v) {
    std::string out = "[";
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) out.push_back(',');
      out += json_quote(v[i]);
    }
    out.push_back(']');
    return Response::json(std::move(out));
  }
};

}  // namespace velmari::shell
