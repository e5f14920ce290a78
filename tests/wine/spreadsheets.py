"""Under Wine: lindora.exe imports an .xlsx and an .ods and exports an .xlsx through the command
line; openpyxl reads the export back.

    spreadsheets.py --exe lindora.exe --helpers BIN --work DIR
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e  # noqa: E402
from e2e import check, windows_path, wine  # noqa: E402

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support",
                        "spreadsheet_fixtures.py")


def fixture(command, target):
    return subprocess.run(["/usr/bin/python3", FIXTURES, command, target], check=True,
                          stdout=subprocess.PIPE).stdout


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--helpers", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    if "WINEPREFIX" not in os.environ:
        sys.exit("spreadsheets: set WINEPREFIX")
    exe = os.path.abspath(args.exe)
    deployed = os.path.dirname(exe) != os.path.abspath(args.helpers)
    run = lambda *a: wine(exe, *a, env=env, deployed=deployed)  # noqa: E731

    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    env = {"LINDORA_DATA_DIR": windows_path(os.path.join(args.work, "data"))}
    xlsx = os.path.join(args.work, "club.xlsx")
    ods = os.path.join(args.work, "club.ods")
    fixture("openpyxl", xlsx)
    fixture("odf", ods)

    r = run("--import", windows_path(xlsx))
    check(r.status == 0 and r.out == "imported=8 duplicates=0 errors=0\n",
          "an .xlsx is imported through the command line", repr(r))
    # Two of its three members are in the workbook already.
    r = run("--import", windows_path(ods))
    check(r.status == 0 and r.out == "imported=1 duplicates=2 errors=0\n",
          "an .ods is imported through the command line", repr(r))
    renamed = os.path.join(args.work, "club-renamed.csv")
    shutil.copy(xlsx, renamed)
    r = run("--import", windows_path(renamed))
    check(r.status == 0 and r.out == "imported=0 duplicates=8 errors=0\n",
          "an .xlsx renamed to .csv is read as a workbook", repr(r))

    exported = os.path.join(args.work, "export.xlsx")
    r = run("--export", windows_path(exported))
    check(r.status == 0 and r.out == "exported=9\n", "the export writes an .xlsx", repr(r))
    book = json.loads(fixture("inspect", exported)) if os.path.isfile(exported) else {}
    cells = book.get("cells", [])
    dates = [c for c in cells if c["ref"].startswith("C") and c["is_date"]]
    check(len(dates) >= 7 and not any(c["type"] == "f" for c in cells)
          and book.get("freeze") == "A2",
          "openpyxl reads the export: date cells, no formula, the header frozen",
          json.dumps(book)[:400])
    r = run("--import", windows_path(exported))
    check(r.status == 0 and r.out == "imported=0 duplicates=9 errors=0\n",
          "the own export imported again adds nothing", repr(r))

    print(f"spreadsheets: {len(e2e.failures)} failed" if e2e.failures
          else "spreadsheets: all passed")
    return 1 if e2e.failures else 0


if __name__ == "__main__":
    started = time.monotonic()
    status = main()
    print(f"spreadsheets: {time.monotonic() - started:.0f} s")
    sys.exit(status)
