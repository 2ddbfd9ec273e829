// The conversion's blocking body on the scripted exporter: the progress events, the part file,
// the location removal of the result, and the failures with their texts and codes.
#include "media/convert.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>

#include "media/testing/scripted_exporter.h"
#include "media/tests/media_folder.h"
#include "tests/support/files.h"

namespace velmari::media {
namespace {

namespace fs = std::filesystem;
using testing::ExportScript;
using testing::MediaFolder;
using testing::ScriptedExporter;
using Json = nlohmann::json;

// JSON has no such number, so the payload carries null in its place.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
const std::string kOut = std::string(testing::kName) + ".mp4";

// The events are kept beside the result, so that a failed conversion can also be checked for what
// it sent before it failed.
struct Outcome {
  Result<std::uint64_t, MediaError> result;
  std::vector<Json> events;
};

// SetUp() stages a source and points conversion_ at it and at the stored name. A test may change
// conversion_ or the folder before it calls run(), which blocks until the conversion has ended and
// returns result and events together.
class ConvertTask : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(folder_.media());
    folder_.write(std::string(testing::kStage) + "-staging.mov", "source");
    conversion_ = {folder_.media() / (std::string(testing::kStage) + "-staging.mov"),
                   folder_.media() / kOut};
  }
  // The callback appends to a local vector by reference. That works because convert_video_task has
  // finished with it when it returns, and only then are the events moved out.
  Outcome run(ScriptedExporter& exporter, std::chrono::milliseconds poll = std::chrono::milliseconds(1)) {
    std::vector<Json> events;
    auto result = convert_video_task(
        exporter, conversion_, kOut, [&](const Json& payload) { events.push_back(payload); }, poll);
    return {std::move(result), std::move(events)};
  }
  std::vector<Json> fractions(const std::vector<Json>& events) {
    std::vector<Json> out;
    for (const auto& e : events) {
      // Each event has to name the stored file, as that is what tells parallel conversions apart.
      EXPECT_EQ(e.at("fileName"), kOut);
      out.push_back(e.at("fraction"));
    }
    return out;
  }
  MediaFolder folder_;
  Conversion conversion_;
};

