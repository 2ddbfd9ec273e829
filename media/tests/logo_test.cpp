// Logo overlay settings on a real profile database and media folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "media/logo.h"
#include "media/tests/media_folder.h"
#include "store/app_meta.h"
#include "store/schema.h"

namespace velmari::media {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using nlohmann::json;

// The tests go through logo_set and logo_get, with stored() as a direct look at the database row.
// open_ stands for the open profile: both media_dir() and with_profile() depend on it.
class Logo : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = store::open_profile_database(folder_.root() / "velmari.db");
    ASSERT_TRUE(db) << db.error().text();
    db_.emplace(std::move(db).value());
    // The contents are no real images. That is enough, because the checks look at name, type and
    // presence of a file and not at its bytes.
    folder_.write(png_, "png");
    folder_.write(jpg_, "jpg");
  }

  WithProfile with_profile() {
    // Captures this, so open_ is read when the work runs and not when the function object is made.
    return [this](const ProfileWork& work) -> Status<CommandError> {
      if (!open_) return Err(store::no_open_profile_error());
      return work(*db_, folder_.media());
    };
  }
  MediaDir media_dir() { return open_ ? folder_.dir() : no_profile(); }

  Status<CommandError> set(const std::optional<json>& settings) {
    return logo_set(media_dir(), with_profile(), settings);
  }
  // Reads the raw text, so a test sees exactly what was written and not what logo_get makes of it.
  std::optional<std::string> stored() { return *store::read_app_meta(*db_, "logo"); }

  json image(const std::string& name, const char* mime) {
    return json{{"fileName", name}, {"mimeType", mime}};
  }

  MediaFolder folder_;
  std::optional<store::Connection> db_;
  bool open_ = true;
  const std::string png_ = std::string(kName) + ".png";
  const std::string jpg_ = "6f1c2a34-9b7d-4e21-8c55-0d3a4b5c6e7f.jpg";
};

TEST_F(Logo, StoresTheConformedDocumentAndAnswersIt) {
  // Keys out of order, dark given as null.
  json settings = json::parse(R"({"size":"small","light":{"mimeType":"image/png","fileName":")" + png_ +
                              R"("},"defaultOn":true,"corner":"top_left","dark":null})");
  ASSERT_TRUE(set(settings));
  const std::string expected = R"({"corner":"top_left","defaultOn":true,"light":{"fileName":")" +
                               png_ + R"(","mimeType":"image/png"},"size":"small"})";
  // Keys are stored in alphabetical order and a null image is left out, whatever the form of the
  // request.
  EXPECT_EQ(stored(), expected);
  auto got = logo_get(with_profile());
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->dump(), expected);

  // Each call replaces the whole document.
  ASSERT_TRUE(set(json{{"corner", "bottom_right"}, {"size", "large"}, {"defaultOn", false},
                       {"dark", image(jpg_, "image/jpeg")}}));
  // The light image of the first call is gone: nothing is merged with the older document.
  EXPECT_EQ(stored(), R"({"corner":"bottom_right","dark":{"fileName":")" + jpg_ +
                          R"(","mimeType":"image/jpeg"},"defaultOn":false,"size":"large"})");
}

TEST_F(Logo, NullClearsWithoutLookingAtFiles) {
  ASSERT_TRUE(set(json{{"corner", "top_left"}, {"size", "small"}, {"defaultOn", true},
                       {"light", image(png_, "image/png")}}));
  // With the folder gone, any check for an image file would fail, so success shows that clearing
  // makes none.
  fs::remove_all(folder_.media());
  // An absent argument and a JSON null mean the same. The second round finds nothing stored, so
  // clearing twice is fine too.
  for (const auto& none : {std::optional<json>(), std::optional<json>(json(nullptr))}) {
    ASSERT_TRUE(set(none));
    EXPECT_EQ(stored(), std::nullopt);
    EXPECT_EQ(*logo_get(with_profile()), json(nullptr));
  }
}

