import os
import subprocess
import sys
import textwrap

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


def pytest_report_header(config):
    import corvane

    return [f"interpreter: {sys.executable} (Python {sys.version.split()[0]})",
            f"corvane: {corvane.__file__}"]