TEST_F(ConvertTask, ProgressEventsAndTheirEnd) {
  struct Case {
    const char* name;
    std::vector<float> steps;
    std::optional<ExportFailure> failure;
    Json fractions;
    std::optional<std::string> error;  // the message of the convert_failed error
  };
  // A successful export sends its steps and then one closing 1.0. With the steps 1.2 and -0.3 the
  // events are 1.0, 0.0 and 1.0: values are clamped one by one and may go down. A failed export
  // gets no closing 1.0, so 0.25 and 0.5 remain the last word at 50 %.
  const Case cases[] = {
      {"steps as reported, then one 1.0", {0.25f, 0.5f, 0.75f}, std::nullopt,
       Json::array({0.25, 0.5, 0.75, 1.0}), std::nullopt},
      {"above 1 and below 0 clamped", {1.2f, -0.3f}, std::nullopt, Json::array({1.0, 0.0, 1.0}),
       std::nullopt},
      {"not a number as null", {kNaN, 0.5f}, std::nullopt, Json::array({nullptr, 0.5, 1.0}),
       std::nullopt},
      {"a reported 1.0 before the end is not the end", {1.0f}, std::nullopt,
       Json::array({1.0, 1.0}), std::nullopt},
      {"done before the first poll", {}, std::nullopt, Json::array({1.0}), std::nullopt},
      {"failure at 50 %", {0.25f, 0.5f}, ExportFailure{"Datenträger voll"}, Json::array({0.25, 0.5}),
       "Umwandeln fehlgeschlagen: Datenträger voll"},
      {"failure without a description", {0.5f}, ExportFailure{}, Json::array({0.5}),
       "Umwandeln fehlgeschlagen: unbekannter Fehler"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The successful cases leave their result behind, and the failure cases after them check that
    // no stored file exists.
    fs::remove(conversion_.output);
    ExportScript script;
    script.steps = c.steps;
    script.failure = c.failure;
    ScriptedExporter exporter(script);
    const Outcome r = run(exporter);
    EXPECT_EQ(Json(fractions(r.events)), c.fractions);
    EXPECT_FALSE(fs::exists(part_path(conversion_.output)));
    if (c.error) {
      ASSERT_FALSE(r.result);
      EXPECT_EQ(media_error_to_command_error(r.result.error()), (CommandError{"convert_failed", *c.error}));
      EXPECT_FALSE(fs::exists(conversion_.output));
    } else {
      ASSERT_TRUE(r.result) << r.result.error().text();
      EXPECT_EQ(*r.result, fs::file_size(conversion_.output));
      // Same length, location box made inert.
      const std::string stored = folder_.read(kOut);
      // Chunk offsets in an MP4 count from the start of the file. Cutting the location out could
      // shift the media data away from them, so the box is overwritten in place and the length
      // stays equal.
      EXPECT_EQ(stored.size(), testing::mp4_with_location().size());
      // Searches the raw bytes, so a coordinate left in a box that is merely renamed would still
      // be found.
      EXPECT_EQ(stored.find("+48.8577"), std::string::npos);
      EXPECT_NE(stored.find("free"), std::string::npos);
    }
    ASSERT_EQ(exporter.started().size(), 1u);
    EXPECT_EQ(exporter.started()[0].source, conversion_.staging);
    // The export is handed an open file that is still empty.
    EXPECT_EQ(exporter.started()[0].output_size, 0u);
    if (r.result) {
      // The export wrote the very file that now carries the stored name.
      struct stat st {};
      ASSERT_EQ(::stat(conversion_.output.c_str(), &st), 0);
      // A rename keeps the inode, while a copy under the stored name would have a new one. Equal
      // numbers therefore show that the result was moved into place.
      EXPECT_EQ(exporter.started()[0].output_inode, static_cast<std::uint64_t>(st.st_ino));
    }
  }
}

TEST_F(ConvertTask, RefusedStartsSendNoEvents) {
  struct Case {
    ExportRefusal::Kind kind;
    const char* detail;
    const char* message;  // the detail is shown only where the user can act on it
  };
  constexpr const char* kInvalid = "Invalid data found when processing input";
  constexpr const char* kMissing =
      "Modul nicht geladen: /opt/velmari/velmari-video.so: cannot open shared object file";
  // The first two kinds come with the same detail, and neither message contains it. For
  // "unavailable" the detail follows the fixed text, so that the path of the module that failed to
  // load can be read.
  for (const auto& c : {Case{ExportRefusal::Kind::unreadable, kInvalid,
                             "Umwandeln fehlgeschlagen: FFmpeg kann die Datei nicht lesen"},
                        Case{ExportRefusal::Kind::no_session, kInvalid,
                             "Umwandeln fehlgeschlagen: keine Export-Sitzung für dieses Video"},
                        Case{ExportRefusal::Kind::unavailable, kMissing,
                             "Umwandeln fehlgeschlagen: FFmpeg nicht verfügbar: Modul nicht geladen: "
                             "/opt/velmari/velmari-video.so: cannot open shared object file"}}) {
    ExportScript script;
    script.refusal = ExportRefusal{c.kind, c.detail};
    ScriptedExporter exporter(script);
    const Outcome r = run(exporter);
    ASSERT_FALSE(r.result);
    EXPECT_EQ(media_error_to_command_error(r.result.error()), (CommandError{"convert_failed", c.message}));
    // An export that did not start sends nothing at all, not even a closing 1.0.
    EXPECT_TRUE(r.events.empty());
    EXPECT_FALSE(fs::exists(part_path(conversion_.output)));
  }
}

// A leftover part file of an earlier attempt, or a link at its name, is deleted (the link itself,
// never what it points to) before the export starts on a new, empty file.
TEST_F(ConvertTask, ALeftoverPartFileIsDeletedBeforeTheExportStarts) {
  // Lies next to the media folder, not in it, and stands for a file the conversion has no business
  // with.
  const fs::path outside = folder_.root() / "outside.mp4";
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "a link" : "a file");
    // The first pass has stored a result under this name. It is removed so that the second pass
    // shows its own.
    fs::remove(conversion_.output);
    folder_.write(std::string(testing::kStage) + "-staging.mov", "source");
    if (link) {
      std::ofstream(outside) << "the user's own video";
      fs::create_symlink(outside, part_path(conversion_.output));
    } else {
      folder_.write(kOut + ".part", "half of an earlier attempt");
    }
    ScriptedExporter exporter;
    ASSERT_TRUE(run(exporter).result);
    ASSERT_EQ(exporter.started().size(), 1u);
    // Would be above zero if the old half were reused, or if opening the part name had followed
    // the link to the outside file.
    EXPECT_EQ(exporter.started()[0].output_size, 0u);
    EXPECT_FALSE(fs::exists(part_path(conversion_.output)));
    EXPECT_FALSE(fs::is_symlink(conversion_.output));
    if (link) {
      EXPECT_EQ(velmari::testing::read_file(outside), "the user's own video");
    }
  }
}

