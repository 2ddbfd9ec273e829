// The embedded web user interface files: request path to Brotli-compressed (RFC 7932) bytes.
//
// The build compresses every file of the web user interface's output folder into the executable;
// the shell decompresses an entry when it serves it. The table also carries the script hashes that
// the file serving merges into the content security policy: a global list, and per document. The
// table is immutable; lookups are safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace velmari::config {

struct EmbeddedFile {
  std::string path;                        // request path, beginning with "/"
  std::span<const std::uint8_t> brotli;    // stored bytes
  std::size_t served_size = 0;             // length once decompressed
};

class EmbeddedAssets {
 public:
  EmbeddedAssets() = default;
  EmbeddedAssets(std::vector<EmbeddedFile> files, std::vector<std::string> global_script_hashes,
                 std::map<std::string, std::vector<std::string>> document_script_hashes);

  const std::vector<EmbeddedFile>& files() const { return files_; }
  // The entry for a request path; null when there is none.
  const EmbeddedFile* find(std::string_view path) const;
  // Global hashes first, then the document's own; each a quoted "sha256-" source.
  std::vector<std::string> script_hashes_for(std::string_view path) const;
  const std::vector<std::string>& global_script_hashes() const { return global_; }

 private:
  std::vector<EmbeddedFile> files_;  // sorted by path
  std::vector<std::string> global_;
  std::map<std::string, std::vector<std::string>, std::less<>> per_document_;
};

// Decompresses a stored entry. Fails with a text when the bytes are not a complete Brotli stream
// or do not decompress to the recorded length.
Result<std::string, std::string> decompress(const EmbeddedFile& file);

// The MIME type the shell serves a path with, chosen by its extension.
std::string_view mime_type_for(std::string_view path);

}  // namespace velmari::config
