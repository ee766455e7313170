// A sum of doubles with Neumaier's compensation, step for step as Python's
// built-in sum() adds floats, so that a total agrees with summing the same
// values in the same order in Python, bit for bit.
#pragma once

#include <cmath>

namespace corvane {

class CompensatedSum {
 public:
  void add(double x) noexcept {
    const double t = sum_ + x;
    if (std::fabs(sum_) >= std::fabs(x)) {
      compensation_ += (sum_ - t) + x;
    } else {
      compensation_ += (x - t) + sum_;
    }
    sum_ = t;
  }

  // The compensation is left out when it is not finite, so that an infinite
  // or overflowed sum stays infinite instead of becoming NaN.
  double value() const noexcept {
    if (compensation_ != 0.0 && std::isfinite(compensation_)) return sum_ + compensation_;
    return sum_;
  }

 private:
  double sum_ = 0.0;
  double compensation_ = 0.0;
};

}  // namespace corvane
