// PNG: Exif, text, compressed and hex-encoded metadata, content credentials and the refusal of
// broken files, on hand-built chunk tables.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>

#include "media/location/location_data.h"
#include "media/location/tests/builders.h"

namespace velmari::media::location {
namespace {

using namespace testing;

const std::string kPacket =
    "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta><rdf:Description "
    "exif:GPSLatitude='52,31.2N' exif:GPSLongitude='13,24.3E'/></x:xmpmeta><?xpacket end='w'?>";

Bytes deflated(std::string_view text) {
  // compressBound gives the worst-case size, so compress cannot run out of room.
  Bytes out(compressBound(text.size()));
  // Goes in as the capacity of the buffer and comes back as the number of bytes used, to which the
  // buffer is then cut.
  uLongf n = out.size();
  compress(out.data(), &n, reinterpret_cast<const Bytef*>(text.data()), text.size());
  out.resize(n);
  return out;
}

// The Exif block of a GPS IFD with a latitude reference (inline) and a latitude (24 bytes out
// of line): its GPS IFD and the value take 2 + 2 * 12 + 4 + 24 bytes from kGpsIfdOffset.
Bytes exif_with_gps(bool little_endian) {
  return exif_payload(little_endian, {{0x0001, 2, 2, {}, 0x4E}, {0x0002, 5, 3, Bytes(24, 7)}});
}
// That is 54 bytes, all of which must be zero after a removal.
constexpr std::size_t kGpsBytes = 2 + 2 * 12 + 4 + 24;

// The n-th chunk of this type (its length field's offset), which must be there.
PngChunk chunk_of(const Bytes& file, std::string_view type, int n = 0) {
  auto chunks = list_png_chunks(file);
  // The ASSERT macros cannot be used in a function that returns a value. A missing table or chunk
  // is therefore recorded as a failure, and the caller goes on with an empty chunk.
  EXPECT_TRUE(chunks);
  if (!chunks) return {};
  for (const auto& c : *chunks) {
    // The type has no terminating zero, so its length is given. n is decremented only when the
    // type matches, so it counts chunks of this type and not all chunks.
    if (std::string_view(c.type.data(), 4) == type && n-- == 0) return c;
  }
  ADD_FAILURE() << "no chunk " << type;
  return {};
}

// Whether a and b are equal outside [from, to).
bool equal_outside(const Bytes& a, const Bytes& b, std::size_t from, std::size_t to) {
  // The size comparison comes first because the later ones read b at offsets taken from a. The
  // range itself is not looked at, so callers check its content separately.
  return a.size() == b.size() && std::equal(a.begin(), a.begin() + from, b.begin()) &&
         std::equal(a.begin() + to, a.end(), b.begin() + to);
}

// Runs the removal on `file`, which must be cleaned; answers the cleaned bytes.
Bytes cleaned(const Bytes& file) {
  MemoryMediaFile f(file);
  auto r = remove_from_png(f);
  EXPECT_FALSE(r.failure) << r.failure->message;
  EXPECT_TRUE(r.changed);
  EXPECT_EQ(f.syncs(), 1);
  EXPECT_EQ(f.bytes().size(), file.size());
  // Every edit inside a chunk makes its CRC stale, and decoders may reject the chunk if it is not
  // recomputed.
  EXPECT_TRUE(png_crcs_hold(f.bytes()));
  EXPECT_TRUE(second_run_is_unchanged(f.bytes(), Format::png));
  return f.bytes();
}

TEST(PngChunks, WalksToIendAndOnOverTheWholeChunksAfterIt) {
  // After IEND come one whole chunk and 6 stray bytes, too few even for the 8 bytes of length and
  // type. The first is listed and the rest ignored without an error.
  const Bytes file = cat({png({png_chunk("tEXt", png_text("Title", "x"))}),
                          png_chunk("eXIf", exif_with_gps(false)), Bytes{0, 0, 0, 9, 'e', 'X'}});
  auto chunks = list_png_chunks(file);
  ASSERT_TRUE(chunks);
  std::vector<std::string> types;
  for (const auto& c : *chunks) types.emplace_back(c.type.data(), 4);
  EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "tEXt", "IDAT", "IEND", "eXIf"}));
  EXPECT_EQ((*chunks)[0].at, 8u);
  EXPECT_EQ((*chunks)[0].length, 13u);
  // The signature takes 8 bytes and a chunk 12 besides its data (length, type and CRC), so the
  // second chunk starts at 8 + 12 + 13 = 33.
  EXPECT_EQ((*chunks)[1].at, 8u + 12 + 13);
  EXPECT_EQ((*chunks)[1].length, 7u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_FALSE((*chunks)[i].after_end) << i;
  EXPECT_TRUE((*chunks)[4].after_end);
  EXPECT_TRUE(png_crcs_hold(file));
}

