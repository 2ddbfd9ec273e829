// Listing of the image library's rows.
#include "store/library.h"

namespace velmari::store {

Result<std::vector<contract::Json>, StoreError> list_library_images(Connection& db) {
  VELMARI_ASSIGN_OR_RETURN(
      Statement stmt,
      db.prepare("SELECT body FROM library_images ORDER BY used_at IS NULL, used_at DESC, "
                 "added_at DESC, id"));
  // All bodies are fetched before any is parsed, so a parse failure never leaves the statement
  // half-read.
  std::vector<std::string> bodies;
  for (;;) {
    VELMARI_ASSIGN_OR_RETURN(bool row, stmt.step());
    if (!row) break;
    VELMARI_ASSIGN_OR_RETURN(std::string body, stmt.column_text(0));
    bodies.push_back(std::move(body));
  }
  std::vector<contract::Json> out;
  out.reserve(bodies.size());
  for (const std::string& body : bodies) {
    auto parsed = contract::parse_json(body);
    if (!parsed) return Err(StoreError::contract(parsed.error().to_string()));
    out.push_back(std::move(parsed).value());
  }
  return out;
}

}  // namespace velmari::store
