#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "core/engine/radix_frontier.hpp"

namespace corvane {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// Drives the frontier the way a search does, pushing only lengths at least
// the last one popped, and checks every pop against a sorted reference: the
// least length comes out, bit for bit, with a node that was pushed with it.
void check_against_reference(RadixFrontier& frontier, std::mt19937_64& rng,
                             const std::vector<double>& steps) {
  std::vector<QueueEntry> pending;  // the reference
  double last = 0.0;
  frontier.push({0.0, 0, 0});
  pending.push_back({0.0, 0, 0});
  NodeIndex next_node = 1;
  while (!pending.empty()) {
    ASSERT_FALSE(frontier.empty());
    const QueueEntry got = frontier.pop();
    auto least = std::min_element(pending.begin(), pending.end(),
                                  [](const QueueEntry& a, const QueueEntry& b) {
                                    return a.distance < b.distance;
                                  });
    ASSERT_EQ(bits(got.distance), bits(least->distance));
    auto same = std::find_if(pending.begin(), pending.end(), [&](const QueueEntry& e) {
      return e.node == got.node && bits(e.distance) == bits(got.distance);
    });
    ASSERT_NE(same, pending.end()) << "popped an entry never pushed";
    pending.erase(same);
    last = got.distance;
    const int pushes = next_node < 3000 ? int(rng() % 4) : 0;
    for (int i = 0; i < pushes; ++i) {
      const double length = last + steps[rng() % steps.size()];
      frontier.push({length, 0, next_node});
      pending.push_back({length, 0, next_node});
      ++next_node;
    }
  }
  EXPECT_TRUE(frontier.empty());
}

TEST(RadixFrontier, PopsTheLeastLengthWhileLengthsGrow) {
  std::mt19937_64 rng(41);
  std::uniform_real_distribution<double> uniform(0.0, 100.0);
  std::vector<double> reals;
  for (int i = 0; i < 50; ++i) reals.push_back(uniform(rng));
  const std::vector<std::vector<double>> step_sets = {
      reals,                                // distinct lengths
      {0.0, 1.0, 2.0, 3.0},                 // many equal lengths
      {0.0, -0.0, 1e-300, 5e-324, 1e300},   // zeros, tiny and huge steps
      {0.5, 1.0, kInf},                     // infinite lengths too
  };
  RadixFrontier frontier;  // reused: each run starts from a cleared frontier
  for (const auto& steps : step_sets) {
    check_against_reference(frontier, rng, steps);
    frontier.clear();
  }
}

TEST(RadixFrontier, ClearEmptiesItForAFreshStart) {
  RadixFrontier frontier;
  frontier.push({0.0, 0, 0});
  EXPECT_EQ(frontier.pop().node, 0u);
  frontier.push({7.0, 0, 1});
  frontier.push({9.0, 0, 2});
  EXPECT_EQ(frontier.pop().node, 1u);  // the last length is now 7.0
  frontier.clear();
  EXPECT_TRUE(frontier.empty());
  // Lengths below the old last one are fine after a clear.
  frontier.push({0.0, 0, 3});
  frontier.push({2.0, 0, 4});
  frontier.push({1.0, 0, 5});
  std::vector<NodeIndex> popped;
  while (!frontier.empty()) popped.push_back(frontier.pop().node);
  EXPECT_EQ(popped, (std::vector<NodeIndex>{3, 5, 4}));
}

}  // namespace
}  // namespace corvane
