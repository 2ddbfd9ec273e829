// The contract document "contract.json", compiled into the program as text.
//
// The shell reads the document itself in one place only: the allowed reshare delays, built once
// per process on first use (thread-safe) and shared read-only afterwards. The native types were
// generated from the same text at build time (contract_types.h).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace velmari::contract {

// The document's text, byte for byte as committed.
std::string_view contract_document();

// The numbers of Draft's variants[].reshares[].delayMinutes "enum" in document order (0, 15, 60,
// 180, 1440), each converted to a 64-bit signed integer (fraction dropped, clamped). The path is
// an invariant of the compiled-in document: without it the program stops with
// "Abstände des Teilens im Schema", with an entry that is no number with "Abstand als Zahl".
const std::vector<std::int64_t>& allowed_reshare_delays();

}  // namespace velmari::contract
