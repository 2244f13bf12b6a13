"""Clean roots of Debian releases, for the package's tests: a minimal base,
made once with debootstrap from this machine's mirror and kept in ROOTS, and a
fresh copy of it for each test class, with the release's updates and security
as a fresh install has them. A root of another architecture runs under
qemu-user, through the kernel's binfmt_misc.

A test process that uses roots runs in mount and PID namespaces of its own
(isolate): every mount it makes, and every process it starts, ends with it,
however it ends. The roots get fresh proc and sysfs mounts and a /dev of
their own, never the machine's /dev, so that nothing under the build folder
ever leads to the machine's devices."""

import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

BINFMT = "/proc/sys/fs/binfmt_misc"
ISOLATED = "CORVANTIS_ISOLATED"
DEVICES = ("null", "zero", "full", "random", "urandom", "tty")


def isolate():
    """Runs this process again, from the start, as the first process of new
    mount and PID namespaces, unless it is that already. The kernel then
    takes its mounts and its processes away when it ends, also when it is
    killed, and unshare's child dies with unshare (a CTest time-out kills
    that). /dev/shm there is a fresh tmpfs, which the roots share with the
    test's own JACK server."""
    if os.getpid() == 1 and os.environ.get(ISOLATED) == "1":
        return
    os.environ[ISOLATED] = "1"
    os.execvp("unshare", ["unshare", "--mount", "--propagation", "private", "--pid", "--fork", "--kill-child",
                          "--mount-proc", "--", sys.executable, *sys.orig_argv[1:]])


def mounts_under(path):
    """The mount points at or under path, deepest first, as this process's
    mount namespace has them."""
    path = os.path.realpath(path)
    with open("/proc/self/mountinfo") as f:
        points = [re.sub(r"\\([0-7]{3})", lambda m: chr(int(m.group(1), 8)), line.split()[4]) for line in f]
    return sorted((p for p in points if p == path or p.startswith(path + "/")), reverse=True)


def remove_tree(path):
    """Unmounts whatever is mounted under path, then deletes it; refuses to
    delete while anything there is still a mount point."""
    for point in mounts_under(path):
        subprocess.run(["umount", "--lazy", point], check=False)
    left = mounts_under(path)
    if left:
        raise AssertionError(f"{path} is not deleted: {', '.join(left)} still mounted")
    shutil.rmtree(path, ignore_errors=True)


def debian_mirror(archive="debian"):
    """The archive this machine's apt uses ("debian" or "debian-security"),
    for the clean roots; None if it uses none such."""
    for path in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*")):
        if os.path.isfile(path) and not os.path.basename(path).startswith("corvantis-src"):
            with open(path) as f:
                text = f.read()
            match = re.search(rf"^URIs:\s*(\S+/{archive})/?\s*$", text, re.M) or \
                re.search(rf"^deb\s+(?:\[[^]]*\]\s+)?(\S+/{archive})/?\s", text, re.M)
            if match:
                return match.group(1)
    return "http://deb.debian.org/debian" if archive == "debian" else None


def run_foreign_binaries(test_class, qemu_name):
    """Has the kernel run the binaries qemu-user-static's entry qemu_name
    (qemu-aarch64) describes through qemu, for the class: mounts binfmt_misc
    in this namespace, and registers the entry where it is missing and takes
    it back when the class ends. The entry is the kernel's, not the
    namespace's: while it is there, every such binary on the machine runs
    through qemu (a machine with qemu-user-static registers it at boot
    anyway). Its F flag opens qemu now, so that it runs in a root without a
    copy of it there."""
    if not os.path.exists(os.path.join(BINFMT, "register")):
        subprocess.run(["mount", "-t", "binfmt_misc", "binfmt_misc", BINFMT], check=True)
    entry = os.path.join(BINFMT, qemu_name)
    if not os.path.exists(entry):
        with open(f"/usr/lib/binfmt.d/{qemu_name}.conf") as f:
            line = f.read().strip()
        with open(os.path.join(BINFMT, "register"), "w") as f:
            f.write(line)

        def unregister():
            with open(entry, "w") as f:
                f.write("-1")
        test_class.addClassCleanup(unregister)


