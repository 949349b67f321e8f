#!/usr/bin/env python3
"""Records what the real GAP says about each broken input of gap-syntax-errors.jsonl.

Each line of the table is a JSON object: "input" (the input's lines, as a worksheet sends them)
and "gap" (the first syntax error GAP prints for it: its "Syntax error: ..." line, the input line
GAP shows, and GAP's caret line when it prints one). This script feeds every input to its own
`gap -q` on standard input, the way the worksheet's GAP reads it, and writes the table back with
GAP's answers. GAP breaks long lines at its screen width; "-x 4096" keeps them whole.

    tests/parser/record-gap-syntax-errors.py [TABLE]   (GAP from $GAP, else "gap")

An input GAP answers with anything before its syntax error (a warning, a computation, no syntax
error at all) is reported and keeps no answer: it does not belong in the table.
"""

import json
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

GAP = os.environ.get("GAP", "gap")
COMMAND = ["nice", "-n", "19", GAP, "-q", "-x", "4096"]


def first_syntax_error(lines):
    text = "\n".join(lines) + "\n"
    run = subprocess.run(COMMAND, input=text.encode("utf-8"), stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, timeout=300)
    out = run.stdout.decode("utf-8", errors="replace").split("\n")
    if not out or not out[0].startswith("Syntax error: "):
        return None, "\n".join(out[:3])
    answer = out[:2]
    if len(out) > 2 and out[2].strip() and set(out[2]) <= {" ", "\t", "^"}:
        answer.append(out[2])
    return answer, None


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "gap-syntax-errors.jsonl")
    with open(path, encoding="utf-8") as f:
        rows = [json.loads(line) for line in f if line.strip()]
    with ThreadPoolExecutor(2) as pool:
        answers = list(pool.map(lambda row: first_syntax_error(row["input"]), rows))
    failed = 0
    with open(path, "w", encoding="utf-8") as f:
        for row, (answer, other) in zip(rows, answers):
            if answer is None:
                failed += 1
                print("no syntax error first: %r\n%s" % (row["input"], other), file=sys.stderr)
            row = {"input": row["input"], "gap": answer}
            f.write(json.dumps(row, ensure_ascii=False) + "\n")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
