"""whole_file.write_whole: what the new file keeps of the old one, and what a new one gets; a
command's output kept with its record; and the check every tool makes that its output is none of
its inputs."""

import contextlib
import errno
import io
import os
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import unittest
import unittest.mock

from ovel_tools import cli, whole_file

from . import fixture

ACCESS = "system.posix_acl_access"
DEFAULT = "system.posix_acl_default"
USER_OBJ, USER, GROUP_OBJ, MASK, OTHER = 0x01, 0x02, 0x04, 0x10, 0x20
NO_ID = 0xffffffff


def acl(*entries):
    """An access control list as the system keeps it in its attribute: a version, then
    (tag, permissions, id) in little-endian order, sorted by tag."""
    return struct.pack("<I", 2) + b"".join(struct.pack("<HHI", *entry) for entry in entries)


# u::rw,u:daemon:rw,g::r,m::rw,o::-
DAEMON_MAY_WRITE = acl((USER_OBJ, 6, NO_ID), (USER, 6, 1), (GROUP_OBJ, 4, NO_ID),
                       (MASK, 6, NO_ID), (OTHER, 0, NO_ID))


def acl_of(path, attribute=ACCESS):
    """The list kept in `attribute` of `path`, or None."""
    try:
        return os.getxattr(path, attribute, follow_symlinks=False)
    except OSError as error:
        if error.errno in (errno.ENODATA, errno.EOPNOTSUPP):
            return None
        raise


def mode_of(path):
    return stat.S_IMODE(os.lstat(path).st_mode)


class whole_file_case(unittest.TestCase):
    """A fresh directory and umask 022; `path` names a file in it."""

    def setUp(self):
        directory = tempfile.TemporaryDirectory()
        self.addCleanup(directory.cleanup)
        self.directory = directory.name
        self.path = os.path.join(self.directory, "summary.json")
        self.addCleanup(os.umask, os.umask(0o022))

    def make(self, path, mode, text=b"an older and longer record\n"):
        with open(path, "wb") as f:
            f.write(text)
        os.chmod(path, mode)

    def set_acl(self, path, attribute, value):
        try:
            os.setxattr(path, attribute, value, follow_symlinks=False)
        except OSError as error:
            if error.errno == errno.EOPNOTSUPP:
                self.skipTest("this file system takes no access control list")
            raise

    def write_watching_modes(self, data=b"{}\n"):
        """write_whole(self.path, data), noting the file's permission bits at each chown and
        fsync: returns the bits seen before its owner changes, and all the bits seen."""
        before_chown, seen = [], []
        real_fchown, real_fsync = os.fchown, os.fsync

        def fchown(fd, uid, gid):
            before_chown.append(stat.S_IMODE(os.fstat(fd).st_mode))
            seen.append(before_chown[-1])
            real_fchown(fd, uid, gid)

        def fsync(fd):
            seen.append(stat.S_IMODE(os.fstat(fd).st_mode))
            real_fsync(fd)

        with unittest.mock.patch("os.fchown", fchown), unittest.mock.patch("os.fsync", fsync):
            whole_file.write_whole(self.path, data)
        self.assertTrue(seen, "the temporary was not watched")
        return before_chown, seen

    def assert_only(self, *names):
        self.assertEqual(sorted(os.listdir(self.directory)), sorted(names))


class replaced(whole_file_case):
    def test_keeps_the_permission_bits_but_no_special_bit_and_is_never_more_open_meanwhile(self):
        os.umask(0)
        for mode in (0o600, 0o640, 0o444, 0o755, 0o6755, 0o1644):
            with self.subTest(mode=oct(mode)):
                self.make(self.path, mode)
                before_chown, seen = self.write_watching_modes()
                with open(self.path, "rb") as f:
                    self.assertEqual(f.read(), b"{}\n")
                self.assertEqual(mode_of(self.path), mode & 0o777)
                self.assertTrue(before_chown, "the owner was not given back")
                for bits in before_chown:
                    self.assertEqual(bits & ~0o600, 0, oct(bits))
                for bits in seen:
                    self.assertEqual(bits & ~mode, 0, oct(bits))
                self.assert_only("summary.json")

    def test_keeps_the_access_control_list_or_the_lack_of_one(self):
        cases = [("the file has one", self.path, ACCESS, DAEMON_MAY_WRITE),
                 ("the directory gives one by default", self.directory, DEFAULT, None)]
        for name, on, attribute, kept in cases:
            with self.subTest(name):
                self.make(self.path, 0o640)
                self.set_acl(on, attribute, DAEMON_MAY_WRITE)
                self.assertEqual(acl_of(self.path), kept)
                before = mode_of(self.path)
                whole_file.write_whole(self.path, b"{}\n")
                self.assertEqual(acl_of(self.path), kept)
                self.assertEqual(mode_of(self.path), before)
                os.removexattr(on, attribute)
                os.unlink(self.path)

    @unittest.skipUnless(os.geteuid() == 0, "only root can make a file of another user's")
    def test_keeps_the_owner_and_the_group(self):
        self.make(self.path, 0o640)
        os.chown(self.path, 1, 2)
        whole_file.write_whole(self.path, b"{}\n")
        status = os.lstat(self.path)
        self.assertEqual((status.st_uid, status.st_gid), (1, 2))

    def test_has_new_times_not_the_old_files(self):
        self.make(self.path, 0o644)
        os.utime(self.path, (1e9, 1e9))
        whole_file.write_whole(self.path, b"")
        self.assertGreater(os.lstat(self.path).st_mtime, 1e9 + 1)

    def test_takes_a_name_of_the_longest_legal_length(self):
        longest = os.pathconf(self.directory, "PC_NAME_MAX")
        self.path = os.path.join(self.directory, "r" * (longest - 5) + ".json")
        for earlier in (False, True):
            with self.subTest(earlier=earlier):
                whole_file.write_whole(self.path, b"{}\n")
                with open(self.path, "rb") as f:
                    self.assertEqual(f.read(), b"{}\n")
                self.assert_only(os.path.basename(self.path))


