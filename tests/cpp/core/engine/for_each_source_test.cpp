#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <algorithm>
#include <thread>
#include <vector>

#include "core/engine/for_each_source.hpp"
#include "core/engine/graph.hpp"
#include "core/engine/search.hpp"
#include "core/pool/worker_pool.hpp"

namespace corvane {
namespace {

Graph random_graph(std::mt19937_64& rng, NodeIndex n, std::size_t arcs_per_node,
                   bool weighted = true) {
  std::vector<std::uint64_t> offsets = {0};
  std::vector<NodeIndex> targets;
  std::vector<double> weights;
  for (NodeIndex v = 0; v < n; ++v) {
    for (std::size_t i = 0; i < arcs_per_node; ++i) {
      targets.push_back(NodeIndex(rng() % n));
      weights.push_back(std::uniform_real_distribution<double>(0.0, 4.0)(rng));
    }
    offsets.push_back(targets.size());
  }
  if (!weighted) return Graph::from_arcs(offsets, targets, std::nullopt);
  return Graph::from_arcs(offsets, targets, std::span<const double>(weights));
}

// Records what each position was given.
class Recorder final : public SourceKernel {
 public:
  explicit Recorder(std::size_t count) : rows(count), sources(count), calls(count) {}
  void take(std::size_t position, NodeIndex source, const ReachedView& reached) override {
    EXPECT_GE(WorkerPool::current_worker(), 0) << "a kernel ran outside the pool";
    reached.for_each([&](NodeIndex node, double length) {
      rows[position].push_back({node, length});
    });
    sources[position] = source;
    calls[position].fetch_add(1);
  }

  std::vector<std::vector<Reached>> rows;
  std::vector<NodeIndex> sources;
  std::vector<std::atomic<int>> calls;
};

void expect_same(const std::vector<Reached>& a, const std::vector<Reached>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    ASSERT_EQ(a[i].target, b[i].target);
    ASSERT_EQ(a[i].length, b[i].length);
  }
}

class ForEachSource : public testing::TestWithParam<unsigned> {
 protected:
  WorkerPool pool_{GetParam()};
};

// Every position gets exactly one search, the one from its own source, for
// lists with repeats and in any order, of any length around the division's
// edges.
TEST_P(ForEachSource, GivesEveryPositionTheSearchFromItsSource) {
  std::mt19937_64 rng(GetParam() * 7919);
  SearchState alone;
  for (bool weighted : {true, false}) {
    Graph graph = random_graph(rng, 120, 3, weighted);
    for (std::size_t count : {1, 2, 3, 7, 64, 333}) {
      std::vector<NodeIndex> sources(count);
      for (NodeIndex& s : sources) s = NodeIndex(rng() % 40);  // repeats
      for (std::optional<double> cutoff : {std::optional<double>{}, {3.0}}) {
        Recorder recorder(count);
        for_each_source(graph, sources, recorder, {cutoff, nullptr}, pool_);
        for (std::size_t i = 0; i < count; ++i) {
          ASSERT_EQ(recorder.calls[i].load(), 1) << "position " << i;
          ASSERT_EQ(recorder.sources[i], sources[i]);
          std::vector<Reached> expected;
          alone.run(graph, sources[i], cutoff, expected);
          expect_same(recorder.rows[i], expected);
        }
      }
    }
  }
}

TEST_P(ForEachSource, AnEmptyListRunsNothing) {
  Graph graph = Graph::from_arcs(std::vector<std::uint64_t>{0}, {}, std::nullopt);
  Recorder recorder(0);
  for_each_source(graph, {}, recorder, {}, pool_);
}

TEST_P(ForEachSource, RefusesASourceOutsideTheGraphBeforeAnySearch) {
  std::mt19937_64 rng(3);
  Graph graph = random_graph(rng, 10, 2);
  const std::vector<NodeIndex> sources = {1, 2, 10, 3};
  Recorder recorder(sources.size());
  EXPECT_THROW(for_each_source(graph, sources, recorder, {}, pool_), std::invalid_argument);
  for (const auto& calls : recorder.calls) EXPECT_EQ(calls.load(), 0);
}

// A kernel that fails at chosen positions.
class FailAt final : public SourceKernel {
 public:
  explicit FailAt(std::vector<std::size_t> failing) : failing_(std::move(failing)) {}
  void take(std::size_t position, NodeIndex, const ReachedView&) override {
    taken.fetch_add(1);
    for (std::size_t f : failing_) {
      if (f == position) throw std::runtime_error(std::to_string(position));
    }
  }
  std::atomic<std::size_t> taken{0};

 private:
  std::vector<std::size_t> failing_;
};

// Of several failures, the one at the lowest position ends the run, after
// every piece has ended: whatever the timing, the same failure.
TEST_P(ForEachSource, TheFailureAtTheLowestPositionWins) {
  std::mt19937_64 rng(11);
  Graph graph = random_graph(rng, 50, 2);
  const std::vector<NodeIndex> sources(500, 0);
  const std::vector<std::vector<std::size_t>> cases = {{0}, {499}, {250, 17, 400}, {498, 3}};
  for (const auto& failing : cases) {
    for (int repeat = 0; repeat < 5; ++repeat) {
      FailAt kernel(failing);
      try {
        for_each_source(graph, sources, kernel, {}, pool_);
        FAIL() << "no failure";
      } catch (const std::runtime_error& error) {
        EXPECT_EQ(error.what(), std::to_string(*std::min_element(failing.begin(), failing.end())));
      }
    }
  }
}

// A kernel that sets the cancel flag after a number of sources.
class CancelAfter final : public SourceKernel {
 public:
  CancelAfter(std::atomic<bool>& cancel, std::size_t after) : cancel_(cancel), after_(after) {}
  void take(std::size_t, NodeIndex, const ReachedView&) override {
    if (taken.fetch_add(1) + 1 == after_) cancel_.store(true);
  }
  std::atomic<std::size_t> taken{0};

