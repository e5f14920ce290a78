#!/usr/bin/python3
"""The Windows installer under Wine, in a fresh prefix of its own, as a user would meet it.

A copy unpacked from the zip had set up the daily task and the start at login; then:
silent install; --dry-run from the installed path; the task and the Run value now start the
installed program, at the task's old time; an update over the installed copy keeps the data;
uninstalling while the program runs asks it to quit, then removes everything but the data
folder. Also checks what the deploy folder carries: the manifest, the version, the licences.

The stub schtasks.exe (stub_schtasks.cpp) stands in for the Task Scheduler, which Wine lacks.
    installer.py --setup <Lindora-x-setup.exe> --deploy <deploy/Lindora> --helpers <build/bin>
                 --work <folder>
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import time
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
WINE_RUN = os.path.join(HERE, "..", "..", "scripts", "windows", "wine-run.sh")
CALL_TIMEOUT = 300
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Lindora"
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"

failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)
    return condition


def winpath(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wine(*args, env=None, timeout=CALL_TIMEOUT):
    full = dict(os.environ)
    full.pop("LINDORA_DATA_DIR", None)
    # The installed program finds its DLLs in its own folder, as on Windows.
    full["LINDORA_WINE_DEPLOYED"] = "1"
    full.update(env or {})
    with subprocess.Popen([WINE_RUN, *args], env=full, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          start_new_session=True) as child:
        try:
            out, err = child.communicate(timeout=timeout)
            return child.returncode, out.decode("utf-8", "replace"), err.decode("utf-8", "replace")
        except subprocess.TimeoutExpired:
            os.killpg(child.pid, signal.SIGKILL)
            out, err = child.communicate()
            return -1, out.decode("utf-8", "replace"), f"[did not end in {timeout} s]"


def reg_value(key, name):
    status, out, _ = wine("reg", "query", key, "/v", name)
    if status != 0:
        return None
    for line in out.splitlines():
        parts = line.strip().split(None, 2)
        if len(parts) == 3 and parts[0].lower() == name.lower():
            return parts[2]
        if len(parts) == 2 and parts[0].lower() == name.lower():
            return ""
    return None


def read_task(path):
    """The stub's stored task definition: (command with arguments, HH:mm of the start)."""
    if not os.path.exists(path):
        return None
    text = open(path, "rb").read().decode("utf-16")
    root = ET.fromstring(re.sub(r"^\ufeff?<\?xml[^>]*\?>", "", text).strip())
    ns = {"t": "http://schemas.microsoft.com/windows/2004/02/mit/task"}
    command = root.findtext("t:Actions/t:Exec/t:Command", namespaces=ns)
    arguments = root.findtext("t:Actions/t:Exec/t:Arguments", namespaces=ns)
    start = root.findtext("t:Triggers/t:CalendarTrigger/t:StartBoundary", namespaces=ns)
    return f"{command} {arguments}", start[11:16]


def files_below(folder):
    found = set()
    for base, dirs, files in os.walk(folder):
        for name in files + [d for d in dirs if not os.listdir(os.path.join(base, d))]:
            found.add(os.path.relpath(os.path.join(base, name), folder))
    return found


def check_notices_list_the_installed_files(notices, files_nsh, deploy):
    """The notices' list of files is exactly what the installer copies (its File lines)."""
    listed = set()
    section = notices.split("Dateien des Programms (files shipped)", 1)
    if check(len(section) == 2, "the notices have a list of the shipped files"):
        lines = section[1].replace("\r", "").split("\n")[2:]
        for line in lines:
            if not line.startswith("  "):
                break
            name, _, part = line.strip().partition(" | ")
            check(part != "", f"the notices name the part of {name}")
            listed.add(name)
    root = os.path.abspath(deploy)
    installed = set()
    for line in open(files_nsh, encoding="utf-8"):
        match = re.match(r'File "(.*)"', line.strip())
        if match:
            installed.add(os.path.relpath(match[1], root).replace("/", "\\"))
    check(installed and listed == installed,
          f"the notices list exactly the installed files ({len(installed)}; "
          f"not listed {sorted(installed - listed)}, not installed {sorted(listed - installed)})")


