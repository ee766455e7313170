/*
 * Runs the same sources through single searches and through batched ones on seeded random graphs,
 * and requires equal summaries. Both paths write through raw pointers into a Found, so wait() must
 * return before its contents are read. The remaining tests pin down refused input, cancellation,
 * the order in which sources are grouped, and when batching is judged worthwhile.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <stdexcept>
#include <vector>

#include "core/engine/for_each_source.hpp"
#include "core/engine/graph.hpp"
#include "core/engine/multi_source_bfs.hpp"
#include "core/engine/multi_source_summaries.hpp"
#include "core/engine/summary_kernel.hpp"
#include "core/pool/worker_pool.hpp"

namespace corvane {
namespace {

// Random arcs; `per_node` about the mean out-degree. With `ring`, every node
// also leads to the next, which stretches the graph into many levels.
Graph random_unweighted(std::mt19937_64& rng, NodeIndex n, std::size_t per_node, bool ring) {
  // Arcs of node v are targets[offsets[v]] up to, but not including, targets[offsets[v + 1]], so
  // offsets starts at 0 and ends with n + 1 entries.
  std::vector<std::uint64_t> offsets = {0};
  std::vector<NodeIndex> targets;
  for (NodeIndex v = 0; v < n; ++v) {
    if (ring) targets.push_back((v + 1) % n);
    // The draw covers 0 to 2 * per_node, so 2 gives 0 to 4. With per_node 0 the modulus is 1 and
    // no random arc is added, which leaves a bare ring or no arcs.
    const std::size_t degree = rng() % (2 * per_node + 1);
    for (std::size_t i = 0; i < degree; ++i) targets.push_back(NodeIndex(rng() % n));
    offsets.push_back(targets.size());
  }
  return Graph::from_arcs(offsets, targets, std::nullopt);
}

// Owns one slot per position in the source list, not per node, so a repeated source has its own
// slots. It must outlive any search that was given outputs().
struct Found {
  std::vector<std::uint64_t> reached;
  std::vector<double> total, farthest, harmonic;

  explicit Found(std::size_t k) : reached(k), total(k), farthest(k), harmonic(k) {}
  Summaries::Outputs outputs() {
    return {reached.data(), total.data(), farthest.data(), harmonic.data()};
  }
  // Doubles are compared with no tolerance, and a NaN on either side makes the results unequal.
  bool operator==(const Found&) const = default;
};

struct Case {
  const char* name;
  NodeIndex nodes;
  std::size_t per_node;
  bool ring;
  std::size_t sources;
  std::optional<double> cutoff;
};

class ManySourcesAtOnce : public testing::TestWithParam<Case> {};

// The batched searches give every source the summary of its own search, to
// the bit, whatever the batches' fill, the sources' repeats and order, and
// the pool.
TEST_P(ManySourcesAtOnce, GiveEachSourceTheSummaryOfItsOwnSearch) {
  const Case& c = GetParam();
  std::mt19937_64 rng(c.nodes * 31 + c.sources);
  const Graph graph = random_unweighted(rng, c.nodes, c.per_node, c.ring);
  std::vector<NodeIndex> sources(c.sources);
  for (NodeIndex& s : sources) s = NodeIndex(rng() % c.nodes);
  for (unsigned threads : {1u, 3u}) {
    WorkerPool pool(threads);
    Found one_by_one(sources.size()), at_once(sources.size());
    Summaries kernel(one_by_one.outputs());
    for_each_source(graph, sources, kernel, {c.cutoff, nullptr}, pool);
    // The temporary lives until the end of the full statement, so wait() finishes before it is
    // destroyed and before the comparison below.
    StartedMultiSourceSummaries(graph, sources, at_once.outputs(), {c.cutoff, nullptr}, pool)
        .wait();
    ASSERT_TRUE(at_once == one_by_one) << c.name << ", " << threads << " threads";
  }
}

// Source counts sit around batches of 64: 63 leaves one place empty, and 200 makes three full
// batches and one of 8. Drawing 400 sources from 120 nodes forces repeats.
INSTANTIATE_TEST_SUITE_P(
    Graphs, ManySourcesAtOnce,
    testing::Values(Case{"one_source", 50, 2, false, 1, std::nullopt},
                    Case{"one_batch_less_one", 300, 2, false, 63, std::nullopt},
                    Case{"batches_and_a_part", 300, 3, false, 200, std::nullopt},
                    Case{"every_node_and_more", 120, 2, true, 400, std::nullopt},
                    Case{"many_levels", 500, 1, true, 150, std::nullopt},
                    Case{"cutoff", 400, 2, true, 130, 3.0},
                    Case{"cutoff_zero", 100, 2, false, 70, 0.0},
                    Case{"sparse_arcs", 400, 0, false, 100, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ManySourcesAtOnce, RefuseWeightedGraphsAndStrangeSources) {
  WorkerPool pool(2);
  std::mt19937_64 rng(1);
  const Graph unweighted = random_unweighted(rng, 10, 2, false);
  const std::vector<std::uint64_t> offsets = {0, 1, 1};
  const std::vector<NodeIndex> targets = {1};
  const std::vector<double> weights = {2.0};
  const Graph weighted = Graph::from_arcs(offsets, targets, std::span<const double>(weights));
  Found found(2);
  // Both nodes of good exist in the two-node weighted graph, so only its weights can cause the
  // refusal. In bad, 10 is one past the last node of the ten-node graph.
  const std::vector<NodeIndex> good = {0, 1}, bad = {0, 10};
  EXPECT_THROW(StartedMultiSourceSummaries(weighted, good, found.outputs(), {}, pool),
               std::invalid_argument);
  EXPECT_THROW(StartedMultiSourceSummaries(unweighted, bad, found.outputs(), {}, pool),
               std::invalid_argument);
}

TEST(ManySourcesAtOnce, StopBetweenBatchesOnceCancelled) {
  WorkerPool pool(2);
  std::mt19937_64 rng(2);
  const Graph graph = random_unweighted(rng, 200, 2, true);
  // Twenty full batches of one repeated node. The ring lets it reach every node, so a batch that
  // ran would leave nonzero counts.
  const std::vector<NodeIndex> sources(64 * 20, 5);
  Found found(sources.size());
  std::fill(found.reached.begin(), found.reached.end(), 0);
  // Set before the start, so the zeros must survive in all 1280 slots.
  std::atomic<bool> cancel{true};
  StartedMultiSourceSummaries(graph, sources, found.outputs(), {std::nullopt, &cancel}, pool)
      .wait();
  EXPECT_EQ(std::count(found.reached.begin(), found.reached.end(), 0u), long(sources.size()));
}

TEST(NearnessOrder, IsAPermutationThatKeepsBallsTogether) {
  // A path 0 - 1 - ... - 199 (both ways): balls are runs of 64 consecutive
  // nodes, so sources listed out of order come back sorted by node.
  std::vector<std::uint64_t> offsets = {0};
  std::vector<NodeIndex> targets;
  for (NodeIndex v = 0; v < 200; ++v) {
    if (v > 0) targets.push_back(v - 1);
    if (v + 1 < 200) targets.push_back(v + 1);
    offsets.push_back(targets.size());
  }
  const Graph path = Graph::from_arcs(offsets, targets, std::nullopt);
  const std::vector<NodeIndex> sources = {150, 3, 70, 3, 199, 0};
  const std::vector<std::size_t> order = nearness_order(path, sources);
  // The values are positions in sources, not nodes: 5, 1, 3, 2, 0, 4 stand for nodes 0, 3, 3, 70,
  // 150, 199. The two entries for node 3 keep their listed order.
  EXPECT_EQ(order, (std::vector<std::size_t>{5, 1, 3, 2, 0, 4}));
}

TEST(SearchesAtOncePay, OnlyForBatchesOnGraphsOfFewLevelsOrNearlyAllNodes) {
  std::mt19937_64 rng(4);
  const Graph small_world = random_unweighted(rng, 2000, 3, false);
  // Each node has a single arc to the next, so a full search goes through 1999 levels beyond its
  // source.
  const Graph long_ring = random_unweighted(rng, 2000, 0, true);
  std::vector<NodeIndex> some(100), all(2000);
  for (NodeIndex i = 0; i < 100; ++i) some[i] = i * 13;
  for (NodeIndex i = 0; i < 2000; ++i) all[i] = i;
  EXPECT_TRUE(searches_at_once_pay(small_world, some, std::nullopt));
  EXPECT_FALSE(searches_at_once_pay(long_ring, some, std::nullopt));
  EXPECT_TRUE(searches_at_once_pay(long_ring, some, 10.0));  // few levels within the cutoff
  EXPECT_TRUE(searches_at_once_pay(long_ring, all, std::nullopt));
  // The graph is the one accepted above with 100 sources, so the small number of sources alone
  // turns the answer.
  EXPECT_FALSE(searches_at_once_pay(small_world, std::span(some).first(10), std::nullopt));
}

}  // namespace
}  // namespace corvane
