// The pace that workers keep with the calling thread: who sleeps, what wakes
// them, and whole calls whose caller falls behind, fails or stops, on pools
// of one and several workers. A worker that would sleep for ever ends the
// test binary (a watchdog aborts) instead of hanging the run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/engine/all_pairs.hpp"
#include "core/engine/graph.hpp"
#include "core/engine/row_hand_over.hpp"
#include "core/failure/failure.hpp"
#include "core/pool/worker_pool.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;

constexpr auto kWatchdog = 60s;

// A worker thread that hands one run over and notes when it returns.
class HandingWorker {
 public:
  HandingWorker(RowHandOver& hand_over, EndedRows run)
      : hand_over_(hand_over),
        done_(std::async(std::launch::async, [&hand_over, run] { hand_over.hand_over(run); })) {}
  ~HandingWorker() { returns(); }

  // Waits until the worker has returned (false), or until the hand-over
  // counts `asleep` workers asleep, none of which may wake (true).
  bool sleeps(unsigned asleep = 1) {
    const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
    while (done_.wait_for(1ms) != std::future_status::ready) {
      const RowHandOver::Sleepers now = hand_over_.sleepers();
      if (now.asleep >= asleep && now.may_wake == 0) return true;
      if (std::chrono::steady_clock::now() > deadline) {
        std::fputs("a worker neither slept nor returned\n", stderr);
        std::abort();
      }
    }
    return false;
  }
  // Waits for the return; a worker still asleep after the watchdog's time
  // will never wake, and the binary ends rather than hang.
  bool returns() {
    if (done_.wait_for(kWatchdog) == std::future_status::ready) return true;
    std::fputs("a worker never woke\n", stderr);
    std::abort();
  }

 private:
  RowHandOver& hand_over_;
  std::future<void> done_;
};

TEST(RowHandOver, AWorkerTooFarAheadWaitsUntilTheCallerIsBackToHalfTheCap) {
  RowHandOver hand_over(8, 100);
  const SearchingPiece piece(hand_over);
  hand_over.hand_over({0, 1, 30, true});  // within the cap: returns at once
  hand_over.hand_over({1, 2, 30, true});
  HandingWorker ahead(hand_over, {2, 3, 50, true});
  EXPECT_TRUE(ahead.sleeps());
  ASSERT_EQ(hand_over.wait_beyond(0), 3u);
  hand_over.append({3, 4, 0, false});
  hand_over.taken(hand_over[3]);  // nothing taken off the backlog
  hand_over.taken(hand_over[0]);  // 80 left
  EXPECT_TRUE(ahead.sleeps());
  hand_over.taken(hand_over[1]);  // 50 left: half the cap
  EXPECT_TRUE(ahead.returns());
}

TEST(RowHandOver, ClosingWakesEveryWaitingWorkerForGood) {
  RowHandOver hand_over(8, 0);
  const SearchingPiece first_piece(hand_over);
  const SearchingPiece second_piece(hand_over);
  HandingWorker first(hand_over, {0, 1, 5, true});
  HandingWorker second(hand_over, {1, 2, 5, true});
  EXPECT_TRUE(first.sleeps(2));
  EXPECT_TRUE(second.sleeps(2));
  hand_over.close();
  EXPECT_TRUE(first.returns());
  EXPECT_TRUE(second.returns());
  hand_over.hand_over({2, 3, 5, true});  // nobody waits for a closed caller
}

// Once the caller is more than an eighth of the cap (here 125) behind.
TEST(RowHandOver, OneWorkerYieldsToTheCallerUntilItHasTakenEveryRow) {
  RowHandOver hand_over(8, 1000);
  const SearchingPiece yielder_piece(hand_over);
  const SearchingPiece other_piece(hand_over);
  hand_over.hand_over({0, 1, 100, true});  // a backlog of 100: returns at once
  HandingWorker yielder(hand_over, {1, 2, 100, true});
  EXPECT_TRUE(yielder.sleeps());
  // No second worker yields while one does.
  hand_over.hand_over({2, 3, 100, true});
  ASSERT_EQ(hand_over.wait_beyond(0), 3u);
  hand_over.taken(hand_over[0]);
  hand_over.taken(hand_over[1]);
  EXPECT_TRUE(yielder.sleeps());
  hand_over.taken(hand_over[2]);
  EXPECT_TRUE(yielder.returns());
}

// Otherwise the rest of its piece would wait while no one searches.
TEST(RowHandOver, AYieldingWorkerWakesWhenTheLastOtherSearcherLeaves) {
  RowHandOver hand_over(8, 1000);
  const SearchingPiece yielder_piece(hand_over);
  std::optional<SearchingPiece> first_other(std::in_place, hand_over);
  std::optional<SearchingPiece> second_other(std::in_place, hand_over);
  HandingWorker yielder(hand_over, {0, 1, 200, true});
  EXPECT_TRUE(yielder.sleeps());
  first_other.reset();
  EXPECT_TRUE(yielder.sleeps());
  second_other.reset();
  EXPECT_TRUE(yielder.returns());
}

