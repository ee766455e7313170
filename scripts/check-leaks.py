"""Reads LeakSanitizer logs and fails when a leak was allocated by the module.

The interpreter leaves some of its own memory unreleased at exit by design;
those reports are not ours. A leak counts when the module's own code is on
the stack that allocated it.
"""
import pathlib
import re
import sys

OURS = re.compile(r"corvane\.cpython-|/src/(engine|binding|pool)/|/src/lib\.cpp")
RECORD = re.compile(r"^(Direct|Indirect) leak of .*?(?=^(?:Direct|Indirect) leak of |^SUMMARY|\Z)",
                    re.S | re.M)


def main(folder: str) -> int:
    ours = []
    logs = sorted(pathlib.Path(folder).glob("leak*"))
    for log in logs:
        text = log.read_text(errors="replace")
        if "ERROR: AddressSanitizer" in text and "leak" not in text.split("ERROR: AddressSanitizer")[1][:40]:
            print(f"{log}: AddressSanitizer error\n{text}")
            return 1
        ours += [record for record in (m.group(0) for m in RECORD.finditer(text)) if OURS.search(record)]
    print(f"check-leaks: {len(logs)} sanitizer logs read, {len(ours)} leaks from the module")
    for record in ours:
        print(record)
    return 1 if ours else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
