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
  const bool parsed = parser.parse(text.data(), text.size()).get(element) == simdjson::SUCCESS;
  auto draft_member = [](simdjson::dom::element e) { return is_written_member<DraftRecord>("draft", e); };
  if (parsed) fuzz::check_written_form(text, element, draft_member, conform_draft);
  std::string scratch;
  fuzz::check_written_text(text, is_written_member_text<DraftRecord>("draft", text, scratch),
                           parsed ? &element : nullptr, draft_member);
  return 0;
}
