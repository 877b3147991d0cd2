"""The last resort of every tool: an error that no check foresaw ends the tool with a status of
its own, never with Python's 1, which says that standard output was lost."""

import importlib
import signal
import sys
import traceback

FAULT = 70  # the tool itself failed (sysexits' EX_SOFTWARE)


def run(tool, module, function):
    """The exit status of ovel_tools.`module`.`function`(); FAULT, with the traceback and one line
    on stderr, when it (or importing its module) raises anything but SystemExit."""
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)  # a reader that went away ends it, as any filter
    try:
        return getattr(importlib.import_module(f"ovel_tools.{module}"), function)()
    except Exception:  # noqa: BLE001  (whatever it is, it is a fault of the tool's)
        traceback.print_exc()
        print(f"{tool}: internal error (the traceback above); this status ({FAULT}) is never a "
              "result", file=sys.stderr)
        return FAULT
