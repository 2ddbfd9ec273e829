// The media commands through the application's command table on a real profile: argument and
// body handling, raw answers, and the command errors as the page receives them.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "shell/testing/app_fixture.h"

namespace velmari::shell {

namespace {

namespace fs = std::filesystem;

using testing::command_error;

constexpr const char* kStage = "6f1c2a34-9b7d-4e21-8c55-0d3a4b5c6e7f";
const std::string kName = "0f8fad5b-d9cb-469f-a165-70867728950e.png";
// A document is stored as it was staged, so its reads answer the very bytes staged.
const std::string kDocument = "0f8fad5b-d9cb-469f-a165-70867728950e.pdf";

class MediaCommands : public testing::AppFixture {
 protected:
  MediaCommands() : AppFixture("velmari-media-commands") {}
  // The first header is spelled "X-Stage" on purpose: a staging that succeeds also shows that the
  // letter case of header names does not matter.
  Response stage(InvokeBody body, const std::string& offset, const std::string& ext = "png") {
    Headers h{{"X-Stage", kStage}, {"x-ext", ext}, {"x-offset", offset}};
    return testing::call(table_, *runtime_, *app_, "media_stage", std::move(body), std::move(h));
  }
};

// The answer of commands that return no value, and of logo_get when no settings are stored.
const Response kNull = Response::json("null");

// The expected errors also fix the order of the checks: a bad offset or body is reported before
// the missing profile, while the file name "x" and the absent logo settings are not reached.
TEST_F(MediaCommands, WithoutAnOpenProfile) {
  const Response none = command_error("store", "kein Konto geöffnet (profile_open)");
  EXPECT_EQ(stage(InvokeBody::raw("abc"), "0"), none);
  // An offset that does not parse gets the same error as a missing header.
  EXPECT_EQ(stage(InvokeBody::raw("abc"), "x"), command_error("invalid", "x-offset fehlt"));
  // A JSON body must be a string holding base64, so an object counts as no content.
  EXPECT_EQ(stage(InvokeBody::json(nlohmann::json::object()), "0"), command_error("invalid", "Dateiinhalt fehlt"));
  EXPECT_EQ(call("media_read", R"({"fileName":"x"})"), none);
  EXPECT_EQ(call("media_remove", R"({"fileName":"x"})"), none);
  EXPECT_EQ(call("logo_get", "{}"), none);
  EXPECT_EQ(call("logo_set", "{}"), none);
  // The decoding fallback needs no profile.
  EXPECT_EQ(testing::call(table_, *runtime_, *app_, "media_decode_image", InvokeBody::raw("\xFF\xD8")),
            command_error("unsupported", "Umwandeln geht auf diesem System nicht"));
  // The missing body is reported ahead of the missing conversion support.
  EXPECT_EQ(testing::call(table_, *runtime_, *app_, "media_decode_image"),
            command_error("invalid", "Dateiinhalt fehlt"));
}

TEST_F(MediaCommands, StageCommitReadAndRemove) {
  open();
  EXPECT_EQ(stage(InvokeBody::raw("%PDF"), "0", "pdf"), kNull);
  // The offset 4 is the length of "%PDF", and the plus sign is allowed. The 5 decoded bytes bring
  // the file to 9, the position the next refusal names.
  EXPECT_EQ(stage(InvokeBody::json("IGRhdGE="), "+4", "pdf"), kNull);  // " data" in base64
  EXPECT_EQ(stage(InvokeBody::raw("late"), "3", "pdf"),
            command_error("invalid", "Stück außer der Reihe: erwartet ab Byte 9, gekommen ab 3"));
  EXPECT_EQ(call("media_commit", std::string(R"({"stage":")") + kStage +
                                     R"(","ext":"pdf","fileName":")" + kDocument + "\"}"),
            kNull);
  // The text holds no trace of "late": the refused chunk left the staging file as it was.
  EXPECT_EQ(call("media_read", R"({"fileName":")" + kDocument + "\"}"), Response::raw("%PDF data"));
  // A range reaching past the end is cut there: from byte 5 of 9, only 4 of the 100 requested
  // bytes remain.
  EXPECT_EQ(call("media_read_range", R"({"fileName":")" + kDocument + R"(","offset":5,"length":100})"),
            Response::raw("data"));
  // One byte over 64 MiB. The limit applies to the requested length, so even a 9-byte file is
  // refused.
  EXPECT_EQ(call("media_read_range", R"({"fileName":")" + kDocument + R"(","offset":0,"length":67108865})"),
            command_error("invalid", "Ausschnitt von 67108865 Bytes über der Grenze von 67108864 Bytes"));
  EXPECT_EQ(call("media_read_range", R"({"fileName":")" + kDocument + R"(","offset":-1,"length":1})").kind,
            Response::Kind::Rejected);
  auto print = call("media_fingerprint", R"({"fileName":")" + kDocument + "\"}");
  ASSERT_EQ(print.kind, Response::Kind::Json);
  // 64 hex digits of a 256-bit hash plus the two quotes of the JSON string.
  EXPECT_EQ(print.body.size(), 66u);
  EXPECT_EQ(call("media_missing", R"({"fileNames":[")" + kDocument + R"(","a.png"]})"),
            Response::json(R"(["a.png"])"));
  EXPECT_EQ(call("media_remove", R"({"fileName":")" + kDocument + "\"}"), Response::json("true"));
  EXPECT_FALSE(fs::exists(media() / kDocument));
  // The commit renamed the staging file away, so this discards a file that no longer exists and
  // still succeeds.
  EXPECT_EQ(call("media_stage_discard", std::string(R"({"stage":")") + kStage + R"(","ext":"pdf"})"),
            kNull);
  // Rejected because the fileName argument is absent.
  EXPECT_EQ(call("media_commit", R"({"stage":"s","ext":"pdf"})").kind, Response::Kind::Rejected);
}

// While the logo settings name a file, media_remove answers false for it; once the settings are
// cleared, the same call answers true.
TEST_F(MediaCommands, LogoSettingsProtectTheirFile) {
  open();
  // The file is written directly rather than staged, and ofstream creates no folders itself.
  fs::create_directories(media());
  std::ofstream(media() / kName) << "png";
  const std::string settings = R"({"settings":{"size":"small","defaultOn":true,"corner":"top_left",)"
                               R"("light":{"fileName":")" + kName + R"(","mimeType":"image/png"}}})";
  EXPECT_EQ(call("logo_set", settings), kNull);
  // The keys come back in alphabetical order, not in the order they were sent, and the expected
  // text has to match that.
  EXPECT_EQ(call("logo_get", "{}"),
            Response::json(R"({"corner":"top_left","defaultOn":true,"light":{"fileName":")" + kName +
                           R"(","mimeType":"image/png"},"size":"small"})"));
  EXPECT_EQ(call("media_remove", R"({"fileName":")" + kName + "\"}"), Response::json("false"));
  // A null value clears the settings, which also ends the file's protection.
  EXPECT_EQ(call("logo_set", R"({"settings":null})"), kNull);
  EXPECT_EQ(call("logo_get", "{}"), kNull);
  EXPECT_EQ(call("media_remove", R"({"fileName":")" + kName + "\"}"), Response::json("true"));
}

}  // namespace
}  // namespace velmari::shell
