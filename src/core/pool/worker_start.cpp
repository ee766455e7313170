#include "core/pool/worker_start.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <optional>

#include "core/failure/failure.hpp"
#include "core/pool/thread_count.hpp"
#include "core/pool/worker_pool.hpp"

namespace corvane::pool_detail {
namespace {

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kDefaultStackBytes = 2048 * kKiB;

// The smallest worker stack, from the stack rule (worker_pool.hpp): room for
// kMaxJobNesting jobs one inside another, each a chain of kMaxDivisionDepth
// fork_joins ending in a task that fails and writes its report with a
// backtrace. The figures per level and per task hold with room to spare under
// AddressSanitizer, whose frames are the largest. A smaller CORVANE_MIN_STACK
// is raised to it: a stack too small for the work would end the process.
constexpr std::size_t kDivisionLevelBytes = 2 * kKiB;
constexpr std::size_t kTaskBytes = 24 * kKiB;
constexpr std::size_t kMinimumStackBytes =
    WorkerPool::kMaxJobNesting *
    (WorkerPool::kMaxDivisionDepth * kDivisionLevelBytes + kTaskBytes);

// Room for the longest failure message: the first sentence, the longest
// cause with a 20-digit size, and the system's text for the error.
constexpr std::size_t kMessageBytes = 512;

// The requested worker stack size: CORVANE_MIN_STACK when it holds a number,
// else 2 MiB. Read once per process, when the first worker is started.
std::size_t requested_stack_bytes() {
  static const std::size_t bytes = [] {
    std::optional<std::uint64_t> value = parse_number(std::getenv("CORVANE_MIN_STACK"));
    if (!value) return kDefaultStackBytes;
    if (*value > std::numeric_limits<std::size_t>::max()) {
      return std::numeric_limits<std::size_t>::max();
    }
    return static_cast<std::size_t>(*value);
  }();
  return bytes;
}

// The request, raised to the pool's floor and the system minimum, and to
// whole pages when that does not overflow.
std::size_t worker_stack_bytes() {
  std::size_t bytes = std::max(requested_stack_bytes(), kMinimumStackBytes);
  long minimum = ::sysconf(_SC_THREAD_STACK_MIN);
  if (minimum > 0 && bytes < static_cast<std::size_t>(minimum)) {
    bytes = static_cast<std::size_t>(minimum);
  }
  long page = ::sysconf(_SC_PAGESIZE);
  if (page > 0) {
    const auto p = static_cast<std::size_t>(page);
    if (bytes % p != 0 && bytes <= std::numeric_limits<std::size_t>::max() - p) {
      bytes += p - bytes % p;
    }
  }
  return bytes;
}

// strerror_r comes in two flavours; either way, the text for the code.
[[maybe_unused]] const char* error_text(int result, const char* buffer) {
  return result == 0 ? buffer : "unknown error";
}
[[maybe_unused]] const char* error_text(const char* result, const char*) {
  return result;
}

}  // namespace

WorkerStarter::WorkerStarter() {
  message_.reserve(kMessageBytes);
  unreported_.reserve(kMessageBytes);
  add(kNotInitialized);
  add(": ");
  if (attributes_.error != 0) {
    add("cannot prepare worker thread attributes");
    raise(attributes_.error);
  }
  const std::size_t stack = worker_stack_bytes();
  if (int rc = ::pthread_attr_setstacksize(&attributes_.attr, stack); rc != 0) {
    add("cannot set the worker stack size to ");
    add(stack);
    add(" bytes");
    raise(rc);
  }
}

void WorkerStarter::start(pthread_t& thread, void* (*entry)(void*), void* arg) {
  if (int rc = ::pthread_create(&thread, &attributes_.attr, entry, arg); rc != 0) {
    add("cannot start a worker thread");
    raise(rc);
  }
}

void WorkerStarter::add(std::string_view text) noexcept {
  const std::size_t room = kMessageBytes - std::min(message_.size(), kMessageBytes);
  message_.append(text.substr(0, room));
}

void WorkerStarter::add(std::uint64_t number) noexcept {
  char digits[20];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, number);
  add(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

void WorkerStarter::raise(int code) {
  char buffer[256] = {};
  const char* text = error_text(::strerror_r(code, buffer, sizeof buffer), buffer);
  add(": error ");
  add(static_cast<std::uint64_t>(code));
  add(" (");
  add(text);
  add(")");
  unreported_.assign(message_);
  try {
    raise_failure(std::move(message_));
  } catch (const std::bad_alloc&) {
    // Too little memory even for the report: the failure still goes out,
    // with its message and without a report.
    resume_failure(std::move(unreported_));
  }
}

}  // namespace corvane::pool_detail
