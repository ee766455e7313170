"""pytest plugin for networkx's own suite: counts the calls that reached corvane.

networkx logs "Using backend 'corvane' for call to NAME" (3.4 quotes NAME
with a backtick) when it hands a call to the backend; at the end of the session the counts per function name are
written as JSON to the file named by CORVANE_DISPATCH_COUNTS.
"""

import json
import logging
import os
from collections import Counter

counts: Counter = Counter()


class _Counting(logging.Handler):
    def emit(self, record: logging.LogRecord) -> None:
        if record.msg.startswith("Using backend '%s' for call to ") and record.args[0] == "corvane":
            counts[record.args[1]] += 1


def pytest_configure(config):
    logger = logging.getLogger("networkx.utils.backends")
    logger.setLevel(logging.DEBUG)
    logger.addHandler(_Counting(logging.DEBUG))


def pytest_unconfigure(config):
    with open(os.environ["CORVANE_DISPATCH_COUNTS"], "w") as out:
        json.dump(counts, out)
