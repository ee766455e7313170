"""Judges a sanitized pytest run from its log folder.

Fails on: a missing pytest report (the run was cut short), failed tests, any
AddressSanitizer or UndefinedBehaviorSanitizer error report, and any leak whose
allocating stack passes through the module's own code. Leaks of the
interpreter itself at exit are not ours and are let pass.
"""
import pathlib
import re
import sys
from xml.etree import ElementTree

OURS = re.compile(r"corvane\.cpython-|_native\.cpython-|libcorvane_core\.|"
                  r"/src/(core|python|modules)/")
LEAK = re.compile(r"^(Direct|Indirect) leak of .*?(?=^(?:Direct|Indirect) leak of |^SUMMARY|\Z)",
                  re.DOTALL | re.MULTILINE)
ERROR = re.compile(r"ERROR: AddressSanitizer|runtime error:")


def pytest_problems(report: pathlib.Path) -> list[str]:
    if not report.exists():
        return [f"{report} is missing: the test run did not finish"]
    root = ElementTree.parse(report).getroot()
    suites = [root] if root.tag == "testsuite" else list(root)
    bad = sum(int(s.get("failures", 0)) + int(s.get("errors", 0)) for s in suites)
    ran = sum(int(s.get("tests", 0)) for s in suites)
    return [f"{bad} of {ran} tests failed"] if bad or not ran else []


def main(folder: str) -> int:
    logs = pathlib.Path(folder)
    problems = pytest_problems(logs / "pytest.xml")
    reports = sorted(logs.glob("report*"))
    leaks = 0
    for log in reports:
        text = log.read_text(errors="replace")
        if ERROR.search(text):
            problems.append(f"{log}: sanitizer error\n{text}")
        for record in (m.group(0) for m in LEAK.finditer(text)):
            leaks += 1
            if OURS.search(record):
                problems.append(f"{log}: leak from the module\n{record}")
    print(f"check-sanitized: {len(reports)} sanitizer logs, {leaks} leak records "
          f"(interpreter leaks let pass), {len(problems)} problems")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
