// How the pool's worker threads are started: the stack they get, and the
// pool-creation failure raised when the system will not start one.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::pool_detail {

// The first sentence of every pool-creation failure.
inline constexpr std::string_view kNotInitialized =
    "The global thread pool has not been initialized.";

// Starts worker threads. It is made before the first one starts, and then
// holds everything a failed start needs: the thread attributes, and room for
// the whole failure message. Raising the failure once a worker runs thus
// allocates nothing: it happens while memory may be short, and the workers
// already started must still be stopped after it (by the caller, which
// catches whatever leaves here).
class WorkerStarter {
 public:
  // Throws std::bad_alloc, or raises the creation failure when the
  // attributes cannot be set up; no thread has been started then.
  WorkerStarter();
  WorkerStarter(const WorkerStarter&) = delete;
  WorkerStarter& operator=(const WorkerStarter&) = delete;

  // Starts a thread running entry(arg) with the workers' stack size, or
  // raises "<kNotInitialized>: cannot start a worker thread: error <code>
  // (<text>)".
  void start(pthread_t& thread, void* (*entry)(void*), void* arg);

 private:
  struct Attributes {
    Attributes() noexcept : error(::pthread_attr_init(&attr)) {}
    ~Attributes() {
      if (error == 0) ::pthread_attr_destroy(&attr);
    }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
    pthread_attr_t attr;
    int error;  // of the initialisation
  };

  // Append what the reserved room holds, never more: they never allocate.
  void add(std::string_view text) noexcept;
  void add(std::uint64_t number) noexcept;
  // Adds ": error <code> (<text>)" to the cause added so far and raises.
  [[noreturn]] void raise(int code);

  std::string message_;
  std::string unreported_;  // the message again, for when no report can be made
  Attributes attributes_;
};

}  // namespace corvane::pool_detail
