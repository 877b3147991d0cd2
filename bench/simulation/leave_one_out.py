"""leave_one_out.py RUN.json...: whether each run's 95% interval holds the others' mean exponent.

For each interleaved record: its exponent and interval as its analysis gives them, whether the
interval holds the mean exponent of the other runs, and the z-score of its difference from that
mean against its own standard error (half the interval's width over 1.96). Honest intervals hold
the others' mean about 95% of the time, less the others' own spread, and give z-scores of root
mean square about 1.
"""
import json
import math
import sys


def main(paths):
    runs = []
    for path in paths:
        with open(path, encoding="utf-8") as f:
            growth = json.load(f)["analysis"]["growth"]
        runs.append((path, growth["exponent"], growth["low"], growth["high"]))
    held = 0
    squares = 0.0
    for i, (path, exponent, low, high) in enumerate(runs):
        others = [e for j, (_, e, _, _) in enumerate(runs) if j != i]
        mean = sum(others) / len(others)
        inside = low <= mean <= high
        z = (exponent - mean) / ((high - low) / 2 / 1.96)
        held += inside
        squares += z * z
        print(f"{path}: N^{exponent:.4f} ({low:.4f}-{high:.4f}), others' mean {mean:.4f}, "
              f"{'held' if inside else 'missed'}, z {z:+.2f}")
    print(f"held {held} of {len(runs)}; root mean square of z {math.sqrt(squares / len(runs)):.2f}")


if __name__ == "__main__":
    main(sys.argv[1:])
