// What one search reached, in nondecreasing length, the source first: each
// node with its length (Dijkstra), or, from a breadth-first search, by level:
// the nodes before level_ends[0] at length 0, then those before
// level_ends[1] at length 1, and so on. A view of a search state's arrays,
// valid until that state's next search. A search asked for predecessors
// also lends its array of them.
#pragma once

#include <cstddef>
#include <span>

#include "core/engine/types.hpp"

namespace corvane {

class ReachedView {
 public:
  static ReachedView with_lengths(std::span<const Reached> reached) noexcept {
    ReachedView view;
    view.reached_ = reached;
    return view;
  }
  static ReachedView by_level(std::span<const NodeIndex> nodes,
                              std::span<const std::size_t> level_ends) noexcept {
    ReachedView view;
    view.nodes_ = nodes;
    view.level_ends_ = level_ends;
    view.leveled_ = true;
    return view;
  }

  // The same view, with `parents[v]` the predecessor of each node v it holds
  // (the source's entry is meaningless).
  ReachedView with_predecessors(const NodeIndex* parents) const noexcept {
    ReachedView view = *this;
    view.parents_ = parents;
    return view;
  }

  bool leveled() const noexcept { return leveled_; }
  bool has_predecessors() const noexcept { return parents_ != nullptr; }
  // The node before `node` on the path found to it; only for a node this
  // view holds, other than the source, of a view with predecessors.
  NodeIndex predecessor(NodeIndex node) const noexcept { return parents_[node]; }
  const NodeIndex* predecessors() const noexcept { return parents_; }
  std::size_t size() const noexcept { return leveled_ ? nodes_.size() : reached_.size(); }

  // Without levels: the nodes with their lengths.
  std::span<const Reached> with_lengths() const noexcept { return reached_; }
  // With levels: the nodes, and where each level ends among them.
  std::span<const NodeIndex> nodes() const noexcept { return nodes_; }
  std::span<const std::size_t> level_ends() const noexcept { return level_ends_; }

  // Calls fn(node, length) for every node, in order.
  template <class Fn>
  void for_each(Fn&& fn) const {
    if (!leveled_) {
      for (const Reached& r : reached_) fn(r.target, r.length);
      return;
    }
    std::size_t begin = 0;
    for (std::size_t level = 0; level < level_ends_.size(); ++level) {
      const double length = static_cast<double>(level);
      const std::size_t end = level_ends_[level];
      for (std::size_t i = begin; i < end; ++i) fn(nodes_[i], length);
      begin = end;
    }
  }

 private:
  std::span<const Reached> reached_;
  std::span<const NodeIndex> nodes_;
  std::span<const std::size_t> level_ends_;
  const NodeIndex* parents_ = nullptr;
  bool leveled_ = false;
};

}  // namespace corvane
