/*
 * Turns two environment settings and the processor count into a number of workers between 1 and
 * kMaxWorkerThreads. configured_thread_count gathers the inputs and resolve_thread_count decides
 * among them, both relying on parse_number to tell a valid 0 from text that is no number.
 */
#include "core/pool/thread_count.hpp"

#include <cstdlib>
#include <limits>

#include "core/pool/processor_count.hpp"

namespace corvane {

std::optional<std::uint64_t> parse_number(std::string_view text) noexcept {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so value never wraps: at 1844674407370955161 a further digit 5
    // still fits and gives the 64-bit maximum, while a 6 is rejected.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::uint64_t> parse_number(const char* text) noexcept {
  if (text == nullptr) return std::nullopt;
  return parse_number(std::string_view(text));
}

unsigned resolve_thread_count(const char* primary, const char* secondary,
                              std::optional<unsigned> processors) noexcept {
  std::uint64_t count = 0;
  // A primary of "0" enters this branch, so the secondary is ignored and the processor count is
  // used.
  if (std::optional<std::uint64_t> first = parse_number(primary)) {
    count = *first;
  } else if (std::optional<std::uint64_t> second = parse_number(secondary)) {
    count = *second;
  }
  if (count == 0) count = processors.value_or(1);
  // Covers a processor count that is present but 0, which value_or lets through.
  if (count == 0) count = 1;
  if (count > kMaxWorkerThreads) count = kMaxWorkerThreads;
  return static_cast<unsigned>(count);
}

unsigned configured_thread_count() {
  const char* primary = std::getenv("CORVANE_NUM_THREADS");
  const char* secondary = std::getenv("CORVANE_THREADS");
  // The processor count is only looked up when the settings leave it open.
  if (parse_number(primary).value_or(0) > 0 ||
      (!parse_number(primary) && parse_number(secondary).value_or(0) > 0)) {
    // The missing processor count has no effect here, since one of the settings is known to give a
    // count above 0.
    return resolve_thread_count(primary, secondary, std::nullopt);
  }
  return resolve_thread_count(primary, secondary, processor_count());
}

}  // namespace corvane
