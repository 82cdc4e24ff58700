// Long work of the plot windows (copy as text, statistics, text paste) off the window's thread:
// the body runs on a thread of its own over data copied for it, its progress reaches the window
// through the event queue, and what it made is applied on the window's thread when it ends. No
// nested event loop runs meanwhile.
#pragma once

#include <QObject>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace ox::plot {

// What a body may use on its thread. Stop() turns true when the owner ends the job; the body
// then returns early and its result is dropped.
class TJobControl {
 public:
  virtual ~TJobControl() = default;
  virtual bool Stop() const = 0;
  virtual const std::atomic<bool>* StopFlag() const = 0;
  // Queued to the window as TPlotJob::Progress when the figure moves; any thread may call it.
  virtual void Progress(int percent) = 0;
};

class TPlotJob : public QObject {
  Q_OBJECT
 public:
  // Runs on the job's thread and must not touch a window or the data the window keeps. What it
  // returns runs on the window's thread when the job has ended (not when it was stopped).
  using Body = std::function<std::function<void()>(TJobControl&)>;

  // How long the owner's end waits for a body that does not see the stop flag at once.
  static constexpr std::chrono::milliseconds kStopWait{3000};

  explicit TPlotJob(QObject* parent = nullptr);
  // Stops the job and waits at most kStopWait for it.
  ~TPlotJob() override;

  // Starts body on a new thread; false (nothing started) while a job runs.
  bool Start(Body body);
  // True from Start until the result has been applied (or the job was stopped).
  bool Running() const { return static_cast<bool>(shared_); }
  // Sets the stop flag and waits at most `bound` for the thread to end. Nothing is applied
  // and Finished is not raised. A thread still busy after the bound is left to end on its own:
  // it holds only its own copies, never the window.
  void Stop(std::chrono::milliseconds bound = kStopWait);

 signals:
  void Progress(int percent);
  // After the result was applied (or, when the body failed, the failure reported).
  void Finished();

 private:
  struct Shared;
  void End(const std::shared_ptr<Shared>& job, const std::function<void()>& apply, const QString& error);

  std::shared_ptr<Shared> shared_;  // the running job, null when none
  std::thread thread_;
};

}  // namespace ox::plot
