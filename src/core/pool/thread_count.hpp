// How many workers the pool starts, and the number syntax of its settings.
//
// The rule:
//   1. If CORVANE_NUM_THREADS holds a number: 1 or more gives that count; 0
//      gives the processor count (step 3) and skips step 2.
//   2. Otherwise (unset, empty, not a number) CORVANE_THREADS is read the same
//      way: 1 or more gives that count; 0 or anything else goes to step 3.
//   3. The number of processors available to the process, or 1 when that
//      cannot be determined.
//   4. The result is at most kMaxWorkerThreads.
//
// A number is one or more ASCII decimal digits, optionally after a single
// leading '+', and nothing else, whose value fits in 64 bits unsigned.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane {

inline constexpr unsigned kMaxWorkerThreads = 65535;

// The value of `text` when it is a number as described above.
std::optional<std::uint64_t> parse_number(std::string_view text) noexcept;
// The same for a possibly null C string (null: not a number).
std::optional<std::uint64_t> parse_number(const char* text) noexcept;

// The thread-count rule applied to the two settings' values (null when unset)
// and the processor count (nullopt when undetermined).
unsigned resolve_thread_count(const char* primary, const char* secondary,
                              std::optional<unsigned> processors) noexcept;

// The rule applied to this process's environment and processors.
unsigned configured_thread_count();

}  // namespace corvane
