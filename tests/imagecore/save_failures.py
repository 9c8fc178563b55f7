"""Saves that fail say why, in one wording for all six formats: vimar-convert prints
"Cannot save <file name>: <cause>" with the system's cause, exits non-zero, leaves the old file byte-identical
and nothing beside it. The full and read-only disks are small tmpfs mounts made in a private mount namespace
(as root, or as a user where user namespaces are allowed); the permission case runs the converter as an
unprivileged user when the test runs as root. Cases that cannot be set up here are skipped and named.

A preloaded library that fails every sync with EDQUOT stands for a file system that reports an exceeded quota
only when the data is flushed.

Usage: save_failures.py VIMAR_CONVERT [FAILING_SYNC_LIBRARY]"""
import errno
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

CONVERT = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else ""
FAILING_SYNC = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else ""
FORMATS = ["bmp", "gif", "jpg", "pcx", "png", "tif"]
NOBODY = 65534
OLD = b"the old picture, which a failed save must leave alone\n"


def reexec_in_mount_namespace():
    """Runs this script again in a private mount namespace, where it may mount; returns when it cannot."""
    if os.environ.get("VIMAR_SAVE_NS") or not shutil.which("unshare"):
        return
    env = dict(os.environ, VIMAR_SAVE_NS="1")
    for flags in (["-m"], ["-r", "-m"]):
        if subprocess.run(["unshare", *flags, "true"], capture_output=True).returncode == 0:
            os.execvpe("unshare", ["unshare", *flags, "--propagation", "private", sys.executable,
                                   os.path.abspath(__file__), *sys.argv[1:]], env)


def really_root():
    """Root of the whole machine, not of a user namespace: only then can the test be another user."""
    with open("/proc/self/uid_map") as f:
        return os.geteuid() == 0 and f.read().split()[:3] == ["0", "0", "4294967295"]


def noise_bmp(path, width=800, height=600):
    """A picture no codec can squeeze into a 64 KiB disk, not even JPEG at quality 25."""
    row = (width * 3 + 3) & ~3
    pixels = os.urandom(row * height)
    header = b"BM" + struct.pack("<IHHI", 54 + len(pixels), 0, 0, 54)
    header += struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 0, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(header + pixels)


def convert(source, target, as_user=None, preload=""):
    # Causes are compared in the C locale's words.
    env = dict(os.environ, LC_ALL="C", LANGUAGE="")
    if preload:
        env["LD_PRELOAD"] = preload
    command = [CONVERT, source, target]
    if as_user is not None:
        command = ["setpriv", f"--reuid={as_user}", f"--regid={as_user}", "--clear-groups", *command]
    return subprocess.run(command, capture_output=True, text=True, env=env, timeout=120)


