"""Shortest-path lengths over one compact graph (placeholder until the package lands)."""
