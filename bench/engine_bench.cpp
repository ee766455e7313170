// Times the engine on its own: graph construction, one search, and all
// searches on pools of 1 and 2 workers, for each benchmark graph; then, on
// one worker, every source through for_each_source into dense rows and into
// summaries, weighted and (breadth first) unweighted, and the unweighted
// summaries 64 sources at a time; dense rows with their predecessors beside
// them; and one search from 100 sources at once for the nearest of them. Then
// the contraction hierarchy: its build against the cost of one search, its
// shortcuts and upward search space, and its sweeps (dense rows, summaries, a
// table toward 1,000 targets) per (source, node) on one worker, and on float
// weights its exact sweeps (Dijkstra's bits) with the share of sources that
// needed a repair or a search. Graphs too
// large for all-pairs answers (more than kLargeNodes nodes), or all with
// --hierarchy-only, get only one search and the hierarchy (--build-only: and
// only its build on one worker; --sweeps-only: the sweeps, the build left
// untimed). Prints
// medians of several runs, per (source, reached node) where that is the
// natural unit.
//
//   python bench/graphs.py DIR && build/engine_bench [--runs N] DIR/*.gr
//
// The graphs are the ones bench/graphs.py defines for the Python benchmarks,
// read from the .gr files it writes, so that both time the same edges.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ctime>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/engine/for_each_source.hpp"
#include "core/engine/graph.hpp"
#include "core/engine/hierarchy_build.hpp"
#include "core/engine/hierarchy_repair.hpp"
#include "core/engine/hierarchy_sweep.hpp"
#include "core/engine/multi_source_summaries.hpp"
#include "core/engine/nearest.hpp"
#include "core/engine/row_kernels.hpp"
#include "core/engine/summary_kernel.hpp"
#include "core/pool/worker_pool.hpp"

namespace {

using corvane::DenseRows;
using corvane::DenseRowsWithPredecessors;
using corvane::Edge;
using corvane::Graph;
using corvane::NodeId;
using corvane::NodeIndex;
using corvane::Summaries;
using corvane::WorkerPool;

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "engine_bench: %s\n", message.c_str());
  std::exit(2);
}

// The arcs of a .gr file as undirected edges, read as examples/dimacs.py
// reads them: `a U V LENGTH` lines; comment and problem lines are skipped.
std::vector<Edge> read_gr(const std::string& path) {
  std::ifstream in(path);
  if (!in) fail("cannot read " + path);
  std::vector<Edge> edges;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.empty() || line[0] != 'a') continue;
    std::istringstream fields(line.substr(1));
    unsigned long long u = 0;
    unsigned long long v = 0;
    std::string length;
    if (!(fields >> u >> v >> length)) fail(path + ":" + std::to_string(number) + ": bad arc");
    // strtod rounds correctly, so a length written as its shortest
    // round-trip decimal comes back bit for bit, as Python's float() reads it.
    char* end = nullptr;
    const double weight = std::strtod(length.c_str(), &end);
    if (*end != '\0') fail(path + ":" + std::to_string(number) + ": bad length");
    edges.push_back({NodeId(u), NodeId(v), weight});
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

