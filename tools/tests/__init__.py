"""Tests of the project's Python tools; fixtures in fixtures/."""

import os
import subprocess
import tempfile

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")


def fixture(name):
    """The path of a fixture file."""
    return os.path.join(FIXTURES, name)


def run_into_closed_pipe(tool, *arguments):
    """Runs tools/`tool` in an empty directory with its stdout a pipe whose reader has gone;
    returns the process."""
    script = os.path.abspath(os.path.join(os.path.dirname(FIXTURES), os.pardir, tool))
    reader, writer = os.pipe()
    os.close(reader)
    try:
        with tempfile.TemporaryDirectory() as cwd:
            return subprocess.run([script, *arguments], stdout=writer, stderr=subprocess.PIPE,
                                  text=True, timeout=120, cwd=cwd)
    finally:
        os.close(writer)
