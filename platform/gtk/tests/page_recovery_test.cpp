// The window's rule for a content process that ended: reloads within the limit, none past it
// until an earlier one has left the span, never after the application's own ending, and the
// line each time.
#include "platform/gtk/page_recovery.h"

#include <gtest/gtest.h>

#include <string>

namespace velmari::platform {
namespace {

using std::chrono::seconds;

std::string crashed(const std::string& then) { return "Fenster: der Prozess der Oberfläche ist abgestürzt; " + then; }
std::string reloads(int n) { return "sie wird neu geladen (" + std::to_string(n) + " von 3 in 120 s)"; }
const std::string kStays = "sie wurde schon 3 Mal in 120 s neu geladen und bleibt nun leer, bis velmari neu gestartet wird";

TEST(PageRecoveryTest, ReloadsAFewTimesWithinTheSpanThenStays) {
  struct Step {
    PageEnd reason;
    int at_s;
    bool reload;
    std::string line;
  };
  const Step steps[] = {
      {PageEnd::Crashed, 0, true, crashed(reloads(1))},
      {PageEnd::ExceededMemoryLimit, 10, true,
       "Fenster: der Prozess der Oberfläche hat seine Speichergrenze überschritten; " + reloads(2)},
      // The application's own ending neither reloads nor counts.
      {PageEnd::TerminatedByApi, 15, false,
       "Fenster: der Prozess der Oberfläche wurde beendet; sie wird nicht neu geladen"},
      {PageEnd::Crashed, 20, true, crashed(reloads(3))},
      {PageEnd::Crashed, 30, false, crashed(kStays)},
      {PageEnd::Crashed, 119, false, crashed(kStays)},
      // The first load has left the span: one more.
      {PageEnd::Crashed, 120, true, crashed(reloads(3))},
      {PageEnd::Crashed, 121, false, crashed(kStays)},
      // Long after: all three have left it.
      {PageEnd::Crashed, 600, true, crashed(reloads(1))},
  };
  PageRecovery recovery;
  const auto t0 = PageRecovery::Clock::time_point{} + std::chrono::hours(1);
  for (const Step& s : steps) {
    const auto d = recovery.on_end(s.reason, t0 + seconds(s.at_s));
    EXPECT_EQ(d.reload, s.reload) << s.at_s;
    EXPECT_EQ(d.line, s.line) << s.at_s;
  }
}

TEST(PageRecoveryTest, TheLimitIsItsOwn) {
  PageRecovery recovery(ReloadLimit{1, seconds(600)});
  const auto t0 = PageRecovery::Clock::time_point{};
  EXPECT_TRUE(recovery.on_end(PageEnd::Crashed, t0).reload);
  const auto d = recovery.on_end(PageEnd::Crashed, t0 + seconds(599));
  EXPECT_FALSE(d.reload);
  EXPECT_EQ(d.line, crashed("sie wurde schon 1 Mal in 600 s neu geladen und bleibt nun leer, bis velmari neu "
                             "gestartet wird"));
}

}  // namespace
}  // namespace velmari::platform
