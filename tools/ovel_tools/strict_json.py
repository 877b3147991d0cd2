"""JSON read strictly: NaN, Infinity and a key given twice in one object are refused, since no tool
could tell what was meant; every error is one line that names the file."""

import json
from collections import Counter


def _refuse_constant(name):
    raise ValueError(f"{name} is not a number JSON allows")


def _refuse_repeated_keys(pairs):
    repeated = sorted(k for k, n in Counter(k for k, _ in pairs).items() if n > 1)
    if repeated:
        raise ValueError(f"key {', '.join(map(repr, repeated))} given twice in one object")
    return dict(pairs)


def load_json(path):
    """The JSON file at `path`; ValueError, naming it on one line, when it is not UTF-8 or not JSON
    as read here."""
    with open(path, encoding="utf-8") as f:
        try:
            text = f.read()
        except UnicodeDecodeError as error:
            raise ValueError(f"{path}: not UTF-8: {error}") from None
    try:
        return json.loads(text, parse_constant=_refuse_constant,
                          object_pairs_hook=_refuse_repeated_keys)
    except RecursionError:
        raise ValueError(f"{path}: nested too deeply to read") from None
    except ValueError as error:  # JSONDecodeError is one
        raise ValueError(f"{path}: not valid JSON: {error}") from None
