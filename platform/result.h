// How a failure travels below the windows: a Result is success, or a failure with one sentence
// that names what failed (the text a window shows as it is), optionally with the status code
// behind it. Result<T> carries a value on success. An operation that the user is told about step
// by step may also carry notes: sentences of earlier steps that failed without ending it, shown
// before the reason (or alone, on success). Nothing here shows anything; windows (or the command
// line) decide what the user sees.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ox {

// What Fail returns; converts to any Result.
struct Failure {
  std::string reason;
  int code = 0;
};

// A failure: `reason` is one sentence (the text shown as it is); `code` the status behind it.
inline Failure Fail(std::string reason, int code = 0) { return Failure{std::move(reason), code}; }

template <class T = void>
class Result;

template <>
class Result<void> {
 public:
  Result() = default;  // success
  Result(Failure f) : ok_(false), reason_(std::move(f.reason)), code_(f.code) {}  // NOLINT: implicit by design

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  // Empty on success.
  const std::string& reason() const { return reason_; }
  int code() const { return code_; }

  const std::vector<std::string>& notes() const { return notes_; }
  // Adds the sentence of an earlier step that failed without ending the operation.
  void Note(std::string sentence) { notes_.push_back(std::move(sentence)); }
  // Takes over another result's notes, and its reason as a note when it failed.
  void NoteAll(const Result<void>& earlier) {
    notes_.insert(notes_.end(), earlier.notes_.begin(), earlier.notes_.end());
    if (!earlier.ok_) notes_.push_back(earlier.reason_);
  }

 private:
  bool ok_ = true;
  std::string reason_;
  int code_ = 0;
  std::vector<std::string> notes_;
};

template <class T>
class Result : public Result<void> {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  Result(Failure f) : Result<void>(std::move(f)) {}  // NOLINT

  // Only on success.
  const T& value() const { return *value_; }
  T& value() { return *value_; }
  const T& operator*() const { return *value_; }
  T& operator*() { return *value_; }
  const T* operator->() const { return &*value_; }
  T* operator->() { return &*value_; }
  // The value on success, else `fallback`.
  T value_or(T fallback) const { return ok() ? *value_ : std::move(fallback); }

 private:
  std::optional<T> value_;
};

// The failure of `failed`, its notes included, as a Result of another type: a step's failure
// passed on by an operation that returns something else.
template <class T>
Result<T> FailureAs(const Result<void>& failed) {
  Result<T> r = Fail(failed.reason(), failed.code());
  for (const std::string& note : failed.notes()) r.Note(note);
  return r;
}

}  // namespace ox
