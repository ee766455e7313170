/*
 * Keeps each sleeping worker on one of two linked lists, with its sleeping flag true exactly while
 * it is listed. A worker calls announce, then either withdraw or wait. Wakers take the entry off
 * its list and clear the flag before notifying, all under the one mutex, so a wake-up that comes
 * before wait is not lost. The counter changes with the lists and lets callers skip the lock.
 */
#include "core/pool/sleeper_set.hpp"

namespace corvane::pool_detail {

void SleeperSet::link(List& list, Sleeper& sleeper) noexcept {
  sleeper.prev = list.tail;
  sleeper.next = nullptr;
  if (list.tail != nullptr) {
    list.tail->next = &sleeper;
  } else {
    list.head = &sleeper;
  }
  list.tail = &sleeper;
}

void SleeperSet::unlink(List& list, Sleeper& sleeper) noexcept {
  if (sleeper.prev != nullptr) {
    sleeper.prev->next = sleeper.next;
  } else {
    list.head = sleeper.next;
  }
  if (sleeper.next != nullptr) {
    sleeper.next->prev = sleeper.prev;
  } else {
    list.tail = sleeper.prev;
  }
  sleeper.prev = sleeper.next = nullptr;
}

void SleeperSet::announce(Sleeper& self, bool joining) noexcept {
  std::lock_guard<std::mutex> lock(mu_);
  // Stored because leave later picks the list to unlink from by this flag; it must not change
  // while the entry is listed.
  self.joining = joining;
  link(joining ? joining_ : free_, self);
  self.sleeping = true;
  count_.fetch_add(1, std::memory_order_seq_cst);
}

void SleeperSet::withdraw(Sleeper& self) noexcept {
  std::lock_guard<std::mutex> lock(mu_);
  // A waker may already have removed this entry; unlinking it again would corrupt the list and the
  // count.
  if (self.sleeping) leave(self);
}

void SleeperSet::wait(Sleeper& self) noexcept {
  std::unique_lock<std::mutex> lock(mu_);
  // Returns at once if the wake-up came after announce but before this call; spurious wake-ups go
  // back to sleep.
  self.wake.wait(lock, [&] { return !self.sleeping; });
}

void SleeperSet::wake_first(bool free_only) noexcept {
  std::lock_guard<std::mutex> lock(mu_);
  Sleeper* first = free_.head;
  if (first == nullptr && !free_only) first = joining_.head;
  if (first != nullptr) wake_locked(*first);
}

void SleeperSet::wake_if_asleep(Sleeper& sleeper) noexcept {
  std::lock_guard<std::mutex> lock(mu_);
  if (sleeper.sleeping) wake_locked(sleeper);
}

void SleeperSet::wake_all() noexcept {
  // Each wake_locked removes the head it is given, so both loops end with empty lists.
  std::lock_guard<std::mutex> lock(mu_);
  while (free_.head != nullptr) wake_locked(*free_.head);
  while (joining_.head != nullptr) wake_locked(*joining_.head);
}

void SleeperSet::leave(Sleeper& sleeper) noexcept {
  unlink(sleeper.joining ? joining_ : free_, sleeper);
  sleeper.sleeping = false;
  count_.fetch_sub(1, std::memory_order_seq_cst);
}

void SleeperSet::wake_locked(Sleeper& sleeper) noexcept {
  leave(sleeper);
  sleeper.wake.notify_one();
}

}  // namespace corvane::pool_detail