class SaveFailures(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp()
        os.chmod(cls.scratch, 0o755)  # the unprivileged user reads the source from here
        cls.source = os.path.join(cls.scratch, "noise.bmp")
        noise_bmp(cls.source)
        os.chmod(cls.source, 0o644)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def folder(self, name):
        path = os.path.join(self.scratch, name)
        os.mkdir(path)
        return path

    def mount_tmpfs(self, name, options="size=64k"):
        path = self.folder(name)
        result = subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", path], capture_output=True)
        if result.returncode != 0:
            self.skipTest(f"cannot mount a small file system here: {result.stderr.decode().strip()}")
        self.addCleanup(subprocess.run, ["umount", "-l", path], capture_output=True)
        return path

    def check_refused(self, folder, cause, old=True, as_user=None, preload=""):
        """Every format saved into `folder` over an old file fails with `cause` and changes nothing."""
        for ext in FORMATS:
            with self.subTest(format=ext):
                target = os.path.join(folder, "picture." + ext)
                before = sorted(os.listdir(folder)) if os.path.isdir(folder) else None
                if old:
                    with open(target, "rb") as f:
                        self.assertEqual(f.read(), OLD)
                run = convert(self.source, target, as_user, preload)
                self.assertNotEqual(run.returncode, 0, run.stderr)
                self.assertEqual(run.stderr, f"vimar-convert: Cannot save {target}: {cause}\n")
                if old:
                    with open(target, "rb") as f:
                        self.assertEqual(f.read(), OLD, "the old file changed")
                if before is not None:
                    self.assertEqual(sorted(os.listdir(folder)), before, "something was left beside it")

    def put_old_files(self, folder):
        for ext in FORMATS:
            with open(os.path.join(folder, "picture." + ext), "wb") as f:
                f.write(OLD)

    def test_disk_fills_during_the_write(self):
        disk = self.mount_tmpfs("filling")
        self.put_old_files(disk)
        self.check_refused(disk, os.strerror(errno.ENOSPC))

    def test_disk_full_before_the_first_byte(self):
        disk = self.mount_tmpfs("full")
        self.put_old_files(disk)
        filler = os.open(os.path.join(disk, "filler"), os.O_WRONLY | os.O_CREAT)
        try:
            while os.write(filler, b"\0" * 4096) > 0:
                pass
        except OSError as e:
            self.assertEqual(e.errno, errno.ENOSPC)
        finally:
            os.close(filler)
        self.check_refused(disk, os.strerror(errno.ENOSPC))

    def test_read_only_file_system(self):
        disk = self.mount_tmpfs("readonly")
        self.put_old_files(disk)
        subprocess.run(["mount", "-o", "remount,ro", disk], check=True)
        self.check_refused(disk, os.strerror(errno.EROFS))
        # A new name on a read-only disk as well.
        run = convert(self.source, os.path.join(disk, "new.png"))
        self.assertEqual(run.stderr,
                         f"vimar-convert: Cannot save {disk}/new.png: {os.strerror(errno.EROFS)}\n")

    def test_folder_without_write_permission(self):
        locked = self.folder("locked")
        self.put_old_files(locked)
        os.chmod(locked, 0o555)
        self.addCleanup(os.chmod, locked, 0o755)
        as_user = None
        if os.access(locked, os.W_OK):  # rights that ignore permissions: save as a user without them
            if not really_root():
                self.skipTest("running with rights that ignore folder permissions, and no other user to be")
            as_user = NOBODY
        self.check_refused(locked, os.strerror(errno.EACCES), as_user=as_user)

    def test_quota_exceeded_when_the_data_is_synced(self):
        if not FAILING_SYNC:
            self.skipTest("no failing-sync library given")
        folder = self.folder("quota")
        self.put_old_files(folder)
        self.check_refused(folder, os.strerror(errno.EDQUOT), preload=FAILING_SYNC)

    def test_folder_that_does_not_exist(self):
        missing = os.path.join(self.scratch, "no such folder")
        self.check_refused(missing, f"The folder {missing} does not exist", old=False)

    def test_codec_cause_where_the_system_has_none(self):
        # A picture with a side over 65535 fits no JPEG: the cause is the writer's own.
        wide = os.path.join(self.scratch, "wide.bmp")
        noise_bmp(wide, 70000, 1)
        target = os.path.join(self.scratch, "wide.jpg")
        run = convert(wide, target)
        self.assertNotEqual(run.returncode, 0)
        self.assertEqual(run.stderr,
                         f"vimar-convert: Cannot save {target}: JPEG files cannot hold a 70000 x 1 image\n")
        self.assertFalse(os.path.exists(target))


if __name__ == "__main__":
    if not os.access(CONVERT, os.X_OK):
        sys.exit("usage: save_failures.py VIMAR_CONVERT")
    reexec_in_mount_namespace()
    program = unittest.main(argv=[sys.argv[0], "-v"], exit=False)
    result = program.result
    for test, reason in result.skipped:
        print(f"SKIPPED {test.id()}: {reason}")
    # A skipped case makes the whole check show as skipped, so that it is seen.
    sys.exit(1 if not result.wasSuccessful() else 77 if result.skipped else 0)
