// The page's calls in the command handler's form (see seam.h).
#include "platform/gtk/seam.h"

namespace velmari::platform {

// Turns a page call into the handler's invoke by moving its parts over, so the call is spent
// afterwards. Raw bytes take precedence over an unreadable body, and that over JSON arguments; the
// wrapped respond carries the handler's response back as an answer of the matching kind.
shell::Invoke to_invoke(Call&& call) {
  shell::Invoke invoke;
  invoke.command = std::move(call.command);
  if (call.raw) {
    invoke.body = shell::InvokeBody::raw(std::move(call.bytes));
  } else if (!call.unreadable.empty()) {
    invoke.body = shell::InvokeBody::unreadable(std::move(call.unreadable));
  } else {
    invoke.body = shell::InvokeBody::json(std::move(call.args));
  }
  for (auto& [name, value] : call.headers) invoke.headers.set(name, std::move(value));
  invoke.respond = [respond = std::move(call.respond)](shell::Response r) {
    // Rejected until a case matches, so a kind outside the four goes back as a refusal.
    AnswerKind kind = AnswerKind::Rejected;
    switch (r.kind) {
      case shell::Response::Kind::Json: kind = AnswerKind::Json; break;
      case shell::Response::Kind::Raw: kind = AnswerKind::Raw; break;
      case shell::Response::Kind::Error: kind = AnswerKind::Error; break;
      case shell::Response::Kind::Rejected: kind = AnswerKind::Rejected; break;
    }
    respond(Answer{kind, std::move(r.body)});
  };
  return invoke;
}

}  // namespace velmari::platform
