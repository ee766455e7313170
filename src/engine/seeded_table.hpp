// An open-addressing hash table from an unsigned integer key to a 32-bit
// value, with a hash keyed by a random per-process secret.
//
// Node ids come from outside: a fixed hash would let a caller pick ids that
// all land in one probe run and make building quadratic. Keying the mixer with
// random bits from the system makes such a choice a guess.
#pragma once

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace corvane {

struct HashKey {
  std::uint64_t xor_in;
  std::uint64_t multiplier;  // odd

  static const HashKey& for_process() {
    static const HashKey key = [] {
      std::random_device source;  // getrandom(2) on Linux
      auto draw = [&] {
        return (std::uint64_t{source()} << 32) ^ std::uint64_t{source()};
      };
      return HashKey{draw(), draw() | 1};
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

template <class Key>
class SeededTable {
 public:
  using Value = std::uint32_t;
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

  // Stores `value` under `key` unless the key is present; returns the value
  // stored under it afterwards. `value` must not be kAbsent.
  Value insert(Key key, Value value) {
    if ((size_ + 1) * 2 > slots_.size()) grow();
    for (std::size_t i = home(key);; i = (i + 1) & mask_) {
      Slot& slot = slots_[i];
      if (slot.value == kAbsent) {
        slot = Slot{key, value};
        ++size_;
        return value;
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
