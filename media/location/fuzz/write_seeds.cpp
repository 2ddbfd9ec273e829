// Writes small hand-built seed files for the location fuzzers into a folder:
// write_seeds <jpeg|gif|png|bmff> <folder>.
#include <filesystem>
#include <fstream>
#include <string>

#include "media/location/tests/builders.h"

using namespace velmari::media::location::testing;

namespace {

// The stream is a temporary, so the file is flushed and closed by the end of the statement; a file
// already under that name is replaced.
void put(const std::filesystem::path& dir, const std::string& name, const Bytes& b) {
  std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                                    static_cast<std::streamsize>(b.size()));
}

}  // namespace

// Answers 2 for a wrong argument count or an unknown kind; the folder is created before the kind
// is looked at.
int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string kind = argv[1];
  const std::filesystem::path dir = argv[2];
  std::filesystem::create_directories(dir);
  if (kind == "jpeg") {
    // Tag 2 holds 3 rationals of 8 bytes, 24 in all. A TIFF entry has room for 4 value bytes, so
    // this value lies out of line, while the 2-byte text of tag 1 fits in its entry.
    Bytes exif = exif_payload(true, {{0x0001, 2, 2, {}, 0x4E}, {0x0002, 5, 3, Bytes(24, 7)}});
    put(dir, "exif.jpg", jpeg({segment(0xE1, exif)}, str("scan")));
    put(dir, "exif-be.jpg", jpeg({segment(0xE1, exif_payload(false, {{2, 5, 3, Bytes(24, 7)}}))}, {}));
    put(dir, "xmp.jpg", jpeg({segment(0xE1, xmp_payload("<x GPSLatitude='1'/>"))}, {}));
    std::vector<Bytes> segs;
    for (const auto& p : c2pa_app11_payloads(Bytes(120, 'm'), 3)) segs.push_back(segment(0xEB, p));
    put(dir, "c2pa.jpg", jpeg(segs, {}));
    // The packets now stand out of sequence, so clean_segments has to sort them before it joins
    // the manifest.
    std::swap(segs[0], segs[2]);
    segs.push_back(segment(0xE1, exif));
    put(dir, "c2pa-shuffled.jpg", jpeg(segs, {}));
  } else if (kind == "gif") {
    put(dir, "plain.gif", gif({}));
    put(dir, "c2pa.gif", gif({c2pa_gif_extension(str("GPSLongitude and more"))}));
    // A sub-block's length byte stops at 255, so 300 manifest bytes need at least two sub-blocks.
    put(dir, "c2pa-quiet.gif", gif({gif_extension(0xF9, {Bytes(4, 0)}),
                                    c2pa_gif_extension(Bytes(300, 'm'))}));
  } else if (kind == "png") {
    Bytes exif = exif_payload(false, {{0x0001, 2, 2, {}, 0x4E}, {0x0002, 5, 3, Bytes(24, 7)}});
    put(dir, "plain.png", png({}));
    // Skips the 6-byte Exif header, because an eXIf chunk starts directly with the TIFF data.
    put(dir, "exif.png", png({png_chunk("eXIf", Bytes(exif.begin() + 6, exif.end()))}));
    put(dir, "text.png",
        png({png_chunk("iTXt", png_itxt("XML:com.adobe.xmp", "<x GPSLatitude='1'/>")),
             png_chunk("tEXt", png_text("Raw profile type exif", "\nexif\n 2\n4d4d")),
             png_chunk("zTXt", cat({str("Comment"), Bytes{0, 0, 0x78, 0x9C}})),
             png_chunk("caBX", str("GPSLatitude"))}));
    // A whole chunk behind the finished PNG: the chunk list goes on past IEND because readers do
    // too.
    put(dir, "trailer.png", cat({png({}), png_chunk("exIf", exif)}));
  } else if (kind == "bmff") {
    Bytes ftyp = box("ftyp", str("isom\0\0\0\0isom"));
    // Items in ilst name their key by its 1-based position: item 1 is the location, item 2 the
    // make.
    Bytes meta = box("meta", cat({hdlr_box(),
                                  keys_box({"com.apple.quicktime.location.ISO6709", "x.make"}),
                                  box("ilst", cat({ilst_item(1, box("data", str("+1+2/"))),
                                                   ilst_item(2, box("data", str("Acme")))}))}));
    Bytes moov = box("moov", cat({box("mvhd", zeros(20)),
                                  box("udta", cat({box("\xA9xyz", str("+1+2/")),
                                                   box("loci", zeros(12)), meta,
                                                   box("XMP_", str("GPSAltitude"))})),
                                  box("trak", box("udta", large_box("loci", zeros(4))))}));
    put(dir, "moov.mp4", cat({ftyp, moov, box("mdat", zeros(16))}));
    put(dir, "uuid.mp4", cat({ftyp, uuid_box(c2pa_uuid(), str("GPSLatitude")),
                              uuid_box(xmp_uuid(), str("GPS")), box("moov", zeros(8))}));
    // The four zero bytes are the version and flags of the ISO form of meta; the meta in moov.mp4
    // starts with its first child box instead.
    put(dir, "iso-meta.mp4", cat({ftyp, box("moov", box("udta", box("meta", cat({zeros(4), hdlr_box(),
                                  box("ilst", box("\xA9xyz", zeros(8)))}))))}));
  } else {
    return 2;
  }
  return 0;
}
