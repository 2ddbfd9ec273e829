// Small hand-built media files for the location-removal tests and the fuzz seeds: box,
// segment and block builders that show exactly the structure a case is about.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "media/location/location_data.h"

namespace velmari::media::location::testing {

using Bytes = std::vector<std::uint8_t>;

Bytes str(std::string_view text);
Bytes cat(std::initializer_list<Bytes> parts);
Bytes zeros(std::size_t n);
void put_be32(Bytes& b, std::uint32_t v);
void put_be16(Bytes& b, std::uint16_t v);
std::uint32_t be32_at(const Bytes& b, std::size_t at);

// --- ISO BMFF ---
// A box with an 8-byte header; `type` is four characters ("\xA9xyz" for ©xyz).
Bytes box(std::string_view type, const Bytes& payload);
// The same with size 1 and a 64-bit size.
Bytes large_box(std::string_view type, const Bytes& payload);
// A uuid box: header, 16-byte user type, payload.
Bytes uuid_box(const Bytes& user_type, const Bytes& payload);
Bytes xmp_uuid();
Bytes c2pa_uuid();
// A QuickTime keys box with mdta keys, numbered from 1.
Bytes keys_box(const std::vector<std::string>& keys);
// An ilst item whose type is the key number.
Bytes ilst_item(std::uint32_t key, const Bytes& payload);
// A minimal hdlr box (mdta handler).
Bytes hdlr_box();

// --- JPEG ---
Bytes segment(std::uint8_t marker, const Bytes& payload);
// SOI, the segments, SOS with `scan` as entropy-coded data, EOI.
Bytes jpeg(const std::vector<Bytes>& segments, const Bytes& scan);
struct GpsEntry {
  std::uint16_t tag;
  std::uint16_t type;
  std::uint32_t count;
  Bytes out_of_line;  // empty: the value fits into the entry (value field = `inline_value`)
  std::uint32_t inline_value = 0;
};
// An Exif APP1 payload (header included) whose IFD0 points to a GPS IFD with `entries`.
Bytes exif_payload(bool little_endian, const std::vector<GpsEntry>& entries);
// Offsets inside exif_payload's TIFF data: GPS IFD start and first out-of-line value.
inline constexpr std::size_t kGpsIfdOffset = 26;
Bytes xmp_payload(std::string_view packet);
// The APP11 payloads of one C2PA manifest store split into `count` packets, in sequence.
std::vector<Bytes> c2pa_app11_payloads(const Bytes& content, std::size_t count,
                                       std::uint16_t instance = 1);

// --- GIF ---
// GIF89a with a 2-colour global table, the given extension blocks and one 1x1 image.
Bytes gif(const std::vector<Bytes>& extensions);
// An extension block: 21, label, sub-blocks of the payloads, terminator.
Bytes gif_extension(std::uint8_t label, const std::vector<Bytes>& sub_blocks);
Bytes c2pa_gif_extension(const Bytes& manifest);
// An "XMP DataXMP" application extension: the packet as raw text, then the magic trailer.
Bytes gif_xmp_extension(std::string_view packet);

// --- PNG ---
// A chunk: length, type, data and the CRC of type and data.
Bytes png_chunk(std::string_view type, const Bytes& data);
// The signature, the IHDR of a 1x1 grey picture, the given chunks, its IDAT, IEND.
Bytes png(const std::vector<Bytes>& chunks);
// The IDAT chunk png() writes.
Bytes png_idat();
// The data of a tEXt chunk, and of an iTXt chunk (compression flag as given, method 0, no
// language, no translated keyword).
Bytes png_text(std::string_view keyword, std::string_view text);
Bytes png_itxt(std::string_view keyword, std::string_view text, bool compressed = false);
// Whether every chunk of a PNG whose structure walks to its end has the right CRC.
bool png_crcs_hold(const Bytes& file);

// Whether a second removal on the already cleaned bytes changes nothing and writes nothing.
bool second_run_is_unchanged(const Bytes& cleaned, Format format);

}  // namespace velmari::media::location::testing
