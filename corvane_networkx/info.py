"""What networkx reads about the backend while networkx itself is being imported.

This module must import neither networkx nor the extension: networkx calls
`get_info` from inside its own import.
"""

from __future__ import annotations

from .served import ALWAYS, SERVED


def get_info() -> dict:
    return {
        "backend_name": "corvane",
        "project": "corvane",
        "package": "corvane",
        "short_summary": "Parallel native shortest-path lengths: rows, eccentricities, centralities.",
        "default_config": {},
        "functions": {name: {"additional_docs": f"{served.docs} {ALWAYS}"} for name, served in SERVED.items()},
    }
