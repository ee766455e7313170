/*
 * Checks the all-pairs shortest-path call against single-source searches and on edge cases, with
 * worker pools of 1, 2 and 5 threads. Each test builds graphs from edge lists, runs the call on
 * the fixture's pool, and compares the rows or the message of the Failure thrown. Repeated and
 * concurrent calls within a test share that one pool, so they also show that earlier calls leave
 * it usable.
 */
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <thread>

#include "failure/failure.hpp"
#include "engine/graph.hpp"
#include "pool/worker_pool.hpp"

namespace corvane {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<Edge> random_edges(std::mt19937_64& rng, NodeId n, std::size_t m) {
  std::vector<Edge> edges;
  for (std::size_t i = 0; i < m; ++i) {
    // Braced initialisers are evaluated left to right, so the draws keep a fixed order: both ends,
    // then the weight. n is a divisor here and must not be 0.
    edges.push_back({NodeId(rng() % n), NodeId(rng() % n),
                     std::uniform_real_distribution<double>(0.0, 10.0)(rng)});
  }
  return edges;
}

class AllPairs : public testing::TestWithParam<unsigned> {
 protected:
  WorkerPool pool_{GetParam()};
};

TEST_P(AllPairs, EveryRowIsTheSearchFromItsNode) {
  std::mt19937_64 rng(GetParam());
  for (int round = 0; round < 20; ++round) {
    // The 1 + keeps that divisor above 0; the edge count may be 0, which gives an empty graph.
    Graph graph = Graph::from_edges(random_edges(rng, 1 + rng() % 200, rng() % 600));
    std::optional<double> cutoff;
    if (round % 2) cutoff = 6.0;
    AllPairsLengths all = graph.all_pairs_dijkstra_path_length(cutoff, pool_);
    ASSERT_EQ(all.ids, graph.ids());
    ASSERT_EQ(all.rows.size(), graph.node_count());
    for (NodeIndex i = 0; i < graph.node_count(); ++i) {
      DistanceMap alone = graph.dijkstra_path_length_from(graph.id_of(i), cutoff);
      ASSERT_EQ(all.rows[i].size(), alone.size());
      for (std::size_t k = 0; k < alone.size(); ++k) {
        // Comparing by position checks the finish order too, and lengths must be equal, not merely
        // close.
        ASSERT_EQ(all.rows[i][k].target, alone[k].target);
        ASSERT_EQ(all.rows[i][k].length, alone[k].length);
      }
    }
  }
}

TEST_P(AllPairs, EmptyAndSingleNodeGraphs) {
  EXPECT_TRUE(Graph::from_edges({}).all_pairs_dijkstra_path_length({}, pool_).rows.empty());
  // The self-loop names node 7 but adds no entry: going round costs 1, more than the 0 the source
  // starts with.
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
  Graph negative_first = Graph::from_edges(join({negative_part, healthy, nan_part}));
  // Thread timing varies between rounds, so repeating gives a later failing node many chances to
  // be reported wrongly. In the second graph 20 is listed before 10, so the expected winner does
  // not follow id order.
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
        // The row count is tested first, so rows[0] is read only when there are four rows.
        if (all.rows.size() != 4 || all.rows[0].size() != 4) ++wrong;
      }
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(wrong.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Threads, AllPairs, testing::Values(1u, 2u, 5u));

}  // namespace
}  // namespace corvane