TEST(PngRemoval, ZeroesTheGpsIfdOfExifInPlace) {
  // The type is matched in several spellings, and the position after IEND makes no difference,
  // since readers may look there too.
  struct Case {
    const char* name;
    const char* type;
    bool little_endian;
    bool exif_header;  // the data begins with "Exif\0\0", as some writers put it
    bool after_iend;
  } cases[] = {
      {"big-endian", "eXIf", false, false, false},
      {"little-endian", "eXIf", true, false, false},
      {"with an Exif header", "eXIf", false, true, false},
      {"first spelling of the type", "exIf", true, false, false},
      {"type in capitals", "EXIF", false, false, false},
      {"a whole chunk after IEND", "eXIf", false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes exif = exif_with_gps(c.little_endian);
    // Drops the 6-byte Exif header that the JPEG form needs, so the data begins with the TIFF
    // header.
    if (!c.exif_header) exif.erase(exif.begin(), exif.begin() + 6);
    const Bytes chunk = png_chunk(c.type, exif);
    const Bytes file = c.after_iend ? cat({png({}), chunk})
                                    : png({png_chunk("tEXt", png_text("Title", "Berlin")), chunk});
    const PngChunk at = chunk_of(file, c.type);
    // The chunk data starts 8 bytes after the length field. IFD offsets count from the TIFF
    // header, so an Exif header in front moves everything by 6.
    const std::size_t gps = at.at + 8 + (c.exif_header ? 6 : 0) + kGpsIfdOffset;
    const Bytes out = cleaned(file);
    for (std::size_t i = gps; i < gps + kGpsBytes; ++i) ASSERT_EQ(out[i], 0) << i;
    // Only the GPS IFD, its value and the chunk's CRC differ; IFD0's pointer stays.
    const std::size_t crc = at.at + 8 + at.length;
    EXPECT_TRUE(equal_outside(out, file, gps, crc + 4));
    // The check above skips everything up to the end of the CRC, so the bytes between the GPS
    // value and the CRC are compared here.
    EXPECT_TRUE(std::equal(out.begin() + gps + kGpsBytes, out.begin() + crc,
                           file.begin() + gps + kGpsBytes));
  }
}

TEST(PngRemoval, BlanksTextThatMentionsGpsAndKeepsItsHeader) {
  // Where the header can be parsed it is kept. In the last two cases a separator is missing, the
  // start of the text cannot be told, and the data is blanked from offset 0.
  struct Case {
    const char* name;
    const char* type;
    Bytes data;
    // For tEXt this is the keyword and its zero byte. iTXt adds a compression flag, a method and
    // two more terminated strings. With "de" and "XMP" that gives 17 + 3 + 3 + 4 = 27.
    std::size_t text;  // where the text begins in the data
  } cases[] = {
      {"xmp in iTXt", "iTXt", png_itxt("XML:com.adobe.xmp", kPacket), 17 + 5},
      {"xmp in tEXt", "tEXt", png_text("XML:com.adobe.xmp", kPacket), 17 + 1},
      {"iTXt with a language and a translated keyword", "iTXt",
       cat({str("XML:com.adobe.xmp"), Bytes{0, 0, 0}, str("de"), Bytes{0}, str("XMP"), Bytes{0},
            str(kPacket)}),
       17 + 3 + 3 + 4},
      {"xmp under a damaged keyword", "iTXt", png_itxt("XML:com.adobe.xmq", kPacket), 17 + 5},
      {"a comment", "tEXt", png_text("Comment", "GPSLatitude 52.52"), 8},
      {"the obsolete XMP chunk", "tXMP", str(kPacket), 0},
      {"tEXt without a keyword's end", "tEXt", str("Comment GPSLatitude 52.52"), 0},
      {"iTXt without its header's ends", "iTXt", cat({str("XML:com.adobe.xmp"), Bytes{0, 0, 0},
                                                      str("de GPSLatitude")}),
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = png({png_chunk(c.type, c.data)});
    const PngChunk at = chunk_of(file, c.type);
    const std::size_t text = at.at + 8 + c.text;
    const std::size_t end = at.at + 8 + at.length;
    const Bytes out = cleaned(file);
    for (std::size_t i = text; i < end; ++i) ASSERT_EQ(out[i], ' ') << i;
    // The 4 bytes after the text are the CRC, which has to differ.
    EXPECT_TRUE(equal_outside(out, file, text, end + 4));
  }
}

TEST(PngRemoval, CompressedAndHexEncodedMetadataBecomesAnInertChunk) {
  const std::string hex_exif = "\nexif\n      20\n457869660000";
  // Here the form decides and not the content: the compressed "MM" and the short 8bim profile
  // mention no location, yet their chunks are emptied. A plain text search could not see into such
  // data.
  struct Case {
    const char* name;
    const char* type;
    Bytes data;
  } cases[] = {
      {"compressed xmp in iTXt", "iTXt",
       cat({str("XML:com.adobe.xmp"), Bytes{0, 1, 0, 0, 0}, deflated(kPacket)})},
      {"compressed text of any keyword", "zTXt",
       cat({str("Comment"), Bytes{0, 0}, deflated("GPSLatitude 52.52")})},
      {"hex Exif profile", "tEXt", png_text("Raw profile type exif", hex_exif)},
      {"compressed hex APP1 profile", "zTXt",
       cat({str("Raw profile type APP1"), Bytes{0, 0}, deflated(hex_exif)})},
      {"hex xmp profile in iTXt", "iTXt", png_itxt("Raw profile type xmp", "\nxmp\n 3\n474053")},
      {"hex Photoshop profile", "tEXt", png_text("Raw profile type 8bim", "\n8bim\n 1\n38")},
      {"compressed Exif chunk", "zxIf", cat({Bytes{0, 0, 0, 0, 60}, deflated("MM")})},
      {"compressed Exif in eXIf", "eXIf", cat({Bytes{0, 0, 0, 0, 60}, deflated("MM")})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = png({png_chunk(c.type, c.data)});
    const PngChunk at = chunk_of(file, c.type);
    const Bytes out = cleaned(file);
    const std::size_t data = at.at + 8;
    // The lower-case first letter marks the chunk as ancillary, so a decoder that does not know
    // the type skips it.
    EXPECT_EQ(std::string(out.begin() + at.at + 4, out.begin() + data), "frEe");
    EXPECT_TRUE(std::all_of(out.begin() + data, out.begin() + data + at.length,
                            [](std::uint8_t b) { return b == 0; }));
    // The length field lies before this range and stays, so all later chunks keep their offsets.
    EXPECT_TRUE(equal_outside(out, file, at.at + 4, data + at.length + 4));
  }
}

TEST(PngRemoval, LeavesFilesWithoutLocationAlone) {
  // A complete big-endian TIFF of 14 bytes: header, then at offset 8 an IFD with no entries and no
  // successor.
  const Bytes no_gps_tiff = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0};
  Bytes partial_tail = png({});
  const Bytes exif = png_chunk("eXIf", exif_with_gps(false));
  // Leaves out the last CRC byte. With it the chunk would be whole and would be cleaned, as in the
  // case after IEND above.
  partial_tail.insert(partial_tail.end(), exif.begin(), exif.end() - 1);
  // Some of these do contain the letters GPS. Exif is parsed as TIFF and not searched as text,
  // unknown chunk types are not searched, and a compressed icc profile is the exception to the
  // rule for compressed text.
  struct Case {
    const char* name;
    Bytes file;
  } cases[] = {
      {"no metadata", png({})},
      {"a comment without gps", png({png_chunk("tEXt", png_text("Comment", "Berlin"))})},
      {"xmp without gps", png({png_chunk("iTXt", png_itxt("XML:com.adobe.xmp", "<x dc:t='a'/>"))})},
      {"compressed colour profile", png({png_chunk("zTXt", cat({str("Raw profile type icc"),
                                                                Bytes{0, 0}, deflated("GPS")}))})},
      {"exif without a gps ifd", png({png_chunk("eXIf", no_gps_tiff)})},
      {"exif of no tiff form", png({png_chunk("eXIf", str("GPSLatitude"))})},
      {"empty exif", png({png_chunk("eXIf", {})})},
      {"content credentials without location", png({png_chunk("caBX", Bytes(40, 'm'))})},
      {"an unknown critical chunk", png({png_chunk("ABCD", str("GPSLatitude"))})},
      {"bytes after IEND that hold no whole chunk", partial_tail},
      {"empty file", Bytes{}},
  };
  for (const auto& c : cases) {
    MemoryMediaFile f(c.file);
    auto r = remove_from_png(f);
    EXPECT_FALSE(r.failure) << c.name << ": " << r.failure->message;
    EXPECT_FALSE(r.changed) << c.name;
    EXPECT_EQ(f.bytes_written(), 0u) << c.name;
    EXPECT_EQ(f.syncs(), 0) << c.name;
  }
}

// A manifest is emptied for its own location or because another chunk was changed. The same kind
// of manifest alone is kept in the test above.
TEST(PngRemoval, ContentCredentialsGoAsAUnit) {
  const Bytes manifest_with = png_chunk("caBX", cat({Bytes(100, 'm'), str("GPSLongitude")}));
  const Bytes manifest_without = png_chunk("caBX", Bytes(100, 'm'));
  const Bytes tiff = exif_with_gps(false);
  const Bytes exif = png_chunk("eXIf", Bytes(tiff.begin() + 6, tiff.end()));
  struct Case {
    const char* name;
    Bytes file;
    bool exif_cleared;
  } cases[] = {
      {"a manifest with location", png({manifest_with}), false},
      {"a manifest without location beside cleaned exif", png({exif, manifest_without}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken from the input but valid for the output too, since no chunk changes its length.
    const PngChunk m = chunk_of(c.file, "caBX");
    const Bytes out = cleaned(c.file);
    EXPECT_EQ(std::string(out.begin() + m.at + 4, out.begin() + m.at + 8), "frEe");
    EXPECT_TRUE(std::all_of(out.begin() + m.at + 8, out.begin() + m.at + 8 + m.length,
                            [](std::uint8_t b) { return b == 0; }));
    if (!c.exif_cleared) {
      EXPECT_TRUE(equal_outside(out, c.file, m.at + 4, m.at + 12 + m.length));
    } else {
      // An entry count of zero is enough to show that the IFD was emptied. Its full extent is
      // checked in the Exif test.
      const std::size_t gps = chunk_of(c.file, "eXIf").at + 8 + kGpsIfdOffset;
      EXPECT_EQ(out[gps], 0);
      EXPECT_EQ(out[gps + 1], 0);
    }
  }
}

TEST(PngRemoval, MetadataTooLargeToInspectBecomesInert) {
  for (const char* type : {"tEXt", "caBX"}) {
    SCOPED_TRACE(type);
    // The keyword and its zero byte are 8 bytes, so 8 + limit - 7 puts the data exactly one byte
    // over the limit. Nothing in it mentions location, so only the size can cause the change.
    const Bytes file = png({png_chunk(type, cat({str("Comment"), Bytes{0},
                                                  Bytes(kMaxPngMetadataChunkBytes - 7, 'a')}))});
    const PngChunk at = chunk_of(file, type);
    ASSERT_EQ(at.length, kMaxPngMetadataChunkBytes + 1);
    MemoryMediaFile f(file);
    auto r = remove_from_png(f);
    ASSERT_FALSE(r.failure);
    EXPECT_TRUE(r.changed);
    EXPECT_EQ(std::string(f.bytes().begin() + at.at + 4, f.bytes().begin() + at.at + 8), "frEe");
    // The last data byte shows that the zeroing reaches the end of the chunk and does not stop at
    // the limit.
    EXPECT_EQ(f.bytes()[at.at + 8 + at.length - 1], 0);
    EXPECT_TRUE(png_crcs_hold(f.bytes()));
    // IDAT and the 12-byte IEND close the file and must come through unchanged.
    EXPECT_TRUE(std::equal(f.bytes().end() - 12 - png_idat().size(), f.bytes().end(),
                           file.end() - 12 - png_idat().size()));
  }
}

TEST(PngRemoval, FilesWhoseChunksDoNotWalkToIendAreRefusedUnwritten) {
  const Bytes exif = png_chunk("eXIf", exif_with_gps(false));
  const Bytes plain = png({exif});
  // IEND has no data, so it is just the 12 bytes of length, type and CRC.
  const std::size_t iend = plain.size() - 12;
  auto with_length = [&](std::size_t at, std::uint32_t length) {
    Bytes b = plain;
    // PNG lengths are big-endian: i = 0 takes the top byte with a shift of 24, i = 3 the lowest
    // with 0.
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
    return b;
  };
  const std::size_t idat = iend - png_idat().size();
  Bytes broken_gps = exif_with_gps(false);
  // Cuts after the first entry while the count still says two, so the second entry would start
  // exactly at the end of the data.
  broken_gps.resize(6 + kGpsIfdOffset + 2 + 12);  // the second GPS entry lies beyond the data
  // The damaged copies of plain that reach IDAT carry Exif with GPS before the break, so cleaning
  // chunk by chunk during the walk would show up as written bytes.
  struct Case {
    const char* name;
    Bytes file;
    bool walks = false;  // the chunks walk to IEND; the content is what breaks
  } cases[] = {
      {"not a png", cat({str("\x89PNG\r\n\x1a\r"), Bytes(plain.begin() + 8, plain.end())})},
      {"a part of the signature", Bytes(plain.begin(), plain.begin() + 5)},
      {"the signature alone", Bytes(plain.begin(), plain.begin() + 8)},
      {"no IEND", Bytes(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(iend))},
      {"cut in a chunk header",
       Bytes(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(idat + 6))},
      {"cut in IEND's CRC", Bytes(plain.begin(), plain.end() - 1)},
      {"a chunk running past the end, after exif to clean", with_length(idat, 4096)},
      {"a length over 2^31 - 1", with_length(idat, 0x80000000u)},
      {"exif whose gps ifd runs past its data", png({png_chunk("eXIf", broken_gps)}), true},
  };
  for (const auto& c : cases) {
    MemoryMediaFile f(c.file);
    auto r = remove_from_png(f);
    ASSERT_TRUE(r.failure) << c.name;
    EXPECT_EQ(r.failure->kind, IoKind::malformed) << c.name;
    EXPECT_FALSE(r.changed) << c.name;
    EXPECT_EQ(f.bytes_written(), 0u) << c.name;
    EXPECT_EQ(f.syncs(), 0) << c.name;
    // Separates the two kinds of refusal: a broken chunk table already gives no list, while a
    // broken GPS IFD is found only when the chunk's content is parsed.
    EXPECT_EQ(list_png_chunks(c.file).has_value(), c.walks) << c.name;
  }
}

}  // namespace
}  // namespace velmari::media::location
