"""What a fresh process of timed_test1a costs before it measures.

start_cost.py PROGRAM [N]: runs `PROGRAM --interleave --rounds 1` N times (8 by default), each
started at a random moment of the clock's second, and prints per run the time from exec to its
first spell (which begins at a clock tick, so its start is exact), from the end of its last spell
to its exit, and in all. The least of the first is the setup; the rest of it is the wait for the
tick, which every round pays inside one process as well.
"""
import json
import os
import random
import subprocess
import sys
import tempfile
import time


def main(program, runs):
    with tempfile.TemporaryDirectory() as folder:
        record = os.path.join(folder, "run.json")
        for _ in range(runs):
            time.sleep(random.random())
            began = time.time()
            subprocess.run([program, "--interleave", "--rounds", "1", "--json", record],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
            ended = time.time()
            with open(record) as f:
                spells = json.load(f)["log"]["spells"]
            first, last = spells[0]["seconds"][0], spells[-1]["seconds"][-1]
            print(f"exec to first spell {first - began:.3f} s, last spell to exit "
                  f"{ended - last:.3f} s, in all {ended - began:.3f} s", flush=True)


if __name__ == "__main__":
    if not 2 <= len(sys.argv) <= 3 or (len(sys.argv) == 3 and not sys.argv[2].isdigit()):
        print("usage: start_cost.py PROGRAM [N]", file=sys.stderr)
        sys.exit(2)
    main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 8)
