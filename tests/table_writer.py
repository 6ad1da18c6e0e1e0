"""Another process that holds a population table's writer lock, for the tests of one writer at a time."""

import contextlib
import subprocess
import sys

HOLD_THE_LOCK = """
import sys, time
from disk_evolution.population.table import PopulationTable
with PopulationTable(sys.argv[1]).writing():
    print("held", flush=True)
    time.sleep(120)
"""


@contextlib.contextmanager
def another_writer(path):
    """A child interpreter holding the writer lock of the table at `path`,
    yielded once it holds it, and killed (SIGKILL: it releases nothing
    itself) when the block ends; yields its process id."""
    holder = subprocess.Popen([sys.executable, "-c", HOLD_THE_LOCK, str(path)], stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline() == "held\n"
        yield holder.pid
    finally:
        holder.kill()
        holder.wait(timeout=30)
        holder.stdout.close()
