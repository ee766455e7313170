/*
 * Runs up to 64 breadth-first searches in lockstep, and orders sources so that near ones can share
 * a run. Each level has two passes: the front offers its lanes to neighbours through `next_`, then
 * the touched nodes commit them to `seen_`, are counted per lane and form the next front. The
 * arrays outlive a call and must be all zero when the next one starts.
 */
#include "core/engine/multi_source_bfs.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>


namespace corvane {

void MultiSourceBfs::summarise(const Graph& graph, std::span<const NodeIndex> sources,
                               std::span<const std::size_t> positions,
                               std::optional<double> cutoff, const Summaries::Outputs& out) {
  const std::size_t n = graph.node_count();
  const std::size_t lanes = sources.size();
  if (seen_.size() < n) {
    seen_.resize(n, 0);
    next_.resize(n, 0);
  }
  // Each node enters each list at most once per level: nothing grows below.
  visited_.reserve(n);
  touched_.reserve(n);
  front_.reserve(n);
  following_.reserve(n);
  // Zeroes only the entries the two lists name, so a small search on a large graph resets cheaply.
  // The entries must be zeroed before the lists are cleared.
  struct ResetOnExit {
    MultiSourceBfs& state;
    ~ResetOnExit() {
      for (NodeIndex node : state.visited_) state.seen_[node] = 0;
      for (NodeIndex node : state.touched_) state.next_[node] = 0;
      state.visited_.clear();
      state.touched_.clear();
      state.front_.clear();
      state.following_.clear();
    }
  } reset_on_exit{*this};

  const std::size_t* const row_begins = graph.row_begins();
  const NodeIndex* const targets = graph.arc_targets();
  std::uint64_t* const seen = seen_.data();
  std::uint64_t* const next = next_.data();

  for (std::size_t lane = 0; lane < lanes; ++lane) {
    const NodeIndex source = sources[lane];
    // A repeated source is listed once but sets a bit for each of its lanes: sources {5, 5, 9}
    // give seen[5] = 0b011 and two front entries.
    if (seen[source] == 0) visited_.push_back(source);
    seen[source] |= std::uint64_t{1} << lane;
  }
  for (NodeIndex node : visited_) front_.push_back(Front{node, seen[node]});

  std::array<LevelFold, kLanes> folds{};  // as Summaries folds one search's levels
  std::array<std::uint64_t, kLanes> level_count{};

  for (std::uint64_t level = 1; !front_.empty(); ++level) {
    // A length equal to the cutoff stays in.
    if (cutoff && static_cast<double>(level) > *cutoff) break;
    for (const Front& front : front_) {
      const std::size_t last = row_begins[std::size_t{front.node} + 1];
      for (std::size_t arc = row_begins[front.node]; arc < last; ++arc) {
        const NodeIndex target = targets[arc];
        // With front lanes 0b0110 and seen 0b0010, only 0b0100 is fresh. `seen` stays unchanged
        // during this pass, so another front node may offer the same lane again; the OR below
        // merges the two and the node counts once.
        const std::uint64_t fresh = front.lanes & ~seen[target];
        if (fresh == 0) continue;
        if (next[target] == 0) touched_.push_back(target);
        next[target] |= fresh;
      }
    }
    following_.clear();
    for (NodeIndex node : touched_) {
      const std::uint64_t fresh = next[node];
      next[node] = 0;
      if (seen[node] == 0) visited_.push_back(node);
      seen[node] |= fresh;
      following_.push_back(Front{node, fresh});
      // Each step drops the lowest set bit: 0b0101 counts for lane 0, then lane 2.
      for (std::uint64_t bits = fresh; bits != 0; bits &= bits - 1) {
        ++level_count[static_cast<std::size_t>(std::countr_zero(bits))];
      }
    }
    touched_.clear();
    for (std::size_t lane = 0; lane < lanes; ++lane) {
      const std::uint64_t count = level_count[lane];
      if (count == 0) continue;
      level_count[lane] = 0;
      folds[lane].add(count, level);
    }
    front_.swap(following_);
  }

  // A lane that reached nothing beyond its source still writes its summary, from an untouched
  // fold.
  for (std::size_t lane = 0; lane < lanes; ++lane) folds[lane].write(out, positions[lane]);
}

std::vector<std::size_t> nearness_order(const Graph& graph, std::span<const NodeIndex> sources) {
  const std::size_t n = graph.node_count();
  constexpr std::uint64_t kUnranked = std::numeric_limits<std::uint64_t>::max();
  std::vector<std::uint64_t> rank(n, kUnranked);
  std::vector<NodeIndex> ball;
  ball.reserve(MultiSourceBfs::kLanes);
  std::uint64_t next_rank = 0;
  for (std::size_t seed = 0; seed < n; ++seed) {
    if (rank[seed] != kUnranked) continue;
    ball.clear();
    ball.push_back(static_cast<NodeIndex>(seed));
    rank[seed] = next_rank++;
    // A ball ends at 64 nodes or when no unranked neighbour is left, so it may be smaller.
    for (std::size_t head = 0; head < ball.size() && ball.size() < MultiSourceBfs::kLanes;
         ++head) {
      for (const Neighbour arc : graph.neighbours(ball[head])) {
        if (rank[arc.target] != kUnranked) continue;
        rank[arc.target] = next_rank++;
        ball.push_back(arc.target);
        if (ball.size() == MultiSourceBfs::kLanes) break;
      }
    }
  }
  std::vector<std::size_t> order(sources.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Repeated sources have equal ranks and keep their list order.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return rank[sources[a]] < rank[sources[b]];
  });
  return order;
}

}  // namespace corvane
