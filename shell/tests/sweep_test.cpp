// The start-up sweep of deleted accounts: what it removes, what it leaves, what it says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell/app/startup.h"
#include "tests/support/temp_dir.h"

namespace velmari::shell {
namespace {

namespace fs = std::filesystem;

// Runs the sweep on real folders below a temporary root and compares the number of accounts
// removed, the exact text written and the entries left in accounts/. The fixture builds the input
// from account folders and empty marker files named after the account with ".deleted" added, then
// calls sweep_deleted_accounts. A marker goes together with its folder, but stays when the folder
// cannot be removed, so that the next sweep tries again. Two tests go below that level, one giving
// sweep_listed_accounts a hand-made listing and one checking list_folder itself.
constexpr const char* kA = "0f8c2a51-7d3e-4b6a-9c1d-2e5f7a8b9c0d";
constexpr const char* kB = "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d";

class SweepTest : public ::testing::Test {
 public:
  // Runs before tmp_ is destroyed and also after a failed assertion. An immutable flag left on a
  // folder would keep the temporary directory from being deleted.
  void TearDown() override {
    std::system(("chattr -R -i " + root_.string() + " 2>/dev/null").c_str());
  }
  fs::path accounts() const { return root_ / "accounts"; }
  // The files sit on two levels, so the sweep has to remove the folder recursively.
  void folder(const std::string& id) {
    fs::create_directories(accounts() / id / "media");
    std::ofstream(accounts() / id / "velmari.db") << "db";
    std::ofstream(accounts() / id / "media" / "x.jpg") << "jpg";
  }
  void marker(const std::string& id) {
    fs::create_directories(accounts());
    std::ofstream(accounts() / (id + ".deleted"));
  }
  // Fills out before the check, so a failure message shows what the sweep wrote. A failed sweep
  // also returns 0, but the expectation has then already failed the test.
  std::size_t sweep(std::string& out) {
    std::ostringstream err;
    auto r = sweep_deleted_accounts(root_, err);
    out = err.str();
    EXPECT_TRUE(r) << out;
    return r ? *r : 0;
  }