# Run by another Python: write_whole(argv[1], b"{}\n"), where the file's fsync first sends the
# process the signal numbered argv[2], whose action is argv[3] ("default" or "ignore").
SIGNALLED_WRITE = """
import os, signal, sys
from ovel_tools import whole_file
number = int(sys.argv[2])
if sys.argv[3] == "ignore":
    signal.signal(number, signal.SIG_IGN)
real_fsync = os.fsync
def fsync(fd):
    os.kill(os.getpid(), number)
    real_fsync(fd)
os.fsync = fsync
whole_file.write_whole(sys.argv[1], b"{}\\n")
"""


class signalled(whole_file_case):
    def test_an_ending_signal_during_the_write_leaves_the_old_file_and_no_temporary(self):
        tools = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        for number, action in ((signal.SIGTERM, "default"), (signal.SIGHUP, "default"),
                               (signal.SIGTERM, "ignore")):
            with self.subTest(signal=number.name, action=action):
                for name in os.listdir(self.directory):
                    os.unlink(os.path.join(self.directory, name))
                self.make(self.path, 0o640, b"the old record\n")
                done = subprocess.run(
                    [sys.executable, "-c", SIGNALLED_WRITE, self.path, str(int(number)), action],
                    cwd=tools, stderr=subprocess.PIPE, text=True, timeout=120)
                with open(self.path, "rb") as f:
                    contents = f.read()
                if action == "ignore":  # the signal does not end the process, nor the write
                    self.assertEqual((done.returncode, contents), (0, b"{}\n"), done.stderr)
                else:
                    self.assertEqual((done.returncode, contents), (-number, b"the old record\n"),
                                     done.stderr)
                self.assert_only("summary.json")


class created(whole_file_case):
    def test_is_open_to_its_owner_only_until_whole_then_gets_a_new_files_bits(self):
        os.umask(0)
        _, seen = self.write_watching_modes()
        for bits in seen:
            self.assertEqual(bits & ~0o600, 0, oct(bits))
        self.assertEqual(mode_of(self.path), 0o666)
        self.assertIsNone(acl_of(self.path))

    def test_gets_0666_less_the_umask(self):
        for umask, mode in ((0o022, 0o644), (0o027, 0o640), (0o077, 0o600), (0o002, 0o664)):
            with self.subTest(umask=oct(umask)):
                os.umask(umask)
                path = os.path.join(self.directory, f"{umask:o}.json")
                whole_file.write_whole(path, b"{}\n")
                self.assertEqual(mode_of(path), mode)

    def test_gets_what_a_file_created_there_gets_from_the_directorys_default_list(self):
        self.set_acl(self.directory, DEFAULT, DAEMON_MAY_WRITE)
        reference = os.path.join(self.directory, "reference")
        os.close(os.open(reference, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666))
        self.assertIsNotNone(acl_of(reference))
        # The directory named by a symbolic link to it gives the same.
        link = os.path.join(self.directory, "link")
        os.symlink(".", link)
        for path in (self.path, os.path.join(link, "through-a-link.json")):
            with self.subTest(path=path):
                whole_file.write_whole(path, b"{}\n")
                self.assertEqual(acl_of(path), acl_of(reference))
                self.assertEqual(mode_of(path), mode_of(reference))


