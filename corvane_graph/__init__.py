"""Shortest-path lengths of one graph as numpy arrays: from chosen sources, streamed
in blocks, or summarised per source, with the paths themselves and the nearest of
many sources; directed or undirected, weighted or not.

    >>> from corvane_graph import Graph
    >>> g = Graph([0, 1], [1, 2], [1.5, 2.0])
    >>> g.distances([0])
    array([[0. , 1.5, 3.5]])
    >>> g.path(0, 2)
    array([0, 1, 2], dtype=uint32)

The searches run in native code on corvane's worker pool, without the
interpreter lock.
"""

from corvane_graph._graph import Graph, Summaries
from corvane_graph._hierarchy import HierarchyStats
from corvane_graph._measures import closeness_centrality, eccentricity, harmonic_centrality

__all__ = ["Graph", "HierarchyStats", "Summaries", "closeness_centrality", "eccentricity", "harmonic_centrality"]
