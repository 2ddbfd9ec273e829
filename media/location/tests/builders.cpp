/*
 * Puts together tiny boxes, segments, blocks and chunks in memory as byte vectors. Builders nest
 * from the inside out: a length or CRC is computed from the payload passed in, so an inner piece
 * must be finished before the next builder wraps it. Whole files come from jpeg(), gif() and
 * png(), which set fixed framing around the pieces the caller supplies. The last two functions
 * work the other way round: they hand finished bytes to the library and check chunk CRCs or a
 * repeated removal.
 */
#include "media/location/tests/builders.h"

#include <zlib.h>

#include <algorithm>

#include "media/location/location_data.h"

namespace velmari::media::location::testing {

// Copies by length, not up to a NUL, so a view with zero bytes inside keeps them.
Bytes str(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes zeros(std::size_t n) { return Bytes(n, 0); }

void put_be32(Bytes& b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}
void put_be16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
// Reads four bytes without a bounds check; the caller must make sure that at + 4 is within b.
std::uint32_t be32_at(const Bytes& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
         (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// The size counts its own 8-byte header: a 5-byte payload gives 13. The type is copied as it is,
// so one that is not four bytes long would make the size wrong.
Bytes box(std::string_view type, const Bytes& payload) {
  Bytes out;
  put_be32(out, static_cast<std::uint32_t>(8 + payload.size()));
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// A size of 1 sends the reader to the 64-bit length after the type. Its high half is written as 0,
// and the low half counts 16 header bytes: 4 + 4 + 8.
Bytes large_box(std::string_view type, const Bytes& payload) {
  Bytes out;
  put_be32(out, 1);
  out.insert(out.end(), type.begin(), type.end());
  put_be32(out, 0);
  put_be32(out, static_cast<std::uint32_t>(16 + payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Bytes uuid_box(const Bytes& user_type, const Bytes& payload) {
  return box("uuid", cat({user_type, payload}));
}

Bytes xmp_uuid() {
  return {0xBE, 0x7A, 0xCF, 0xCB, 0x97, 0xA9, 0x42, 0xE8,
          0x9C, 0x71, 0x99, 0x94, 0x91, 0xE3, 0xAF, 0xAC};
}
Bytes c2pa_uuid() {
  return {0xD8, 0xFE, 0xC3, 0xD6, 0x1B, 0x0E, 0x48, 0x3C,
          0x92, 0x97, 0x58, 0x28, 0x87, 0x7E, 0xC4, 0x81};
}

Bytes keys_box(const std::vector<std::string>& keys) {
  Bytes payload = zeros(4);  // version and flags
  put_be32(payload, static_cast<std::uint32_t>(keys.size()));
  for (const auto& k : keys) {
    // An entry's size includes the size field and the namespace, so a 3-character key is written
    // with 11.
    put_be32(payload, static_cast<std::uint32_t>(8 + k.size()));
    auto ns = str("mdta");
    payload.insert(payload.end(), ns.begin(), ns.end());
    payload.insert(payload.end(), k.begin(), k.end());
  }
  return box("keys", payload);
}

// The key number stands where a box has its four-character type, so box() cannot build this one.
Bytes ilst_item(std::uint32_t key, const Bytes& payload) {
  Bytes out;
  put_be32(out, static_cast<std::uint32_t>(8 + payload.size()));
  put_be32(out, key);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// The handler type has to start 8 bytes into the payload, after version, flags and a reserved
// word. The 13 zeros behind it are 12 reserved bytes and the end of an empty name.
Bytes hdlr_box() { return box("hdlr", cat({zeros(8), str("mdta"), zeros(13)})); }

// The length counts its own two bytes but not the marker, so 6 payload bytes give 8. The field has
// 16 bits, which limits the payload to 65533 bytes.
Bytes segment(std::uint8_t marker, const Bytes& payload) {
  Bytes out = {0xFF, marker};
  put_be16(out, static_cast<std::uint16_t>(payload.size() + 2));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// The scan is copied without byte stuffing: an FF in it reads as the start of a marker unless the
// caller puts a 00 after it.
Bytes jpeg(const std::vector<Bytes>& segments, const Bytes& scan) {
  Bytes out = {0xFF, 0xD8};
  for (const auto& s : segments) out.insert(out.end(), s.begin(), s.end());
  Bytes sos = segment(0xDA, {0x01, 0x01, 0x00, 0x00, 0x3F, 0x00});
  out.insert(out.end(), sos.begin(), sos.end());
  out.insert(out.end(), scan.begin(), scan.end());
  out.push_back(0xFF);
  out.push_back(0xD9);
  return out;
}

namespace {
void put32(Bytes& b, std::uint32_t v, bool le) {
  if (!le) return put_be32(b, v);
  for (int s = 0; s < 32; s += 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}
void put16(Bytes& b, std::uint16_t v, bool le) {
  if (!le) return put_be16(b, v);
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
}  // namespace

Bytes exif_payload(bool le, const std::vector<GpsEntry>& entries) {
  // TIFF: header (8), IFD0 with one entry (2 + 12 + 4 = 18) -> GPS IFD at 26.
  Bytes t = le ? str("II") : str("MM");
  put16(t, 42, le);
  put32(t, 8, le);
  put16(t, 1, le);
  put16(t, 0x8825, le);
  put16(t, 4, le);
  put32(t, 1, le);
  // TIFF offsets count from the byte order mark, not from the Exif header that is put in front at
  // the end.
  put32(t, kGpsIfdOffset, le);
  put32(t, 0, le);
  // Out-of-line values start right after the GPS IFD: with two entries at 26 + 2 + 24 + 4 = 56.
  std::uint32_t data_at = static_cast<std::uint32_t>(kGpsIfdOffset + 2 + 12 * entries.size() + 4);
  Bytes data;
  put16(t, static_cast<std::uint16_t>(entries.size()), le);
  for (const auto& e : entries) {
    put16(t, e.tag, le);
    put16(t, e.type, le);
    put32(t, e.count, le);
    if (e.out_of_line.empty()) {
      // Written as one 32-bit number in the file's byte order, so the same inline_value gives
      // reversed bytes in II and MM files.
      put32(t, e.inline_value, le);
    } else {
      // The offset is taken before the value is appended. Two 24-byte values in a two-entry IFD
      // therefore get 56 and 80.
      put32(t, data_at + static_cast<std::uint32_t>(data.size()), le);
      data.insert(data.end(), e.out_of_line.begin(), e.out_of_line.end());
    }
  }
  put32(t, 0, le);
  t.insert(t.end(), data.begin(), data.end());
  return cat({Bytes{'E', 'x', 'i', 'f', 0, 0}, t});
}

Bytes xmp_payload(std::string_view packet) {
  // The explicit length 29 keeps the NUL that ends the 28-character identifier; a view made from
  // the literal alone would stop before it.
  return cat({str(std::string_view("http://ns.adobe.com/xap/1.0/\0", 29)), str(packet)});
}

std::vector<Bytes> c2pa_app11_payloads(const Bytes& content, std::size_t count,
                                       std::uint16_t instance) {
  const Bytes desc = {0x63, 0x32, 0x70, 0x61, 0x00, 0x11, 0x00, 0x10,
                      0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  Bytes jumd = box("jumd", cat({desc, Bytes{0x03}, str("c2pa"), Bytes{0}}));
  Bytes inner = cat({jumd, content});
  Bytes superbox_header;
  // The size covers the whole store, not the piece in one packet, so the same header can be
  // repeated in each of them.
  put_be32(superbox_header, static_cast<std::uint32_t>(8 + inner.size()));
  auto jumb = str("jumb");
  superbox_header.insert(superbox_header.end(), jumb.begin(), jumb.end());
  // The first packet carries the superbox header; later ones repeat it before their piece.
  std::vector<Bytes> out;
  // Rounds up so that count pieces hold everything: 40 bytes in 3 packets give 14, 14 and 12.
  // count must be at least 1.
  const std::size_t piece = (inner.size() + count - 1) / count;
  for (std::size_t i = 0; i < count; ++i) {
    Bytes p = str("JP");
    put_be16(p, instance);
    put_be32(p, static_cast<std::uint32_t>(i + 1));
    p.insert(p.end(), superbox_header.begin(), superbox_header.end());
    // Rounding up can use up the bytes early. With 40 bytes in 12 packets a piece is 4, and the
    // last start, 44, is pulled back to 40, which leaves that packet with headers only.
    const std::size_t from = std::min(inner.size(), i * piece);
    const std::size_t to = std::min(inner.size(), from + piece);
    p.insert(p.end(), inner.begin() + from, inner.begin() + to);
    out.push_back(p);
  }
  return out;
}

Bytes gif(const std::vector<Bytes>& extensions) {
  Bytes out = str("GIF89a");
  out.insert(out.end(), {1, 0, 1, 0, 0x80, 0, 0});  // 1x1, global table of 2 colours
  out.insert(out.end(), {0, 0, 0, 255, 255, 255});
  for (const auto& e : extensions) out.insert(out.end(), e.begin(), e.end());
  // Image descriptor, code size 2, one two-byte data block, its terminator and the file trailer.
  out.insert(out.end(), {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x4C, 0x01, 0, 0x3B});
  return out;
}

// A sub-block's length is a single byte, so it may hold at most 255 bytes. An empty one would
// write a 0, which readers take as the terminator.
Bytes gif_extension(std::uint8_t label, const std::vector<Bytes>& sub_blocks) {
  Bytes out = {0x21, label};
  for (const auto& b : sub_blocks) {
    out.push_back(static_cast<std::uint8_t>(b.size()));
    out.insert(out.end(), b.begin(), b.end());
  }
  out.push_back(0);
  return out;
}

Bytes c2pa_gif_extension(const Bytes& manifest) {
  std::vector<Bytes> blocks = {str("C2PA_GIF1.0")};
  // Splits at the sub-block limit: 600 bytes become 255, 255 and 90. An empty manifest leaves just
  // the identifier block.
  for (std::size_t i = 0; i < manifest.size(); i += 255) {
    blocks.emplace_back(manifest.begin() + i,
                        manifest.begin() + std::min(manifest.size(), i + 255));
  }
  return gif_extension(0xFF, blocks);
}

Bytes gif_xmp_extension(std::string_view packet) {
  Bytes out = {0x21, 0xFF, 11};
  const Bytes id = str("XMP DataXMP");
  out.insert(out.end(), id.begin(), id.end());
  out.insert(out.end(), packet.begin(), packet.end());
  out.push_back(0x01);
  // A decoder takes packet characters for block lengths and lands somewhere in this countdown.
  // Byte v has exactly v bytes between it and the final 0, so landing on 3 skips 2, 1, 0 and then
  // reads the terminator.
  for (int v = 0xFF; v >= 0; --v) out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(0);
  return out;
}

namespace {
std::uint32_t chunk_crc(std::span<const std::uint8_t> type_and_data) {
  return static_cast<std::uint32_t>(
      crc32(0L, type_and_data.data(), static_cast<uInt>(type_and_data.size())));
}
}  // namespace

Bytes png_chunk(std::string_view type, const Bytes& data) {
  Bytes out;
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  // Skips the 4-byte length, which the CRC must not cover. The CRC is computed before put_be32
  // grows the vector, so the span is still valid when it is read.
  put_be32(out, chunk_crc(std::span(out).subspan(4)));
  return out;
}

Bytes png_idat() {
  // One row: filter byte 0 and one grey sample, deflated.
  const Bytes row = {0x00, 0x80};
  Bytes deflated(64);
  // Goes in as the buffer's capacity and comes back as the compressed length, which the resize
  // needs.
  uLongf n = deflated.size();
  compress(deflated.data(), &n, row.data(), row.size());
  deflated.resize(n);
  return png_chunk("IDAT", deflated);
}

Bytes png(const std::vector<Bytes>& chunks) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  put_be32(ihdr, 1);
  put_be32(ihdr, 1);
  ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});  // 8-bit grey, deflate, no interlace
  out = cat({out, png_chunk("IHDR", ihdr)});
  for (const auto& c : chunks) out.insert(out.end(), c.begin(), c.end());
  return cat({out, png_idat(), png_chunk("IEND", {})});
}

Bytes png_text(std::string_view keyword, std::string_view text) {
  return cat({str(keyword), Bytes{0}, str(text)});
}

// The last two zeros end the empty language and translated keyword. The text is never deflated
// here, so with compressed set the caller has to pass data that already is.
Bytes png_itxt(std::string_view keyword, std::string_view text, bool compressed) {
  return cat({str(keyword), Bytes{0, static_cast<std::uint8_t>(compressed ? 1 : 0), 0, 0, 0},
              str(text)});
}

bool png_crcs_hold(const Bytes& file) {
  auto chunks = list_png_chunks(file);
  if (!chunks) return false;
  for (const auto& c : *chunks) {
    const std::size_t at = static_cast<std::size_t>(c.at);
    // For a 13-byte chunk at 8, the CRC covers the 17 bytes from 12 and is stored at 29.
    const auto crc = chunk_crc(std::span(file).subspan(at + 4, 4 + c.length));
    if (crc != be32_at(file, at + 8 + c.length)) return false;
  }
  return true;
}

// Checks the write and flush counters as well as the result, so a run that rewrites identical
// bytes also fails.
bool second_run_is_unchanged(const Bytes& cleaned, Format format) {
  MemoryMediaFile f(cleaned);
  Removal r = remove_from_file(f, format);
  return !r.failure && !r.changed && f.bytes_written() == 0 && f.syncs() == 0;
}

}  // namespace velmari::media::location::testing
