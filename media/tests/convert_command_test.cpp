// media_convert_video through the application's command table on a real profile, with the
// scripted exporter: the request checks, the staging file consumed in every case, the answer,
// and conversions that run side by side, told apart by fileName.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "media/convert.h"
#include "media/testing/scripted_exporter.h"
#include "shell/testing/app_fixture.h"

namespace velmari::shell {
namespace {

namespace fs = std::filesystem;
using media::testing::ExportScript;
using media::testing::ScriptedExporter;
using Json = nlohmann::json;

constexpr const char* kStage = "6f1c2a34-9b7d-4e21-8c55-0d3a4b5c6e7f";
constexpr const char* kStage2 = "7a2d3b45-0c8e-4f32-9d66-1e4b5c6d7e8f";
const std::string kOut = "0f8fad5b-d9cb-469f-a165-70867728950e.mp4";
const std::string kOut2 = "1a9fbe6c-eadc-4a0f-b276-81978839a61f.mp4";

constexpr auto error = testing::command_error;

// Forwards to the exporter of the current case: the application's conversion state is
// registered once per application.
class CaseExporter : public media::VideoExporter {
 public:
  // Set by use() before any conversion is sent: the three methods dereference it without a check.
  std::shared_ptr<ScriptedExporter> current;
  std::string_view library_name() const override { return current->library_name(); }
  Result<std::unique_ptr<media::VideoExport>, media::ExportRefusal> start(
      const fs::path& source, int output) override {
    return current->start(source, output);
  }
  void cancel_all() override { current->cancel_all(); }
};

// Cases run in this order: use() registers an exporter, open() opens the profile, staged() puts a
// source into the media folder, and convert() sends the request. The files on disk, the recorded
// events and exporter_->started() then show what happened. Leaving out use() is itself a case: no
// conversion state is registered then.
class ConvertCommand : public testing::AppFixture {
 protected:
  ConvertCommand() : AppFixture("velmari-convert") {}
  // The first call registers the forwarder with a poll interval of 2 ms. Later calls only swap the
  // exporter behind it, so each script begins with an empty started() list while the registered
  // state stays the same.
  void use(ExportScript script) {
    exporter_ = std::make_shared<ScriptedExporter>(std::move(script));
    if (!forward_) {
      forward_ = std::make_shared<CaseExporter>();
      app_->state().manage<media::VideoConversion>(
          media::VideoConversion{forward_, std::chrono::milliseconds(2)});
    }
    forward_->current = exporter_;
  }
  // Writes the source straight into the media folder as "<stage>-staging.<ext>", the name the
  // command builds from its stage and ext arguments. The path is returned so that a case can check
  // that the file is gone afterwards.
  fs::path staged(const std::string& stage, const std::string& ext, const std::string& bytes = "src") {
    fs::create_directories(media());
    const fs::path path = media() / (stage + "-staging." + ext);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  Response convert(const std::string& stage, const std::string& ext, const std::string& file_name,
                   Json extra = Json::object()) {
    Json args = {{"stage", stage}, {"ext", ext}, {"fileName", file_name}};
    // Keys in extra are added to the three standard ones, or replace them where the names are
    // equal.
    args.update(extra);
    return testing::call_json(table_, *runtime_, *app_, "media_convert_video", args.dump());
  }
  // The fractions sent for one file name, in order.
  std::vector<Json> fractions(const std::string& file_name) const {
    // The recorder is read from its beginning on each call, so fractions of earlier conversions to
    // the same name within one test are included. An event with any other name fails the calling
    // test.
    std::vector<Json> out;
    for (const auto& e : std::static_pointer_cast<testing::RecordingEmitter>(app_->emitter)->events()) {
      EXPECT_EQ(e.name, "media-convert-progress");
      const Json payload = Json::parse(e.payload_json);
      if (payload.at("fileName") == file_name) out.push_back(payload.at("fraction"));
    }
    return out;
  }

  std::shared_ptr<ScriptedExporter> exporter_;
  std::shared_ptr<CaseExporter> forward_;
};

TEST_F(ConvertCommand, RequestsThatAreNoConversionDeleteTheStagingFile) {
  use({});
  open();
  struct Case {
    const char* ext;
    std::string file_name;
  };
  // The stored name must be a lowercase UUID with .mp4, and the source must be a video. The first
  // case fails on the .mov result, the next two on sources that are no video, and the rest on the
  // name: upper case, a further ".part", no UUID.
  const Case cases[] = {
      {"mp4", "0f8fad5b-d9cb-469f-a165-70867728950e.mov"},
      {"jpg", kOut},
      {"pdf", kOut},
      {"mov", "0F8FAD5B-D9CB-469F-A165-70867728950E.mp4"},
      {"mov", kOut + ".part"},
      {"mov", "x.mp4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.ext) + " " + c.file_name);
    // A file is staged for the jpg and pdf cases too, because a refused request has to delete its
    // source even when that is no video.
    const fs::path source = staged(kStage, c.ext);
    EXPECT_EQ(convert(kStage, c.ext, c.file_name),
              error("invalid", "ungültige Umwandlung: " + c.file_name + " aus ." + c.ext));
    EXPECT_FALSE(fs::exists(source));
  }
  // A stage id or extension that names no staging file deletes nothing.
  EXPECT_EQ(convert("../x", "mov", kOut), error("invalid", "ungültiger Dateiname: ../x.mov"));
  // The extension is compared with case, so "MOV" names no staging file. The message joins stage
  // and extension with a dot, without the "-staging" part.
  EXPECT_EQ(convert(kStage, "MOV", kOut), error("invalid", std::string("ungültiger Dateiname: ") + kStage + ".MOV"));
  // A number where text is expected is turned away as a rejected call, not answered with a command
  // error, hence the check on kind alone.
  EXPECT_EQ(convert(kStage, "mov", kOut, {{"sourceCodec", 5}}).kind, Response::Kind::Rejected);
  // Covers every request above: none of them reached the exporter or sent a progress event.
  EXPECT_TRUE(exporter_->started().empty());
  EXPECT_TRUE(fractions(kOut).empty());
}

// use() is not called here, so no conversion state is registered. The first request lacks both
// profile and exporter and gets the profile's error, which shows that this check comes first. With
// the profile open, the missing exporter is reported, and the staging file is deleted all the
// same.
TEST_F(ConvertCommand, WithoutAnOpenProfileOrAnExporter) {
  EXPECT_EQ(convert(kStage, "mov", kOut), error("store", "kein Konto geöffnet (profile_open)"));
  open();
  const fs::path source = staged(kStage, "mov");
  EXPECT_EQ(convert(kStage, "mov", kOut), error("unsupported", "Umwandeln geht auf diesem System nicht"));
  EXPECT_FALSE(fs::exists(source));
}

TEST_F(ConvertCommand, TheStagingFileIsConsumedWhateverTheResult) {
  struct Case {
    const char* name;
    ExportScript script;
    std::optional<Response> answer;  // none: the size of the stored file
  };
  ExportScript fails;
  fails.steps = {0.5f};
  fails.failure = media::ExportFailure{"Ende des Datenstroms"};
  ExportScript refuses;
  refuses.refusal = media::ExportRefusal{media::ExportRefusal::Kind::unreadable, "moov atom not found"};
  ExportScript completes;
  completes.steps = {0.3f, 0.6f};
  // The order matters for the check on the last fraction, since events add up over the whole test.
  // "completes" ends with 1.0, "fails" then adds 0.5, and "refused" adds nothing and so still sees
  // 0.5 as the last one. Placed right after "completes", "refused" would find 1.0 there and fail.
  const Case cases[] = {
      {"completes", completes, std::nullopt},
      {"fails at 50 %", fails,
       error("convert_failed", "Umwandeln fehlgeschlagen: Ende des Datenstroms")},
      {"refused", refuses,
       error("convert_failed", "Umwandeln fehlgeschlagen: FFmpeg kann die Datei nicht lesen")},
  };
  open();
  for (const auto& ext : {"mov", "mp4", "m4v"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " from " + ext);
      // A fresh exporter for each case keeps started() at one entry below, although nine
      // conversions run in this test.
      use(c.script);
      const fs::path source = staged(kStage, ext);
      const Response answer = convert(kStage, ext, kOut, {{"sourceCodec", "hvc1"}});
      EXPECT_FALSE(fs::exists(source));
      EXPECT_FALSE(fs::exists(media() / (kOut + ".part")));
      if (c.answer) {
        EXPECT_EQ(answer, *c.answer);
        EXPECT_FALSE(fs::exists(media() / kOut));
        EXPECT_TRUE(fractions(kOut).empty() || fractions(kOut).back() != Json(1.0));
      } else {
        // The answer is the size in bytes as a bare JSON number, not an object.
        EXPECT_EQ(answer, Response::json(std::to_string(fs::file_size(media() / kOut))));
        ASSERT_EQ(exporter_->started().size(), 1u);
        // The exporter could still read the staged bytes, so the source is deleted after the
        // export has begun and not before.
        EXPECT_EQ(exporter_->started()[0].source_bytes, "src");
      }
      // Clears the result for the next case, which may expect that nothing is stored. Removing a
      // file that does not exist is no error.
      fs::remove(media() / kOut);
    }
  }
}

TEST_F(ConvertCommand, ConversionsSideBySideAreToldApartByFileName) {
  ExportScript script;
  script.steps = {0.25f, 0.5f, 0.75f};
  // If the command let one conversion wait for the other, the first export could not get past this
  // point.
  script.rendezvous = 2;  // neither export goes on before both have started
  use(script);
  open();
  staged(kStage, "mov", "first");
  staged(kStage2, "m4v", "second");
  Response first, second;
  // Each thread writes its own Response, and both are joined before anything is read, so the test
  // needs no lock of its own.
  std::thread a([&] { first = convert(kStage, "mov", kOut); });
  std::thread b([&] { second = convert(kStage2, "m4v", kOut2); });
  a.join();
  b.join();
  EXPECT_EQ(first, Response::json(std::to_string(fs::file_size(media() / kOut))));
  EXPECT_EQ(second, Response::json(std::to_string(fs::file_size(media() / kOut2))));
  // Quarters are exact in binary, so the float steps equal these double literals. A step such as
  // 0.3f would not equal 0.3. Events of both conversions may interleave in the recorder; the
  // filter by fileName restores the order within each.
  const Json expected = Json::array({0.25, 0.5, 0.75, 1.0});
  EXPECT_EQ(Json(fractions(kOut)), expected);
  EXPECT_EQ(Json(fractions(kOut2)), expected);
  ASSERT_EQ(exporter_->started().size(), 2u);
  // Anything left besides the two results, a staging or part file for example, fails here with its
  // name.
  for (const auto& entry : fs::directory_iterator(media())) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == kOut || name == kOut2) << name;
  }
}

}  // namespace
}  // namespace velmari::shell
