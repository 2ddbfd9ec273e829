// What a command call costs beyond its body: the call through the command handler (name lookup,
// a task on the runtime, argument reading, answer writing, the answer handed back to the calling
// thread) against the anchor of calling the same body directly.
#include <benchmark/benchmark.h>

#include <future>

#include "shell/app/commands.h"
#include "shell/app/startup.h"
#include "shell/testing/doubles.h"
#include "store/memory_keychain.h"

namespace {

using namespace velmari;

struct World {
  World() {
    app.state().manage<store::Secrets>(store::MemoryKeychain::opener(keychain));
    auto* secrets = app.state().try_get<store::Secrets>();
    secrets->init("app.velmari.desktop");
    (void)secrets->write_secret("session", "eyJhbGciOiJIUzI1NiJ9.c2Vzc2lvbg.sig");
  }
  std::shared_ptr<store::MemoryKeychain> keychain = std::make_shared<store::MemoryKeychain>();
  shell::testing::FakeApp app;
  shell::CommandTable table = shell::app_commands();
  shell::TaskRuntime runtime;
};

void BM_SecretGetCall(benchmark::State& state) {
  World w;
  const nlohmann::json args = {{"key", "session"}};
  for (auto _ : state) {
    std::promise<shell::Response> answer;
    auto future = answer.get_future();
    shell::handle_command(w.table, w.runtime, w.app,
                          shell::Invoke{"secret_get", shell::InvokeBody::json(args), {},
                                        [&answer](shell::Response r) { answer.set_value(std::move(r)); }});
    benchmark::DoNotOptimize(future.get());
  }
}
BENCHMARK(BM_SecretGetCall);

// The body alone, its answer written the same way, on the calling thread.
void BM_SecretGetCall_Anchor(benchmark::State& state) {
  World w;
  auto* secrets = w.app.state().try_get<store::Secrets>();
  for (auto _ : state) {
    auto value = store::secret_get(*secrets, "session");
    benchmark::DoNotOptimize(shell::json_quote(**value));
  }
}
BENCHMARK(BM_SecretGetCall_Anchor);

}  // namespace

BENCHMARK_MAIN();
