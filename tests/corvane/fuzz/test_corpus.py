"""Replays the fuzzer's kept corpus: every case must still agree with the model.

A case file may carry "xfail": the reason the module is known to disagree;
such a case is expected to fail until the module is fixed.
"""
import json
import pathlib

import cases
import corvane
import pytest

CORPUS = sorted((pathlib.Path(__file__).parent / "corpus").glob("*.json"))


def load(path):
    record = json.loads(path.read_text())
    marks = [pytest.mark.xfail(reason=record["xfail"], strict=True)] if "xfail" in record else []
    return pytest.param(record["case"], id=path.stem, marks=marks)


def test_corpus_is_kept():
    assert len(CORPUS) >= 50


@pytest.mark.parametrize("case", [load(path) for path in CORPUS])
def test_case_agrees_with_model(case):
    problem, _ = cases.run(case, corvane.all_pairs_dijkstra_path_length)
    assert problem is None, problem
