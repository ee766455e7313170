#include "core/engine/row_hand_over.hpp"

namespace corvane {

RowHandOver::RowHandOver(std::size_t capacity, std::size_t backlog_cap)
    : runs_(std::make_unique_for_overwrite<EndedRows[]>(capacity)), cap_(backlog_cap) {}

void RowHandOver::enter_piece() noexcept {
  std::lock_guard<std::mutex> lock(mu_);
  ++searching_;
}

void RowHandOver::leave_piece() noexcept {
  bool wake;
  {
    std::lock_guard<std::mutex> lock(mu_);
    --searching_;
    wake = yielding_ && searching_ == 0;
  }
  if (wake) resumed_.notify_all();
}

void RowHandOver::log(EndedRows rows) noexcept {
  runs_[size_] = rows;
  ++size_;
  backlog_ += rows.entries;
}

void RowHandOver::append(EndedRows rows) noexcept {
  {
    std::lock_guard<std::mutex> lock(mu_);
    log(rows);
  }
  grown_.notify_one();
}

void RowHandOver::hand_over(EndedRows rows) noexcept {
  std::unique_lock<std::mutex> lock(mu_);
  log(rows);
  grown_.notify_one();
  pace(lock);
}

std::size_t RowHandOver::wait_beyond(std::size_t seen) {
  std::unique_lock<std::mutex> lock(mu_);
  grown_.wait(lock, [&] { return size_ > seen; });
  return size_;
}

void RowHandOver::taken(const EndedRows& rows) noexcept {
  bool wake;
  {
    std::lock_guard<std::mutex> lock(mu_);
    backlog_ -= rows.entries;
    wake = (yielding_ && backlog_ == 0) || (capped_ > 0 && backlog_ <= cap_ / 2);
  }
  if (wake) resumed_.notify_all();
}

void RowHandOver::close() noexcept {
  {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
  }
  resumed_.notify_all();
}

RowHandOver::Sleepers RowHandOver::sleepers() noexcept {
  std::lock_guard<std::mutex> lock(mu_);
  const unsigned yielder = yielding_ ? 1 : 0;
  return {capped_ + yielder,
          (capped_may_wake() ? capped_ : 0) + (yielder_may_wake() ? yielder : 0)};
}

// Every wake-up condition below holds once the caller has taken every logged
// run (backlog 0) or has closed the hand-over, and the caller takes runs
// whenever the backlog is above 0; so no worker sleeps for ever.
void RowHandOver::pace(std::unique_lock<std::mutex>& lock) noexcept {
  while (!closed_) {
    if (backlog_ > cap_) {
      ++capped_;
      sleep(lock, [this] { return capped_may_wake(); });
      --capped_;
    } else if (backlog_ > yield_above() && !yielding_ && searching_ >= 2) {
      yielding_ = true;
      sleep(lock, [this] { return yielder_may_wake(); });
      yielding_ = false;
    } else {
      return;
    }
  }
}

template <class Until>
void RowHandOver::sleep(std::unique_lock<std::mutex>& lock, Until until) noexcept {
  --searching_;
  // The last searcher going to sleep frees a worker that yielded to the
  // caller (the rest of its piece would otherwise wait for no one).
  if (yielding_ && searching_ == 0) resumed_.notify_all();
  resumed_.wait(lock, until);
  ++searching_;
}

}  // namespace corvane
