"""What networkx reads about the backend while networkx itself is being imported.

This module must import neither networkx nor the extension: networkx calls
`get_info` from inside its own import.
"""

from __future__ import annotations

_ACCEPTS = (
    "Runs on undirected graphs (Graph, MultiGraph) whose weights are all ints or "
    "all floats, none negative or NaN; any other input is declined and networkx "
    "runs itself."
)

_FUNCTIONS = {
    "all_pairs_dijkstra_path_length": ("All searches run in parallel in native code. " + _ACCEPTS),
    "average_shortest_path_length": (
        "Sums the lengths in native-computed rows without building labelled "
        "dicts. Declined for method='bellman-ford' and the Floyd-Warshall "
        "methods. " + _ACCEPTS
    ),
    "wiener_index": "Sums native-computed lengths without building labelled dicts. " + _ACCEPTS,
    "eccentricity": "Declined when `sp` is given. " + _ACCEPTS,
    "diameter": "Declined when `e` is given or `usebounds=True`. " + _ACCEPTS,
    "radius": "Declined when `e` is given or `usebounds=True`. " + _ACCEPTS,
    "center": "Declined when `e` is given or `usebounds=True`. " + _ACCEPTS,
    "periphery": "Declined when `e` is given or `usebounds=True`. " + _ACCEPTS,
    "closeness_centrality": "Declined when `sp` is given. " + _ACCEPTS,
    "harmonic_centrality": _ACCEPTS,
}


def get_info() -> dict:
    return {
        "backend_name": "corvane",
        "project": "corvane",
        "package": "corvane",
        "url": "https://pypi.org/project/corvane/",
        "short_summary": "Parallel native all-pairs Dijkstra for undirected weighted graphs.",
        "default_config": {},
        "functions": {name: {"additional_docs": docs} for name, docs in _FUNCTIONS.items()},
    }
