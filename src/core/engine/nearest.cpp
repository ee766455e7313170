#include "core/engine/nearest.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <stdexcept>

#include "core/engine/for_each_source.hpp"

namespace corvane {
namespace {

constexpr std::uint64_t kUnreachedKey = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint32_t kNoSource = std::numeric_limits<std::uint32_t>::max();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Searches look at the cancel flag once per this many nodes.
constexpr std::size_t kCancelStride = 4096;

bool cancelled(const std::atomic<bool>* cancel, std::size_t& steps) noexcept {
  return cancel != nullptr && ++steps % kCancelStride == 0 &&
         cancel->load(std::memory_order_relaxed);
}

// `position` per node: the position in `sources` of its nearest source.
void write_origins(std::span<const NodeIndex> sources, const std::vector<std::uint32_t>& position,
                   NearestOutputs out) {
  for (std::size_t v = 0; v < position.size(); ++v) {
    out.origins[v] = position[v] == kNoSource || !(out.lengths[v] < kInf)
                         ? std::int64_t{-1}
                         : std::int64_t{sources[position[v]]};
  }
}

void breadth_first(const Graph& graph, std::span<const NodeIndex> sources,
                   std::optional<double> cutoff, NearestOutputs out,
                   const std::atomic<bool>* cancel) {
  const std::size_t n = graph.node_count();
  const std::size_t* const row_begins = graph.row_begins();
  const NodeIndex* const targets = graph.arc_targets();
  std::vector<std::uint32_t> position(n, kNoSource);
  std::vector<NodeIndex> queue(n);
  std::size_t tail = 0;
  // In list order: each level of the queue is then sorted by position, so
  // that a node's first discoverer is of its nearest sources the first.
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const NodeIndex source = sources[i];
    if (position[source] != kNoSource) continue;
    position[source] = static_cast<std::uint32_t>(i);
    out.lengths[source] = 0.0;
    queue[tail++] = source;
  }
  std::size_t steps = 0;
  std::size_t head = 0;
  for (double next = 1.0; head < tail; next += 1.0) {
    // A length equal to the cutoff stays in.
    if (cutoff && next > *cutoff) break;
    const std::size_t level_end = tail;
    for (; head < level_end; ++head) {
      if (cancelled(cancel, steps)) return;
      const NodeIndex node = queue[head];
      const std::uint32_t from = position[node];
      const std::size_t last = row_begins[std::size_t{node} + 1];
      for (std::size_t arc = row_begins[node]; arc < last; ++arc) {
        const NodeIndex target = targets[arc];
        if (position[target] != kNoSource) continue;
        position[target] = from;
        out.lengths[target] = next;
        queue[tail++] = target;
      }
    }
  }
  write_origins(sources, position, out);
}

// Dijkstra's search on (length, position) pairs, over the radix frontier on
// lengths alone: entries of equal length pop in any order, so a node
// finished with one position may be offered a lower one at the same length
// (over an arc of length 0); it is then opened and pushed again.
void weighted(const Graph& graph, std::span<const NodeIndex> sources,
              std::optional<double> cutoff, NearestOutputs out,
              const std::atomic<bool>* cancel) {
  // What the search keeps of a node, together: a pop or an offer reads all
  // of it, from one place in memory.
  struct Slot {
    std::uint64_t key = kUnreachedKey;  // the best length so far, as its bits
    std::uint32_t position = kNoSource;
    std::uint32_t finished = 0;
  };
  const std::size_t n = graph.node_count();
  const std::size_t* const row_begins = graph.row_begins();
  const NodeIndex* const targets = graph.arc_targets();
  const double* const weights = graph.arc_weights();
  const double limit = cutoff.value_or(kInf);
  std::vector<Slot> slots(n);
  RadixFrontier frontier;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    Slot& source = slots[sources[i]];
    if (source.position != kNoSource) continue;
    source.position = static_cast<std::uint32_t>(i);
    source.key = 0;
    frontier.push(QueueEntry{0.0, 0, sources[i]});
  }
  std::size_t steps = 0;
  while (!frontier.empty()) {
    if (cancelled(cancel, steps)) return;
    const QueueEntry entry = frontier.pop();
    Slot& here = slots[entry.node];
    const double d = entry.distance;
    if (std::bit_cast<std::uint64_t>(d) != here.key || here.finished != 0) continue;
    here.finished = 1;
    const std::uint32_t from = here.position;
    const std::size_t last = row_begins[std::size_t{entry.node} + 1];
    for (std::size_t arc = row_begins[entry.node]; arc < last; ++arc) {
      const double length = d + weights[arc];
      if (length > limit) continue;
      const NodeIndex target = targets[arc];
      Slot& there = slots[target];
      const std::uint64_t key = std::bit_cast<std::uint64_t>(length);
      if (key < there.key) {
        there.key = key;
        there.position = from;
        frontier.push(QueueEntry{length, 0, target});
      } else if (key == there.key && from < there.position) {
        there.position = from;
        if (there.finished != 0) {
          there.finished = 0;
          frontier.push(QueueEntry{length, 0, target});
        }
      }
    }
  }
  std::vector<std::uint32_t> position(n);
  for (std::size_t v = 0; v < n; ++v) {
    out.lengths[v] = slots[v].key == kUnreachedKey ? kInf : std::bit_cast<double>(slots[v].key);
    position[v] = slots[v].position;
  }
  write_origins(sources, position, out);
}

std::span<const NodeIndex> checked(const Graph& graph, std::span<const NodeIndex> sources) {
  if (!graph.weights_non_negative()) {
    throw std::invalid_argument("the nearest of many sources needs weights >= 0");
  }
  if (sources.size() >= kNoSource) throw std::invalid_argument("too many sources");
  return checked_sources(graph, sources);
}

}  // namespace

void nearest_sources(const Graph& graph, std::span<const NodeIndex> sources,
                     std::optional<double> cutoff, NearestOutputs out,
                     const std::atomic<bool>* cancel) {
  checked(graph, sources);
  const std::size_t n = graph.node_count();
  std::fill(out.lengths, out.lengths + n, kInf);
  std::fill(out.origins, out.origins + n, std::int64_t{-1});
  if (graph.unweighted()) {
    breadth_first(graph, sources, cutoff, out, cancel);
  } else {
    weighted(graph, sources, cutoff, out, cancel);
  }
}

StartedNearest::Work::Work(const Graph& graph, std::span<const NodeIndex> sources,
                           std::optional<double> cutoff, NearestOutputs out,
                           const std::atomic<bool>* cancel)
    : graph_(graph), sources_(checked(graph, sources)), cutoff_(cutoff), out_(out),
      cancel_(cancel) {}

void StartedNearest::Work::run_piece(std::size_t /*lo*/, std::size_t /*hi*/) {
  nearest_sources(graph_, sources_, cutoff_, out_, cancel_);
}

StartedNearest::StartedNearest(const Graph& graph, std::span<const NodeIndex> sources,
                               std::optional<double> cutoff, NearestOutputs out,
                               const std::atomic<bool>* cancel, WorkerPool& pool)
    : work_(graph, sources, cutoff, out, cancel), pieces_(pool, 1, work_) {}

}  // namespace corvane
