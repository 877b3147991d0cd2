"""Files written whole: the new contents go to a temporary beside the file, which replaces it in
one rename, so that a full disk, a fault or a signal leaves the earlier file as it was. A symbolic
link is refused rather than followed, as the program refuses one for its record. As the program's
record, the new file gets the old one's owner, group, access control list (or none) and
permission bits (never set-user-ID, set-group-ID or sticky); a new file gets what any file created
in its directory gets.

Run as `python3 -m ovel_tools.whole_file FILE RECORD COMMAND...`, it keeps COMMAND's standard
output as FILE, whole, once COMMAND has written RECORD anew: the two come in together."""

import contextlib
import errno
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile

ACCESS_ACL = "system.posix_acl_access"
_ENDING = {signal.SIGTERM, signal.SIGHUP}  # INT is KeyboardInterrupt: it removes the temporary


def check_writable_name(path, inputs=()):
    """Raises OSError unless `path` is a regular file or does not exist yet, and is none of the
    files `inputs` name; returns its status, or None."""
    try:
        existing = os.lstat(path)
    except FileNotFoundError:
        return None
    if stat.S_ISLNK(existing.st_mode):
        raise OSError(errno.ELOOP, "a symbolic link; name the file it points to instead", path)
    if not stat.S_ISREG(existing.st_mode):
        raise OSError(errno.EEXIST, "not a regular file", path)
    check_not_an_input(path, inputs)
    return existing


def check_not_an_input(path, inputs):
    """Raises OSError when `path` is the file (the same device and inode, under whatever name)
    that one of `inputs` names: writing it would replace what is still to be read."""
    try:
        output = os.stat(path)
    except FileNotFoundError:
        return
    for name in inputs:
        try:
            same = os.path.samestat(os.stat(name), output)
        except OSError:
            continue  # its reader says what is wrong with it
        if same:
            raise OSError(errno.EINVAL, f"the output would replace an input ({name}); name "
                          "another file", path)


@contextlib.contextmanager
def _ending_signals_blocked():
    """Blocks TERM and HUP while alive: they wait until the temporary is renamed or removed."""
    previous = signal.pthread_sigmask(signal.SIG_BLOCK, _ENDING)
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, previous)


def _ending_pending():
    """Whether a TERM or HUP has come that ends the process once let in: one left at its default
    action, not one the process ignores or handles."""
    return any(signal.getsignal(number) == signal.SIG_DFL
               for number in signal.sigpending() & _ENDING)


def _new_file_mode(directory):
    """The permission bits that the umask or `directory`'s default access control list give a
    file created there: those of an empty one, made in a fresh folder there (which takes the
    directory's defaults) and removed at once."""
    with tempfile.TemporaryDirectory(dir=directory) as folder:
        probe = os.path.join(folder, "probe")
        os.close(os.open(probe, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666))
        return stat.S_IMODE(os.stat(probe).st_mode)


def _take_over(descriptor, path, existing):
    """Gives the open new file the owner and group of `existing`, the file at `path`, then its
    permission bits and extended attributes (its access control list among them; a list its
    directory gave the new file is removed if the old one has none), and drops the special bits.
    The owner comes first: a change of owner may clear bits."""
    try:
        os.fchown(descriptor, existing.st_uid, existing.st_gid)
    except OSError as error:
        raise OSError(error.errno, "cannot give the new file the old one's owner and group: "
                      + error.strerror, path) from None
    try:
        os.removexattr(descriptor, ACCESS_ACL)
    except OSError as error:
        if error.errno not in (errno.ENODATA, errno.EOPNOTSUPP):
            raise
    shutil.copystat(path, descriptor)
    os.utime(descriptor)  # copystat gave it the old file's times
    os.fchmod(descriptor, stat.S_IMODE(existing.st_mode) & 0o777)


def write_whole(path, data):
    """Writes the bytes `data` to `path` whole. Until then the temporary is open to its owner at
    most, and no more than the old file: nobody the old file kept out may open it before it has
    the old file's owner, group and list, and nobody reads a new file before it is whole. Raises
    OSError; the temporary never stays behind. TERM or HUP meanwhile waits; one that ends the
    process does so once the temporary is removed and the old file kept."""
    existing = check_writable_name(path)
    directory = os.path.dirname(path) or "."
    with _ending_signals_blocked():
        try:  # a short name of its own, so that any legal name of `path` leaves room for it
            descriptor, temporary = tempfile.mkstemp(dir=directory, prefix=".tmp")
        except OSError as error:  # named by the file asked for, not by the temporary
            raise OSError(error.errno, error.strerror, path) from None
        try:
            with os.fdopen(descriptor, "wb") as f:
                if existing is not None:
                    os.fchmod(f.fileno(), existing.st_mode & 0o600)
                    _take_over(f.fileno(), path, existing)
                f.write(data)
                f.flush()
                os.fsync(f.fileno())
                if existing is None:
                    os.fchmod(f.fileno(), _new_file_mode(directory))
            if not _ending_pending():  # else the signal ends the process once it is removed
                os.replace(temporary, path)
                return
        except BaseException:
            with contextlib.suppress(OSError):
                os.unlink(temporary)
            raise
        os.unlink(temporary)


def _identity(path):
    """The device and inode of `path`, or None where there is no file."""
    with contextlib.suppress(FileNotFoundError):
        status = os.stat(path)
        return status.st_dev, status.st_ino
    return None


def keep_output(path, record, command):
    """Runs `command` and writes its standard output whole to `path` once it has written `record`
    anew (a new file under that name), even if a signal then ends it: the two come in together.
    TERM, INT or HUP (one not ignored) is passed on to it, and once it has ended ends this process
    too. Returns its exit status (128 + N for signal N), or 3 when `path` cannot be written."""
    received, child = [], None

    def pass_on(number, frame):
        received.append(number)
        if child is not None:
            child.send_signal(number)

    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        if signal.getsignal(number) != signal.SIG_IGN:
            signal.signal(number, pass_on)
    try:
        check_writable_name(path)
        before = _identity(record)
        child = subprocess.Popen(command, stdout=subprocess.PIPE)
        if received:
            child.send_signal(received[0])
        while True:  # a signal that comes just before a read that blocks waits for the timeout
            with contextlib.suppress(subprocess.TimeoutExpired):
                output, _ = child.communicate(timeout=0.1)
                break
        status = child.returncode
        if _identity(record) not in (None, before):
            write_whole(path, output)
    except OSError as error:
        print(f"ovel_tools.whole_file: {error.filename}: {error.strerror}", file=sys.stderr)
        status = 3
    if received:
        signal.signal(received[0], signal.SIG_DFL)
        os.kill(os.getpid(), received[0])
    return status if status >= 0 else 128 - status


if __name__ == "__main__":
    sys.exit(keep_output(sys.argv[1], sys.argv[2], sys.argv[3:]))
