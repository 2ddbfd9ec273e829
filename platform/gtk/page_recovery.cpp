// What the window does when the web view's content process ends (see page_recovery.h).
#include "platform/gtk/page_recovery.h"

namespace velmari::platform {

namespace {

// It begins the line of every decision, whether or not the page is loaded again.
constexpr const char* kPrefix = "Fenster: ";

// The switch has no default, so a compiler can point out a PageEnd value added later.
// TerminatedByApi leaves it by break and gets the neutral sentence below.
std::string what_happened(PageEnd reason) {
  switch (reason) {
    case PageEnd::Crashed: return "der Prozess der Oberfläche ist abgestürzt";
    case PageEnd::ExceededMemoryLimit: return "der Prozess der Oberfläche hat seine Speichergrenze überschritten";
    case PageEnd::TerminatedByApi: break;
  }
  return "der Prozess der Oberfläche wurde beendet";
}

// duration_cast drops fractions: the default span of two minutes reads "120 s", and 1500 ms would
// read "1 s".
std::string seconds(std::chrono::steady_clock::duration span) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(span).count()) + " s";
}

}  // namespace

PageRecovery::Decision PageRecovery::on_end(PageEnd reason, Clock::time_point now) {
  const std::string start = kPrefix + what_happened(reason);
  // This returns before the window of loads is touched, so a requested end neither uses up a load
  // nor drops an old one.
  if (reason == PageEnd::TerminatedByApi) return {false, start + "; sie wird nicht neu geladen"};
  while (!reloads_.empty() && now - reloads_.front() >= limit_.span) reloads_.pop_front();
  const std::string count = std::to_string(limit_.reloads);
  const std::string span = seconds(limit_.span);
  // With the defaults, ends at 0, 10 and 20 s are reloaded and one at 30 s is refused. At 120 s
  // the first load has left the span, so a load is possible again. Refused ends are not recorded
  // and so do not prolong the wait.
  if (reloads_.size() >= limit_.reloads) {
    return {false, start + "; sie wurde schon " + count + " Mal in " + span +
                       " neu geladen und bleibt nun leer, bis velmari neu gestartet wird"};
  }
  // Recorded before the line is built, so the count includes this load: the first reads "1 von 3".
  // Adding at the back keeps the oldest in front, provided `now` never goes backwards between
  // calls.
  reloads_.push_back(now);
  return {true, start + "; sie wird neu geladen (" + std::to_string(reloads_.size()) + " von " + count +
                    " in " + span + ")"};
}

}  // namespace velmari::platform
