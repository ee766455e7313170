/*
 * Checks that Graph keeps what it is given, whether built from an edge list or from ready-made
 * rows of arcs, and how SeededTable behaves at its largest value. The edge-list tests read the
 * graph back through adjacency_of, so they can state expectations by node id without relying on
 * the order of neighbours. The arc tests go through ArcRows, which owns the vectors handed to
 * Graph::from_arcs, and compare by index and in order. Weights are compared by bit pattern where
 * NaN or -0.0 matters.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>

#include "core/engine/graph.hpp"
#include "core/engine/seeded_table.hpp"
#include "core/failure/failure.hpp"

namespace corvane {
namespace {

using Weights = std::map<NodeId, std::map<NodeId, double>>;

// The graph's adjacency keyed by NodeId, for comparing with expectations.
Weights adjacency_of(const Graph& graph) {
  Weights out;
  for (NodeIndex i = 0; i < graph.node_count(); ++i) {
    // operator[] creates the row even for a node without neighbours, so such a node still counts
    // in the size of the result.
    auto& row = out[graph.id_of(i)];
    for (const Neighbour& n : graph.neighbours(i)) {
      // The map would silently merge a neighbour listed twice, so this has to run before the
      // assignment below it.
      EXPECT_FALSE(row.count(graph.id_of(n.target))) << "duplicate neighbour";
      row[graph.id_of(n.target)] = n.weight;
    }
  }
  return out;
}

struct BuildCase {
  const char* name;
  std::vector<Edge> edges;
  Weights expected;
};

class GraphBuild : public testing::TestWithParam<BuildCase> {};

// A pair has no direction here: {1, 2, 5.0} followed by {2, 1, 3.0} leaves one entry in each row,
// both 3.0. A self-loop gives a single entry in its own row.
TEST_P(GraphBuild, KeepsTheLastWeightOfEachPair) {
  Graph graph = Graph::from_edges(GetParam().edges);
  EXPECT_EQ(adjacency_of(graph), GetParam().expected);
  // Two indices carrying the same id would share one map row; the count exposes them.
  EXPECT_EQ(graph.node_count(), GetParam().expected.size());
}

constexpr NodeId kMax = std::numeric_limits<NodeId>::max();

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, GraphBuild,
    testing::Values(
        BuildCase{"empty", {}, {}},
        BuildCase{"one_edge", {{1, 2, 0.5}}, {{1, {{2, 0.5}}}, {2, {{1, 0.5}}}}},
        BuildCase{"self_loop", {{7, 7, 2.0}}, {{7, {{7, 2.0}}}}},
        BuildCase{"reverse_overwrites",
                  {{1, 2, 5.0}, {2, 1, 3.0}},
                  {{1, {{2, 3.0}}}, {2, {{1, 3.0}}}}},
        BuildCase{"repeat_is_one_entry",
                  {{1, 2, 5.0}, {1, 2, 5.0}},
                  {{1, {{2, 5.0}}}, {2, {{1, 5.0}}}}},
        BuildCase{"loop_beside_edge",
                  {{1, 2, 5.0}, {1, 1, 7.0}},
                  {{1, {{2, 5.0}, {1, 7.0}}}, {2, {{1, 5.0}}}}},
        BuildCase{"extreme_ids",
                  {{0, kMax, 1.0}},
                  {{0, {{kMax, 1.0}}}, {kMax, {{0, 1.0}}}}},
        BuildCase{"hub",
                  {{5, 1, 1.0}, {2, 5, 2.0}, {5, 3, 3.0}, {1, 2, 4.0}},
                  {{5, {{1, 1.0}, {2, 2.0}, {3, 3.0}}},
                   {1, {{5, 1.0}, {2, 4.0}}},
                   {2, {{5, 2.0}, {1, 4.0}}},
                   {3, {{5, 3.0}}}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GraphBuild, StoresEveryWeightBitForBit) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double payload_nan = std::bit_cast<double>(0x7ff8'0000'dead'beefULL);
  const double inf = std::numeric_limits<double>::infinity();
  for (double w : {-1.0, -0.0, 0.0, inf, -inf, nan, payload_nan, 5e-324}) {
    // The weight under test comes second and in the reverse direction, so it must replace 3.0 and
    // reach both rows unchanged.
    Graph graph = Graph::from_edges({{1, 2, 3.0}, {2, 1, w}});
    for (NodeIndex i = 0; i < 2; ++i) {
      ASSERT_EQ(graph.neighbours(i).size(), 1u);
      // Bits are compared because NaN is not equal to itself and -0.0 == 0.0 holds.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(graph.neighbours(i)[0].weight),
                std::bit_cast<std::uint64_t>(w));
    }
  }
  // And a finite weight after a NaN replaces it.
  Graph graph = Graph::from_edges({{1, 2, nan}, {1, 2, 4.0}});
  EXPECT_EQ(graph.neighbours(0)[0].weight, 4.0);
}

// The flag judges the weights the graph keeps: a pair's last weight only.
TEST(GraphBuild, TellsWhetherEveryWeightIsNonNegative) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  // Infinity and -0.0 pass, NaN does not. Overwritten weights have no say: -1.0 replaced by 3.0
  // gives true, 3.0 replaced by NaN gives false.
  const struct {
    std::vector<Edge> edges;
    bool non_negative;
  } cases[] = {
      {{}, true},
      {{{1, 2, 1.0}, {2, 3, 0.0}, {3, 4, -0.0}, {4, 5, kInf}, {5, 5, 0.5}}, true},
      {{{1, 2, 1.0}, {2, 3, -1.0}}, false},
      {{{1, 2, 1.0}, {7, 7, -1e-300}}, false},
      {{{1, 2, -kInf}}, false},
      {{{1, 2, kNaN}}, false},
      {{{1, 2, -1.0}, {2, 1, 3.0}}, true},
      {{{1, 2, 3.0}, {2, 1, kNaN}}, false},
      {{{1, 2, kNaN}, {1, 2, 0.0}}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Graph::from_edges(c.edges).weights_non_negative(), c.non_negative)
        << c.edges.size() << " edges";
  }
}

TEST(GraphBuild, IndicesFollowFirstAppearance) {
  // Endpoints are numbered as they are read: the first edge makes 9 index 0 and 4 index 1, the
  // second adds 7 as index 2, the third adds nothing.
  Graph graph = Graph::from_edges({{9, 4, 1.0}, {4, 7, 1.0}, {9, 7, 1.0}});
  EXPECT_EQ(graph.ids(), (std::vector<NodeId>{9, 4, 7}));
  EXPECT_EQ(graph.index_of(7), 2u);
  EXPECT_EQ(graph.index_of(8), std::nullopt);
}

TEST(GraphBuild, ManyDistinctPairsStaySymmetric) {
  // Ids spread over the whole 32-bit range, many collisions in low bits.
  std::vector<Edge> edges;
  for (NodeId i = 0; i < 20000; ++i) {
    // In 32 bits the second id wraps: i = 9363 gives 65542, which shifted leaves 6 << 16. No pair
    // becomes a self-loop, since 6i + 1 is odd and so never a multiple of 65536.
    edges.push_back({i << 16, (i * 7 + 1) << 16, double(i)});
  }
  Graph graph = Graph::from_edges(edges);
  Weights adjacency = adjacency_of(graph);
  std::size_t entries = 0;
  for (const auto& [a, row] : adjacency) {
    for (const auto& [b, w] : row) {
      ++entries;
      // at() throws when the mirrored entry is missing, so a lost direction fails as surely as a
      // differing weight.
      ASSERT_EQ(adjacency.at(b).at(a), w);
    }
  }
  EXPECT_EQ(entries, 2 * edges.size());  // distinct pairs, no self-loops
}

// Rows of arcs as a caller lays them out: offsets, then targets and weights.
struct ArcRows {
  // One entry more than there are nodes: node v owns the arcs from offsets[v] up to offsets[v +
  // 1].
  std::vector<std::uint64_t> offsets;
  std::vector<NodeIndex> targets;
  std::optional<std::vector<double>> weights;

  // No weights and an empty weight vector are different inputs: the first builds an unweighted
  // graph, the second is refused as soon as there is an arc.
  Graph build() const {
    std::optional<std::span<const double>> w;
    if (weights) w = std::span<const double>(*weights);
    return Graph::from_arcs(offsets, targets, w);
  }
};

TEST(GraphFromArcs, KeepsEveryArcAsGivenInItsOwnDirection) {
  // 0 -> 1 twice (parallel arcs are the caller's to reduce), 1 -> 0, 2 -> 2,
  // node 3 isolated.
  const ArcRows rows{{0, 2, 3, 4, 4}, {1, 1, 0, 2}, std::vector<double>{2.0, 0.5, 0.0, 7.0}};
  Graph graph = rows.build();
  EXPECT_EQ(graph.node_count(), 4u);
  EXPECT_EQ(graph.arc_count(), 4u);
  EXPECT_FALSE(graph.unweighted());
  EXPECT_TRUE(graph.weights_non_negative());
  std::vector<std::vector<std::pair<NodeIndex, double>>> got(4);
  for (NodeIndex i = 0; i < 4; ++i) {
    for (const Neighbour& n : graph.neighbours(i)) got[i].emplace_back(n.target, n.weight);
  }
  using Row = std::vector<std::pair<NodeIndex, double>>;
  EXPECT_EQ(got, (std::vector<Row>{{{1, 2.0}, {1, 0.5}}, {{0, 0.0}}, {{2, 7.0}}, {}}));
  // Nodes are named by their indices, with no table.
  EXPECT_EQ(graph.ids(), (std::vector<NodeId>{0, 1, 2, 3}));
  EXPECT_EQ(graph.index_of(3), 3u);
  EXPECT_EQ(graph.index_of(4), std::nullopt);
}

TEST(GraphFromArcs, WithoutWeightsEveryArcHasLengthOne) {
  Graph graph = ArcRows{{0, 1, 1}, {1}, std::nullopt}.build();
  EXPECT_TRUE(graph.unweighted());
  ASSERT_EQ(graph.neighbours(0).size(), 1u);
  EXPECT_EQ(graph.neighbours(0)[0].target, 1u);
  EXPECT_EQ(graph.neighbours(0)[0].weight, 1.0);
  EXPECT_EQ(graph.neighbours(1).size(), 0u);
  // A single offset of 0 is the smallest valid input and means no nodes.
  Graph empty = ArcRows{{0}, {}, std::nullopt}.build();
  EXPECT_EQ(empty.node_count(), 0u);
}

TEST(GraphFromArcs, RefusesRowsThatDoNotHold) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  // A case is meant to break one rule while the rest hold. Offsets {0, 2, 1, 2} start at 0 and end
  // at the arc count 2, so only the dip from 2 to 1 can be the reason for refusal.
  const struct {
    const char* name;
    ArcRows rows;
  } cases[] = {
      {"no offsets", {{}, {}, std::nullopt}},
      {"first offset not 0", {{1, 1}, {0}, std::nullopt}},
      {"last offset short of the arcs", {{0, 1}, {0, 0}, std::nullopt}},
      {"last offset beyond the arcs", {{0, 3}, {0, 0}, std::nullopt}},
      {"offsets decrease", {{0, 2, 1, 2}, {0, 1}, std::nullopt}},
      {"target beyond the last node", {{0, 1, 1}, {2}, std::nullopt}},
      {"weights and targets differ", {{0, 1, 1}, {1}, std::vector<double>{}}},
      {"negative weight", {{0, 1, 1}, {1}, std::vector<double>{-1.0}}},
      {"negative zero is fine, minus infinity is not", {{0, 2, 2}, {1, 1}, std::vector<double>{-0.0, -kInf}}},
      {"NaN weight", {{0, 1, 1}, {1}, std::vector<double>{kNaN}}},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(c.rows.build(), std::invalid_argument) << c.name;
  }
  // Infinite weights and -0.0 are lengths like any other.
  EXPECT_NO_THROW((ArcRows{{0, 2, 2}, {1, 1}, std::vector<double>{kInf, -0.0}}.build()));
}

// The graph numbers nodes and pairs with 32-bit values whose largest marks a
// free slot; an 8-bit table shows the same limit without 2^32 entries.
TEST(SeededTable, TheValueThatWouldMarkAFreeSlotFails) {
  // With 8-bit values 255 is the mark, which leaves 0 to 254 for 255 keys.
  SeededTable<std::uint32_t, std::uint8_t> table;
  for (std::uint32_t key = 0; key < 255; ++key) {
    ASSERT_EQ(table.insert(key * 7919u, key), key);
  }
  try {
    table.insert(100000, 255);
    FAIL() << "the 256th distinct key was stored";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.message(), kTooManyMessage);
  }
  // Keys already present are still found, also when offered the limit.
  EXPECT_EQ(table.insert(254 * 7919u, 255), 254);
  // The refused insert must leave the earlier entries intact and its own key absent.
  for (std::uint32_t key = 0; key < 255; ++key) {
    ASSERT_EQ(table.find(key * 7919u), key);
  }
  EXPECT_EQ(table.find(100000), table.kAbsent);
}

}  // namespace
}  // namespace corvane
