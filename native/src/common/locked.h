// Locked<T>: one value behind its own mutex. Shared states are records of these, so that
// each field is locked separately and a caller can never touch a field without its lock.
#pragma once

#include <mutex>
#include <utility>

namespace dravelin {

template <class T>
class Locked {
 public:
  // A held lock on the value. Releases the lock when it goes out of scope.
  class Guard {
   public:
    Guard(std::mutex& mutex, T& value) : lock_(mutex), value_(&value) {}
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }
    // Releases the lock early; the guard must not be used afterwards.
    void unlock() { lock_.unlock(); }

   private:
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  Locked() = default;
  explicit Locked(T value) : value_(std::move(value)) {}
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  // Takes the lock and returns the guard. Thread: any.
  [[nodiscard]] Guard lock() { return Guard(mutex_, value_); }

  // Copies the value out under the lock. Thread: any.
  [[nodiscard]] T get() {
    std::lock_guard guard(mutex_);
    return value_;
  }

  // Replaces the value under the lock. Thread: any.
  void set(T value) {
    std::lock_guard guard(mutex_);
    value_ = std::move(value);
  }

 private:
  std::mutex mutex_;
  T value_{};
};

}  // namespace dravelin
