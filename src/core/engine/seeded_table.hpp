// An open-addressing hash table from an unsigned integer key to a 32-bit
// value, with a hash keyed by a random per-process secret.
//
// Node ids come from outside: a fixed hash would let a caller pick ids that
// all land in one probe run and make building quadratic. Keying the mixer with
// random bits from the system makes such a choice a guess.
#pragma once

#include <sys/random.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <system_error>
#include <string>
#include <string_view>
#include <vector>

#include "core/failure/failure.hpp"

namespace corvane {

inline constexpr std::string_view kTooManyMessage =
    "internal error: more distinct nodes or node pairs than 32-bit indices can "
    "number";

struct HashKey {
  std::uint64_t xor_in;
  std::uint64_t multiplier;  // odd

  static const HashKey& for_process() {
    static const HashKey key = [] {
      // getrandom(2) itself, as std::random_device would: the C++ runtime
      // linked into the module would otherwise reach it through arc4random,
      // which ties the module to glibc 2.36 or later.
      std::uint64_t words[2] = {};
      auto* bytes = reinterpret_cast<unsigned char*>(words);
      std::size_t filled = 0;
      while (filled < sizeof words) {
        const ssize_t got = getrandom(bytes + filled, sizeof words - filled, 0);
        if (got > 0) {
          filled += static_cast<std::size_t>(got);
        } else if (got < 0 && errno != EINTR) {
          throw std::system_error(errno, std::system_category(), "getrandom");
        }
      }
      return HashKey{words[0], words[1] | 1};
    }();
    return key;
  }

  std::uint64_t operator()(std::uint64_t key) const noexcept {
    std::uint64_t x = (key ^ xor_in) * multiplier;
    x ^= x >> 31;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 29;
    return x;
  }
};

// `Value` is an unsigned integer type whose largest value marks a free slot;
// tests use a small type to reach that limit cheaply.
template <class Key, class Value = std::uint32_t>
class SeededTable {
 public:
  static constexpr Value kAbsent = std::numeric_limits<Value>::max();

  SeededTable() : hash_(HashKey::for_process()) {}

  // The value stored under `key`, or kAbsent.
  Value find(Key key) const noexcept {
    if (slots_.empty()) return kAbsent;
    for (std::size_t i = home(key);; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.value == kAbsent) return kAbsent;
      if (slot.key == key) return slot.value;
    }
  }

  // Stores `fresh` under `key` unless the key is present; returns the value
  // stored under it afterwards. Values are handed out densely by the caller;
  // a new key whose `fresh` would reach kAbsent fails instead of being stored
  // as a free slot.
  Value insert(Key key, std::size_t fresh) {
    if ((size_ + 1) * 2 > slots_.size()) grow();
    for (std::size_t i = home(key);; i = (i + 1) & mask_) {
      Slot& slot = slots_[i];
      if (slot.value == kAbsent) {
        if (fresh >= kAbsent) raise_failure(std::string(kTooManyMessage));
        slot = Slot{key, static_cast<Value>(fresh)};
        ++size_;
        return slot.value;
      }
      if (slot.key == key) return slot.value;
    }
  }

  std::size_t size() const noexcept { return size_; }

  void reserve(std::size_t count) {
    while (count * 2 > slots_.size()) grow();
  }

 private:
  struct Slot {
    Key key;
    Value value;
  };

  std::size_t home(Key key) const noexcept {
    return static_cast<std::size_t>(hash_(key)) & mask_;
  }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    std::size_t capacity = old.empty() ? 16 : old.size() * 2;
    slots_.assign(capacity, Slot{Key{}, kAbsent});
    mask_ = capacity - 1;
    size_ = 0;
    for (const Slot& slot : old) {
      if (slot.value != kAbsent) insert(slot.key, slot.value);
    }
  }

  HashKey hash_;
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
};

}  // namespace corvane