// Someone puts a link to a file of theirs under the part name once the export has started: the
// export still writes only the file it was given, the link that the rename then stores goes
// again, and the conversion fails with nothing stored and the outside file unchanged.
class PlantingExporter : public VideoExporter {
 public:
  PlantingExporter(fs::path part, fs::path outside)
      : part_(std::move(part)), outside_(std::move(outside)) {}
  std::string_view library_name() const override { return inner.library_name(); }
  Result<std::unique_ptr<VideoExport>, ExportRefusal> start(const fs::path& source,
                                                            int output) override {
    // The task has already opened the part file when start() runs. Removing the name leaves the
    // open descriptor valid, so output still refers to the old file, while the name now leads to
    // the outside one.
    fs::remove(part_);
    fs::create_symlink(outside_, part_);
    return inner.start(source, output);
  }
  void cancel_all() override { inner.cancel_all(); }
  ScriptedExporter inner;

 private:
  fs::path part_, outside_;
};

TEST_F(ConvertTask, ALinkPutAtThePartNameMeanwhileIsNeverWrittenNorStored) {
  const fs::path outside = folder_.root() / "outside.mp4";
  std::ofstream(outside) << "the user's own video";
  PlantingExporter exporter(part_path(conversion_.output), outside);
  std::vector<Json> events;
  // run() accepts a ScriptedExporter only, and this one merely contains one, so the task is called
  // directly.
  auto result = convert_video_task(exporter, conversion_, kOut, [&](const Json& p) { events.push_back(p); },
                                   std::chrono::milliseconds(1));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(),
            "Datei wurde während der Umwandlung ausgetauscht, nichts gespeichert: " + kOut);
  // Fails if the export opened the part name again instead of using its descriptor, or if the
  // location removal wrote through the link.
  EXPECT_EQ(velmari::testing::read_file(outside), "the user's own video");
  EXPECT_FALSE(fs::exists(conversion_.output));
  // exists() follows a link and is_symlink() looks at the link itself. Both are asked, so that a
  // link with a missing target would be noticed too.
  EXPECT_FALSE(fs::is_symlink(conversion_.output));
  EXPECT_FALSE(fs::is_symlink(part_path(conversion_.output)));
}

// A rename replaces a file that already has the stored name, so converting again to the same name
// succeeds. The five bytes of "older" give way to the full result.
TEST_F(ConvertTask, AnExistingStoredFileIsReplaced) {
  folder_.write(kOut, "older");
  ScriptedExporter exporter;
  ASSERT_TRUE(run(exporter).result);
  EXPECT_EQ(folder_.read(kOut).size(), testing::mp4_with_location().size());
}

