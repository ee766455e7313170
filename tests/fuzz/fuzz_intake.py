"""Structure-aware fuzzer of the module's intake and search, checked against a model.

Each input is a generated call (see cases.py): hostile argument shapes,
containers, items and numbers, and graphs with zero, negative, infinite and
NaN weights, duplicate pairs and self-loops. The module's outcome must match
the pure-Python model (model.py): the same result with the same float bits,
or the same exception type and message.

Two engines drive the generator:
- atheris (coverage-guided, over the model's and the generator's code) when
  it can be imported;
- otherwise, or with --engine seeded, a seeded random generator, fully
  reproducible from --seed.

A disagreement is written as a case file to --found and ends the run with a
non-zero status. Cases that exercise something no earlier case did (by their
signature, see cases.signature) are written to --found too, ready to be
added to tests/fuzz/corpus/.

    python tests/fuzz/fuzz_intake.py --seconds 60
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

try:
    import atheris
except ImportError:  # the seeded engine needs nothing beyond the standard library
    atheris = None

if atheris is not None:
    with atheris.instrument_imports():
        import cases
        import model  # noqa: F401 - instrumented for coverage
else:
    import cases

import corvane

FUNCTION = corvane.all_pairs_dijkstra_path_length


class Session:
    def __init__(self, found: pathlib.Path, known: set[str], quiet_stderr: bool) -> None:
        self.found, self.known = found, known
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
        if sig not in self.known:
            self.known.add(sig)
            self.new += 1
            self.save(case, "", sig)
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
    parser.add_argument("--engine", choices=["auto", "atheris", "seeded"], default="auto")
    parser.add_argument("--seed", type=int, default=None, help="seeded engine: the first seed")
    parser.add_argument("--corpus", type=pathlib.Path, default=HERE / "corpus",
                        help="the kept corpus; its signatures count as known")
    parser.add_argument("--found", type=pathlib.Path, default=pathlib.Path("build/fuzz/found"))
    parser.add_argument("--work", type=pathlib.Path, default=pathlib.Path("build/fuzz/work"),
                        help="atheris' own working corpus (bytes), kept between runs")
    parser.add_argument("--show-stderr", action="store_true",
                        help="let the module's failure reports through")
    options, rest = parser.parse_known_args()

    session = Session(options.found, known_signatures(options.corpus), not options.show_stderr)
    engine = options.engine
    if engine == "auto":
        engine = "atheris" if atheris is not None else "seeded"
    print(f"fuzz: engine {engine}, {options.seconds:g} s, Python {sys.version.split()[0]}",
          flush=True)

    if engine == "atheris":
        if atheris is None:
            print("fuzz: atheris is not installed", file=sys.stderr)
            return 2

        def test_one(data: bytes) -> None:
            chooser = cases.BytesChooser(atheris.FuzzedDataProvider(data))
            session.one(cases.generate(chooser))

        options.work.mkdir(parents=True, exist_ok=True)
        artifacts = options.found.resolve()
        artifacts.mkdir(parents=True, exist_ok=True)
        argv = [sys.argv[0], str(options.work), f"-max_total_time={max(1, int(options.seconds))}",
                f"-artifact_prefix={artifacts}/", "-timeout=120", "-rss_limit_mb=4096",
                "-print_final_stats=1", *rest]
        atheris.Setup(argv, test_one)
        atheris.Fuzz()  # ends the process: 0 when the time is up
        return 0

    seed = options.seed if options.seed is not None else random.SystemRandom().randrange(2**32)
    print(f"fuzz: first seed {seed} (replay with --engine seeded --seed {seed})", flush=True)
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
