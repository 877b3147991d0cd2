"""Files written whole: the new contents go to a temporary beside the file, which replaces it in
one rename, so that a full disk or a fault leaves the earlier file as it was. A symbolic link is
refused rather than followed, as the program refuses one for its record, so that neither the link
nor what it points to is overwritten. As the program's record, the new file gets the old one's
owner, group, access control list (or none) and permission bits (never set-user-ID, set-group-ID
or sticky); a new file gets what any file created in its directory gets."""

import contextlib
import errno
import os
import signal
import stat
import struct

ACCESS_ACL = "system.posix_acl_access"
DEFAULT_ACL = "system.posix_acl_default"
_NO_ACL = (errno.ENODATA, errno.EOPNOTSUPP)
_USER_OBJ, _GROUP_OBJ, _MASK, _OTHER = 0x01, 0x04, 0x10, 0x20  # tags of a list's entries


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


def _acl(path, attribute, follow_symlinks=False):
    """The access control list kept in `attribute` of `path`, or None where it has none."""
    try:
        return os.getxattr(path, attribute, follow_symlinks=follow_symlinks)
    except OSError as error:
        if error.errno in _NO_ACL:
            return None
        raise


def _new_file_mode(directory):
    """The permission bits of a file created in `directory` with 0666: those its default access
    control list allows (its mask standing for the group), or else 0666 less the umask."""
    default = _acl(directory, DEFAULT_ACL, follow_symlinks=True)
    if default is None:
        umask = os.umask(0)
        os.umask(umask)
        return 0o666 & ~umask
    bits = {}
    for offset in range(4, len(default) - 7, 8):
        tag, permissions, _ = struct.unpack_from("<HHI", default, offset)
        bits[tag] = permissions & 0o7
    owner, group, mask, other = (bits.get(tag, 0)
                                 for tag in (_USER_OBJ, _GROUP_OBJ, _MASK, _OTHER))
    return 0o666 & (owner << 6 | (mask if _MASK in bits else group) << 3 | other)


def _take_over(descriptor, path, existing):
    """Gives the open new file the owner, the group, the access control list (or none) and the
    permission bits of `existing`, the file at `path`, in that order: a change of owner may clear
    bits. Raises OSError, naming what could not be given."""
    try:
        os.fchown(descriptor, existing.st_uid, existing.st_gid)
    except OSError as error:
        raise OSError(error.errno, "cannot give the new file the old one's owner and group: "
                      + error.strerror, path) from None
    try:
        # A file without a list must not keep the one its directory gave the new file.
        listed = _acl(path, ACCESS_ACL)
        if listed is not None:
            os.setxattr(descriptor, ACCESS_ACL, listed)
        else:
            try:
                os.removexattr(descriptor, ACCESS_ACL)
            except OSError as error:
                if error.errno not in _NO_ACL:
                    raise
    except OSError as error:
        raise OSError(error.errno, "cannot give the new file the old one's access control list: "
                      + error.strerror, path) from None
    os.fchmod(descriptor, stat.S_IMODE(existing.st_mode) & 0o777)


def _create_temporary(directory, mode, path):
    """A new file in `directory` under a short name of its own, so that any legal name of `path`
    leaves room for it: its descriptor and its name. A name left by a killed run is skipped."""
    for attempt in range(100):
        temporary = os.path.join(directory, f".tmp.{os.getpid()}.{attempt}")
        try:
            flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC
            return os.open(temporary, flags, mode), temporary
        except FileExistsError:
            continue
        except OSError as error:  # named by the file asked for, not by the temporary
            raise OSError(error.errno, error.strerror, path) from None
    raise OSError(errno.EEXIST, "no free name for a temporary beside it", path)


_ENDING = {signal.SIGTERM, signal.SIGHUP}  # INT is KeyboardInterrupt, handled below


@contextlib.contextmanager
def _removed_by_an_ending_signal():
    """Yields a list for the name of the temporary while it exists: meanwhile TERM or HUP left at
    its default action removes it before it ends the process, as the program's writer does; one
    the process ignores or handles keeps its action. Only the main thread can set a handler."""
    pending = []

    def remove_then_end(number, frame):
        for name in pending:
            with contextlib.suppress(OSError):
                os.unlink(name)
        signal.signal(number, signal.SIG_DFL)
        os.kill(os.getpid(), number)

    previous = {}
    with contextlib.suppress(ValueError):
        for number in _ENDING:
            if signal.getsignal(number) == signal.SIG_DFL:
                previous[number] = signal.signal(number, remove_then_end)
    try:
        yield pending
    finally:
        for number, action in previous.items():
            signal.signal(number, action)


@contextlib.contextmanager
def _ending_signals_blocked():
    """Blocks TERM and HUP while alive, so that a file and its name in `pending` change together."""
    previous = signal.pthread_sigmask(signal.SIG_BLOCK, _ENDING)
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, previous)


def write_whole(path, data):
    """Writes the bytes `data` to `path` whole. Until then the temporary is open to its owner at
    most, and no more than the old file: nobody the old file kept out may open it before it has
    the old file's owner, group and list, and nobody reads a new file before it is whole. Raises
    OSError; the temporary never stays behind, nor after TERM or HUP."""
    existing = check_writable_name(path)
    directory = os.path.dirname(path) or "."
    creation_mode = 0o600 if existing is None else existing.st_mode & 0o600
    with _removed_by_an_ending_signal() as pending:
        with _ending_signals_blocked():
            descriptor, temporary = _create_temporary(directory, creation_mode, path)
            pending.append(temporary)
        try:
            with os.fdopen(descriptor, "wb") as f:
                if existing is not None:
                    _take_over(f.fileno(), path, existing)
                f.write(data)
                f.flush()
                os.fsync(f.fileno())
                if existing is None:
                    os.fchmod(f.fileno(), _new_file_mode(directory))
            with _ending_signals_blocked():
                os.rename(temporary, path)
                pending.clear()
        except BaseException:
            with contextlib.suppress(OSError):
                os.unlink(temporary)
            raise
