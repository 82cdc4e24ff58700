#include "ui/unitworker.h"

#include <QThread>

UnitWorker::UnitWorker(std::atomic<bool>& stop, QObject* parent) : QObject(parent), stop_(stop) {
  thread_ = new QThread(this);
  thread_->setObjectName("unit worker");
  runner_ = new QObject;
  runner_->moveToThread(thread_);
  thread_->start();
}

UnitWorker::~UnitWorker() {
  stop_ = true;
  thread_->quit();
  // Every wait a body runs ends at the stop flag, so this join is bounded by one poll of it.
  thread_->wait();
  delete runner_;  // its thread has ended: nothing runs in it any more
}

bool UnitWorker::Start(std::shared_ptr<ox::ui::UnitJob> job, Body body, Done done) {
  if (running_) return false;
  running_ = true;
  stop_ = false;
  // The worker outlives every body (its destructor joins the thread); a queued call still
  // pending when it goes is dropped with it.
  job->post = [this](std::function<void()> step) {
    QMetaObject::invokeMethod(this, std::move(step), Qt::QueuedConnection);
  };
  {
    std::lock_guard lock(mutex_);
    in_body_ = true;
  }
  QMetaObject::invokeMethod(
      runner_,
      [this, job, body = std::move(body), done = std::move(done)]() mutable {
        body(*job);
        {
          std::lock_guard lock(mutex_);
          in_body_ = false;
        }
        body_ended_.notify_all();
        QMetaObject::invokeMethod(
            this,
            // `done` (and what it holds, such as a scratch folder) now lives only on the
            // window's thread.
            [this, job, done = std::move(done)] {
              running_ = false;
              if (done) done(*job);
              emit Finished();
            },
            Qt::QueuedConnection);
      },
      Qt::QueuedConnection);
  return true;
}

bool UnitWorker::Stop(int real_ms) {
  stop_ = true;
  std::unique_lock lock(mutex_);
  return body_ended_.wait_for(lock, std::chrono::milliseconds(real_ms), [this] { return !in_body_; });
}
