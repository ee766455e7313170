// Times the engine on its own: graph construction, one search, and all
// searches on pools of 1 and 2 workers, for a random connected graph and a
// grid; then, on one worker, every source through for_each_source into dense
// rows and into summaries, weighted and (breadth first) unweighted, and the
// unweighted summaries 64 sources at a time. Prints
// medians of several runs, per (source, reached node) where that is the
// natural unit.
//
//   build/engine_bench [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <set>
#include <vector>

#include "engine/for_each_source.hpp"
#include "engine/graph.hpp"
#include "engine/multi_source_summaries.hpp"
#include "engine/row_kernels.hpp"
#include "engine/summary_kernel.hpp"
#include "pool/worker_pool.hpp"

namespace {

using corvane::DenseRows;
using corvane::Edge;
using corvane::Graph;
using corvane::NodeId;
using corvane::NodeIndex;
using corvane::Summaries;
using corvane::WorkerPool;

std::vector<Edge> random_connected(NodeId n, std::size_t m, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> weight(1.0, 100.0);
  std::set<std::pair<NodeId, NodeId>> seen;
  std::vector<Edge> edges;
  auto add = [&](NodeId a, NodeId b) {
    if (a == b || !seen.insert({std::min(a, b), std::max(a, b)}).second) return;
    edges.push_back({a, b, weight(rng)});
  };
  for (NodeId v = 1; v < n; ++v) add(v, NodeId(rng() % v));  // a random tree
  while (edges.size() < m) add(NodeId(rng() % n), NodeId(rng() % n));
  return edges;
}

std::vector<Edge> grid(NodeId side, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> weight(1.0, 100.0);
  std::vector<Edge> edges;
  for (NodeId r = 0; r < side; ++r) {
    for (NodeId c = 0; c < side; ++c) {
      NodeId v = r * side + c;
      if (c + 1 < side) edges.push_back({v, v + 1, weight(rng)});
      if (r + 1 < side) edges.push_back({v, v + side, weight(rng)});
    }
  }
  return edges;
}

double median_seconds(int runs, const std::function<void()>& work) {
  std::vector<double> times;
  work();  // warm-up
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    work();
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// The same graph's arcs, without weights.
Graph unweighted_copy(const Graph& graph) {
  std::vector<std::uint64_t> offsets = {0};
  std::vector<NodeIndex> targets;
  for (NodeIndex i = 0; i < graph.node_count(); ++i) {
    for (const auto arc : graph.neighbours(i)) targets.push_back(arc.target);
    offsets.push_back(targets.size());
  }
  return Graph::from_arcs(offsets, targets, std::nullopt);
}

// Every source through for_each_source on one worker: into dense rows (the
// output written in place) and into summaries (no row kept).
void report_kernels(const Graph& weighted, std::size_t pairs, int runs) {
  const Graph unweighted = unweighted_copy(weighted);
  const std::size_t n = weighted.node_count();
  std::vector<NodeIndex> sources(n);
  for (NodeIndex i = 0; i < n; ++i) sources[i] = i;
  std::vector<double> rows(n * n);
  std::vector<std::uint64_t> reached(n);
  std::vector<double> total(n), farthest(n), harmonic(n);
  WorkerPool pool(1);
  for (const Graph* graph : {&weighted, &unweighted}) {
    const char* kind = graph == &weighted ? "weighted" : "unweighted";
    double dense = median_seconds(runs, [&] {
      DenseRows kernel(rows.data(), n);
      corvane::for_each_source(*graph, sources, kernel, {}, pool);
    });
    double folded = median_seconds(runs, [&] {
      Summaries kernel({reached.data(), total.data(), farthest.data(), harmonic.data()});
      corvane::for_each_source(*graph, sources, kernel, {}, pool);
    });
    std::size_t all_pairs = pairs;
    if (graph == &unweighted) {
      all_pairs = 0;
      for (std::uint64_t r : reached) all_pairs += r;
    }
    std::printf("  %-10s dense rows  %10.3f ms   %7.1f ns per (source, reached node)\n", kind,
                dense * 1e3, dense * 1e9 / double(all_pairs));
    std::printf("  %-10s summaries   %10.3f ms   %7.1f ns per (source, reached node)\n", kind,
                folded * 1e3, folded * 1e9 / double(all_pairs));
    if (graph == &unweighted) {
      double at_once = median_seconds(runs, [&] {
        corvane::StartedMultiSourceSummaries(
            *graph, sources, {reached.data(), total.data(), farthest.data(), harmonic.data()}, {},
            pool)
            .wait();
      });
      std::printf("  %-10s summaries, 64 sources at once %7.3f ms   %7.1f ns per (source, reached node)\n",
                  kind, at_once * 1e3, at_once * 1e9 / double(all_pairs));
    }
  }
}

void report(const char* name, const std::vector<Edge>& edges, int runs) {
  Graph graph = Graph::from_edges(edges);
  const double n = double(graph.node_count());
  std::size_t pairs = 0;
  {
    WorkerPool pool(1);
    for (const auto& row : graph.all_pairs_dijkstra_path_length({}, pool).rows) pairs += row.size();
  }
  std::printf("%s: %zu nodes, %zu edges, %zu (source, reached node) pairs\n", name,
              graph.node_count(), edges.size(), pairs);

  double build = median_seconds(runs, [&] { Graph::from_edges(edges); });
  std::printf("  construction            %10.3f ms   %7.1f ns per edge\n", build * 1e3,
              build * 1e9 / double(edges.size()));

  double one = median_seconds(runs * 20, [&] { graph.dijkstra_path_length_from(graph.id_of(0), {}); });
  std::printf("  one search              %10.3f ms   %7.1f ns per reached node\n", one * 1e3,
              one * 1e9 / (double(pairs) / n));

  for (unsigned threads : {1u, 2u}) {
    WorkerPool pool(threads);
    double all = median_seconds(runs, [&] { graph.all_pairs_dijkstra_path_length({}, pool); });
    std::printf("  all searches, %u thread%s %10.3f ms   %7.1f ns per (source, reached node)\n",
                threads, threads == 1 ? " " : "s", all * 1e3, all * 1e9 / double(pairs));
  }
  report_kernels(graph, pairs, runs);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 7;
  report("random connected graph", random_connected(4000, 16000, 1), runs);
  report("64 x 64 grid", grid(64, 2), runs);
}
