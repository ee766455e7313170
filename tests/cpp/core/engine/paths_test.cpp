// Predecessors and the nearest of many sources, checked against the lengths
// of plain single-source searches on random graphs of every kind.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "core/engine/engine_checks.hpp"
#include "core/engine/for_each_source.hpp"
#include "core/engine/graph.hpp"
#include "core/engine/nearest.hpp"
#include "core/engine/row_kernels.hpp"
#include "core/engine/search.hpp"
#include "core/pool/worker_pool.hpp"

namespace corvane {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

enum class Weights { real, small_ints, with_zeros, with_inf, none };

using checks::Arcs;

// Random rows of arcs, repeated arcs and self-loops included; small whole
// weights make many paths of equal length.
Arcs random_arcs(std::mt19937_64& rng, NodeIndex n, std::size_t per_node, Weights kind) {
  return checks::random_arcs(rng, n, per_node, kind != Weights::none, [kind](std::mt19937_64& r) {
    switch (kind) {
      case Weights::real: return std::uniform_real_distribution<double>(0.1, 9.0)(r);
      case Weights::small_ints: return double(1 + r() % 3);
      case Weights::with_zeros: return double(r() % 3);
      case Weights::with_inf: return r() % 6 == 0 ? kInf : double(r() % 3);
      case Weights::none: break;
    }
    return 1.0;
  });
}

std::vector<NodeIndex> all_nodes(const Graph& graph) {
  std::vector<NodeIndex> nodes(graph.node_count());
  for (NodeIndex i = 0; i < nodes.size(); ++i) nodes[i] = i;
  return nodes;
}

struct Case {
  const char* name;
  Weights weights;
  std::optional<double> cutoff;
};

class Predecessors : public testing::TestWithParam<Case> {};

// Every predecessor ends an arc that gives its node its length exactly, the
// chain from any node leads back to the source, and the lengths are those of
// the searches without predecessors.
TEST_P(Predecessors, LieOnShortestPaths) {
  const Case& c = GetParam();
  std::mt19937_64 rng(17);
  WorkerPool pool(2);
  for (int round = 0; round < 20; ++round) {
    const NodeIndex n = NodeIndex(1 + rng() % 60);
    const Arcs arcs = random_arcs(rng, n, 1 + rng() % 4, c.weights);
    const Graph graph = arcs.build();
    const std::vector<NodeIndex> sources = all_nodes(graph);
    std::vector<double> plain(n * n), lengths(n * n);
    std::vector<std::int64_t> before(n * n, 7);
    DenseRows rows(plain.data(), n);
    for_each_source(graph, sources, rows, {c.cutoff}, pool);
    DenseRowsWithPredecessors with(lengths.data(), before.data(), n);
    for_each_source(graph, sources, with, {c.cutoff}, pool);
    ASSERT_EQ(lengths, plain) << "round " << round;
    for (NodeIndex s = 0; s < n; ++s) {
      const double* row = &lengths[s * n];
      const std::int64_t* pred = &before[s * n];
      for (NodeIndex v = 0; v < n; ++v) {
        SCOPED_TRACE(testing::Message() << "round " << round << ", source " << s << ", node " << v);
        if (v == s || !(row[v] < kInf)) {
          EXPECT_EQ(pred[v], -1);
          continue;
        }
        ASSERT_GE(pred[v], 0);
        const NodeIndex u = NodeIndex(pred[v]);
        bool exact = false;
        for (const Neighbour arc : graph.neighbours(u)) {
          exact |= arc.target == v && row[u] + arc.weight == row[v];
        }
        EXPECT_TRUE(exact) << "predecessor " << u;
        std::size_t steps = 0;
        for (std::int64_t at = std::int64_t{v}; at != std::int64_t{s}; at = pred[at]) {
          ASSERT_GE(at, 0);
          ASSERT_LE(++steps, n) << "the chain of predecessors loops";
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, Predecessors,
    testing::Values(Case{"real", Weights::real, std::nullopt},
                    Case{"real_cut", Weights::real, 6.0},
                    Case{"ties", Weights::small_ints, std::nullopt},
                    Case{"zeros", Weights::with_zeros, std::nullopt},
                    Case{"zeros_cut", Weights::with_zeros, 2.0},
                    Case{"infinite", Weights::with_inf, std::nullopt},
                    Case{"unweighted", Weights::none, std::nullopt},
                    Case{"unweighted_cut", Weights::none, 2.0}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// Of two paths of the same length the one found first stays: a node's
// predecessor changes only on a strictly shorter path.
TEST(Predecessors, KeepTheFirstOfEqualPaths) {
  // 0 -> 1 -> 3 and 0 -> 2 -> 3, both of length 3 (or 2 hops); node 1 is
  // finished (weighted) or queued (breadth first) before node 2.
  const std::vector<std::uint64_t> offsets = {0, 2, 3, 4, 4};
  const std::vector<NodeIndex> targets = {1, 2, 3, 3};
  const std::vector<double> weights = {1.0, 2.0, 2.0, 1.0};
  for (const bool weighted : {true, false}) {
    std::optional<std::span<const double>> w;
    if (weighted) w = std::span<const double>(weights);
    const Graph graph = Graph::from_arcs(offsets, targets, w);
    SearchState state;
    const ReachedView reached = state.reach_with_predecessors(graph, 0, std::nullopt);
    EXPECT_EQ(reached.size(), 4u);
    EXPECT_EQ(reached.predecessor(1), 0u);
    EXPECT_EQ(reached.predecessor(2), 0u);
    EXPECT_EQ(reached.predecessor(3), 1u) << (weighted ? "weighted" : "unweighted");
  }
}

// Rows of plain searches from each source.
std::vector<std::vector<double>> rows_from(const Graph& graph, std::span<const NodeIndex> sources,
                                           std::optional<double> cutoff) {
  WorkerPool pool(1);
  const std::size_t n = graph.node_count();
  std::vector<double> flat(sources.size() * n);
  DenseRows rows(flat.data(), n);
  for_each_source(graph, sources, rows, {cutoff}, pool);
  std::vector<std::vector<double>> out;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    out.emplace_back(flat.begin() + std::ptrdiff_t(i * n), flat.begin() + std::ptrdiff_t((i + 1) * n));
  }
  return out;
}

class Nearest : public testing::TestWithParam<Case> {};

// The length is the least over the sources' rows, bit for bit, and the
// origin the first source in the list at that length.
TEST_P(Nearest, IsTheLeastOfTheSourcesRows) {
  const Case& c = GetParam();
  std::mt19937_64 rng(29);
  for (int round = 0; round < 40; ++round) {
    const NodeIndex n = NodeIndex(1 + rng() % 80);
    const Graph graph = random_arcs(rng, n, 1 + rng() % 3, c.weights).build();
    std::vector<NodeIndex> sources(1 + rng() % 6);
    for (NodeIndex& s : sources) s = NodeIndex(rng() % n);  // repeats allowed
    const auto rows = rows_from(graph, sources, c.cutoff);
    std::vector<double> lengths(n, -1.0);
    std::vector<std::int64_t> origins(n, 7);
    nearest_sources(graph, sources, c.cutoff, {lengths.data(), origins.data()});
    for (NodeIndex v = 0; v < n; ++v) {
      SCOPED_TRACE(testing::Message() << "round " << round << ", node " << v);
      double least = kInf;
      std::int64_t first = -1;
      for (std::size_t i = 0; i < sources.size(); ++i) {
        if (rows[i][v] < least) {
          least = rows[i][v];
          first = sources[i];
        }
      }
      EXPECT_EQ(lengths[v], least);
      EXPECT_EQ(origins[v], first);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, Nearest,
    testing::Values(Case{"real", Weights::real, std::nullopt},
                    Case{"real_cut", Weights::real, 5.0},
                    Case{"ties", Weights::small_ints, std::nullopt},
                    Case{"zeros", Weights::with_zeros, std::nullopt},
                    Case{"zeros_cut", Weights::with_zeros, 1.0},
                    Case{"infinite", Weights::with_inf, std::nullopt},
                    Case{"unweighted", Weights::none, std::nullopt},
                    Case{"unweighted_cut", Weights::none, 2.0}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// A node finished from a later source takes an earlier one found at the same
// length over an arc of length 0.
TEST(Nearest, ZeroArcsCarryTheEarlierSource) {
  // Sources 2 (first) and 1; 1 -> 3 of length 1 and 2 -> 0 -> 3 of lengths
  // 1 and 0: node 3 is at length 1 from both.
  const std::vector<std::uint64_t> offsets = {0, 1, 2, 3, 3};
  const std::vector<NodeIndex> targets = {3, 3, 0};
  const std::vector<double> weights = {0.0, 1.0, 1.0};
  const Graph graph = Graph::from_arcs(offsets, targets, std::span<const double>(weights));
  const std::vector<NodeIndex> sources = {2, 1};
  std::vector<double> lengths(4);
  std::vector<std::int64_t> origins(4);
  nearest_sources(graph, sources, std::nullopt, {lengths.data(), origins.data()});
  EXPECT_EQ(lengths, (std::vector<double>{1.0, 0.0, 0.0, 1.0}));
  EXPECT_EQ(origins, (std::vector<std::int64_t>{2, 1, 2, 2}));
}

TEST(Nearest, RefusesUnknownSourcesAndStopsWhenCancelled) {
  const std::vector<std::uint64_t> offsets = {0, 1, 1};
  const std::vector<NodeIndex> targets = {1};
  const Graph graph = Graph::from_arcs(offsets, targets, std::nullopt);
  std::vector<double> lengths(2);
  std::vector<std::int64_t> origins(2);
  const std::vector<NodeIndex> unknown = {0, 2};
  EXPECT_THROW(nearest_sources(graph, unknown, std::nullopt, {lengths.data(), origins.data()}),
               std::invalid_argument);
  const std::vector<NodeIndex> none;
  nearest_sources(graph, none, std::nullopt, {lengths.data(), origins.data()});
  EXPECT_EQ(lengths, (std::vector<double>{kInf, kInf}));
  EXPECT_EQ(origins, (std::vector<std::int64_t>{-1, -1}));

  // A path of many nodes, cancelled from the start: it stops within a stride.
  const NodeIndex n = 100000;
  std::vector<std::uint64_t> path_offsets(n + 1);
  std::vector<NodeIndex> path_targets(n - 1);
  for (NodeIndex v = 0; v < n; ++v) path_offsets[v + 1] = v + 1 < n ? v + 1 : n - 1;
  for (NodeIndex v = 0; v + 1 < n; ++v) path_targets[v] = v + 1;
  const Graph path = Graph::from_arcs(path_offsets, path_targets, std::nullopt);
  std::vector<double> far(n);
  std::vector<std::int64_t> far_origins(n);
  const std::atomic<bool> cancel{true};
  const std::vector<NodeIndex> first = {0};
  WorkerPool pool(1);
  StartedNearest started(path, first, std::nullopt, {far.data(), far_origins.data()}, &cancel,
                         pool);
  started.wait();
  EXPECT_EQ(far[n - 1], kInf);
}

}  // namespace
}  // namespace corvane
