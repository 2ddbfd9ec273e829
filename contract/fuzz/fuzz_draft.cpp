// libFuzzer target: a JSON text read as a draft, as a draft record, and as the draft member of a
// stored row, which the drafts listing answers as it stands when it is in the written form.
#include "contract/fuzz/fuzz_common.h"

using namespace velmari::contract;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::check_document<Draft>(data, size, conform_draft);
  fuzz::check_document<DraftRecord>(data, size, conform_draft_record);
  static simdjson::dom::parser parser;
  simdjson::dom::element element;
  const std::string_view text = fuzz::as_text(data, size);
  if (parser.parse(text.data(), text.size()).get(element) == simdjson::SUCCESS) {
    fuzz::check_written_form(
        text, element,
        [](simdjson::dom::element e) { return is_written_member<DraftRecord>("draft", e); },
        conform_draft);
  }
  return 0;
}
