/*
 * Replaces a file in one step: the text goes to a new file beside the target, is flushed, then
 * renamed over it. The advance check creates and deletes a file of the same temporary name.
 */
#include "whole_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

/// The name the file is written under before it is renamed to `path`.
std::string temporary_beside(const std::string& path) {
    return path + ".tmp" + std::to_string(getpid());
}

}  // namespace

std::string unwritable(const std::string& path) {
    struct stat status {};
    if (path.empty()) return "empty file name";
    // A failed stat, as for a new file, falls through to the creation attempt.
    if (stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        return "not a regular file";
    }
    const std::string temporary = temporary_beside(path);
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd == -1) return std::strerror(errno);
    close(fd);
    unlink(temporary.c_str());
    return "";
}

std::string write_whole(const std::string& path, const std::string& text) {
    const std::string temporary = temporary_beside(path);
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd == -1) return std::strerror(errno);
    int error = 0;
    for (std::size_t done = 0; done < text.size() && error == 0;) {
        // A short write advances `done`: if 4 of 10 bytes go out, the next call sends 6 from
        // offset 4. EINTR retries unchanged.
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno != EINTR) error = errno;
        if (n > 0) done += static_cast<std::size_t>(n);
    }
    // Flushed before the rename, so the name never moves to data still unwritten.
    if (error == 0 && fsync(fd) != 0) error = errno;
    if (close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    if (error == 0) return "";
    // `error` was saved earlier because unlink may overwrite errno.
    unlink(temporary.c_str());
    return std::strerror(error);
}
