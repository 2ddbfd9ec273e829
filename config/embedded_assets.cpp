// Lookup and decompression of the embedded web user interface files (see embedded_assets.h).
#include "config/embedded_assets.h"

#include <algorithm>
#include <cctype>

#include <brotli/decode.h>

namespace velmari::config {

// Sorts the embedded table once, at construction, so that every later lookup can be a binary
// search. A caller takes an entry from find, hands it to decompress for the served bytes and asks
// mime_type_for for the type; script_hashes_for gives the sources to merge into that path's
// policy. The pointer find returns points into files_, so it must not outlive the EmbeddedAssets
// object it came from.
EmbeddedAssets::EmbeddedAssets(std::vector<EmbeddedFile> files,
                               std::vector<std::string> global_script_hashes,
                               std::map<std::string, std::vector<std::string>> document_script_hashes)
    : files_(std::move(files)), global_(std::move(global_script_hashes)) {
  std::sort(files_.begin(), files_.end(),
            [](const EmbeddedFile& a, const EmbeddedFile& b) { return a.path < b.path; });
  for (auto& [k, v] : document_script_hashes) per_document_.emplace(k, std::move(v));
}

const EmbeddedFile* EmbeddedAssets::find(std::string_view path) const {
  auto it = std::lower_bound(files_.begin(), files_.end(), path,
                             [](const EmbeddedFile& f, std::string_view p) { return f.path < p; });
  // lower_bound gives the first path not less than the wanted one, which may be another file or
  // the end. With "/a.js" and "/c.js" stored, "/b.js" lands on "/c.js", and the equality test
  // turns that into null.
  return it != files_.end() && it->path == path ? &*it : nullptr;
}

std::vector<std::string> EmbeddedAssets::script_hashes_for(std::string_view path) const {
  std::vector<std::string> out = global_;
  if (auto it = per_document_.find(path); it != per_document_.end()) {
    out.insert(out.end(), it->second.begin(), it->second.end());
  }
  return out;
}

Result<std::string, std::string> decompress(const EmbeddedFile& file) {
  std::string out(file.served_size, '\0');
  size_t out_size = out.size();
  // The recorded length bounds the output, so a damaged entry cannot make us allocate more.
  BrotliDecoderResult r = BrotliDecoderDecompress(
      file.brotli.size(), file.brotli.data(), &out_size, reinterpret_cast<uint8_t*>(out.data()));
  if (r != BROTLI_DECODER_RESULT_SUCCESS) {
    return Err("embedded file " + file.path + " does not decompress");
  }
  // A stream shorter than recorded still decodes successfully and only lowers out_size; without
  // this test the result would end in the zero bytes it was filled with.
  if (out_size != file.served_size) {
    return Err("embedded file " + file.path + " decompresses to " + std::to_string(out_size) +
               " bytes, not " + std::to_string(file.served_size));
  }
  return out;
}

std::string_view mime_type_for(std::string_view path) {
  struct Entry {
    std::string_view ext, mime;
  };
  static constexpr Entry kTypes[] = {
      {".html", "text/html"},        {".js", "text/javascript"},  {".mjs", "text/javascript"},
      {".css", "text/css"},          {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},         {".jpg", "image/jpeg"},      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},         {".webp", "image/webp"},     {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},      {".woff", "font/woff"},      {".txt", "text/plain"},
      {".wasm", "application/wasm"}, {".map", "application/json"},
  };
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder name: in "/assets.d/noext" the dot is at 7 and
  // the slash at 9, so there is no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  std::string ext(path.substr(dot));
  // The table is in lower case, so ".CSS" has to become ".css" first. The unsigned char parameter
  // keeps bytes above 127 from reaching tolower as negative values.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const Entry& e : kTypes) {
    if (e.ext == ext) return e.mime;
  }
  return "application/octet-stream";
}

}  // namespace velmari::config