TEST(RowHandOver, ALoneWorkerNeverYields) {
  RowHandOver hand_over(8, 1000);
  const SearchingPiece piece(hand_over);
  HandingWorker lone(hand_over, {0, 1, 200, true});
  EXPECT_FALSE(lone.sleeps());
}

std::vector<Edge> random_edges(std::uint64_t seed, NodeId n, std::size_t m) {
  std::mt19937_64 rng(seed);
  std::vector<Edge> edges;
  for (NodeId v = 1; v < n; ++v) edges.push_back({v, NodeId(rng() % v), double(rng() % 9 + 1)});
  while (edges.size() < m) {
    edges.push_back({NodeId(rng() % n), NodeId(rng() % n), double(rng() % 9 + 1)});
  }
  return edges;
}

// Takes rows slowly, and fails on its `fail_at`-th take if asked to.
class SlowSink final : public RowSink {
 public:
  explicit SlowSink(std::size_t fail_at = SIZE_MAX) : fail_at_(fail_at) {}
  void begin(const std::vector<NodeId>& ids) override { rows.resize(ids.size()); }
  void take(NodeIndex source, DistanceMap row) override {
    if (takes++ == fail_at_) throw std::runtime_error("sink failed");
    std::this_thread::sleep_for(20us);
    rows.at(source).emplace(std::move(row));
  }

  std::vector<std::optional<DistanceMap>> rows;
  std::size_t takes = 0;

 private:
  std::size_t fail_at_;
};

// Whole calls with caps that make workers wait after every run (0) or often.
class PacedCall : public testing::TestWithParam<std::tuple<unsigned, std::size_t>> {
 protected:
  // Runs the call on a thread of its own under the watchdog; returns its outcome.
  std::string outcome(const Graph& graph, SlowSink& sink) {
    auto call = std::async(std::launch::async, [&]() -> std::string {
      try {
        search_all_pairs(graph, std::nullopt, pool_, sink, std::get<1>(GetParam()));
      } catch (const Failure& failure) {
        return failure.message();
      } catch (const std::runtime_error& error) {
        return error.what();
      }
      return "returned";
    });
    if (call.wait_for(kWatchdog) != std::future_status::ready) {
      std::fputs("a paced call never ended\n", stderr);
      std::abort();
    }
    return call.get();
  }

  WorkerPool pool_{std::get<0>(GetParam())};
};

TEST_P(PacedCall, EveryRowArrivesOnceAndExact) {
  const Graph graph = Graph::from_edges(random_edges(7, 600, 1800));
  SlowSink sink;
  ASSERT_EQ(outcome(graph, sink), "returned");
  ASSERT_EQ(sink.takes, graph.node_count());
  for (NodeIndex i = 0; i < graph.node_count(); ++i) {
    const DistanceMap alone = graph.dijkstra_path_length_from(graph.id_of(i), std::nullopt);
    ASSERT_TRUE(sink.rows[i].has_value());
    const DistanceMap& row = *sink.rows[i];
    ASSERT_EQ(row.size(), alone.size());
    for (std::size_t k = 0; k < alone.size(); ++k) {
      ASSERT_EQ(row[k].target, alone[k].target);
      ASSERT_EQ(row[k].length, alone[k].length);
    }
  }
}

// A caller that stops taking rows (its sink failed, or a search failed) still
// reads every run, so no worker waits for it; the failure order is kept.
TEST_P(PacedCall, ACallerThatStopsTakingRowsEndsTheCall) {
  std::vector<Edge> edges = random_edges(11, 600, 1800);
  const Graph good = Graph::from_edges(edges);
  edges.push_back({5000, 5000, -1.0});  // a failing node of its own, last
  const Graph bad = Graph::from_edges(edges);
  for (std::size_t fail_at : {std::size_t{0}, std::size_t{3}, std::size_t{400}}) {
    SlowSink good_sink(fail_at);
    EXPECT_EQ(outcome(good, good_sink), "sink failed");
    EXPECT_EQ(good_sink.takes, fail_at + 1);
    SlowSink bad_sink(fail_at);
    EXPECT_EQ(outcome(bad, bad_sink), kNegativeCycleMessage);
  }
  SlowSink sink;
  EXPECT_EQ(outcome(bad, sink), kNegativeCycleMessage);
  EXPECT_LT(sink.takes, bad.node_count());
}

INSTANTIATE_TEST_SUITE_P(WorkersAndCaps, PacedCall,
                         testing::Combine(testing::Values(1u, 2u, 5u),
                                          testing::Values(std::size_t{0}, std::size_t{100000})));

}  // namespace
}  // namespace corvane
