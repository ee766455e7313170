"""Shortest-path lengths of one graph as numpy arrays: from chosen sources, streamed
in blocks, or summarised per source; directed or undirected, weighted or not.

    >>> from corvane_graph import Graph
    >>> g = Graph([0, 1], [1, 2], [1.5, 2.0])
    >>> g.distances([0])
    array([[0. , 1.5, 3.5]])

The searches run in native code on corvane's worker pool, without the
interpreter lock.
"""

from corvane_graph._graph import Graph, Summaries
from corvane_graph._hierarchy import HierarchyStats
from corvane_graph._measures import closeness_centrality, eccentricity, harmonic_centrality

__all__ = ["Graph", "HierarchyStats", "Summaries", "closeness_centrality", "eccentricity", "harmonic_centrality"]
