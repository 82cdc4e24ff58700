// Auto-reset event (set wakes one waiter, then clears), waitable alone or together with a
// second event; used for the bridge's received-character notification and stop requests.
// An eventfd on Linux (event.cpp), a Win32 event on Windows (event_win.cpp), which the D2XX
// driver's event notification signals itself.
#pragma once

namespace ox {

class Clock;

class Event {
 public:
  Event();
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  // Waits at most timeout_ms on `clock`; true when the event was set (and is now clear).
  bool Wait(Clock& clock, double timeout_ms);
  // Waits for either event; returns 0 or 1 for the one that fired (and clears it), -1 on time-out.
  static int WaitAny(Event& a, Event& b, Clock& clock, double timeout_ms);

#ifdef _WIN32
  // The Win32 event HANDLE, for the driver's event notification.
  void* native_handle() const { return handle_; }

 private:
  void* handle_;
#else
 private:
  int fd_;
  bool Consume();
#endif
};

}  // namespace ox
