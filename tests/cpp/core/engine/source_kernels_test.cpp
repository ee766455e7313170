/*
 * Checks the kernels that turn searches into results: for_each_source runs one search per listed
 * source on a worker pool and hands each to a kernel, which stores it under the source's position
 * in the list. The expected values come from the plain search helper, run source by source on the
 * calling thread. The parameterised fixture covers weighted and unweighted random graphs with and
 * without a cutoff, and a tiny graph worked by hand covers zero and infinite lengths. The
 * compensated sum is tested first, on its own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "core/engine/compensated_sum.hpp"
#include "core/engine/engine_checks.hpp"
#include "core/engine/for_each_source.hpp"
#include "core/engine/graph.hpp"
#include "core/engine/row_kernels.hpp"
#include "core/engine/search.hpp"
#include "core/engine/summary_kernel.hpp"
#include "core/pool/worker_pool.hpp"

namespace corvane {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Values Python's built-in sum() gives for the same lists, in the same order.
TEST(CompensatedSum, AgreesWithPythonsSum) {
  // In 1e100 + 1.0 - 1e100 a plain sum loses the 1.0 to rounding and ends at 0.0; the compensated
  // one carries the lost part along and adds it back. The results are compared exactly, so even a
  // last-digit difference fails.
  const struct {
    std::vector<double> values;
    double python;
  } cases[] = {
      {{}, 0.0},
      {std::vector<double>(10, 0.1), 1.0},
      {{0.1, 0.2, 0.3}, 0.6},  // a plain sum gives 0.6000000000000001
      {{1e100, 1.0, -1e100}, 1.0},
      {{3.0, 1e16, -1e16, 0.5}, 3.5},
      {{1.0, 1e-16, 1e-16}, 1.0000000000000002},
      {{kInf, 1.0}, kInf},
      {{1e308, 1e308, -1e308}, kInf},  // overflow stays infinite, not NaN
  };
  for (const auto& c : cases) {
    CompensatedSum sum;
    for (double v : c.values) sum.add(v);
    EXPECT_EQ(sum.value(), c.python) << c.values.size() << " values";
  }
  // Kept out of the table because the result is NaN, which never equals the expected value under
  // EXPECT_EQ.
  CompensatedSum opposite;
  opposite.add(kInf);
  opposite.add(-kInf);
  EXPECT_TRUE(std::isnan(opposite.value()));
}

using checks::Arcs;

// Random rows of arcs; one weight in eight is 0, for ties and zero lengths.
Arcs random_arcs(std::mt19937_64& rng, NodeIndex n, std::size_t per_node, bool weighted) {
  return checks::random_arcs(rng, n, per_node, weighted, [](std::mt19937_64& r) {
    return r() % 8 == 0 ? 0.0 : std::uniform_real_distribution<double>(0.1, 9.0)(r);
  });
}

std::vector<Reached> search(const Graph& graph, NodeIndex source, std::optional<double> cutoff) {
  // A new state for each call, so the reference rows cannot inherit anything from an earlier
  // search.
  SearchState state;
  std::vector<Reached> out;
  state.run(graph, source, cutoff, out);
  return out;
}

struct KernelCase {
  const char* name;
  bool weighted;
  std::optional<double> cutoff;
};

class Kernels : public testing::TestWithParam<KernelCase> {
 protected:
  // The fixture is built anew for each test from a fixed seed, so the tests that share a parameter
  // all see the same graph and the same sources.
  Kernels() : rng_(20260502) {
    const KernelCase& c = GetParam();
    graph_ = random_arcs(rng_, 180, 2, c.weighted).build();
    for (int i = 0; i < 70; ++i) sources_.push_back(NodeIndex(rng_() % 180));
    // A result belongs to a position in the list and not to a node, so a source listed twice must
    // get two full rows.
    sources_.push_back(sources_.front());  // a repeat
  }

  std::mt19937_64 rng_;
  Graph graph_;
  std::vector<NodeIndex> sources_;
  WorkerPool pool_{3};
};

TEST_P(Kernels, DenseRowsAreTheSearchesWrittenInPlace) {
  const std::size_t n = graph_.node_count();
  // No length can be -7.0, as the weights are not negative, so a cell the kernel failed to write
  // would stand out.
  std::vector<double> out(sources_.size() * n, -7.0);  // whatever was there goes
  DenseRows kernel(out.data(), n);
  for_each_source(graph_, sources_, kernel, {GetParam().cutoff, nullptr}, pool_);
  for (std::size_t i = 0; i < sources_.size(); ++i) {
    std::vector<double> expected(n, kInf);
    for (const Reached& r : search(graph_, sources_[i], GetParam().cutoff)) {
      expected[r.target] = r.length;
    }
    // Row i fills the cells from i * n up to (i + 1) * n, with infinity for the nodes that were
    // not reached.
    ASSERT_EQ(std::vector<double>(out.begin() + i * n, out.begin() + (i + 1) * n), expected)
        << "row " << i;
  }
}

TEST_P(Kernels, TargetRowsAreTheSearchesColumnsAndTheSearchesStopAtTheTargets) {
  const std::size_t n = graph_.node_count();
  const std::vector<NodeIndex> columns = {17, 3, 17, 0, 179, 3};  // repeats, any order
  std::vector<std::uint8_t> marks(n, 0);
  for (NodeIndex c : columns) marks[c] = 1;
  // The count is of distinct marked nodes, not of columns: the six columns name only 17, 3, 0 and
  // 179.
  const TargetStop stop{marks.data(), 4};
  std::vector<double> out(sources_.size() * columns.size(), -7.0);
  TargetRows kernel(out.data(), columns, n, pool_.thread_count());
  SourceOptions options{GetParam().cutoff, nullptr};
  options.stop = stop;
  for_each_source(graph_, sources_, kernel, options, pool_);
  TargetSparseRows sparse(sources_.size(), columns, n, pool_.thread_count());
  for_each_source(graph_, sources_, sparse, options, pool_);
  std::size_t stopped_early = 0;
  for (std::size_t i = 0; i < sources_.size(); ++i) {
    // Built from a search without the stop, so equality also proves that stopping early leaves the
    // targets' lengths unchanged.
    std::vector<double> whole(n, kInf);
    const std::vector<Reached> all = search(graph_, sources_[i], GetParam().cutoff);
    for (const Reached& r : all) whole[r.target] = r.length;
    for (std::size_t j = 0; j < columns.size(); ++j) {
      ASSERT_EQ(out[i * columns.size() + j], whole[columns[j]]) << "row " << i << " column " << j;
    }
    // Sparse: the finite columns, in column order.
    std::vector<Reached> expected;
    for (std::size_t j = 0; j < columns.size(); ++j) {
      // The target field holds the column number here, not the node. Columns 0 and 2 both ask for
      // node 17, so each gets an entry of its own when that node is reached.
      if (whole[columns[j]] != kInf) expected.push_back({NodeIndex(j), whole[columns[j]]});
    }
    const std::span<const Reached> row = sparse.row(i);
    ASSERT_EQ(row.size(), expected.size()) << "sparse row " << i;
    for (std::size_t k = 0; k < row.size(); ++k) {
      ASSERT_EQ(row[k].target, expected[k].target) << "sparse row " << i;
      ASSERT_EQ(row[k].length, expected[k].length) << "sparse row " << i;
    }
    SearchState state;
    const std::size_t settled = state.reach(graph_, sources_[i], GetParam().cutoff, stop).size();
    EXPECT_LE(settled, all.size());
    stopped_early += settled < all.size() ? 1 : 0;
  }
  // Searches reaching every target stop before the end, breadth-first ones too.
  if (!GetParam().cutoff) {
    // Checked only without a cutoff: a cutoff can put a target out of reach, and a search that
    // never meets all its targets has no reason to stop early.
    EXPECT_GT(stopped_early, 0u);
  }
}

TEST_P(Kernels, SparseRowsHoldTheReachedNodesByColumn) {
  const std::size_t n = graph_.node_count();
  SparseRows kernel(sources_.size(), n, pool_.thread_count());
  for_each_source(graph_, sources_, kernel, {GetParam().cutoff, nullptr}, pool_);
  for (std::size_t i = 0; i < sources_.size(); ++i) {
    std::vector<Reached> expected = search(graph_, sources_[i], GetParam().cutoff);
    // The search lists nodes in the order it finished them, while the kernel promises them by
    // column.
    std::sort(expected.begin(), expected.end(),
              [](const Reached& a, const Reached& b) { return a.target < b.target; });
    std::span<const Reached> row = kernel.row(i);
    ASSERT_EQ(row.size(), expected.size()) << "row " << i;
    for (std::size_t j = 0; j < row.size(); ++j) {
      ASSERT_EQ(row[j].target, expected[j].target);
      ASSERT_EQ(row[j].length, expected[j].length);
    }
    // Rows are released while later ones are still to be compared, so a release must empty its own
    // row and leave the others intact.
    kernel.release(i);
    EXPECT_TRUE(kernel.row(i).empty());
  }
}

TEST_P(Kernels, SummariesFoldEachSearch) {
  const std::size_t k = sources_.size();
  std::vector<std::uint64_t> reached(k);
  std::vector<double> total(k), farthest(k), harmonic(k);
  Summaries kernel({reached.data(), total.data(), farthest.data(), harmonic.data()});
  for_each_source(graph_, sources_, kernel, {GetParam().cutoff, nullptr}, pool_);
  for (std::size_t i = 0; i < k; ++i) {
    const std::vector<Reached> row = search(graph_, sources_[i], GetParam().cutoff);
    // Summed in long double to serve as a closer reference than a plain double sum.
    long double plain_total = 0, plain_harmonic = 0;
    double largest = 0;
    for (const Reached& r : row) {
      plain_total += r.length;
      largest = std::max(largest, r.length);
      // The source is left out, or its own length 0 would make each sum infinite. Another node at
      // length 0 does count, and adds infinity.
      if (r.target != sources_[i]) plain_harmonic += r.length > 0 ? 1.0L / r.length : kInf;
    }
    EXPECT_EQ(reached[i], row.size());
    // Taking a maximum involves no rounding, so this one can be compared exactly.
    EXPECT_EQ(farthest[i], largest);
    // Compensated: as close to the exact sum as a double gets.
    EXPECT_NEAR(total[i], double(plain_total), 1e-12 * double(plain_total));
    if (std::isinf(plain_harmonic)) {
      // Infinity needs its own branch, since the difference of two infinities is NaN and
      // EXPECT_NEAR could not pass.
      EXPECT_EQ(harmonic[i], kInf);
    } else {
      EXPECT_NEAR(harmonic[i], double(plain_harmonic), 1e-12 * double(plain_harmonic));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Graphs, Kernels,
    testing::Values(KernelCase{"weighted", true, std::nullopt},
                    // Short rows: the sparse kernel sorts instead of sweeping.
                    KernelCase{"weighted_cutoff", true, 2.0},
                    KernelCase{"unweighted", false, std::nullopt},
                    KernelCase{"unweighted_cutoff", false, 1.0}),
    [](const auto& info) { return std::string(info.param.name); });

// Small cases worked by hand: an isolated source, a zero length to another
// node, an infinite weight (its far end counts as unreached, as in a dense
// row).
class HandWorked : public testing::Test {
 protected:
  // 0 -> 1 (0.0), 1 -> 2 (inf), 3 isolated; 4 -> 0 (2.5).
  Graph graph_ = Arcs{{0, 1, 2, 2, 2, 3}, {1, 2, 0}, {0.0, kInf, 2.5}}.build();
  // The order is not sorted, so results filed by node index instead of list position would land in
  // the wrong place.
  const std::vector<NodeIndex> sources_ = {3, 0, 4};
  WorkerPool pool_{2};
};

TEST_F(HandWorked, Summaries) {
  std::vector<std::uint64_t> reached(3);
  std::vector<double> total(3), farthest(3), harmonic(3);
  Summaries kernel({reached.data(), total.data(), farthest.data(), harmonic.data()});
  for_each_source(graph_, sources_, kernel, {}, pool_);
  // From 3 only the source itself counts. From 0 there are 0 and 1, as node 2 lies at infinity.
  // From 4 there are 4, 0 and 1, and the total is 2.5 + 2.5 = 5.
  EXPECT_EQ(reached, (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(total, (std::vector<double>{0.0, 0.0, 5.0}));
  EXPECT_EQ(farthest, (std::vector<double>{0.0, 0.0, 2.5}));
  // From 0: node 1 at length 0 is infinitely close. From 4: 1/2.5 twice.
  EXPECT_EQ(harmonic, (std::vector<double>{0.0, kInf, 0.8}));
}

TEST_F(HandWorked, SparseRows) {
  SparseRows kernel(3, graph_.node_count(), pool_.thread_count());
  for_each_source(graph_, sources_, kernel, {}, pool_);
  // Entries are sorted by node index, so in the last row the source 4 comes last although its
  // length is the least.
  const std::vector<std::vector<std::pair<NodeIndex, double>>> expected = {
      {{3, 0.0}}, {{0, 0.0}, {1, 0.0}}, {{0, 2.5}, {1, 2.5}, {4, 0.0}}};
  for (std::size_t i = 0; i < 3; ++i) {
    std::vector<std::pair<NodeIndex, double>> row;
    for (const Reached& r : kernel.row(i)) row.emplace_back(r.target, r.length);
    EXPECT_EQ(row, expected[i]) << "row " << i;
  }
}

}  // namespace
}  // namespace corvane
