"""pytest plugin for networkx's own suite: counts the calls that corvane answered.

networkx logs "Using backend 'corvane' for call to NAME" (3.4 quotes NAME with
a backtick) when it hands a call to the backend, and logs again when the
backend then raised NotImplementedError and networkx ran its own code instead
("Backend ... raised when calling", or in 3.4 "Graph conversion failed;
falling back"): the count of a function is the first less the second. At the
end of the session the counts, and the names of the functions the backend
serves that this networkx dispatches, are written as JSON to the file named by
CORVANE_DISPATCH_COUNTS.
"""

import json
import logging
import os
from collections import Counter

counts: Counter = Counter()

_ANSWERED = "Using backend '%s' for call to "
_FELL_BACK = ("Backend '%s' raised when calling ", "Graph conversion failed; falling back")


class _Counting(logging.Handler):
    def emit(self, record: logging.LogRecord) -> None:
        message = record.msg
        if not isinstance(message, str) or not record.args:
            return
        if message.startswith(_ANSWERED) and record.args[0] == "corvane":
            counts[record.args[1]] += 1
        elif message.startswith(_FELL_BACK) and record.args[0] == "corvane":
            counts[record.args[1]] -= 1


def pytest_configure(config):
    logger = logging.getLogger("networkx.utils.backends")
    logger.setLevel(logging.DEBUG)
    logger.addHandler(_Counting(logging.DEBUG))


def pytest_unconfigure(config):
    import networkx as nx

    from corvane_networkx.served import SERVED

    registered = nx.utils.backends._registered_algorithms
    report = {
        "networkx": nx.__version__,
        "counts": dict(counts),
        "served": sorted(name for name in SERVED if name in registered),
    }
    with open(os.environ["CORVANE_DISPATCH_COUNTS"], "w") as out:
        json.dump(report, out)