 private:
  std::atomic<bool>& cancel_;
  std::size_t after_;
};

TEST_P(ForEachSource, StopsBetweenSourcesOnceCancelled) {
  std::mt19937_64 rng(5);
  Graph graph = random_graph(rng, 200, 3);
  const std::vector<NodeIndex> sources(2000, 7);
  std::atomic<bool> cancel{false};
  CancelAfter kernel(cancel, 10);
  for_each_source(graph, sources, kernel, {std::nullopt, &cancel}, pool_);
  // Each worker finishes at most the search it was in.
  EXPECT_GE(kernel.taken.load(), 10u);
  EXPECT_LE(kernel.taken.load(), 10u + GetParam());

  CancelAfter never(cancel, 0);
  for_each_source(graph, sources, never, {std::nullopt, &cancel}, pool_);
  EXPECT_EQ(never.taken.load(), 0u);  // cancelled before it started
}

// A kernel that cancels the run in its first take and keeps the size of
// every row it is given.
class CancelFirst final : public SourceKernel {
 public:
  CancelFirst(std::atomic<bool>& cancel, std::size_t count) : cancel_(cancel), sizes(count, 0) {}
  void take(std::size_t position, NodeIndex, const ReachedView& reached) override {
    cancel_.store(true);
    sizes[position] = reached.size();
  }

 private:
  std::atomic<bool>& cancel_;

 public:
  std::vector<std::size_t> sizes;  // 0: not taken
};

// The searches under way when the run is cancelled stop within the search,
// and none of them is handed to the kernel: every row taken is whole.
TEST_P(ForEachSource, NeverHandsOnASearchCutShort) {
  std::mt19937_64 rng(8);
  for (const bool weighted : {true, false}) {
    Graph graph = random_graph(rng, 8 * SearchState::kCancelStride, 3, weighted);
    std::vector<NodeIndex> sources;
    for (NodeIndex s = 0; s < 40; ++s) sources.push_back(NodeIndex(rng() % graph.node_count()));
    std::atomic<bool> cancel{false};
    CancelFirst kernel(cancel, sources.size());
    for_each_source(graph, sources, kernel, {std::nullopt, &cancel}, pool_);
    std::size_t taken = 0;
    SearchState state;
    for (std::size_t i = 0; i < sources.size(); ++i) {
      if (kernel.sizes[i] == 0) continue;
      ++taken;
      EXPECT_EQ(kernel.sizes[i], state.reach(graph, sources[i], std::nullopt).size())
          << "position " << i << (weighted ? ", weighted" : ", unweighted");
    }
    EXPECT_GE(taken, 1u);
    EXPECT_LE(taken, GetParam());  // each worker at most the search it was in
  }
}

// A kernel that holds every worker until released.
class Gate final : public SourceKernel {
 public:
  void take(std::size_t, NodeIndex, const ReachedView&) override {
    std::unique_lock<std::mutex> lock(mu_);
    open_cv_.wait(lock, [&] { return open_; });
  }
  void open() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      open_ = true;
    }
    open_cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable open_cv_;
  bool open_ = false;
};

TEST_P(ForEachSource, WaitForTellsWhetherTheRunHasEnded) {
  Graph graph = Graph::from_arcs(std::vector<std::uint64_t>{0, 0}, {}, std::nullopt);
  const std::vector<NodeIndex> sources(5, 0);
  Gate gate;
  StartedSources run(graph, sources, gate, {}, pool_);
  EXPECT_FALSE(run.wait_for(std::chrono::milliseconds(20)));
  gate.open();
  EXPECT_TRUE(run.wait_for(std::chrono::seconds(60)));
  run.wait();
}

// Callers on several outside threads share the pool; each gets its own
// answers (run under ThreadSanitizer too).
TEST_P(ForEachSource, OutsideThreadsCallAtOnce) {
  std::mt19937_64 rng(17);
  Graph graph = random_graph(rng, 300, 3);
  std::vector<NodeIndex> sources(300);
  for (NodeIndex i = 0; i < 300; ++i) sources[i] = i;
  std::vector<std::vector<Reached>> expected(300);
  SearchState alone;
  for (NodeIndex i = 0; i < 300; ++i) alone.run(graph, i, 5.0, expected[i]);

  auto caller = [&](int rounds) {
    for (int r = 0; r < rounds; ++r) {
      Recorder recorder(sources.size());
      for_each_source(graph, sources, recorder, {5.0, nullptr}, pool_);
      for (std::size_t i = 0; i < sources.size(); ++i) expect_same(recorder.rows[i], expected[i]);
    }
  };
  std::thread a(caller, 4), b(caller, 4);
  a.join();
  b.join();
}

INSTANTIATE_TEST_SUITE_P(Pools, ForEachSource, testing::Values(1u, 2u, 5u));

}  // namespace
}  // namespace corvane
