/*
 * Checks both forms of the all-pairs shortest-path call, the one that returns its rows and the one
 * that hands them to a RowSink, on pools of 1, 2 and 5 threads. Rows are compared with separate
 * single-source searches, and failures by their message. For the sink form, RecordingSink logs
 * what it is given and can throw at a chosen call, which lets the tests pin down the protocol:
 * begin once, then each row once, on the calling thread, and nothing more after a throw.
 */
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

#include "core/engine/engine_checks.hpp"
#include "core/engine/graph.hpp"
#include "core/failure/failure.hpp"
#include "core/pool/worker_pool.hpp"

namespace corvane {
namespace {

using checks::random_edges;
using checks::same_rows;
using checks::single_searches;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

class AllPairs : public testing::TestWithParam<unsigned> {
 protected:
  WorkerPool pool_{GetParam()};
};

TEST_P(AllPairs, EveryRowIsTheSearchFromItsNode) {
  std::mt19937_64 rng(GetParam());
  for (int round = 0; round < 20; ++round) {
    Graph graph = Graph::from_edges(random_edges(rng, 1 + rng() % 200, rng() % 600));
    std::optional<double> cutoff;
    if (round % 2) cutoff = 6.0;
    AllPairsLengths all = graph.all_pairs_dijkstra_path_length(cutoff, pool_);
    ASSERT_EQ(all.ids, graph.ids());
    // Even rounds run without a cutoff and odd ones with 6.0; either way the rows must match in
    // finish order and to the last bit of each length.
    ASSERT_TRUE(same_rows(all.rows, single_searches(graph, cutoff))) << "round " << round;
  }
}

TEST_P(AllPairs, EmptyAndSingleNodeGraphs) {
  EXPECT_TRUE(Graph::from_edges({}).all_pairs_dijkstra_path_length({}, pool_).rows.empty());
  AllPairsLengths one = Graph::from_edges({{7, 7, 1.0}}).all_pairs_dijkstra_path_length({}, pool_);
  ASSERT_EQ(one.ids, std::vector<NodeId>{7});
  ASSERT_EQ(one.rows.size(), 1u);
  ASSERT_EQ(one.rows[0].size(), 1u);
  EXPECT_EQ(one.rows[0][0].length, 0.0);
}

std::string failure_of(const Graph& graph, WorkerPool& pool) {
  try {
    graph.all_pairs_dijkstra_path_length({}, pool);
  } catch (const Failure& failure) {
    // Only a Failure becomes text; an exception of another type leaves this function and fails the
    // test.
    return failure.message();
  }
  return "no failure";
}

TEST_P(AllPairs, TheEarliestFailingNodeWins) {
  // Nodes 10 and 20 fail with different messages; which is first in the node
  // list decides the message. Many healthy nodes sit between and around them.
  std::vector<Edge> healthy;
  for (NodeId i = 100; i < 400; ++i) healthy.push_back({i, i + 1, 1.0});
  const std::vector<Edge> nan_part = {{10, 11, kNaN}, {10, 12, 1.0}};
  const std::vector<Edge> negative_part = {{20, 21, -1.0}};
  auto join = [](std::vector<std::vector<Edge>> parts) {
    std::vector<Edge> all;
    for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  Graph nan_first = Graph::from_edges(join({healthy, nan_part, healthy, negative_part}));
  // Node 20 is listed first here despite its larger id, so the expected message depends on list
  // position and not on id order.
  Graph negative_first = Graph::from_edges(join({negative_part, healthy, nan_part}));
  for (int round = 0; round < 200; ++round) {
    ASSERT_EQ(failure_of(nan_first, pool_), kMissingValueMessage);
    ASSERT_EQ(failure_of(negative_first, pool_), kNegativeCycleMessage);
  }
  // The pool is unharmed.
  Graph good = Graph::from_edges(healthy);
  EXPECT_EQ(good.all_pairs_dijkstra_path_length({}, pool_).rows.size(), 301u);
}

TEST_P(AllPairs, CallsFromSeveralOutsideThreads) {
  Graph graph = Graph::from_edges({{1, 2, 1.0}, {2, 3, 1.0}, {3, 4, 1.0}, {4, 1, 5.0}});
  std::vector<std::thread> callers;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        AllPairsLengths all = graph.all_pairs_dijkstra_path_length({}, pool_);
        if (all.rows.size() != 4 || all.rows[0].size() != 4) ++wrong;
      }
    });
  }
  // The callers hold references to graph and wrong, so they must end before the count is read and
  // the locals go.
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Records what it is handed; fails on its `fail_at`-th call (0 = begin).
class RecordingSink final : public RowSink {
 public:
  // The default -1 never matches, because the call counter starts at 0 and only grows.
  explicit RecordingSink(int fail_at = -1) : fail_at_(fail_at) {}