  velmari::testing::TempDir tmp_{"velmari-sweep"};
  // Initialised from tmp_, so it must stay declared after it.
  const fs::path root_ = tmp_.path();
};

TEST_F(SweepTest, NoAccountsFolderSaysNothing) {
  std::string out;
  EXPECT_EQ(sweep(out), 0u);
  EXPECT_EQ(out, "");
}

TEST_F(SweepTest, RemovesMarkedFoldersAndTheirMarkersAndLeavesEverythingElse) {
  struct Case {
    const char* label;
    std::function<void(SweepTest&)> arrange;
    // Counts folders removed, not markers: a marker without a folder disappears but adds 0 and
    // writes no line.
    std::size_t removed;
    std::string out;
    std::vector<std::string> left;  // entries of accounts/ afterwards
  };
  const std::string a = kA, b = kB;
  const Case cases[] = {
      {"one deleted account", [&](SweepTest& t) { t.folder(a); t.marker(a); }, 1,
       "Lokaler Bestand: Reste von 1 gelöschten Konten entfernt\n", {}},
      {"two deleted accounts beside a live one",
       [&](SweepTest& t) {
         t.folder(a); t.marker(a); t.folder(b); t.marker(b);
         t.folder("2b3c4d5e-6f7a-4b8c-9d0e-1f2a3b4c5d6e");
       },
       2, "Lokaler Bestand: Reste von 2 gelöschten Konten entfernt\n",
       {"2b3c4d5e-6f7a-4b8c-9d0e-1f2a3b4c5d6e"}},
      {"a marker whose folder has gone", [&](SweepTest& t) { t.marker(a); }, 0, "", {}},
      {"a marker with capitals stays",
       [&](SweepTest& t) {
         // Both the folder and the marker use capitals, so the two names match each other and it
         // is the lowercase rule alone that keeps them.
         t.folder("0F8C2A51-7D3E-4B6A-9C1D-2E5F7A8B9C0D");
         t.marker("0F8C2A51-7D3E-4B6A-9C1D-2E5F7A8B9C0D");
       },
       0, "",
       {"0F8C2A51-7D3E-4B6A-9C1D-2E5F7A8B9C0D", "0F8C2A51-7D3E-4B6A-9C1D-2E5F7A8B9C0D.deleted"}},
      {"a bare .deleted stays", [&](SweepTest& t) { t.marker(""); }, 0, "", {".deleted"}},
      {"a marker naming a path stays",
       [&](SweepTest& t) {
         fs::create_directories(t.accounts());
         // The name is ".." followed by ".deleted". Taken as an account it would point at the
         // parent of accounts/, the whole data folder, so such a marker must be ignored.
         std::ofstream(t.accounts() / "...deleted");
       },
       0, "", {"...deleted"}},
      {"files not ending in .deleted are untouched",
       [&](SweepTest& t) {
         t.folder(a);
         // The suffix has to end the name; ".deleted" in the middle leaves the account alone.
         std::ofstream(t.accounts() / (a + ".deleted.bak"));
         std::ofstream(t.accounts() / "notes.txt");
       },
       0, "", {a, a + ".deleted.bak", "notes.txt"}},
  };
  for (const auto& c : cases) {
    fs::remove_all(accounts());
    c.arrange(*this);
    std::string out;
    EXPECT_EQ(sweep(out), c.removed) << c.label;
    EXPECT_EQ(out, c.out) << c.label;
    std::vector<std::string> left;
    // A directory_iterator on a missing folder throws, so an absent accounts/ counts as empty.
    if (fs::exists(accounts())) {
      for (const auto& e : fs::directory_iterator(accounts())) left.push_back(e.path().filename());
    }
    // Directory order is unspecified, so the names are sorted, and the expected lists are written
    // in sorted order.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, c.left) << c.label;
  }
}

TEST_F(SweepTest, AFolderThatCannotBeRemovedKeepsItsMarkerForTheNextStart) {
  folder(kA);
  marker(kA);
  folder(kB);
  marker(kB);
  // Root may remove anything; an immutable folder it may not.
  if (std::system(("chattr +i " + (accounts() / kA / "media").string() + " 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "chattr +i is not available on this file system";
  }
  std::string out;
  // Only kB counts. The failure on kA comes first in the output and does not stop the sweep.
  EXPECT_EQ(sweep(out), 1u);
  EXPECT_EQ(out, "Lokaler Bestand: Rest des gelöschten Kontos " + std::string(kA) +
                     " nicht entfernt: Operation not permitted (os error 1)\n"
                     "Lokaler Bestand: Reste von 1 gelöschten Konten entfernt\n");
  EXPECT_TRUE(fs::exists(accounts() / (std::string(kA) + ".deleted")));
  EXPECT_FALSE(fs::exists(accounts() / kB));
  EXPECT_FALSE(fs::exists(accounts() / (std::string(kB) + ".deleted")));

  // Next start, the folder can go: it is tried again and now counted.
  std::system(("chattr -i " + (accounts() / kA / "media").string()).c_str());
  EXPECT_EQ(sweep(out), 1u);
  EXPECT_FALSE(fs::exists(accounts() / kA));
  EXPECT_FALSE(fs::exists(accounts() / (std::string(kA) + ".deleted")));
}

// An entry the listing cannot read (a failing read of the folder, which no file on a healthy file
// system produces) is skipped: the markers on both sides of it are still swept.
TEST_F(SweepTest, AnUnreadableEntryBetweenTwoMarkersIsSkipped) {
  folder(kA);
  marker(kA);
  folder(kB);
  marker(kB);
  // The folder of kB is not listed, yet it is removed, because the sweep derives the folder from
  // the marker's name. The plain kA entry has no suffix and is passed over.
  const FolderListing listing = {std::string(kA) + ".deleted", std::nullopt, std::string(kA),
                                 std::string(kB) + ".deleted"};
  std::ostringstream err;
  EXPECT_EQ(sweep_listed_accounts(accounts(), listing, err), 2u);
  EXPECT_EQ(err.str(), "Lokaler Bestand: Reste von 2 gelöschten Konten entfernt\n");
  EXPECT_TRUE(fs::is_empty(accounts()));
}

TEST_F(SweepTest, TheListingNamesEveryEntryOnce) {
  folder(kA);
  marker(kB);
  auto listing = list_folder(accounts());
  ASSERT_TRUE(listing);
  std::vector<std::string> names;
  // The placeholder would make the comparison fail if an entry came back unreadable.
  for (const auto& n : *listing) names.push_back(n.value_or("<unreadable>"));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{kA, std::string(kB) + ".deleted"}));
}

TEST_F(SweepTest, AnAccountsFolderThatCannotBeListedIsReported) {
  // A regular file in place of the folder makes listing fail with ENOTDIR, which is error 20; a
  // missing folder is no error.
  std::ofstream(root_ / "accounts") << "not a folder";
  std::ostringstream err;
  auto r = sweep_deleted_accounts(root_, err);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Datenordner: Not a directory (os error 20)");
  // The same error is both returned to the caller and written out, here behind a prefix for the
  // reader.
  EXPECT_EQ(err.str(),
            "Lokaler Bestand: Reste gelöschter Konten nicht entfernt: Datenordner: Not a directory "
            "(os error 20)\n");
}

}  // namespace
}  // namespace velmari::shell
