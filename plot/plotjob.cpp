#include "plot/plotjob.h"

#include <QApplication>
#include <QWidget>
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>

#include "plot/plotdialogs.h"

namespace ox::plot {

// What the job's thread and the window share. The thread never reaches the window but through
// the event queue, and only while `owner` is set: the owner clears it under the lock before it
// lets go, so nothing is posted to a window that is going away.
struct TPlotJob::Shared : TJobControl {
  std::atomic<bool> stop{false};
  std::atomic<int> last{-1};
  std::mutex m;
  std::condition_variable cv;
  bool ended = false;        // the body has returned (under m)
  TPlotJob* owner = nullptr;  // (under m)
  std::weak_ptr<Shared> self;

  bool Stop() const override { return stop.load(std::memory_order_relaxed); }
  const std::atomic<bool>* StopFlag() const override { return &stop; }
  void Progress(int percent) override {
    percent = std::clamp(percent, 0, 100);
    // A long loop reports far more often than the figure moves: post only the moves.
    if (last.exchange(percent, std::memory_order_relaxed) == percent) return;
    std::lock_guard lock(m);
    if (!owner) return;
    QMetaObject::invokeMethod(
        owner,
        [o = owner, job = self.lock(), percent] {
          if (o->shared_ == job) emit o->Progress(percent);
        },
        Qt::QueuedConnection);
  }
};

TPlotJob::TPlotJob(QObject* parent) : QObject(parent) {}

TPlotJob::~TPlotJob() { Stop(); }

bool TPlotJob::Start(Body body) {
  if (shared_) return false;
  auto job = std::make_shared<Shared>();
  job->self = job;
  job->owner = this;
  shared_ = job;
  thread_ = std::thread([job, body = std::move(body)] {
    std::function<void()> apply;
    QString error;
    try {
      apply = body(*job);
    } catch (const std::bad_alloc&) {
      error = QStringLiteral("Not enough memory for this operation.");
    } catch (const std::exception& e) {
      error = QString::fromLocal8Bit(e.what());
    } catch (...) {
      error = QStringLiteral("The operation failed.");
    }
    std::lock_guard lock(job->m);
    job->ended = true;
    job->cv.notify_all();
    if (job->owner)
      QMetaObject::invokeMethod(
          job->owner, [o = job->owner, job, apply = std::move(apply), error] { o->End(job, apply, error); },
          Qt::QueuedConnection);
  });
  return true;
}

void TPlotJob::End(const std::shared_ptr<Shared>& job, const std::function<void()>& apply, const QString& error) {
  if (job != shared_) return;  // the word of a job stopped since
  // The body has returned: the thread has nothing left but to end.
  if (thread_.joinable()) thread_.join();
  shared_.reset();
  if (!error.isEmpty()) TPlotDialogs::Message(qobject_cast<QWidget*>(parent()), QApplication::applicationName(), error);
  else if (apply) apply();
  emit Finished();
}

void TPlotJob::Stop(std::chrono::milliseconds bound) {
  if (!shared_) return;
  const std::shared_ptr<Shared> job = std::move(shared_);
  job->stop.store(true);
  std::unique_lock lock(job->m);
  job->owner = nullptr;
  const bool ended = job->cv.wait_for(lock, bound, [&] { return job->ended; });
  lock.unlock();
  if (ended) thread_.join();
  else thread_.detach();  // it holds only its copies and `job`; it ends at its next look at the flag
}

}  // namespace ox::plot
