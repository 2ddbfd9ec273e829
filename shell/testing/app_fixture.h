// The whole application set up on a fresh data folder, for the command tests of every subsystem
// that go through the application's command table: a FakeApp whose data folder is data/ in a
// temporary folder, a memory keychain behind its secrets, the setup hook run on it, the table and
// a task runtime. A test's fixture derives from it and adds what its commands need. Tests that
// include it link velmari_shell_app_testing.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "shell/app/commands.h"
#include "shell/app/startup.h"
#include "shell/testing/doubles.h"
#include "store/memory_keychain.h"
#include "tests/support/temp_dir.h"

namespace velmari::shell::testing {

// The account whose profile `AppFixture::open` opens.
inline constexpr const char* kAccount = "0f8c2a51-7d3e-4b6a-9c1d-2e5f7a8b9c0d";

class AppFixture : public ::testing::Test {
 protected:
  // `prefix` names the temporary folder.
  explicit AppFixture(std::string_view prefix = "velmari-commands") : tmp_(prefix) {}

  void SetUp() override {
    app_ = std::make_unique<FakeApp>(root_ / "data");
    app_->state().manage<store::Secrets>(store::MemoryKeychain::opener(keychain_));
    ASSERT_TRUE(setup_app(*app_));
  }
  // The runtime ends first, then the application.
  void TearDown() override {
    runtime_.reset();
    app_.reset();
  }

  // One call with JSON arguments, and its answer.
  Response call(const std::string& name, const std::string& args) {
    return call_json(table_, *runtime_, *app_, name, args);
  }
  // Opens kAccount's profile; the test fails when it does not open.
  void open() {
    ASSERT_EQ(call("profile_open", std::string(R"({"accountId":")") + kAccount + "\"}"),
              Response::json("null"));
  }
  // The open profile's media folder.
  std::filesystem::path media() const { return root_ / "data" / "accounts" / kAccount / "media"; }

  velmari::testing::TempDir tmp_;
  const std::filesystem::path root_ = tmp_.path();
  std::shared_ptr<store::MemoryKeychain> keychain_ = std::make_shared<store::MemoryKeychain>();
  std::unique_ptr<FakeApp> app_;
  CommandTable table_ = app_commands();
  std::unique_ptr<TaskRuntime> runtime_ = std::make_unique<TaskRuntime>();
};

}  // namespace velmari::shell::testing
