"""Clean roots of Debian releases, for the package's tests: a minimal base,
made once with debootstrap from this machine's mirror and kept in ROOTS, and a
fresh copy of it for each test class, with the release's updates and security
as a fresh install has them. A root of another architecture runs under
qemu-user, through the kernel's binfmt_misc."""

import glob
import os
import re
import shutil
import subprocess
import tempfile

BINFMT = "/proc/sys/fs/binfmt_misc"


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
    and registers the entry where they are missing, and takes back what it
    did when the class ends. The entry's F flag opens qemu now, so that it
    runs in a root without a copy of it there."""
    if not os.path.exists(os.path.join(BINFMT, "register")):
        subprocess.run(["mount", "-t", "binfmt_misc", "binfmt_misc", BINFMT], check=True)
        test_class.addClassCleanup(subprocess.run, ["umount", BINFMT], check=False)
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
    build machine's architecture or ARCH, in ROOTS; /proc, /sys and /dev are
    the host's, bound in."""

    CODENAME = None
    ARCH = None
    ROOTS = os.environ.get("CORVANTIS_ROOTS")

    @classmethod
    def set_up_root(cls):
        os.makedirs(cls.ROOTS, exist_ok=True)
        name = cls.CODENAME + (f"-{cls.ARCH}" if cls.ARCH else "")
        base = os.path.join(cls.ROOTS, f"{name}-minbase.tar")
        if not os.path.exists(base):
            cls.make_base(base)

        cls.root = tempfile.mkdtemp(prefix=f"root-{name}-", dir=cls.ROOTS)
        cls.addClassCleanup(shutil.rmtree, cls.root, ignore_errors=True)
        subprocess.run(["tar", "-C", cls.root, "-xf", base], check=True)
        shutil.copy("/etc/resolv.conf", cls.root + "/etc/resolv.conf")
        sources = [f"deb {debian_mirror()} {cls.CODENAME} main", f"deb {debian_mirror()} {cls.CODENAME}-updates main"]
        if debian_mirror("debian-security"):
            sources.append(f"deb {debian_mirror('debian-security')} {cls.CODENAME}-security main")
        with open(cls.root + "/etc/apt/sources.list", "w") as f:
            f.write("\n".join(sources) + "\n")
        for mount in ("proc", "sys", "dev", "dev/pts", "dev/shm"):
            target = os.path.join(cls.root, mount)
            os.makedirs(target, exist_ok=True)
            subprocess.run(["mount", "--bind", "/" + mount, target], check=True)
            cls.addClassCleanup(subprocess.run, ["umount", "--lazy", target], check=False)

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
            shutil.rmtree(folder, ignore_errors=True)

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
