#include "core/failure/failure.hpp"

#include <execinfo.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>

namespace corvane {
namespace {

// Constant-initialised and trivially destroyed, so a worker may still report
// while the process exits.
constinit std::mutex report_lock;

// Set at start-up; the first report written without a backtrace clears it and
// is the only one that carries the hint line.
std::atomic<bool> hint_pending{true};

// A report must never hang its thread: a full non-blocking stderr gets at
// most this many waits of this length for room before the rest is dropped.
constexpr int kFullWaits = 10;
constexpr int kFullWaitMilliseconds = 100;

}  // namespace

bool write_fully(int fd, std::string_view text, WriteCall write_call) noexcept {
  const char* data = text.data();
  std::size_t left = text.size();
  int full_waits = 0;
  while (left > 0) {
    const ssize_t written = write_call(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && full_waits < kFullWaits) {
        ++full_waits;
        pollfd room{fd, POLLOUT, 0};
        ::poll(&room, 1, kFullWaitMilliseconds);
        continue;
      }
      return false;
    }
    if (written == 0) return false;
    full_waits = 0;
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  return true;
}

namespace {

void write_all(std::string_view text) noexcept { write_fully(2, text, &::write); }

void write_backtrace(BacktraceStyle style) noexcept {
  std::array<void*, 128> frames{};
  int depth = ::backtrace(frames.data(), static_cast<int>(frames.size()));
  // A brief trace leaves out the frames of the reporting machinery itself.
  int first = style == BacktraceStyle::full ? 0 : 3;
  if (first > depth) first = depth;
  write_all("stack backtrace:\n");
  ::backtrace_symbols_fd(frames.data() + first, depth - first, 2);
}

}  // namespace

BacktraceStyle backtrace_style_from(const char* value) noexcept {
  if (value == nullptr || std::strcmp(value, "0") == 0) return BacktraceStyle::none;
  if (std::strcmp(value, "full") == 0) return BacktraceStyle::full;
  return BacktraceStyle::brief;
}

void write_failure_report(std::string_view message,
                          const std::source_location& where,
                          BacktraceStyle style) {
  if (std::uncaught_exceptions() > 0) style = BacktraceStyle::full;

  std::string head;
  head.reserve(512);
  head += "\nthread '<unnamed>' (";
  head += std::to_string(static_cast<long>(::syscall(SYS_gettid)));
  head += ") panicked at ";
  head += where.file_name();
  head += ':';
  head += std::to_string(where.line());
  head += ':';
  head += std::to_string(where.column());
  head += ":\n";
  head += message;
  head += '\n';

  std::lock_guard<std::mutex> guard(report_lock);
  // One write when the first three lines fit in 512 bytes, so that readers of
  // a shared stderr see them whole; a longer text simply goes out in pieces.
  write_all(head);
  if (style == BacktraceStyle::none) {
    if (hint_pending.exchange(false)) {
      write_all(
          "hint: set the environment variable CORVANE_BACKTRACE=1 to show a "
          "backtrace of the failing thread\n");
    }
  } else {
    write_backtrace(style);
  }
}

void write_report_line(std::string_view line) {
  std::string text(line);
  text += '\n';
  std::lock_guard<std::mutex> guard(report_lock);
  write_all(text);
}

void raise_failure(std::string message, std::source_location where) {
  write_failure_report(message, where,
                       backtrace_style_from(std::getenv("CORVANE_BACKTRACE")));
  throw Failure(std::move(message));
}

void resume_failure(std::string message) { throw Failure(std::move(message)); }

}  // namespace corvane
