// A process-wide cell that is filled once with an interpreter object and keeps
// its reference for as long as the interpreter that made it lives.
//
// Filling runs Python code, which can switch threads, re-enter the module on
// the same thread, or fork. So no lock is ever held while it runs: the first
// thread to find the cell empty claims it with an atomic exchange and makes
// the value; a thread that finds the claim taken by another thread of this
// process waits for it to end with the interpreter lock released, then uses
// the value, or claims the cell itself if that attempt failed. Two claims are
// never waited for:
// - the thread's own, further up its stack (making the value ran code that
//   came back here): the thread makes a value again, without a claim;
// - one taken before a fork by a thread that does not exist in this process:
//   it is void, and the thread claims the cell anew.
// Whichever value is published first is kept and a later one is dropped, so
// a value may be made twice but the cell is filled once.
#pragma once

#include <Python.h>

#include <atomic>
#include <cstdint>

#include "python/common/ref.hpp"

namespace corvane::binding {

class OnceCell {
 public:
  constexpr OnceCell() = default;
  OnceCell(const OnceCell&) = delete;
  OnceCell& operator=(const OnceCell&) = delete;

  // The object, or nullptr while the cell is empty.
  PyObject* peek() const noexcept { return value_.load(std::memory_order_acquire); }

  // The object, made by `make()` (returning a Ref, or throwing) if the cell
  // is empty. Called holding the interpreter lock.
  template <class Make>
  PyObject* get_or_make(Make&& make) {
    if (PyObject* value = peek()) return value;
    Claim claim(*this);
    if (PyObject* value = peek()) return value;
    return publish(make());
  }

  // Empties every cell that was ever filled, without releasing the values:
  // for when the interpreter that made them has been finalised and its
  // objects are gone. Called with no Python code running anywhere.
  static void forget_all() noexcept;

 private:
  // Holds the cell's claim for one attempt to fill it, unless the thread held
  // it already; waits, with the interpreter lock released, while another
  // thread of this process holds it.
  class Claim {
   public:
    explicit Claim(OnceCell& cell) : cell_(cell), taken_(cell.take_claim()) {}
    ~Claim() {
      if (taken_) cell_.end_claim();
    }
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;

   private:
    OnceCell& cell_;
    bool taken_;
  };

  bool take_claim();
  void end_claim() noexcept;
  PyObject* publish(Ref made);

  std::atomic<PyObject*> value_{nullptr};
  // A value of an interpreter since finalised. It is never used again, nor
  // released: that would touch memory of the finalised interpreter.
  PyObject* forgotten_ = nullptr;
  // The thread holding the claim, as its process and thread IDs; 0 when none.
  std::atomic<std::uint64_t> claimant_{0};
  // Advanced whenever a claim ends; waiting threads sleep on it.
  std::atomic<int> claims_ended_{0};
  // Cells that were ever filled form a list, for forget_all.
  std::atomic<bool> listed_{false};
  OnceCell* next_listed_ = nullptr;
};

}  // namespace corvane::binding
