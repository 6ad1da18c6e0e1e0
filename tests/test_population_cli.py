"""The population command line: a run, its rerun, an interrupted run and bad options."""

import os
import pathlib
import signal
import subprocess
import sys
import time

import pytest

# The population extra: absent, or (pyarrow) built for another NumPy.
try:
    import distributed  # noqa: F401
    import pandas as pd
    import pyarrow  # noqa: F401
except ImportError as exc:
    pytest.skip(f"the population extra does not import: {exc}", allow_module_level=True)

from disk_evolution.population_cli import main  # noqa: E402

EXAMPLE = pathlib.Path(__file__).resolve().parents[1] / "examples" / "disk_population.py"
# Six small disks, one of which (alpha < 0) cannot exist.
SMALL = ["--alpha", "1e-3,3e-3,-1e-3", "--rc", "20,60", "--mdisk", "0.01", "--ages", "3e5,1e6",
         "--nr", "40", "--steps", "100", "--workers", "2", "--quiet"]


def run_cli(args, cwd, **kwargs):
    return subprocess.run([sys.executable, str(EXAMPLE), *args], cwd=cwd, capture_output=True, text=True,
                          timeout=120, **kwargs)


def test_run_records_every_disk_and_a_rerun_computes_none(tmp_path):
    first = run_cli(SMALL, tmp_path)
    assert first.returncode == 0, first.stderr
    assert "grid of 6: rc 20,60 [au]; alpha 0.001,0.003,-0.001 [1]" in first.stdout
    assert "table: population.parquet: 0 of 6 disks recorded, 6 to compute" in first.stdout
    assert "computed 6 disks in" in first.stdout and "; 2 with an error row" in first.stdout
    assert "figure: population.png" in first.stdout
    assert (tmp_path / "population.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    assert first.stderr == ""
    rows = pd.read_parquet(tmp_path / "population.parquet")
    assert len(rows) == 4 * 2 + 2 and rows["disk_id"].nunique() == 6
    again = run_cli(SMALL + ["--no-plot"], tmp_path)
    assert again.returncode == 0, again.stderr
    assert "6 of 6 disks recorded, 0 to compute" in again.stdout
    assert "cluster:" not in again.stdout and "computed" not in again.stdout
    assert len(pd.read_parquet(tmp_path / "population.parquet")) == len(rows)


def test_interrupted_run_leaves_a_readable_table_that_the_same_command_completes(tmp_path):
    # Twenty disks of about 0.15 s on two workers, interrupted once the first
    # rows are on disk, as Ctrl-C does: SIGINT to the whole process group,
    # workers included.
    args = ["--alpha", "1e-3:1e-2:5:log", "--rc", "20:60:4", "--mdisk", "0.01", "--ages", "3e5,1e6",
            "--nr", "100", "--steps", "30000", "--workers", "2", "--quiet", "--no-plot",
            "--batch-size", "1", "--flush-seconds", "0"]
    table = tmp_path / "population.parquet"
    proc = subprocess.Popen([sys.executable, str(EXAMPLE), *args], cwd=tmp_path, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, start_new_session=True)
    try:
        deadline = time.monotonic() + 60
        while not list(table.glob("part-*.parquet")) and time.monotonic() < deadline and proc.poll() is None:
            time.sleep(0.05)
        os.killpg(proc.pid, signal.SIGINT)
        out, err = proc.communicate(timeout=60)
    finally:
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGKILL)
    assert proc.returncode == 130, err
    assert "interrupted; population.parquet holds" in err and "of 20 disks" in err
    assert "Traceback" not in err
    held = pd.read_parquet(table)
    assert 0 < held["disk_id"].nunique() < 20
    rest = run_cli(args, tmp_path)
    assert rest.returncode == 0, rest.stderr
    missing = 20 - held["disk_id"].nunique()
    assert f"computed {missing} disks" in rest.stdout
    done = pd.read_parquet(table)
    assert done["disk_id"].nunique() == 20 and len(done) == 40


@pytest.mark.parametrize("args, message", [
    (["--alpha", "0:1e-2:log"], "argument --alpha: a log range needs positive ends"),
    (["--r1", "10:"], "argument --rc/--r1: '10:': lo and hi"),
    (["--ages", "1e6,1e5"], "argument --ages: '1e6,1e5': ages must be positive, finite and increasing"),
    (["--ages", "0"], "ages must be positive"),
    (["--points", "1"], "a range needs at least 2 points"),
    (["--workers", "0"], "argument --workers: '0' is not an integer >= 1"),
    (["--retries", "-1"], "argument --retries: '-1' is not an integer >= 0"),
    (["--integrator", "rk4"], "argument --integrator: invalid choice: 'rk4'"),
])
def test_bad_options_exit_with_the_reason(args, message, capsys, tmp_path):
    with pytest.raises(SystemExit) as exit_info:
        main(args + ["--output", str(tmp_path / "t")])
    assert exit_info.value.code == 2
    assert message in capsys.readouterr().err


def test_a_file_as_output_is_refused(tmp_path, capsys):
    (tmp_path / "t").write_text("")
    with pytest.raises(SystemExit):
        main(["--output", str(tmp_path / "t")])
    assert "is a file; the table is a directory of Parquet parts" in capsys.readouterr().err
