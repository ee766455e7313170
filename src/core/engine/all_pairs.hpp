// The driver behind Graph::all_pairs_dijkstra_path_length with a sink.
#pragma once

#include <cstddef>
#include <optional>

#include "core/engine/graph.hpp"

namespace corvane {

class WorkerPool;

// Searches from every node of `graph` on `pool` and hands the rows to `sink`
// as Graph::all_pairs_dijkstra_path_length does; the workers wait for the
// caller once it is more than `backlog_cap` entries behind (row_hand_over.hpp).
void search_all_pairs(const Graph& graph, std::optional<double> cutoff, WorkerPool& pool,
                      RowSink& sink, std::size_t backlog_cap);

}  // namespace corvane
