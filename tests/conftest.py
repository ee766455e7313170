import os
import random
import subprocess
import sys
import textwrap
from collections.abc import Callable, Sequence

import pytest

# Set by the sanitized test run: the module and every child process carry the
# sanitizer runtime, which makes some checks (thread limits, memory figures)
# meaningless.
SANITIZED = bool(os.environ.get("CORVANE_SANITIZED"))


def run_python(code, env=None, timeout=120):
    """Runs `code` in a fresh interpreter; returns the CompletedProcess."""
    full_env = dict(os.environ)
    full_env.pop("CORVANE_BACKTRACE", None)
    full_env.update(env or {})
    return subprocess.run(
        # -P: like the suite, the child imports the installed packages, never
        # the source tree of the working directory.
        [sys.executable, "-P", "-c", textwrap.dedent(code)],
        env=full_env,
        check=False,
        capture_output=True,
        text=True,
        timeout=timeout,
    )


@pytest.fixture
def python():
    return run_python


def random_edges(rng: random.Random, nodes: Sequence[int], count: int,
                 weight: Callable[[random.Random], float],
                 spanning_tree: bool = False) -> list[tuple[int, int, float]]:
    """`count` edges between random members of `nodes` (repeated pairs, both
    orientations and self-loops included), after a random spanning tree of
    `nodes` (each node joined to one before it) when `spanning_tree`."""
    edges = []
    if spanning_tree:
        edges += [(nodes[i], nodes[rng.randrange(i)], weight(rng)) for i in range(1, len(nodes))]
    edges += [(rng.choice(nodes), rng.choice(nodes), weight(rng)) for _ in range(count)]
    return edges


def pytest_report_header(config):
    import corvane

    return [f"interpreter: {sys.executable} (Python {sys.version.split()[0]})",
            f"corvane: {corvane.__file__}"]
