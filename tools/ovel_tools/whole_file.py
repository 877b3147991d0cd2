"""Files written whole: the new contents go to a temporary beside the file, which replaces it in
one rename, so that a full disk or a fault leaves the earlier file as it was. A symbolic link is
refused rather than followed, as the program refuses one for its record, so that neither the link
nor what it points to is overwritten."""

import errno
import os
import stat


def check_writable_name(path):
    """Raises OSError unless `path` is a regular file or does not exist yet."""
    try:
        existing = os.lstat(path)
    except FileNotFoundError:
        return None
    if stat.S_ISLNK(existing.st_mode):
        raise OSError(errno.ELOOP, "a symbolic link; name the file it points to instead", path)
    if not stat.S_ISREG(existing.st_mode):
        raise OSError(errno.EEXIST, "not a regular file", path)
    return existing


def write_whole(path, data):
    """Writes the bytes `data` to `path` whole. The temporary is created 0600 and given the old
    file's permission bits (a new file's: 0666 less the umask) just before the rename. Raises
    OSError; the temporary never stays behind."""
    existing = check_writable_name(path)
    if existing is not None:
        mode = stat.S_IMODE(existing.st_mode)
    else:
        umask = os.umask(0)
        os.umask(umask)
        mode = 0o666 & ~umask
    directory = os.path.dirname(path) or "."
    for attempt in range(100):
        temporary = os.path.join(directory, f".{os.path.basename(path)}.tmp.{os.getpid()}."
                                 f"{attempt}")
        try:
            descriptor = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW,
                                 0o600)
            break
        except FileExistsError:
            continue
        except OSError as error:  # named by the file asked for, not by the temporary
            raise OSError(error.errno, error.strerror, path) from None
    else:
        raise OSError(errno.EEXIST, "no free name for a temporary beside it", path)
    try:
        with os.fdopen(descriptor, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
            os.fchmod(f.fileno(), mode)
        os.rename(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise
