/*
 * Runs single-source searches through Graph and SearchState and holds their lengths against
 * hand-worked answers, a separate textbook Dijkstra, and one another. The first part goes through
 * dijkstra_path_length_from, which the helper turns into a map keyed by node id; later tests call
 * SearchState::run directly to pick the frontier, the first stamp, a target stop or a cancel flag.
 * The frontier is also driven alone, for its tie-breaking and its treatment of NaN. Several tests
 * keep one SearchState across many searches on purpose, so that anything a finished, failed or
 * cancelled search leaves behind would show up in the next row.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <queue>
#include <random>

#include "core/engine/engine_checks.hpp"
#include "core/engine/frontier.hpp"
#include "core/engine/graph.hpp"
#include "core/engine/search.hpp"
#include "core/failure/failure.hpp"

namespace corvane {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using Lengths = std::map<NodeId, double>;

Lengths lengths_from(const Graph& graph, NodeId source, std::optional<double> cutoff) {
  Lengths out;
  for (const Reached& r : graph.dijkstra_path_length_from(source, cutoff)) {
    // Checked before the assignment below, which would silently overwrite the first length of a
    // node that was finished twice.
    EXPECT_FALSE(out.count(graph.id_of(r.target))) << "node finished twice";
    out[graph.id_of(r.target)] = r.length;
  }
  return out;
}

// Equality that also holds NaN equal to NaN and tells -0.0 from 0.0.
bool same_bits(const Lengths& a, const Lengths& b) {
  // With equal sizes and unique keys, finding every node of a in b is enough; no second pass from
  // b to a is needed.
  if (a.size() != b.size()) return false;
  for (const auto& [node, length] : a) {
    auto it = b.find(node);
    if (it == b.end()) return false;
    // Operator == would call -0.0 and 0.0 equal and NaN unequal to itself. Comparing bits settles
    // the first, and the isnan clause accepts two NaNs even when their payloads differ.
    if (std::bit_cast<std::uint64_t>(length) != std::bit_cast<std::uint64_t>(it->second) &&
        !(std::isnan(length) && std::isnan(it->second))) {
      return false;
    }
  }
  return true;
}

// One row of the table below. An empty cutoff means no limit, and a non-null failure means the
// search must throw with exactly that message.
struct SearchCase {
  const char* name;
  std::vector<Edge> edges;
  NodeId source;
  std::optional<double> cutoff;
  Lengths expected;  // ignored when `failure` is set
  const char* failure = nullptr;
};

class WorkedExample : public testing::TestWithParam<SearchCase> {};

TEST_P(WorkedExample, GivesTheExpectedLengths) {
  const SearchCase& c = GetParam();
  Graph graph = Graph::from_edges(c.edges);
  if (c.failure) {
    try {
      lengths_from(graph, c.source, c.cutoff);
      // Reached only if nothing was thrown. FAIL records the failure and returns from the test, so
      // it does not end up in the catch below.
      FAIL() << "expected a failure";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.message(), c.failure);
    }
  } else {
    Lengths got = lengths_from(graph, c.source, c.cutoff);
    EXPECT_TRUE(same_bits(got, c.expected));
    // The source has to be at +0.0. Using at() also makes the test fail with an exception if the
    // source is absent from the result.
    EXPECT_FALSE(std::signbit(got.at(c.source)));
  }
}

const char* const kNegative = "Contradictory paths found: negative weights?";
// SearchCase stores a bare const char*, so the string behind c_str() has to live as long as the
// test cases do; a temporary would leave them dangling.
const std::string kMissing(kMissingValueMessage);
const std::vector<Edge> kPath = {{1, 2, 1.0}, {2, 3, 2.0}};

INSTANTIATE_TEST_SUITE_P(
    Cases, WorkedExample,
    testing::Values(
        SearchCase{"path_from_1", kPath, 1, {}, {{1, 0.0}, {2, 1.0}, {3, 3.0}}},
        SearchCase{"path_from_3", kPath, 3, {}, {{3, 0.0}, {2, 2.0}, {1, 3.0}}},
        SearchCase{"cutoff_equal_stays", kPath, 1, 3.0, {{1, 0.0}, {2, 1.0}, {3, 3.0}}},
        SearchCase{"cutoff_prunes", kPath, 1, 2.5, {{1, 0.0}, {2, 1.0}}},
        SearchCase{"cutoff_below_first", kPath, 1, 0.5, {{1, 0.0}}},
        SearchCase{"negative_cutoff", kPath, 1, -1.0, {{1, 0.0}}},
        SearchCase{"nan_cutoff", kPath, 1, kNaN, {{1, 0.0}, {2, 1.0}, {3, 3.0}}},
        SearchCase{"infinite_cutoff", kPath, 1, kInf, {{1, 0.0}, {2, 1.0}, {3, 3.0}}},
        SearchCase{"zero_cutoff_zero_edge", {{1, 2, 0.0}}, 1, 0.0, {{1, 0.0}, {2, 0.0}}},
        SearchCase{"improved_tentative",
                   {{1, 2, 5.0}, {1, 3, 1.0}, {3, 2, 1.0}}, 1, {},
                   {{1, 0.0}, {3, 1.0}, {2, 2.0}}},
        SearchCase{"diamond",
                   {{1, 2, 1.0}, {1, 3, 1.0}, {2, 4, 1.0}, {3, 4, 1.0}}, 1, {},
                   {{1, 0.0}, {2, 1.0}, {3, 1.0}, {4, 2.0}}},
        SearchCase{"negative_zero_weight", {{1, 2, -0.0}}, 1, {}, {{1, 0.0}, {2, 0.0}}},
        SearchCase{"self_loop_only", {{7, 7, 2.0}}, 7, {}, {{7, 0.0}}},
        SearchCase{"zero_self_loop", {{7, 7, 0.0}}, 7, {}, {{7, 0.0}}},
        SearchCase{"negative_self_loop", {{7, 7, -1.0}}, 7, {}, {}, kNegative},
        SearchCase{"negative_self_loop_pruned", {{7, 7, -1.0}}, 7, -5.0, {{7, 0.0}}},
        SearchCase{"negative_edge", {{1, 2, -1.0}}, 1, {}, {}, kNegative},
        SearchCase{"negative_edge_from_2", {{1, 2, -1.0}}, 2, {}, {}, kNegative},
        SearchCase{"negative_edge_cutoff_equal", {{1, 2, -1.0}}, 1, -1.0, {}, kNegative},
        SearchCase{"negative_edge_pruned", {{1, 2, -1.0}}, 1, -2.0, {{1, 0.0}}},
        SearchCase{"negative_edge_unreached",
                   {{1, 2, 1.0}, {3, 4, -1.0}}, 1, {}, {{1, 0.0}, {2, 1.0}}},
        SearchCase{"infinite_edge", {{1, 2, kInf}}, 1, {}, {{1, 0.0}, {2, kInf}}},
        SearchCase{"infinite_edge_pruned", {{1, 2, kInf}}, 1, 10.0, {{1, 0.0}}},
        SearchCase{"infinite_edge_infinite_cutoff", {{1, 2, kInf}}, 1, kInf,
                   {{1, 0.0}, {2, kInf}}},
        SearchCase{"minus_infinite_edge", {{1, 2, -kInf}}, 1, 10.0, {}, kNegative},
        SearchCase{"nan_edge_alone", {{1, 2, kNaN}}, 1, {}, {{1, 0.0}, {2, kNaN}}},
        SearchCase{"nan_meets_number", {{1, 2, kNaN}, {1, 3, 1.0}}, 1, {}, {},
                   kMissing.c_str()},
        SearchCase{"nan_behind_number", {{1, 2, kNaN}, {1, 3, 1.0}}, 3, {},
                   {{3, 0.0}, {1, 1.0}, {2, kNaN}}},
        SearchCase{"source_not_in_graph", kPath, 99, {}, {}, kMissing.c_str()}),
    [](const auto& info) { return std::string(info.param.name); });

// The finish order shows which of two entries of equal distance popped first
// in the exact frontier.
std::vector<NodeId> finish_order(const Graph& graph, NodeId source,
                                 std::uint32_t first_sequence) {
  std::vector<Reached> out;
  SearchState state;
  // The exact frontier is asked for by name because these weights are non-negative, and the
  // automatic choice would take the radix frontier, which orders ties differently.
  state.run(graph, *graph.index_of(source), std::nullopt, out, first_sequence,
            FrontierChoice::exact);
  std::vector<NodeId> order;
  for (const Reached& r : out) order.push_back(graph.id_of(r.target));
  return order;
}

// Nodes 2 and 3 both lie at 1.0, so only their stamps decide. The given first stamp goes to node
// 2, the first neighbour pushed, and not to the source.
TEST(SearchOrder, EqualDistancesPopInPushOrderUntilTheStampWraps) {
  Graph graph = Graph::from_edges({{1, 2, 1.0}, {1, 3, 1.0}});
  EXPECT_EQ(finish_order(graph, 1, 1), (std::vector<NodeId>{1, 2, 3}));
  // The push stamped 2^32 - 1 is followed by one stamped 0, which pops first.
  EXPECT_EQ(finish_order(graph, 1, 0xFFFFFFFFu), (std::vector<NodeId>{1, 3, 2}));
}

TEST(Frontier, PopsLeastFirstAndBreaksFullTiesByNodeId) {
  // Position is the node index and value the node id, so index order and id order differ. A tie
  // broken by index would pop index 0 (id 9) before index 1 (id 4).
  const std::vector<NodeId> ids = {9, 4, 7, 1};
  std::vector<QueueEntry> storage;
  Frontier frontier(storage, ids.data());
  // Equal distance and stamp (as after a wrap): NodeId 4 (index 1) before 9.
  frontier.push({1.0, 5, 0});
  frontier.push({1.0, 5, 1});
  frontier.push({1.0, 3, 2});
  frontier.push({0.5, 8, 3});
  frontier.push({-0.0, 9, 2});
  std::vector<NodeIndex> popped;
  while (!frontier.empty()) popped.push_back(frontier.pop().node);
  // Distance decides first: -0.0 leads although its stamp 9 is the highest, then 0.5. Among the
  // three entries at 1.0, stamp 3 precedes the two stamped 5, and of those id 4 precedes id 9.
  // Index 2 appears twice because the frontier does not merge entries of one node.
  EXPECT_EQ(popped, (std::vector<NodeIndex>{2, 3, 2, 1, 0}));

  std::mt19937 rng(7);
  // A thousand entries share a hundred distances, so ties are plentiful. The frontier was drained
  // just above and is used again as it stands.
  for (int i = 0; i < 1000; ++i) frontier.push({double(rng() % 100), std::uint32_t(i), 0});
  // Below the least distance pushed, 0, so the first pop passes.
  double last = -1.0;
  while (!frontier.empty()) {
    double d = frontier.pop().distance;
    ASSERT_LE(last, d);
    last = d;
  }
}

TEST(Frontier, ComparingNaNFailsButALoneEntryDoesNot) {
  const std::vector<NodeId> ids = {1, 2};
  std::vector<QueueEntry> storage;
  Frontier frontier(storage, ids.data());
  frontier.push({kNaN, 1, 0});  // onto an empty frontier: nothing compared
  EXPECT_TRUE(std::isnan(frontier.pop().distance));
  frontier.push({kNaN, 1, 0});
  try {
    // The push itself must throw: to place 1.0 it has to be compared with the NaN entry already
    // queued.
    frontier.push({1.0, 2, 1});
    FAIL() << "expected a failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.message(), kMissingValueMessage);
  }
}

// A plain textbook Dijkstra over an adjacency map with std::priority_queue.
Lengths textbook(const std::vector<Edge>& edges, NodeId source,
                 std::optional<double> cutoff) {
  std::map<NodeId, std::map<NodeId, double>> adjacency;
  for (const Edge& e : edges) {
    // A repeated edge replaces the earlier weight, in both directions. The random graphs do
    // contain repeats, so the comparison also holds Graph::from_edges to the rule that the last
    // weight wins.
    adjacency[e.u][e.v] = e.weight;
    adjacency[e.v][e.u] = e.weight;
  }
  Lengths done;
  using Item = std::pair<double, NodeId>;
  std::priority_queue<Item, std::vector<Item>, std::greater<>> queue;
  queue.push({0.0, source});
  while (!queue.empty()) {
    auto [d, v] = queue.top();
    queue.pop();
    // A node is queued again for each improvement or tie. Its least entry pops first, and the
    // later ones are stale and must not overwrite the length.
    if (done.count(v)) continue;
    done[v] = d;
    for (auto [u, w] : adjacency[v]) {
      // The cutoff is tested on the full sum d + w, and equality stays in, as in the worked
      // examples.
      if (!done.count(u) && (!cutoff || d + w <= *cutoff)) queue.push({d + w, u});
    }
  }
  return done;
}

TEST(SearchDifferential, MatchesTextbookDijkstraOnRandomGraphs) {
  // The fixed seed gives the same 60 graphs on each run, so a reported round and source can be
  // reproduced.
  std::mt19937_64 rng(20261214);
  for (int round = 0; round < 60; ++round) {
    const NodeId n = 2 + rng() % 60;
    // This can be 0, which gives a graph without nodes; the loop over ids then has nothing to
    // compare.
    const std::size_t m = rng() % (4 * n);
    // Small whole weights from 0 to 9 give many ties and zero edges; the odd rounds use real
    // weights, where sums are rounded.
    const bool integral = round % 2 == 0;
    std::vector<Edge> edges;
    for (std::size_t i = 0; i < m; ++i) {
      double w = integral ? double(rng() % 10)
                          : std::uniform_real_distribution<double>(0.0, 5.0)(rng);
      // Multiplying by 1000003 spreads the ids far apart, so code that mixed up a node id with its
      // index could not pass by luck.
      edges.push_back({NodeId(rng() % n) * 1000003u, NodeId(rng() % n) * 1000003u, w});
    }
    Graph graph = Graph::from_edges(edges);
    std::optional<double> cutoff;
    // One round in three has a cutoff. Since 3 and 2 share no factor, both kinds of weights get
    // it: round 1 uses 3.5 and round 4 uses 7.0.
    if (round % 3 == 1) cutoff = integral ? 7.0 : 3.5;
    for (NodeId source : graph.ids()) {
      // Exact equality is fair here, because both sides add weights one at a time outward from the
      // source and so round alike.
      ASSERT_EQ(lengths_from(graph, source, cutoff), textbook(edges, source, cutoff))
          << "round " << round << " source " << source;
    }
  }
}

// Lengths from every source, keyed by node, as one search state finds them.
std::vector<Lengths> all_lengths(SearchState& state, const Graph& graph,
                                 std::optional<double> cutoff, FrontierChoice choice) {
  std::vector<Lengths> rows;
  std::vector<Reached> out;
  for (NodeIndex source = 0; source < graph.node_count(); ++source) {
    // run appends to out, so without this each row would also hold the rows of the sources before
    // it.
    out.clear();
    state.run(graph, source, cutoff, out, 1, choice);
    Lengths& row = rows.emplace_back();
    for (const Reached& r : out) {
      // emplace keeps the first entry and returns false for a second one, which is how a node
      // finished twice is noticed.
      EXPECT_TRUE(row.emplace(graph.id_of(r.target), r.length).second) << "finished twice";
    }
  }
  return rows;
}

// With every weight non-negative the searches take the radix frontier, whose
// order among equal lengths differs from the exact one; the lengths must not.
TEST(SearchFrontiers, GiveBitIdenticalLengthsOnNonNegativeGraphs) {
  std::mt19937_64 rng(20260317);
  auto random_graph = [&](NodeId n, std::size_t m, auto weight) {
    std::vector<Edge> edges;
    // Each node is tied to an earlier one, so the graph is connected and a search without cutoff
    // reaches all n nodes. The pruning check further down relies on this.
    for (NodeId v = 1; v < n; ++v) edges.push_back({v, NodeId(rng() % v), weight()});
    while (edges.size() < m) edges.push_back({NodeId(rng() % n), NodeId(rng() % n), weight()});
    return edges;
  };
  auto grid = [&](NodeId side, auto weight) {
    std::vector<Edge> edges;
    for (NodeId v = 0; v < side * side; ++v) {
      // The last node of a grid row gets no right-hand edge, which would otherwise run to the
      // start of the next row: with side 16, node 15 is not joined to node 16.
      if (v % side + 1 < side) edges.push_back({v, v + 1, weight()});
      if (v + side < side * side) edges.push_back({v, v + side, weight()});
    }
    return edges;
  };
  auto real = [&] { return std::uniform_real_distribution<double>(0.0, 10.0)(rng); };
  auto few = [&] { return double(1 + rng() % 3); };  // many equal lengths
  auto zeros = [&] {  // zero-weight plateaus, both signs
    const double pick[] = {0.0, -0.0, 0.0, 1.0, 2.5};
    return pick[rng() % 5];
  };
  // For example 0.1 + 0.2 gives 0.30000000000000004, which the cutoff 0.3 prunes although the
  // decimal sum would be equal to it. Both frontiers have to make the same decision.
  auto tenths = [&] { return double(rng() % 10) / 10.0; };  // rounding in sums
  // The graphs are drawn in list order from one generator, so inserting a case or changing a size
  // alters each random graph after it.
  const struct {
    const char* name;
    std::vector<Edge> edges;
    std::vector<std::optional<double>> cutoffs;
  } graphs[] = {
      {"random, real weights", random_graph(200, 800, real), {std::nullopt, 12.0, 0.0}},
      {"random, few weights", random_graph(200, 600, few), {std::nullopt, 5.0, 3.0}},
      {"random, zero weights", random_graph(200, 500, zeros), {std::nullopt, 0.0, 2.5, kNaN}},
      {"random, tenths", random_graph(200, 800, tenths), {std::nullopt, 0.3, 1.1}},
      {"grid, real weights", grid(16, real), {std::nullopt, 30.0, kInf}},
      {"grid, few weights", grid(16, few), {std::nullopt, 10.0}},
      {"grid, zero weights", grid(16, zeros), {std::nullopt, 0.0, 1.0}},
  };
  SearchState state;  // shared, so each search also starts from the last one's leftovers
  for (const auto& g : graphs) {
    Graph graph = Graph::from_edges(g.edges);
    // Without this the automatic choice might not be the radix frontier, and the test would
    // compare the exact one with itself.
    ASSERT_TRUE(graph.weights_non_negative()) << g.name;
    for (std::optional<double> cutoff : g.cutoffs) {
      const auto radix = all_lengths(state, graph, cutoff, FrontierChoice::automatic);
      const auto exact = all_lengths(state, graph, cutoff, FrontierChoice::exact);
      std::size_t reached = 0;
      for (NodeIndex i = 0; i < graph.node_count(); ++i) {
        reached += exact[i].size();
        ASSERT_TRUE(same_bits(radix[i], exact[i]))
            << g.name << ", cutoff " << cutoff.value_or(-1) << ", source " << graph.id_of(i);
      }
      // The cutoff must have pruned something for the case to mean anything.
      if (cutoff && *cutoff < 10.0) {
        // The graphs are connected, so an unpruned run reaches n * n nodes in all. Cutoffs of 10.0
        // and above are left out of this check, and so is NaN, for which the comparison with 10.0
        // is false.
        EXPECT_LT(reached, graph.node_count() * graph.node_count()) << g.name;
      }
    }
  }
}

// Random rows of arcs (directed, parallel arcs and self-loops included), unweighted.
checks::Arcs random_arcs(std::mt19937_64& rng, NodeIndex n, std::size_t per_node) {
  return checks::random_arcs(rng, n, per_node, false, [](std::mt19937_64&) { return 1.0; });
}

// Breadth first on the unweighted graph against Dijkstra on the same arcs
// with weight 1: the same lengths bit for bit, in nondecreasing order, the
// source first.
TEST(BreadthFirst, MatchesDijkstraWithUnitWeights) {
  std::mt19937_64 rng(20260401);
  SearchState bfs_state;  // shared across graphs of different sizes
  SearchState dijkstra_state;
  for (int round = 0; round < 40; ++round) {
    const NodeIndex n = 1 + NodeIndex(rng() % 150);
    checks::Arcs arcs = random_arcs(rng, n, 1 + round % 4);
    const std::vector<double> ones(arcs.targets.size(), 1.0);
    Graph unweighted = Graph::from_arcs(arcs.offsets, arcs.targets, std::nullopt);
    Graph unit = Graph::from_arcs(arcs.offsets, arcs.targets, std::span<const double>(ones));
    // Makes sure the first graph really is searched breadth first; leaving out the weights is what
    // selects that.
    ASSERT_TRUE(unweighted.unweighted());
    for (std::optional<double> cutoff :
         {std::optional<double>{}, {0.0}, {0.5}, {1.0}, {2.0}, {2.5}, {kInf}, {-1.0}}) {
      for (NodeIndex source = 0; source < n; ++source) {
        std::vector<Reached> bfs, dijkstra;
        bfs_state.run(unweighted, source, cutoff, bfs);
        dijkstra_state.run(unit, source, cutoff, dijkstra);
        ASSERT_FALSE(bfs.empty());
        EXPECT_EQ(bfs[0].target, source);
        EXPECT_EQ(bfs[0].length, 0.0);
        // Keyed by node index here, not by id. Both graphs come from the same arcs, so an index
        // means the same node in each.
        Lengths a, b;
        for (std::size_t i = 0; i < bfs.size(); ++i) {
          ASSERT_TRUE(a.emplace(bfs[i].target, bfs[i].length).second) << "reached twice";
          if (i > 0) {
            ASSERT_LE(bfs[i - 1].length, bfs[i].length);
          }
        }
        for (const Reached& r : dijkstra) b.emplace(r.target, r.length);
        ASSERT_TRUE(same_bits(a, b)) << "round " << round << " source " << source
                                     << " cutoff " << cutoff.value_or(-2);
      }
    }
  }
}

TEST(BreadthFirst, KeepsTheLevelEqualToTheCutoffAndAppendsToWhatIsThere) {
  // A path 0 -> 1 -> 2 -> 3.
  const std::vector<std::uint64_t> offsets = {0, 1, 2, 3, 3};
  // Node v owns the targets from offsets[v] up to, but not including, offsets[v + 1]. Node 1 owns
  // slot 1, which holds 2; node 3 owns none, as both its offsets are 3.
  const std::vector<NodeIndex> targets = {1, 2, 3};
  Graph path = Graph::from_arcs(offsets, targets, std::nullopt);
  SearchState state;
  // An entry already in place shows whether run appends or overwrites.
  std::vector<Reached> out = {{9, 9.0}};
  state.run(path, 0, 2.0, out);
  // The old entry plus nodes 0, 1 and 2. Node 2 lies exactly at the cutoff 2.0 and stays, while
  // node 3 at 3.0 is dropped.
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].target, 9u);
  for (NodeIndex i = 0; i < 3; ++i) {
    EXPECT_EQ(out[1 + i].target, i);
    EXPECT_EQ(out[1 + i].length, double(i));
  }
  // Arcs run one way only.
  out.clear();
  state.run(path, 3, std::nullopt, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].target, 3u);
}

TEST(SearchState, IsCleanAfterAFailedSearch) {
  // The bad edge hangs at the far end, so the search has already settled nodes 1, 2 and 3 when it
  // fails, and has state to clean up.
  Graph bad = Graph::from_edges({{1, 2, 1.0}, {2, 3, 1.0}, {3, 4, -5.0}});
  EXPECT_THROW(bad.dijkstra_path_length_from(1, std::nullopt), Failure);
  Graph good = Graph::from_edges({{1, 2, 1.0}, {2, 3, 1.0}, {3, 4, 5.0}});
  EXPECT_EQ(lengths_from(good, 1, std::nullopt),
            (Lengths{{1, 0.0}, {2, 1.0}, {3, 2.0}, {4, 7.0}}));
}

// A search watching a cancel flag that is set stops once it has settled
// kCancelStride nodes and says so; one whose flag is clear, or that watches
// none, runs to its end (or to its target); and the search after a cut one
// is whole again.
TEST(SearchState, StopsWithinASearchOnceCancelled) {
  // Three strides long, so a search cut after about one stride is clearly shorter than a whole
  // one.
  constexpr NodeIndex n = 3 * SearchState::kCancelStride;
  std::vector<std::uint64_t> offsets{0};
  std::vector<NodeIndex> targets;
  for (NodeIndex v = 0; v < n; ++v) {  // a path both ways, each node's arcs forward first
    if (v + 1 < n) targets.push_back(v + 1);
    if (v > 0) targets.push_back(v - 1);
    // The end of this node's arcs is also the start of the next node's, which gives the n + 1
    // offsets that from_arcs takes here.
    offsets.push_back(targets.size());
  }
  const std::vector<double> ones(targets.size(), 1.0);
  const Graph weighted = Graph::from_arcs(offsets, targets, std::span<const double>(ones));
  const Graph unweighted = Graph::from_arcs(offsets, targets, std::nullopt);
  // Searches toward a target stop at it (one node short of the path's end)
  // and read the flag on the way all the same.
  std::vector<std::uint8_t> marks(n, 0);
  marks[n - 2] = 1;
  const TargetStop toward_target{marks.data(), 1};
  const struct {
    const char* name;
    const Graph& graph;
    FrontierChoice choice;
    // A cutoff of n lies above the greatest length from node 0, which is n - 1. It prunes nothing,
    // so these cases settle as many nodes as those without one but still run with a cutoff.
    std::optional<double> cutoff;
    TargetStop stop;
  } cases[] = {
      {"radix", weighted, FrontierChoice::automatic, std::nullopt, {}},
      {"radix, cutoff", weighted, FrontierChoice::automatic, double(n), {}},
      {"radix, target", weighted, FrontierChoice::automatic, std::nullopt, toward_target},
      {"radix, cutoff, target", weighted, FrontierChoice::automatic, double(n), toward_target},
      {"exact", weighted, FrontierChoice::exact, std::nullopt, {}},
      {"exact, cutoff", weighted, FrontierChoice::exact, double(n), {}},
      {"breadth first", unweighted, FrontierChoice::automatic, std::nullopt, {}},
      {"breadth first, cutoff", unweighted, FrontierChoice::automatic, double(n), {}},
      {"breadth first, target", unweighted, FrontierChoice::automatic, std::nullopt, toward_target},
      {"breadth first, cutoff, target", unweighted, FrontierChoice::automatic, double(n),
       toward_target},
  };
  for (const auto& c : cases) {
    SearchState state;
    std::atomic<bool> cancel{false};
    // A search toward the target settles nodes 0 to n - 2 and stops there, which makes n - 1 of
    // them.
    const std::size_t whole = c.stop.count != 0 ? n - 1 : n;
    const auto search = [&] {
      std::vector<Reached> out;
      state.run(c.graph, 0, c.cutoff, out, 1, c.choice, c.stop);
      return out.size();
    };
    state.watch(&cancel);
    EXPECT_EQ(search(), whole) << c.name;
    EXPECT_FALSE(state.cut_short()) << c.name;
    cancel.store(true);
    const std::size_t cut = search();
    EXPECT_TRUE(state.cut_short()) << c.name;
    EXPECT_GE(cut, SearchState::kCancelStride - 1) << c.name;
    EXPECT_LT(cut, whole) << c.name;
    // The flag is still set, so reach must be cut as well, here from the other end of the path.
    EXPECT_LT(state.reach(c.graph, n - 1, c.cutoff).size(), std::size_t{n}) << c.name;
    // The flag itself stays true; the whole search that follows shows that it is no longer read.
    state.watch(nullptr);
    EXPECT_EQ(search(), whole) << c.name;
    EXPECT_FALSE(state.cut_short()) << c.name;
    // A row from the state that was cut must equal one computed without that state, so nothing of
    // the cut search has survived in it.
    EXPECT_TRUE(checks::same_row(state.row(c.graph, 5, c.cutoff),
                                 c.graph.dijkstra_path_length_from(c.graph.id_of(5), c.cutoff)))
        << c.name;
  }
}

}  // namespace
}  // namespace corvane
