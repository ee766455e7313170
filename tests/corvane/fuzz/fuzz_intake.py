"""Structure-aware fuzzer of the module's intake and search, checked against a model.

Each input is a generated call (see cases.py): hostile argument shapes,
containers, items and numbers, and graphs with zero, negative, infinite and
NaN weights, duplicate pairs and self-loops. The module's outcome must match
the pure-Python model (model.py): the same result with the same float bits,
or the same exception type and message.

The generator is driven by seeded random choices: every case is reproducible
from its seed, and the run prints the first seed.

A disagreement is written as a case file to --found and ends the run with a
non-zero status. Cases that exercise something no earlier case did (by their
signature, see cases.signature) are written to --found too, ready to be
added to tests/corvane/fuzz/corpus/.

    python tests/corvane/fuzz/fuzz_intake.py --seconds 60
"""
from __future__ import annotations

import argparse
import json
import os
import pathlib
import random
import sys
import time
from collections import Counter
from typing import Any

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import cases
import corvane

FUNCTION = corvane.all_pairs_dijkstra_path_length


class Session:
    def __init__(self, found: pathlib.Path, known: set[str], quiet_stderr: bool) -> None:
        self.found, self.known = found, known
        self.kept: dict[str, tuple[pathlib.Path, int]] = {}  # this run's finds, by signature
        self.counts: Counter[str] = Counter()
        self.new = 0
        self.started = time.monotonic()
        self.last_status = self.started
        self.quiet = quiet_stderr
        self.devnull = os.open(os.devnull, os.O_WRONLY) if quiet_stderr else -1

    def call(self, *args: Any, **kwargs: Any) -> Any:
        # Each internal failure writes a report on file descriptor 2; keep the
        # fuzzer's own output readable by hiding them during the call.
        if not self.quiet:
            return FUNCTION(*args, **kwargs)
        saved = os.dup(2)
        os.dup2(self.devnull, 2)
        try:
            return FUNCTION(*args, **kwargs)
        finally:
            os.dup2(saved, 2)
            os.close(saved)

    def save(self, case: cases.Case, prefix: str, note: str) -> pathlib.Path:
        self.found.mkdir(parents=True, exist_ok=True)
        path = self.found / f"{prefix}{cases.case_id(case)}.json"
        path.write_text(json.dumps({"note": note, "case": case}, indent=1, sort_keys=True) + "\n")
        return path

    def one(self, case: cases.Case) -> None:
        problem, sig = cases.run(case, self.call)
        self.counts[sig.split(":")[0].split(" ")[0]] += 1
        if problem is not None:
            path = self.save(case, "mismatch-", f"{sig}\n{problem}")
            print(f"\nMISMATCH: {problem}\ncase written to {path}", flush=True)
            raise AssertionError(problem)
        size = len(json.dumps(case))
        if sig not in self.known:
            self.known.add(sig)
            self.new += 1
            self.kept[sig] = (self.save(case, "", sig), size)
        elif sig in self.kept and size < self.kept[sig][1]:
            # Keep the smallest case of each signature found in this run.
            self.kept[sig][0].unlink()
            self.kept[sig] = (self.save(case, "", sig), size)
        now = time.monotonic()
        if now - self.last_status >= 10:
            self.last_status = now
            self.status()

    def status(self) -> None:
        total = sum(self.counts.values())
        print(f"fuzz: {total} cases in {time.monotonic() - self.started:.0f} s "
              f"({dict(self.counts)}), {len(self.known)} signatures, {self.new} new", flush=True)


def known_signatures(corpus: pathlib.Path) -> set[str]:
    return {json.loads(p.read_text())["note"].split("\n")[0] for p in corpus.glob("*.json")}


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--seed", type=int, default=None, help="the first seed (default: random)")
    parser.add_argument("--corpus", type=pathlib.Path, default=HERE / "corpus",
                        help="the kept corpus; its signatures count as known")
    parser.add_argument("--found", type=pathlib.Path, default=pathlib.Path("build/fuzz/found"))
    parser.add_argument("--show-stderr", action="store_true",
                        help="let the module's failure reports through")
    options = parser.parse_args()

    session = Session(options.found, known_signatures(options.corpus), not options.show_stderr)
    seed = options.seed if options.seed is not None else random.SystemRandom().randrange(2**32)
    print(f"fuzz: {options.seconds:g} s from seed {seed}, Python {sys.version.split()[0]}",
          flush=True)
    deadline = time.monotonic() + options.seconds
    while time.monotonic() < deadline:
        case = cases.generate(cases.RandomChooser(random.Random(seed)))
        try:
            session.one(case)
        except AssertionError:
            print(f"fuzz: failing seed {seed}", flush=True)
            return 1
        seed = (seed + 1) % 2**64
    session.status()
    return 0


if __name__ == "__main__":
    sys.exit(main())
