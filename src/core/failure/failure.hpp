// The one kind of unrecoverable error of the pool, the engine and the binding.
// It sits below all three, so none of them reaches into another for it.
//
// `raise_failure` is the single raising point: it writes the failure report on
// file descriptor 2 from the raising thread and then throws `Failure`, which
// carries only the message. Everything between the raising point and the catch
// releases what it owns on the way out (RAII). Catching points: the job boundary
// of the worker pool (which moves the failure to the waiting thread unchanged,
// without a second report) and the call entry / module initialisation.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <source_location>
#include <string>
#include <string_view>

namespace corvane {

class Failure {
 public:
  explicit Failure(std::string message) : message_(std::move(message)) {}
  const std::string& message() const noexcept { return message_; }

 private:
  std::string message_;
};

// Writes the report and throws `Failure(message)`.
[[noreturn]] void raise_failure(
    std::string message,
    std::source_location where = std::source_location::current());

// Throws `Failure(message)` without a report: for a failure that was already
// reported elsewhere and is only continuing its way up.
[[noreturn]] void resume_failure(std::string message);

// How much of the failing thread's stack a report shows.
enum class BacktraceStyle { none, brief, full };

// The setting of CORVANE_BACKTRACE: unset or "0" -> none, "full" -> full,
// anything else -> brief.
BacktraceStyle backtrace_style_from(const char* value) noexcept;

// Writes one failure report on fd 2 under the process-wide report lock.
// `style` is the requested style; a thread that is already unwinding from
// another failure always gets a full backtrace.
void write_failure_report(std::string_view message,
                          const std::source_location& where,
                          BacktraceStyle style);

// Writes one plain line on fd 2 under the report lock.
void write_report_line(std::string_view line);

// Writes all of `text` to `fd` through `write_call` (::write in the reports;
// tests pass their own). Retries on EINTR, waits a bounded time for room when
// the descriptor is full (EAGAIN), and gives up on a write that makes no
// progress or on any other error. Returns whether everything was written.
using WriteCall = ssize_t (*)(int, const void*, std::size_t);
bool write_fully(int fd, std::string_view text, WriteCall write_call) noexcept;

// Used by messages that name a value the engine counts on but cannot find.
inline constexpr std::string_view kMissingValueMessage =
    "internal error: a value the engine relies on is missing";

inline constexpr std::string_view kNegativeCycleMessage =
    "Contradictory paths found: negative weights?";

}  // namespace corvane
