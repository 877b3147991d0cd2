"""Tests of the project's Python tools; fixtures in fixtures/."""

import os

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")


def fixture(name):
    """The path of a fixture file."""
    return os.path.join(FIXTURES, name)