// The process's processor time, for figures that a loaded machine's waits
// would blur: the work of a one-worker pool is all on that worker.
double cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// The median wall time of `work`, and the median processor time.
std::pair<double, double> median_wall_and_cpu(int runs, const std::function<void()>& work) {
  std::vector<double> cpu;
  const double wall = median_seconds(runs, [&] {
    const double start = cpu_seconds();
    work();
    cpu.push_back(cpu_seconds() - start);
  });
  std::sort(cpu.begin(), cpu.end());
  return {wall, cpu[cpu.size() / 2]};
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
  std::vector<std::int64_t> predecessors(n * n);
  std::vector<std::uint64_t> reached(n);
  std::vector<double> total(n), farthest(n), harmonic(n);
  WorkerPool pool(1);
  for (const Graph* graph : {&weighted, &unweighted}) {
    const char* kind = graph == &weighted ? "weighted" : "unweighted";
    double dense = median_seconds(runs, [&] {
      DenseRows kernel(rows.data(), n);
      corvane::for_each_source(*graph, sources, kernel, {}, pool);
    });
    double with_predecessors = median_seconds(runs, [&] {
      DenseRowsWithPredecessors kernel(rows.data(), predecessors.data(), n);
      corvane::for_each_source(*graph, sources, kernel, {}, pool);
    });
    std::vector<NodeIndex> hundred;
    for (std::size_t i = 0; i < 100 && i < n; ++i) hundred.push_back(NodeIndex(i * n / 100));
    std::vector<std::int64_t> origins(n);
    double nearest = median_seconds(runs, [&] {
      corvane::nearest_sources(*graph, hundred, {}, {rows.data(), origins.data()});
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
    std::printf("  %-10s + predecessors %7.3f ms   %7.1f ns per (source, reached node)\n", kind,
                with_predecessors * 1e3, with_predecessors * 1e9 / double(all_pairs));
    std::printf("  %-10s nearest of 100 sources %7.3f ms\n", kind, nearest * 1e3);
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

// Evenly spread sources, at most `count`.
std::vector<NodeIndex> spread(std::size_t n, std::size_t count) {
  count = std::min(n, count);
  std::vector<NodeIndex> sources(count);
  for (std::size_t i = 0; i < count; ++i) sources[i] = NodeIndex(i * n / count);
  return sources;
}

// With `sweeps_only`, the hierarchy is built once on one worker, untimed;
// with --build-only, the hierarchy's build on one worker and nothing after it.
bool build_only = false;

void report_hierarchy(const Graph& graph, double one_search, double one_search_cpu, int runs,
                      bool sweeps_only) {
  const std::size_t n = graph.node_count();
  const int build_runs = sweeps_only ? 0 : std::min(runs, 3);
  std::optional<corvane::Hierarchy> hierarchy;
  if (sweeps_only) {
    WorkerPool pool(1);
    hierarchy = std::move(corvane::build_hierarchy(graph, {}, pool).hierarchy);
  }
  for (unsigned threads : {1u, 2u}) {
    if (sweeps_only) break;
    if (build_only && threads > 1) break;
    WorkerPool pool(threads);
    corvane::HierarchyOutcome outcome;
    const auto [build, build_cpu] = median_wall_and_cpu(
        build_runs, [&] { outcome = corvane::build_hierarchy(graph, {}, pool); });
    const corvane::HierarchyStats& stats = outcome.stats;
    std::printf("  hierarchy, %u thread%s   %10.3f ms   the cost of %.0f searches (processor: %.0f ms = %.0f searches)%s%s\n",
                threads, threads == 1 ? " " : "s", build * 1e3, build / one_search, build_cpu * 1e3,
                build_cpu / one_search_cpu, outcome.hierarchy ? "" : "; declined: ",
                outcome.declined.c_str());
    if (threads == 1) {
      std::printf("    %zu shortcuts (%.2fx the %zu arcs), %zu levels, upward search %.1f nodes\n",
                  stats.shortcuts, double(stats.shortcuts) / double(stats.arcs), stats.arcs,
                  stats.levels, stats.mean_upward_search);
    }
    if (outcome.hierarchy) hierarchy = std::move(outcome.hierarchy);
  }
  if (!hierarchy || build_only) return;
  WorkerPool pool(1);
  const corvane::SweepPlan whole(*hierarchy);
  // Dense rows of 64 MB at most per run.
  const std::vector<NodeIndex> sources = spread(n, std::max<std::size_t>(64, (8u << 20) / n));
  std::vector<double> rows(sources.size() * n);
  const auto [dense, dense_cpu] = median_wall_and_cpu(runs, [&] {
    corvane::SweptDenseRows kernel(rows.data(), {});
    corvane::sweep_sources(whole, sources, kernel, {}, pool);
  });
  const double entries = double(sources.size()) * double(n);
  std::printf("  sweeps, dense rows      %10.3f ms   %7.2f ns per (source, node) (processor: %.2f), %zu sources\n",
              dense * 1e3, dense * 1e9 / entries, dense_cpu * 1e9 / entries, sources.size());
  if (!hierarchy->whole_weights()) {
    // Lengths made Dijkstra's to the bit: exact sweeps, their check, and what
    // needed repair.
    const corvane::ExactArcs arcs(graph, *hierarchy);
    corvane::RepairCounts counts;
    const auto [exact, exact_cpu] = median_wall_and_cpu(runs, [&] {
      corvane::ExactSweeps exact_sweeps(arcs, 1);
      corvane::SweptDenseRows kernel(rows.data(), {});
      corvane::sweep_sources(whole, sources, kernel, {nullptr, &exact_sweeps}, pool);
      counts = exact_sweeps.counts();
    });
    std::printf("  sweeps, exact rows      %10.3f ms   %7.2f ns per (source, node) (processor: %.2f)\n",
                exact * 1e3, exact * 1e9 / entries, exact_cpu * 1e9 / entries);
    std::printf("    repaired %.1f%% of sources (%.1f lengths each), searched again %.1f%%\n",
                100.0 * double(counts.repaired) / double(counts.lanes),
                counts.repaired ? double(counts.lowered) / double(counts.repaired) : 0.0,
                100.0 * double(counts.fallen_back) / double(counts.lanes));
  }
  std::vector<std::uint64_t> reached(sources.size());
  std::vector<double> total(sources.size()), farthest(sources.size()), harmonic(sources.size());
  const auto [folded, folded_cpu] = median_wall_and_cpu(runs, [&] {
    corvane::SweptSummaries kernel({reached.data(), total.data(), farthest.data(), harmonic.data()},
                                   {}, 1);
    corvane::sweep_sources(whole, sources, kernel, {}, pool);
  });
  std::printf("  sweeps, summaries       %10.3f ms   %7.2f ns per (source, node) (processor: %.2f)\n",
              folded * 1e3, folded * 1e9 / entries, folded_cpu * 1e9 / entries);
  if (n < 2000) return;
  const std::vector<NodeIndex> origins = spread(n, 1000);
  std::vector<NodeIndex> targets = spread(n, 1000);
  for (NodeIndex& t : targets) t = NodeIndex((t + n / 2000) % n);
  std::vector<double> table(origins.size() * targets.size());
  double od = median_seconds(runs, [&] {
    const corvane::SweepPlan toward(*hierarchy, targets);
    corvane::SweptDenseRows kernel(table.data(), {});
    corvane::sweep_sources(toward, origins, kernel, {}, pool);
  });
  const corvane::SweepPlan toward(*hierarchy, targets);
  std::printf("  1000 x 1000 table       %10.3f ms   (restricted sweep of %zu of %zu nodes)\n",
              od * 1e3, toward.size(), n);
}

// A graph too large for all-pairs answers: one search, then the hierarchy.
void report_large(const char* name, const Graph& graph, std::size_t edges, int runs,
                  bool sweeps_only) {
  const std::size_t reached = graph.dijkstra_path_length_from(graph.id_of(0), {}).size();
  std::printf("%s: %zu nodes, %zu edges (searches sampled)\n", name, graph.node_count(), edges);
  const auto [one, one_cpu] =
      median_wall_and_cpu(runs, [&] { graph.dijkstra_path_length_from(graph.id_of(0), {}); });
  std::printf("  one search              %10.3f ms   %7.1f ns per reached node (processor: %.1f)\n",
              one * 1e3, one * 1e9 / double(reached), one_cpu * 1e9 / double(reached));
  report_hierarchy(graph, one, one_cpu, runs, sweeps_only);
}

constexpr std::size_t kLargeNodes = 20000;

void report(const char* name, const std::vector<Edge>& edges, int runs, bool hierarchy_only,
            bool sweeps_only) {
  Graph graph = Graph::from_edges(edges);
  if (hierarchy_only || sweeps_only || graph.node_count() > kLargeNodes) {
    report_large(name, graph, edges.size(), runs, sweeps_only);
    return;
  }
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

  const auto [one, one_cpu] = median_wall_and_cpu(
      runs * 20, [&] { graph.dijkstra_path_length_from(graph.id_of(0), {}); });
  std::printf("  one search              %10.3f ms   %7.1f ns per reached node\n", one * 1e3,
              one * 1e9 / (double(pairs) / n));

  for (unsigned threads : {1u, 2u}) {
    WorkerPool pool(threads);
    double all = median_seconds(runs, [&] { graph.all_pairs_dijkstra_path_length({}, pool); });
    std::printf("  all searches, %u thread%s %10.3f ms   %7.1f ns per (source, reached node)\n",
                threads, threads == 1 ? " " : "s", all * 1e3, all * 1e9 / double(pairs));
  }
  report_kernels(graph, pairs, runs);
  report_hierarchy(graph, one, one_cpu, runs, false);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 7;
  bool hierarchy_only = false;
  bool sweeps_only = false;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--hierarchy-only") == 0) {
      hierarchy_only = true;
    } else if (std::strcmp(argv[i], "--sweeps-only") == 0) {
      sweeps_only = true;
    } else if (std::strcmp(argv[i], "--build-only") == 0) {
      hierarchy_only = true;
      build_only = true;
    } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else {
      paths.emplace_back(argv[i]);
    }
  }
  if (paths.empty() || runs < 1) {
    fail("usage: engine_bench [--runs N] [--hierarchy-only | --sweeps-only | --build-only] GRAPH.gr...");
  }
  for (const std::string& path : paths) {
    report(std::filesystem::path(path).stem().string().c_str(), read_gr(path), runs, hierarchy_only,
           sweeps_only);
  }
}