def check_deploy(deploy, setup):
    exe = open(os.path.join(deploy, "lindora.exe"), "rb").read()
    start, end = exe.find(b"<assembly"), exe.find(b"</assembly>")
    if check(start >= 0 and end > start, "lindora.exe carries an application manifest"):
        manifest = ET.fromstring(exe[start:end + len(b"</assembly>")])
        ids = {e.get("Id") for e in manifest.iter() if e.tag.endswith("supportedOS")}
        levels = {e.get("level") for e in manifest.iter()
                  if e.tag.endswith("requestedExecutionLevel")}
        awareness = [e.text for e in manifest.iter() if e.tag.endswith("}dpiAwareness")]
        check(levels == {"asInvoker"}, "manifest: asInvoker")
        check(awareness == ["PerMonitorV2"], "manifest: per-monitor DPI awareness v2")
        check("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}" in ids, "manifest: Windows 10 and 11")
    version = re.search(r"project\(Lindora VERSION ([0-9.]+)", open(os.path.join(HERE, "..", "..",
                                                                 "CMakeLists.txt")).read())[1]
    check("ProductVersion\0".encode("utf-16-le") in exe
          and version.encode("utf-16-le") in exe, "lindora.exe: version information " + version)
    check(not os.path.exists(os.path.join(deploy, "styles")), "no style plugin in the deploy")
    notices = open(os.path.join(deploy, "THIRD-PARTY-NOTICES.txt"), encoding="utf-8").read()
    for text in ("GNU LESSER GENERAL PUBLIC LICENSE", "snapshot.debian.org/package/qt6-base/",
                 "SQLiteCpp", "SQLite", "libwinpthread-1.dll", "GCC Runtime Library Exception"):
        check(text in notices, f"notices name {text}")
    for text in ("translations\\qtbase_de.qm", "Qt Company GPL Exception 1.0"):
        check(text in notices, f"notices name {text}")
    toolkit = os.environ.get("LINDORA_WIN_TOOLKIT", "/opt/qt6-mingw-6.4.2")
    record = open(os.path.join(toolkit, "share", "lindora-toolkit", "components.txt"),
                  encoding="utf-8").read()
    if "\nlitehtml|" in "\n" + record:
        for text in ("litehtml", "BSD-3-Clause", "gumbo", "Apache-2.0",
                     "Apache License", "Redistribution and use in source and binary forms"):
            check(text in notices, f"notices name {text}")
    check_notices_list_the_installed_files(notices, os.path.join(os.path.dirname(setup),
                                                                  "installer", "files.nsh"),
                                           deploy)
    check("MIT License" in open(os.path.join(deploy, "LICENSE.txt"), encoding="utf-8").read(),
          "LICENSE.txt is the program's licence")
    check(b"asInvoker" in open(setup, "rb").read(), "the installer asks for no administrator")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--setup", required=True)
    parser.add_argument("--deploy", required=True)
    parser.add_argument("--helpers", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    started = time.monotonic()

    check_deploy(args.deploy, args.setup)

    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    prefix = os.path.join(work, "prefix")
    os.environ["WINEPREFIX"] = prefix
    # No menu entries on the host for the Start-menu shortcut.
    os.environ["WINEDLLOVERRIDES"] = "mscoree,mshtml=;schtasks.exe=n;winemenubuilder.exe=d"
    os.environ["WINEDEBUG"] = "-all"
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "LINDORA_STUB_SCHTASKS", "LINDORA_STUB_XML_COPY",
                 "LINDORA_STUB_EXIT"):
        os.environ.pop(name, None)
    task_file = os.path.join(work, "task.xml")
    os.environ["LINDORA_STUB_TASK_FILE"] = winpath(task_file)
    wine("cmd", "/c", "exit", "0")
    shutil.copy(os.path.join(args.helpers, "wine_stub_schtasks.exe"),
                os.path.join(prefix, "drive_c", "windows", "system32", "schtasks.exe"))

    users = os.path.join(prefix, "drive_c", "users")
    user = next(u for u in os.listdir(users) if u.lower() != "public")
    home = os.path.join(users, user)
    installed = os.path.join(home, "AppData", "Local", "Programs", "Lindora")
    installed_win = f"C:\\users\\{user}\\AppData\\Local\\Programs\\Lindora"
    data = os.path.join(home, "AppData", "Roaming", "Lindora")
    shortcut = os.path.join(home, "AppData", "Roaming", "Microsoft", "Windows", "Start Menu",
                            "Programs", "Lindora.lnk")

    # The zip era: a copy in Downloads had set up the task (07:45) and the Run value.
    old = f"C:\\users\\{user}\\Downloads\\Lindora\\lindora.exe"
    definition = os.path.join(work, "old-task.xml")
    with open(definition, "w", encoding="utf-16") as f:
        f.write('<?xml version="1.0" encoding="UTF-16"?>\n'
                '<Task version="1.2" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task">'
                '<Triggers><CalendarTrigger><StartBoundary>2025-01-01T07:45:00</StartBoundary>'
                '<ScheduleByDay><DaysInterval>1</DaysInterval></ScheduleByDay></CalendarTrigger>'
                f'</Triggers><Actions><Exec><Command>"{old}"</Command>'
                '<Arguments>--check-now</Arguments></Exec></Actions></Task>')
    wine("schtasks", "/Create", "/TN", "LindoraDailyCheck", "/XML", winpath(definition), "/F")
    wine("reg", "add", RUN_KEY, "/v", "Lindora", "/t", "REG_SZ", "/d", f'"{old}" --minimized',
         "/f")
    check(read_task(task_file) == (f'"{old}" --check-now', "07:45"), "the old task is set up")
    before = files_below(home)

    # Silent install into a fresh prefix.
    t = time.monotonic()
    status, out, err = wine(winpath(args.setup), "/S")
    print(f"     silent install: {time.monotonic() - t:.1f} s", flush=True)
    check(status == 0, f"silent install ends with 0 ({status}) {err.strip()}")
    exe = os.path.join(installed, "lindora.exe")
    for name in ("lindora.exe", "uninstall.exe", "LICENSE.txt", "THIRD-PARTY-NOTICES.txt",
                 "Qt6Core.dll", os.path.join("platforms", "qwindows.dll")):
        check(os.path.exists(os.path.join(installed, name)), f"installed: {name}")
    check(os.path.exists(shortcut), "Start-menu entry")
    check(reg_value(UNINSTALL_KEY, "UninstallString") == f'"{installed_win}\\uninstall.exe"',
          "uninstall entry: UninstallString")
    check(reg_value(UNINSTALL_KEY, "DisplayVersion") not in (None, ""),
          "uninstall entry: DisplayVersion")
    check(reg_value(UNINSTALL_KEY, "Publisher") == "Lindora-Team", "uninstall entry: Publisher")
    check(reg_value(UNINSTALL_KEY, "DisplayIcon") == f"{installed_win}\\lindora.exe,0",
          "uninstall entry: DisplayIcon")

    # The task and the Run value now start the installed program; the task at its old time.
    command = f'"{installed_win}\\lindora.exe"'
    run_value = reg_value(RUN_KEY, "Lindora")
    check(run_value is not None and run_value.lower() == (command + " --minimized").lower(),
          f"Run value points at the installed program ({run_value})")
    task = read_task(task_file)
    # Its run is now marked as automatic, as the task of an earlier release was not.
    check(task is not None and task[0].lower() == (command + " --check-now --scheduled").lower()
          and task[1] == "07:45", f"task points at the installed program at 07:45 ({task})")

    # A run from the installed path, with the default data folder.
    status, out, err = wine(winpath(exe), "--dry-run")
    check(status == 0 and out.startswith("due=0 "), f"--dry-run from the installed path: {out!r}")
    database = os.path.join(data, "birthdays.sqlite")
    check(os.path.exists(database), "the data folder holds the database")
    marker = os.path.join(data, "mine.txt")
    open(marker, "w").write("bleibt")

    # An update over itself keeps the data and the integration.
    status, out, err = wine(winpath(args.setup), "/S")
    check(status == 0, f"update over the installed copy ends with 0 ({status})")
    check(os.path.exists(database) and os.path.exists(marker), "the update keeps the data folder")
    task = read_task(task_file)
    check(task is not None and task[0].lower() == (command + " --check-now --scheduled").lower(),
          "after the update the task still points at the installed program")

    # What the program keeps in the registry: the folders its file dialogs last used, and
    # Qt's shared key as the program leaves it once it has removed what Qt's file dialog wrote.
    wine("reg", "add", r"HKCU\Software\Lindora\Lindora\folders", "/v", "documents", "/t",
         "REG_SZ", "/d", f"C:\\users\\{user}\\Documents", "/f")
    wine("reg", "add", r"HKCU\Software\QtProject\OrganizationDefaults\FileDialog", "/v",
         "lastVisited", "/t", "REG_SZ", "/d", "file:///C:/users", "/f")
    wine("reg", "delete", r"HKCU\Software\QtProject\OrganizationDefaults\FileDialog", "/f")
    check(reg_value(r"HKCU\Software\Lindora\Lindora\folders", "documents") is not None,
          "the program's settings key is there before the uninstall")

    # Uninstall while the program runs in the tray.
    shm = database + "-shm"
    # The deployed windows platform plugin; without a display Wine gives it a null driver.
    full = dict(os.environ, LINDORA_WINE_DEPLOYED="1")
    for name in ("LINDORA_DATA_DIR", "QT_QPA_PLATFORM"):
        full.pop(name, None)
    running = subprocess.Popen([WINE_RUN, winpath(exe), "--minimized"], env=full,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    # The window's connection keeps the database's shared-memory file; it listens by then.
    deadline = time.monotonic() + 180
    while not os.path.exists(shm) and running.poll() is None and time.monotonic() < deadline:
        time.sleep(0.25)
    check(running.poll() is None and os.path.exists(shm), "the program runs")
    # Run from a copy, as the uninstaller does on its own, so it can delete itself.
    uninstaller = os.path.join(work, "uninstall-copy.exe")
    shutil.copy(os.path.join(installed, "uninstall.exe"), uninstaller)
    t = time.monotonic()
    status, out, err = wine(winpath(uninstaller), "/S", f"_?={installed_win}")
    print(f"     silent uninstall while running: {time.monotonic() - t:.1f} s", flush=True)
    check(status == 0, f"silent uninstall ends with 0 ({status}) {err.strip()}")
    try:
        ended = running.wait(timeout=120)
    except subprocess.TimeoutExpired:
        os.killpg(running.pid, signal.SIGKILL)
        ended = None
    check(ended == 0, f"the running program quit when asked ({ended})")

    check(not os.path.exists(installed), "the program folder is gone")
    check(not os.path.exists(shortcut), "the Start-menu entry is gone")
    check(reg_value(UNINSTALL_KEY, "UninstallString") is None, "the uninstall entry is gone")
    check(reg_value(RUN_KEY, "Lindora") is None, "the Run value is gone")
    check(not os.path.exists(task_file), "the task is gone")
    check(os.path.exists(database) and os.path.exists(marker), "the data folder stays")
    subprocess.run(["wineserver", "-w"], env=os.environ, timeout=120)
    left = sorted(f for f in files_below(home) - before
                  if not f.startswith(os.path.join("AppData", "Roaming", "Lindora"))
                  and not f.startswith(os.path.join("AppData", "Local", "Temp")))
    check(not left, f"nothing left but the data folder {left}")
    with open(os.path.join(prefix, "user.reg"), errors="replace") as registry:
        lines = [line.strip() for line in registry if "lindora" in line.lower()]
    check(not lines, f"no registry entry names Lindora {lines[:5]}")
    with open(os.path.join(prefix, "user.reg"), errors="replace") as registry:
        keys = [line.strip() for line in registry if line.startswith("[")
                and ("lindora" in line.lower() or "qtproject" in line.lower())]
    check(not keys, f"no registry key of the program or of Qt is left {keys[:5]}")

    print(f"installer under Wine: {time.monotonic() - started:.0f} s, "
          f"{len(failures)} failed", flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