class CleanRoot:
    """A fresh copy of a minimal root of a Debian release (CODENAME), for the
    build machine's architecture or ARCH, in ROOTS, with proc, sysfs and a
    /dev of its own: a tmpfs with the few device nodes a system needs bound
    in, a new devpts instance and the namespace's /dev/shm. Only in a process
    that isolate() has run in namespaces of its own."""

    CODENAME = None
    ARCH = None
    ROOTS = os.environ.get("CORVANTIS_ROOTS")

    @classmethod
    def set_up_root(cls):
        if os.getpid() != 1 or os.environ.get(ISOLATED) != "1":
            raise AssertionError("a clean root needs namespaces of its own: call roots.isolate() first")
        cls.share_memory()
        os.makedirs(cls.ROOTS, exist_ok=True)
        name = cls.CODENAME + (f"-{cls.ARCH}" if cls.ARCH else "")
        base = os.path.join(cls.ROOTS, f"{name}-minbase.tar")
        if not os.path.exists(base):
            cls.make_base(base)

        cls.root = tempfile.mkdtemp(prefix=f"root-{name}-", dir=cls.ROOTS)
        cls.addClassCleanup(remove_tree, cls.root)
        subprocess.run(["tar", "-C", cls.root, "-xf", base], check=True)
        shutil.copy("/etc/resolv.conf", cls.root + "/etc/resolv.conf")
        sources = [f"deb {debian_mirror()} {cls.CODENAME} main", f"deb {debian_mirror()} {cls.CODENAME}-updates main"]
        if debian_mirror("debian-security"):
            sources.append(f"deb {debian_mirror('debian-security')} {cls.CODENAME}-security main")
        with open(cls.root + "/etc/apt/sources.list", "w") as f:
            f.write("\n".join(sources) + "\n")
        cls.mount_system(cls.root)

    @staticmethod
    def share_memory():
        """A fresh tmpfs on this namespace's /dev/shm, once: JACK's servers
        and clients meet there, the test's on this side and the root's."""
        with open("/proc/self/mountinfo") as f:
            if any(" /dev/shm " in line and "corvantis-shm" in line for line in f):
                return
        subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777,nosuid,nodev", "corvantis-shm", "/dev/shm"],
                       check=True)

    @staticmethod
    def mount_system(root):
        def mount(*args):
            subprocess.run(["mount", *args], check=True)

        mount("-t", "proc", "proc", os.path.join(root, "proc"))
        mount("-t", "sysfs", "sysfs", os.path.join(root, "sys"))
        dev = os.path.join(root, "dev")
        os.makedirs(dev, exist_ok=True)
        mount("-t", "tmpfs", "-o", "mode=755,nosuid", "corvantis-dev", dev)
        for node in DEVICES:
            open(os.path.join(dev, node), "w").close()
            mount("--bind", "/dev/" + node, os.path.join(dev, node))
        os.makedirs(os.path.join(dev, "pts"))
        mount("-t", "devpts", "-o", "newinstance,ptmxmode=0666,mode=0620", "devpts", os.path.join(dev, "pts"))
        os.makedirs(os.path.join(dev, "shm"))
        mount("--bind", "/dev/shm", os.path.join(dev, "shm"))
        for link, target in (("ptmx", "pts/ptmx"), ("fd", "/proc/self/fd"), ("stdin", "/proc/self/fd/0"),
                             ("stdout", "/proc/self/fd/1"), ("stderr", "/proc/self/fd/2")):
            os.symlink(target, os.path.join(dev, link))

    @classmethod
    def make_base(cls, base):
        folder = tempfile.mkdtemp(prefix="base-", dir=cls.ROOTS)
        try:
            architecture = [f"--arch={cls.ARCH}"] if cls.ARCH else []
            subprocess.run(["debootstrap", "--variant=minbase", *architecture, cls.CODENAME, folder, debian_mirror()],
                           check=True, capture_output=True, timeout=1800)
            subprocess.run(["tar", "-C", folder, "-cf", base + ".partial", "."], check=True)
            os.replace(base + ".partial", base)
        finally:
            remove_tree(folder)

    @classmethod
    def install_package(cls, deb):
        """apt's lists, then the package with what it depends on and nothing
        else; the package's path in the root."""
        cls.in_root("apt-get", "update", timeout=600)
        shutil.copy(deb, os.path.join(cls.root, "tmp"))
        path = "/tmp/" + os.path.basename(deb)
        cls.in_root("apt-get", "install", "-y", "--no-install-recommends", path, timeout=900)
        return path

    @classmethod
    def in_root(cls, *args, timeout=300, env=None):
        environment = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "HOME": "/root", "LANG": "C.UTF-8",
                       "DEBIAN_FRONTEND": "noninteractive"}
        result = subprocess.run(["chroot", cls.root] + list(args), env=dict(environment, **(env or {})),
                                capture_output=True, text=True, timeout=timeout)
        if result.returncode != 0:
            raise AssertionError(f"{args} failed in the root: {result.stdout[-3000:]}{result.stderr[-3000:]}")
        return result.stdout

    def package_files(self):
        return [path for path in self.in_root("dpkg", "-L", "corvantis").splitlines()
                if os.path.isfile(self.root + path) or os.path.islink(self.root + path)]

    def assert_purge_leaves_nothing(self):
        """Purges the package: none of its files and folders is left."""
        files = self.package_files()
        self.assertIn("/usr/bin/corvantis", files)
        self.in_root("apt-get", "purge", "-y", "corvantis")
        self.assertEqual([path for path in files if os.path.lexists(self.root + path)], [])
        for folder in ("/usr/lib/vst3/Corvantis.vst3", "/usr/lib/lv2/Corvantis.lv2", "/usr/lib/clap", "/usr/share/corvantis",
                       "/usr/share/vst3/presets/Tessel Studios"):
            self.assertFalse(os.path.exists(self.root + folder), folder)
        return files
