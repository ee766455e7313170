// A monotone frontier for graphs whose every weight is >= 0 (or -0.0) and not
// NaN: a radix heap keyed on the bit patterns of the lengths. For
// non-negative doubles the IEEE order is the order of their bit patterns as
// unsigned integers, so an entry is filed by the highest bit in which its key
// differs from the last key popped, and a pop only ever splits the lowest
// non-empty bucket. Each entry moves down a few buckets in its lifetime, over
// arrays read in sequence, instead of sifting through a heap with a
// comparison per level.
//
// Monotone: every key pushed must be at least the last key popped, which
// holds when the lengths grow by non-negative weights. Entries of equal
// length pop in no particular order; with such weights no length depends on
// it.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <vector>

#include "core/engine/queue_entry.hpp"

namespace corvane {

class RadixFrontier {
 public:
  bool empty() const noexcept { return occupied_ == 0; }

  void push(QueueEntry entry) { file(Item{key_of(entry.distance), entry.node}); }

  // The least entry; its `sequence` is not kept and comes back as 0.
  QueueEntry pop() {
    if (buckets_[0].empty()) {
      const int lowest = std::countr_zero(occupied_);
      std::vector<Item>& alone = buckets_[lowest];
      if (alone.size() == 1) {
        // The least entry by itself (half of all cases in searches): it
        // becomes the last key and leaves at once, with nothing to refile.
        const Item item = alone.back();
        alone.pop_back();
        occupied_ &= ~(std::uint64_t{1} << lowest);
        last_ = item.key;
        return QueueEntry{std::bit_cast<double>(item.key), 0, item.node};
      }
      split_bucket(lowest);
    }
    std::vector<Item>& equal = buckets_[0];
    const Item item = equal.back();
    equal.pop_back();
    if (equal.empty()) occupied_ &= ~std::uint64_t{1};
    // The key is the length's own bit pattern (see key_of), so this gives
    // back the pushed value bit for bit.
    return QueueEntry{std::bit_cast<double>(item.key), 0, item.node};
  }

  // Empties the frontier for the next search, keeping the buckets' storage.
  // Every bucket, not only the occupied ones: a split cut short by a failed
  // allocation leaves entries in buckets it had not yet marked.
  void clear() noexcept {
    for (std::vector<Item>& bucket : buckets_) bucket.clear();
    occupied_ = 0;
    last_ = 0;
  }

 private:
  struct Item {
    std::uint64_t key;
    NodeIndex node;
  };

  // Clearing the sign bit files -0.0 with +0.0. The search never produces a
  // -0.0 length (it starts at +0.0, and +0.0 + -0.0 is +0.0), so for every
  // length it does push the key is the length's exact bit pattern.
  static std::uint64_t key_of(double length) noexcept {
    return std::bit_cast<std::uint64_t>(length) & ~(std::uint64_t{1} << 63);
  }

  // Bucket 0 holds keys equal to the last key popped; bucket b >= 1 holds
  // keys whose highest bit differing from it is bit b - 1. Keys never have
  // bit 63 set, so b stays below 64.
  void file(Item item) {
    const int bucket = std::bit_width(item.key ^ last_);
    buckets_[bucket].push_back(item);
    occupied_ |= std::uint64_t{1} << bucket;
  }

  // Makes the least key of the lowest occupied bucket the new last key and
  // refiles that bucket: every entry lands in a lower bucket, the least ones
  // in bucket 0. Works on local copies, which the stores into the buckets
  // cannot alias.
  void split_bucket(int lowest) {
    std::vector<Item>& items = buckets_[lowest];
    const Item* const begin = items.data();
    const Item* const end = begin + items.size();
    std::uint64_t least = begin->key;
    for (const Item* item = begin; item != end; ++item) {
      least = item->key < least ? item->key : least;
    }
    std::uint64_t occupied = occupied_ & ~(std::uint64_t{1} << lowest);
    for (const Item* item = begin; item != end; ++item) {
      const int bucket = std::bit_width(item->key ^ least);
      buckets_[bucket].push_back(*item);
      occupied |= std::uint64_t{1} << bucket;
    }
    items.clear();
    last_ = least;
    occupied_ = occupied;
  }

  std::array<std::vector<Item>, 64> buckets_;
  std::uint64_t occupied_ = 0;  // bit b set: bucket b holds entries
  std::uint64_t last_ = 0;      // the key of the last entry popped
};

}  // namespace corvane