  void begin(const std::vector<NodeId>& ids) override {
    // Counting comes first, so a begin that fails leaves begins at 0 and rows empty.
    note_call();
    ++begins;
    ids_seen = ids;
    // Sizing the rows here lets take store them by source in whatever order they arrive; a take
    // before begin would fail its range check.
    rows.resize(ids.size());
  }
  void take(NodeIndex source, DistanceMap row) override {
    note_call();
    ASSERT_LT(source, rows.size());
    // A row delivered twice shows up as a count of 2, which the overwritten entry in rows would
    // hide.
    ++takes[source];
    rows[source] = std::move(row);
  }

  int begins = 0;
  std::map<NodeIndex, int> takes;
  std::vector<NodeId> ids_seen;
  std::vector<DistanceMap> rows;
  // Filled without a lock, which relies on the sink being called from one thread at a time; the
  // test expects a single id here.
  std::set<std::thread::id> threads;
  int calls = 0;  // the failing one included

 private:
  void note_call() {
    threads.insert(std::this_thread::get_id());
    // The comparison uses the count before the increment. With fail_at 1, begin is call 0 and
    // passes, the first take is call 1 and throws, and calls ends at 2.
    if (calls++ == fail_at_) throw std::runtime_error("sink failed");
  }
  int fail_at_;
};

TEST_P(AllPairs, TheSinkTakesEveryRowOnceOnTheCallingThread) {
  std::mt19937_64 rng(GetParam() + 100);
  for (NodeId n : {0u, 1u, 2u, 3u, 50u, 700u}) {
    std::vector<Edge> edges = random_edges(rng, n == 0 ? 1 : n, n == 0 ? 0 : 4 * n);
    // Random edges can miss some nodes, so a self-loop on each makes the graph hold exactly n
    // nodes; at weight 1.0 the loops shorten no path.
    for (NodeId v = 0; v < n; ++v) edges.push_back({v, v, 1.0});
    Graph graph = Graph::from_edges(edges);
    RecordingSink sink;
    graph.all_pairs_dijkstra_path_length(std::nullopt, pool_, sink);
    ASSERT_EQ(sink.begins, 1);
    ASSERT_EQ(sink.ids_seen, graph.ids());
    // As take accepts only sources below the node count, this many distinct sources means none is
    // missing; the loop below then rules out repeats.
    ASSERT_EQ(sink.takes.size(), graph.node_count());
    for (const auto& [source, count] : sink.takes) ASSERT_EQ(count, 1);
    // begin is recorded as well, so this holds for the empty graph, which has no rows to take.
    EXPECT_EQ(sink.threads, std::set<std::thread::id>{std::this_thread::get_id()});
    ASSERT_TRUE(same_rows(sink.rows, single_searches(graph, std::nullopt))) << n << " nodes";
  }
}

// A sink that fails gets nothing more, and its failure counts only when no
// search failed: a failing search (here the very last node) always wins.
TEST_P(AllPairs, ASearchFailureWinsOverTheSinkFailure) {
  std::vector<Edge> healthy;
  for (NodeId i = 0; i < 600; ++i) healthy.push_back({i, (i * 7 + 1) % 600, 1.0 + i % 3});
  std::vector<Edge> failing = healthy;
  // A negative self-loop is a negative cycle, and since no other edge touches node 1000, only its
  // own search fails.
  failing.push_back({1000, 1000, -1.0});  // a node of its own, last in the list
  const Graph good = Graph::from_edges(healthy);
  const Graph bad = Graph::from_edges(failing);
  // -1 never fails, 0 fails in begin, 1 on the first row, and 600 on the last row of the good
  // graph.
  for (int fail_at : {-1, 0, 1, 5, 300, 600}) {
    for (const Graph* graph : {&good, &bad}) {
      RecordingSink sink(fail_at);
      std::string outcome = "returned";
      try {
        graph->all_pairs_dijkstra_path_length(std::nullopt, pool_, sink);
      } catch (const Failure& failure) {
        outcome = failure.message();
      } catch (const std::runtime_error& error) {
        outcome = error.what();
      }
      // A full run makes node_count + 1 calls, numbered from 0 for begin, so fail_at equal to
      // node_count still hits a row.
      const bool sink_fails = fail_at >= 0 && fail_at <= static_cast<int>(graph->node_count());
      // The bad graph must report its search failure even when the sink already threw in begin, so
      // a sink failure may not end the call before the last node's search has been heard from.
      const std::string expected = graph == &bad         ? std::string(kNegativeCycleMessage)
                                   : sink_fails ? std::string("sink failed")
                                                : std::string("returned");
      ASSERT_EQ(outcome, expected) << "fail_at " << fail_at;
      if (sink_fails) {
        // Nothing after the failing call.
        ASSERT_LE(sink.calls, fail_at + 1);
        // With the bad graph the search failure may stop deliveries before the sink's failing
        // call, so only the good graph must reach it exactly.
        if (graph == &good) {
          ASSERT_EQ(sink.calls, fail_at + 1);
        }
      }
    }
  }
  // The pool is unharmed.
  EXPECT_EQ(good.all_pairs_dijkstra_path_length({}, pool_).rows.size(), 600u);
}

INSTANTIATE_TEST_SUITE_P(Threads, AllPairs, testing::Values(1u, 2u, 5u));

}  // namespace
}  // namespace corvane
