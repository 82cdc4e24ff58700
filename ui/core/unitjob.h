// One unit operation of the wizard as its body sees it on the unit worker's thread: the link and
// the session on it, a copy of the unit document taken when the operation started (the session's
// reads land there; the window takes it back when the operation ends), the failures
// the window shows in boxes once it has ended, and a way to hand the window a step's news
// (a table page shown, a discovery line) while it runs. No Qt: the bodies are plain calls into
// the Qt-free layers, so a front end without windows can run the same ones.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/context.h"
#include "platform/result.h"
#include "protocol/document.h"
#include "protocol/link.h"
#include "protocol/session.h"

namespace ox::ui {

struct UnitJob {
  UnitJob(const Context& ctx, protocol::UnitLink& l, protocol::UnitSession& s, const protocol::UnitDocument& d)
      : context(ctx), link(l), session(s), doc(d) {}

  const Context& context;
  protocol::UnitLink& link;
  protocol::UnitSession& session;
  protocol::UnitDocument doc;
  // Failures the user is told of in boxes ("Error"), in order, once the operation has ended:
  // each note, then the reason of each failed result.
  std::vector<Result<>> reports;
  // Boxes of the pages' own kind ("Preferences"), after the reports.
  std::vector<std::string> page_errors;
  // Runs `step` on the window's thread (queued); it sees the window as it is then. Set by the
  // worker.
  std::function<void(std::function<void()> step)> post;
  // Set by a body that never reads or writes the document (a server exchange): the window then
  // keeps its own and its views as they are, text being typed included.
  bool leaves_document = false;
  // Whether the window asked the operation to end (it is closing).
  bool Stopped() const { return context.Stopped(); }

  // Keeps a result to show; true when it succeeded (so a body reads like a page's call site).
  bool Report(Result<> r) {
    const bool ok = r.ok();
    if (!ok || !r.notes().empty()) reports.push_back(std::move(r));
    return ok;
  }
  // The document as it stands, to the window's thread, for a view to show part-way.
  void Post(std::function<void()> step) {
    if (post) post(std::move(step));
  }
};

}  // namespace ox::ui
