// Fails the N-th allocation, for every N, in a search and in a whole
// all-pairs call, and checks that the next search on the same state, and the
// next call on the same pool, are exact. Its own binary: it replaces the
// global operator new.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <optional>
#include <random>
#include <vector>

#include "core/engine/engine_checks.hpp"
#include "core/engine/for_each_source.hpp"
#include "core/engine/graph.hpp"
#include "core/engine/row_kernels.hpp"
#include "core/engine/search.hpp"
#include "core/pool/failing_new.hpp"
#include "core/pool/worker_pool.hpp"

using failing_new::allocations_left;
using failing_new::tripped;

namespace corvane {
namespace {

// Arms the N-th allocation to fail for the scope; reports whether it did.
class FailingAllocation {
 public:
  explicit FailingAllocation(long n) {
    tripped.store(false);
    allocations_left.store(n);
  }
  ~FailingAllocation() { allocations_left.store(0); }
  // Whether the armed allocation was reached (and failed).
  static bool reached() { return tripped.load(); }
};

using checks::same_row;
using checks::same_rows;

std::vector<Edge> random_edges(std::uint64_t seed, NodeId n, std::size_t m) {
  std::mt19937_64 rng(seed);
  return checks::random_connected_edges(rng, n, m);
}

Graph random_connected_graph(std::uint64_t seed, NodeId n, std::size_t m) {
  return Graph::from_edges(random_edges(seed, n, m));
}

// The same edges as rows of arcs in both directions, without weights.
Graph unweighted(const std::vector<Edge>& edges, NodeId n) {
  std::vector<std::vector<NodeIndex>> rows(n);
  for (const Edge& e : edges) {
    rows[e.u].push_back(e.v);
    rows[e.v].push_back(e.u);
  }
  std::vector<std::uint64_t> offsets = {0};
  std::vector<NodeIndex> targets;
  for (const auto& row : rows) {
    targets.insert(targets.end(), row.begin(), row.end());
    offsets.push_back(targets.size());
  }
  return Graph::from_arcs(offsets, targets, std::nullopt);
}

TEST(FailedAllocation, LeavesTheSearchStateClean) {
  const Graph weighted = Graph::from_edges(random_edges(5, 41, 120));
  const Graph breadth_first = unweighted(random_edges(5, 41, 120), 41);
  for (auto [graph_pointer, cutoff] : {std::pair{&weighted, std::optional<double>{}},
                                       std::pair{&weighted, std::optional<double>{12.0}},
                                       std::pair{&breadth_first, std::optional<double>{}},
                                       std::pair{&breadth_first, std::optional<double>{2.0}}}) {
    const Graph& graph = *graph_pointer;
    std::vector<DistanceMap> expected;
    for (NodeIndex s = 0; s < graph.node_count(); ++s) {
      expected.push_back(SearchState().row(graph, s, cutoff));
    }
    int failures = 0;
    for (long n = 1;; ++n) {
      SearchState state;
      bool failed = false;
      {
        // `out` grows from empty, so the search allocates as it finds nodes,
        // besides the state's own arrays and frontier.
        std::vector<Reached> out;
        FailingAllocation arm(n);
        try {
          state.run(graph, 0, cutoff, out);
        } catch (const std::bad_alloc&) {
          failed = true;
        }
      }
      if (!failed) {
        ASSERT_FALSE(FailingAllocation::reached());
        break;
      }
      ++failures;
      for (NodeIndex s : {NodeIndex{0}, NodeIndex{1}, NodeIndex{40}}) {
        ASSERT_TRUE(same_row(state.row(graph, s, cutoff), expected[s]))
            << "allocation " << n << " failed, then the search from " << s;
      }
    }
    // The test reached allocations inside the search (breadth first has
    // fewer: its arrays, its list of levels as it grows, the output).
    EXPECT_GT(failures, graph.unweighted() ? 2 : 5);
  }
}

TEST(FailedAllocation, EndsTheCallAndTheNextCallIsExact) {
  const Graph graph = random_connected_graph(9, 60, 150);
  for (unsigned threads : {1u, 2u}) {
    WorkerPool pool(threads);
    const AllPairsLengths expected = graph.all_pairs_dijkstra_path_length({}, pool);
    int failures = 0;
    for (long n = 1;; ++n) {
      bool failed = false;
      {
        FailingAllocation arm(n);
        try {
          graph.all_pairs_dijkstra_path_length({}, pool);
        } catch (const std::bad_alloc&) {
          failed = true;
        }
      }
      if (!failed) break;
      ++failures;
      ASSERT_TRUE(same_rows(graph.all_pairs_dijkstra_path_length({}, pool).rows, expected.rows))
          << "allocation " << n << " failed, then the next call";
    }
    EXPECT_GT(failures, 60);  // at least one per row
  }
}

TEST(FailedAllocation, EndsASourceRunAndTheNextRunIsExact) {
  const std::vector<Edge> edges = random_edges(11, 50, 120);
  const Graph weighted = Graph::from_edges(edges);
  const Graph breadth_first = unweighted(edges, 50);
  std::vector<NodeIndex> sources;
  for (NodeIndex i = 0; i < 50; ++i) sources.push_back((i * 7) % 50);
  for (const Graph* graph : {&weighted, &breadth_first}) {
    WorkerPool pool(2);
    auto run = [&] {
      SparseRows rows(sources.size(), graph->node_count(), pool.thread_count());
      for_each_source(*graph, sources, rows, {}, pool);
      std::vector<DistanceMap> found;
      for (std::size_t i = 0; i < sources.size(); ++i) {
        found.emplace_back(rows.row(i).begin(), rows.row(i).end());
      }
      return found;
    };
    const std::vector<DistanceMap> expected = run();
    int failures = 0;
    for (long n = 1;; ++n) {
      bool failed = false;
      {
        FailingAllocation arm(n);
        try {
          SparseRows rows(sources.size(), graph->node_count(), pool.thread_count());
          for_each_source(*graph, sources, rows, {}, pool);
        } catch (const std::bad_alloc&) {
          failed = true;
        }
      }
      if (!failed) break;
      ++failures;
      const std::vector<DistanceMap> again = run();
      for (std::size_t i = 0; i < again.size(); ++i) {
        ASSERT_TRUE(same_row(again[i], expected[i])) << "allocation " << n << " failed, then row " << i;
      }
    }
    EXPECT_GT(failures, 50);  // at least one per row
  }
}

}  // namespace
}  // namespace corvane