TEST_F(Logo, RefusalsComeInOrderAndStoreNothing) {
  // Complete except for an image, so each case below fails for the one thing it adds or overrides.
  const json base = {{"corner", "top_left"}, {"size", "small"}, {"defaultOn", true}};
  auto with = [&](json extra) {
    json s = base;
    for (auto& [k, v] : extra.items()) s[k] = v;
    return s;
  };
  const std::string absent = "0f8fad5b-d9cb-469f-a165-000000000000.png";
  const std::string upper = "0F8FAD5B-D9CB-469F-A165-70867728950E.png";
  // A folder with a valid media name: a mere test for existence would accept it, but a regular
  // file is required.
  fs::create_directories(folder_.media() / "0f8fad5b-d9cb-469f-a165-111111111111.png");
  // The checks come in this order: at least one image, then name and type of an image, then its
  // file, and the schema last. An image without a readable name, such as the number 5, leaves the
  // name in the message empty. A good light image does not excuse a missing dark one.
  struct Case {
    const char* name;
    json settings;
    CommandError error;
  } cases[] = {
      {"no images", base, {"invalid", "kein Logo hinterlegt"}},
      {"both null", with({{"light", nullptr}, {"dark", nullptr}}), {"invalid", "kein Logo hinterlegt"}},
      {"not an object", json("logo"), {"invalid", "kein Logo hinterlegt"}},
      {"type and extension differ", with({{"light", image(png_, "image/jpeg")}}),
       {"invalid", "ungültiger Dateiname: " + png_}},
      {"unknown type", with({{"light", image(png_, "image/gif")}}), {"invalid", "ungültiger Dateiname: " + png_}},
      {"no type", with({{"light", {{"fileName", png_}}}}), {"invalid", "ungültiger Dateiname: " + png_}},
      {"image not an object", with({{"light", 5}}), {"invalid", "ungültiger Dateiname: "}},
      {"upper case name", with({{"light", image(upper, "image/png")}}),
       {"invalid", "ungültiger Dateiname: " + upper}},
      {"absent file", with({{"light", image(absent, "image/png")}}), {"not_found", "Datei fehlt: " + absent}},
      {"folder of that name", with({{"light", image("0f8fad5b-d9cb-469f-a165-111111111111.png", "image/png")}}),
       {"not_found", "Datei fehlt: 0f8fad5b-d9cb-469f-a165-111111111111.png"}},
      {"dark missing", with({{"light", image(png_, "image/png")}, {"dark", image(absent, "image/png")}}),
       {"not_found", "Datei fehlt: " + absent}},
      {"file message before the schema message",
       with({{"corner", "center"}, {"light", image(absent, "image/png")}}),
       {"not_found", "Datei fehlt: " + absent}},
  };
  for (const auto& c : cases) {
    auto r = set(c.settings);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
    // The database starts empty and no case may store anything, so a write in one of them would
    // show at once.
    EXPECT_EQ(stored(), std::nullopt) << c.name;
  }
}

TEST_F(Logo, SchemaMismatchesFailWithTheContractText) {
  // Names a file that exists with the right type, so the image checks pass and only the schema can
  // refuse the cases below.
  const json light = image(png_, "image/png");
  struct Case {
    const char* name;
    json settings;
  } cases[] = {
      {"bad corner", {{"corner", "center"}, {"size", "small"}, {"defaultOn", true}, {"light", light}}},
      {"extra key", {{"corner", "top_left"}, {"size", "small"}, {"defaultOn", true}, {"light", light},
                     {"opacity", 0.5}}},
      {"missing size", {{"corner", "top_left"}, {"defaultOn", true}, {"light", light}}},
      {"defaultOn as text", {{"corner", "top_left"}, {"size", "small"}, {"defaultOn", "yes"}, {"light", light}}},
  };
  for (const auto& c : cases) {
    auto r = set(c.settings);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().code, "invalid") << c.name;
    // rfind with position 0 can match only at the very start, which makes this a test for the
    // prefix.
    EXPECT_EQ(r.error().message.rfind("Daten passen nicht zum Schema aus contract: ", 0), 0u)
        << c.name << ": " << r.error().message;
    EXPECT_EQ(stored(), std::nullopt) << c.name;
  }
  // Sends the first case again to check that the text after the prefix names the offending value.
  auto r = set(cases[0].settings);
  EXPECT_NE(r.error().message.find("center"), std::string::npos) << r.error().message;
}

TEST_F(Logo, ArrayFormNamesNoImageForSetButReadsBackAsObject) {
  // The image checks look for members, so the array form never names an image.
  json settings = json::array({"top_right", nullptr, false, image(png_, "image/png"), "medium"});
  EXPECT_EQ(set(settings).error(), (CommandError{"invalid", "kein Logo hinterlegt"}));
  // Written directly, as logo_set has just refused this form.
  ASSERT_TRUE(store::write_app_meta(*db_, "logo", settings.dump()));
  auto got = logo_get(with_profile());
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->dump(), R"({"corner":"top_right","defaultOn":false,"light":{"fileName":")" + png_ +
                             R"(","mimeType":"image/png"},"size":"medium"})");
}

TEST_F(Logo, UnreadableStoredTextIsASchemaError) {
  ASSERT_TRUE(store::write_app_meta(*db_, "logo", std::string("{not json")));
  auto r = logo_get(with_profile());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "invalid");
  EXPECT_EQ(r.error().message.rfind("Daten passen nicht zum Schema aus contract: ", 0), 0u);
  // Parses as JSON but does not fit the schema, and gets the same code as text that does not
  // parse.
  ASSERT_TRUE(store::write_app_meta(*db_, "logo", std::string(R"({"corner":"nowhere"})")));
  EXPECT_EQ(logo_get(with_profile()).error().code, "invalid");
}

TEST_F(Logo, NoOpenProfile) {
  open_ = false;
  const CommandError none{"store", "kein Konto geöffnet (profile_open)"};
  // Clearing looks at no files but still needs the open profile.
  EXPECT_EQ(set(std::nullopt).error(), none);
  // These settings also lack corner, size and defaultOn. The answer is the profile's error, so
  // that check comes before the schema.
  EXPECT_EQ(set(json{{"light", image(png_, "image/png")}}).error(), none);
  EXPECT_EQ(logo_get(with_profile()).error(), none);
}

}  // namespace
}  // namespace velmari::media
