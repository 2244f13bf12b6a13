"""A package test killed while its clean root is in use leaves nothing mounted
under the build folder and no process behind: it is started as CTest starts
it, and its first process gets SIGKILL, as a CTest time-out or the OOM killer
gives it. Nothing is deleted here: were the mounts ever left, deleting the
folder would delete through them."""

import glob
import json
import os
import signal
import subprocess
import time
import unittest

from roots import DEVICES, mounts_under

BUILD = os.environ["CORVANTIS_BUILD_DIR"]
TEST = os.environ.get("CORVANTIS_KILLED_TEST", "debian_package")


def ctest_test(name):
    """The command, working folder and environment CTest runs the test with."""
    listing = subprocess.run(["ctest", "--show-only=json-v1", "-R", f"^{name}$"], cwd=BUILD, capture_output=True,
                             text=True, check=True).stdout
    # The listing holds the tests that set up its fixtures too.
    test = next(t for t in json.loads(listing)["tests"] if t["name"] == name)
    properties = {p["name"]: p["value"] for p in test.get("properties", [])}
    environment = dict(os.environ)
    environment.update(entry.split("=", 1) for entry in properties.get("ENVIRONMENT", []))
    return test["command"], properties.get("WORKING_DIRECTORY", BUILD), environment


def children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(child) for child in f.read().split()]
    except FileNotFoundError:
        return []


def descendants(pid):
    found = []
    for child in children(pid):
        found += [child] + descendants(child)
    return found


def in_root(pid, roots):
    """Whether the process runs chrooted into one of the roots: its root is one
    of their folders (compared as files, since a path to another process's
    root reads differently from inside a chroot)."""
    try:
        root = os.stat(f"/proc/{pid}/root")
    except OSError:
        return False
    folders = [os.stat(folder) for folder in glob.glob(os.path.join(roots, "root-*"))]
    return any((f.st_dev, f.st_ino) == (root.st_dev, root.st_ino) for f in folders)


def processes_in(namespace):
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.readlink(f"/proc/{pid}/ns/pid") == namespace:
                found.append(int(pid))
        except OSError:
            pass
    return found


class KilledInItsRoot(unittest.TestCase):
    def test_a_killed_package_test_leaves_no_mount_and_no_process(self):
        command, folder, environment = ctest_test(TEST)
        roots = os.path.realpath(environment["CORVANTIS_ROOTS"])
        process = subprocess.Popen(command, cwd=folder, env=environment, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, start_new_session=True)

        def stop():
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            process.wait()
        self.addCleanup(stop)

        # In use: the root's system is mounted (proc, sys, dev and what is
        # under it) and a program runs in it. A base made from nothing takes
        # minutes; the package test before this one leaves it made.
        deadline = time.monotonic() + 1200
        namespace, mounted = None, []
        while time.monotonic() < deadline and process.poll() is None:
            tree = descendants(process.pid)
            if tree:
                namespace = os.readlink(f"/proc/{tree[0]}/ns/pid")
                with open(f"/proc/{tree[0]}/mountinfo") as f:
                    mounted = [line.split()[4] for line in f if line.split()[4].startswith(roots + "/root-")]
                if len(mounted) >= len(DEVICES) + 5 and any(in_root(pid, roots) for pid in tree):
                    break
            time.sleep(0.1)
        else:
            self.fail(f"{TEST} never used a root (exit {process.poll()}, mounts {mounted})")
        self.assertNotEqual(namespace, os.readlink("/proc/self/ns/pid"))

        process.send_signal(signal.SIGKILL)
        process.wait()
        deadline = time.monotonic() + 60
        while processes_in(namespace) and time.monotonic() < deadline:
            time.sleep(0.1)

        self.assertEqual(processes_in(namespace), [])
        self.assertEqual(mounts_under(BUILD), [])
        self.assertEqual(mounts_under(roots), [])


if __name__ == "__main__":
    unittest.main()