TEST_F(ConvertTask, APathThatIsNotUtf8IsRefusedBeforeTheExport) {
  // The byte 0xff occurs in no UTF-8 text. Only the output path is changed, and the staging path
  // remains valid.
  conversion_.output = folder_.media() / "\xff\xfe.mp4";
  ScriptedExporter exporter;
  const Outcome r = run(exporter);
  ASSERT_FALSE(r.result);
  EXPECT_EQ(r.result.error().text(), "Umwandeln fehlgeschlagen: Pfad ist kein UTF-8");
  EXPECT_TRUE(exporter.started().empty());
}

TEST_F(ConvertTask, AFailedRenameIsAnIoErrorAndLeavesNoPartFile) {
  // This makes the output path itself a folder, so the export runs through and the failure comes
  // at the very last step.
  fs::create_directories(conversion_.output / "occupied");  // a non-empty folder cannot be replaced
  ScriptedExporter exporter;
  const Outcome r = run(exporter);
  ASSERT_FALSE(r.result);
  EXPECT_EQ(r.result.error().kind(), MediaError::Kind::Io);
  EXPECT_NE(r.result.error().text().find("(os error "), std::string::npos) << r.result.error().text();
  // A failure of the file system has the code "store", unlike the failures of the export itself,
  // which have "convert_failed".
  EXPECT_EQ(media_error_to_command_error(r.result.error()).code, "store");
  EXPECT_FALSE(fs::exists(part_path(conversion_.output)));
}

// Three steps at one per 40 ms take at least 120 ms. There is no upper bound, since a busy machine
// may wake the poll late.
TEST_F(ConvertTask, EventsComeOncePerPollInterval) {
  ExportScript script;
  script.steps = {0.2f, 0.4f, 0.6f};
  ScriptedExporter exporter(script);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(run(exporter, std::chrono::milliseconds(40)).result);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(120));
}

TEST_F(ConvertTask, CancelledExportsFail) {
  ExportScript script;
  // A thousand steps at one per millisecond run for about a second or more, which leaves the other
  // thread time to cancel before the script ends.
  script.steps = std::vector<float>(1000, 0.1f);
  ScriptedExporter exporter(script);
  // run() blocks this thread, so the cancel has to come from another one. It waits until the
  // export is listed as started, because a cancel before that would find nothing to stop.
  std::thread stopper([&] {
    while (exporter.started().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    exporter.cancel_all();
  });
  const Outcome r = run(exporter);
  // Joined before the first ASSERT: a failing ASSERT leaves the function, and destroying a thread
  // that is still joinable ends the whole process.
  stopper.join();
  ASSERT_FALSE(r.result);
  EXPECT_EQ(r.result.error().text(), "Umwandeln fehlgeschlagen: abgebrochen");
  EXPECT_EQ(exporter.cancelled(), 1);
  EXPECT_FALSE(fs::exists(conversion_.output));
  EXPECT_FALSE(fs::exists(part_path(conversion_.output)));
}

TEST(ConvertPayload, FractionForms) {
  EXPECT_EQ(convert_progress_payload("a.mp4", 0.5f).dump(), R"({"fileName":"a.mp4","fraction":0.5})");
  EXPECT_EQ(convert_progress_payload("a.mp4", kNaN).dump(), R"({"fileName":"a.mp4","fraction":null})");
  // Infinities are clamped like any other value outside 0 to 1, and only NaN becomes null. The
  // bounds are written 0.0 and 1.0, so they stay floating-point numbers in the text.
  EXPECT_EQ(convert_progress_payload("a.mp4", -std::numeric_limits<float>::infinity()).dump(),
            R"({"fileName":"a.mp4","fraction":0.0})");
  EXPECT_EQ(convert_progress_payload("a.mp4", std::numeric_limits<float>::infinity()).dump(),
            R"({"fileName":"a.mp4","fraction":1.0})");
}

}  // namespace
}  // namespace velmari::media
