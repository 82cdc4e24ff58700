// The thread that owns the unit for the wizard's windows. A window starts a unit operation here:
// its body runs on the worker's thread (ui/core/unitjob.h) and the window hears of the end, and
// of any step the body posts, through queued calls on its own thread; it never waits for the
// unit itself and never processes its events inside a wait. One operation at a time: a start
// while one runs starts nothing. Stop() sets the stop flag every wait of the unit's context
// looks at, so the running operation ends as a failure would, within one poll of a wait.
#pragma once

#include <QObject>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "ui/core/unitjob.h"

class QThread;

class UnitWorker : public QObject {
  Q_OBJECT

 public:
  using Body = std::function<void(ox::ui::UnitJob& job)>;
  using Done = std::function<void(ox::ui::UnitJob& job)>;

  // `stop` is the flag the unit's context carries; it outlives the worker.
  UnitWorker(std::atomic<bool>& stop, QObject* parent = nullptr);
  // Stops the running operation and joins the thread.
  ~UnitWorker() override;

  // Runs `body` on the worker's thread with `job`, then `done` on this object's thread. False
  // (nothing started, nothing called) while another operation runs.
  bool Start(std::shared_ptr<ox::ui::UnitJob> job, Body body, Done done);
  // An operation runs (from its start until its `done` has been called).
  bool Running() const { return running_; }
  // Asks the running operation to end and waits at most `real_ms` for its body to return; true
  // when no body runs any more. Its `done` still comes, queued.
  bool Stop(int real_ms);

 signals:
  // An operation's `done` has run; the worker takes a new one.
  void Finished();

 private:
  std::atomic<bool>& stop_;
  QThread* thread_ = nullptr;
  QObject* runner_ = nullptr;  // lives on the worker's thread; the bodies run in its slots
  bool running_ = false;       // window thread only
  std::mutex mutex_;
  std::condition_variable body_ended_;
  bool in_body_ = false;  // under mutex_
};