class kept_output(whole_file_case):
    """python3 -m ovel_tools.whole_file TEXT RECORD COMMAND...: TEXT comes in with RECORD."""

    def keep(self, script):
        """Runs the bash `script` through the module, TEXT and RECORD in the scratch directory;
        returns its exit status and TEXT's contents, or None where there is no TEXT."""
        tools = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        done = subprocess.run([sys.executable, "-m", "ovel_tools.whole_file", "run.txt", "run.json",
                               "bash", "-c", script], cwd=self.directory, timeout=120,
                              env=dict(os.environ, PYTHONPATH=tools))
        with contextlib.suppress(FileNotFoundError), open(self.name("run.txt"), "rb") as f:
            return done.returncode, f.read()
        return done.returncode, None

    def name(self, name):
        return os.path.join(self.directory, name)

    def test_the_output_is_kept_once_the_record_is_written_anew(self):
        record = "printf '{}' >run.json.new && mv run.json.new run.json; "
        # TERM to the module, which passes it on: the command notes that it was ended by it.
        ended = ("trap 'touch ended; kill $!; exit 143' TERM; sleep 60 >/dev/null & "
                 "kill -TERM $PPID; wait")
        # (what the command does, its status, TEXT: written or left as it was)
        cases = [(f"echo the table; {record}", 0, True),
                 (f"echo the table; {record} exit 4", 4, True),
                 (f"echo the table; {record} {ended}", -signal.SIGTERM, True),
                 ("echo half a table; exit 1", 1, False),
                 ("echo half a table; touch run.json", 0, False),  # the same record
                 ("echo half a table; " + ended, -signal.SIGTERM, False)]
        for script, status, written in cases:
            with self.subTest(script=script):
                self.make(self.name("run.txt"), 0o644, b"the old table\n")
                self.make(self.name("run.json"), 0o644, b"the old record\n")
                self.assertEqual(self.keep(script),
                                 (status, b"the table\n" if written else b"the old table\n"))
                self.assert_only("run.txt", "run.json", *(["ended"] if status < 0 else []))
                with contextlib.suppress(FileNotFoundError):
                    os.unlink(self.name("ended"))

    def test_a_link_is_refused_before_the_command_runs(self):
        os.symlink("elsewhere.txt", self.name("run.txt"))
        self.assertEqual(self.keep("echo the table; touch ran"), (3, None))
        self.assertEqual(os.readlink(self.name("run.txt")), "elsewhere.txt")
        self.assert_only("run.txt")


class an_input_as_output(whole_file_case):
    """An output that is one of the inputs, under whatever name, would destroy a run."""

    def setUp(self):
        super().setUp()
        self.run = os.path.join(self.directory, "run.json")
        with open(fixture("run_base.json"), "rb") as f:
            self.kept = f.read()
        with open(self.run, "wb") as f:
            f.write(self.kept)
        os.mkdir(os.path.join(self.directory, "sub"))

    def name(self, name):
        return os.path.join(self.directory, name)

    def test_the_same_file_under_any_name_is_refused(self):
        os.link(self.run, self.name("hard.json"))
        os.symlink("run.json", self.name("link.json"))
        self.make(self.name("other.json"), 0o644)
        # (output, inputs, refused)
        cases = [(self.run, [self.run], True),
                 (self.name("sub/../run.json"), [self.run], True),
                 (self.name("hard.json"), [self.name("other.json"), self.run], True),
                 (self.run, [self.name("link.json")], True),  # an input named by a link
                 (self.name("other.json"), [self.run], False),
                 (self.name("new.json"), [self.run], False),
                 (self.name("other.json"), [self.name("missing.json")], False)]
        for output, inputs, refused in cases:
            with self.subTest(output=output, inputs=inputs):
                if not refused:
                    whole_file.check_writable_name(output, inputs)
                    continue
                with self.assertRaises(OSError) as raised:
                    whole_file.check_writable_name(output, inputs)
                self.assertEqual(raised.exception.filename, output)
                self.assertIn("an input", raised.exception.strerror)

    def test_every_tool_that_writes_a_file_refuses_an_input_before_reading_it(self):
        os.link(self.run, self.name("run.png"))
        peers = self.name("peers.json")
        with open(fixture("peers_report.json"), "rb") as f, open(peers, "wb") as copy:
            copy.write(f.read())
        os.link(peers, self.name("peers.png"))
        run, png = self.run, self.name("run.png")
        cases = [(cli.export_run, ["--format", "google-benchmark", run, "-o", run]),
                 (cli.plot_run, [fixture("run_base.json"), run, "-o", png]),
                 (cli.compare_peers, ["--from", peers, "--plot", self.name("peers.png")]),
                 (cli.compare_peers, ["--from", fixture("peers_report.json"), "--program-output",
                                      run, "--plot", png])]
        for tool, arguments in cases:
            with self.subTest(tool=tool.__name__, arguments=arguments):
                out, err = io.StringIO(), io.StringIO()
                with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
                    status = tool(arguments)
                self.assertEqual((status, out.getvalue()), (cli.BAD_FILE, ""), err.getvalue())
                self.assertIn("an input", err.getvalue())
                self.assertEqual(len(err.getvalue().splitlines()), 1, err.getvalue())
                with open(run, "rb") as f:
                    self.assertEqual(f.read(), self.kept)
                self.assertEqual(sorted(os.listdir(self.directory)),
                                 ["peers.json", "peers.png", "run.json", "run.png", "sub"])


if __name__ == "__main__":
    unittest.main()
