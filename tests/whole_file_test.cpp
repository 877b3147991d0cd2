#include "whole_file.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "named_case.hpp"

namespace {

using test1a::unwritable;
using test1a::write_whole;

// Faults the file calls below inject into write_whole, which this executable links statically.
int rename_error = 0;     // non-zero: rename fails with this error
int signal_in_fsync = 0;  // non-zero: fsync raises this signal first

// While set, the permission bits of every file that write_whole changes the owner or the mode of,
// or syncs, are added to `modes_seen`: the temporary file's, at each step from its creation on.
// Those it has before its owner and group change, when they are still the creator's, are added to
// `modes_before_chown` too.
bool watching_modes = false;
mode_t modes_seen = 0;
mode_t modes_before_chown = 0;

mode_t mode_of_fd(int fd) {
    struct stat status {};
    return watching_modes && fstat(fd, &status) == 0 ? status.st_mode & 07777 : 0;
}

}  // namespace

extern "C" int rename(const char* from, const char* to) noexcept {
    if (rename_error != 0) {
        errno = rename_error;
        return -1;
    }
    return renameat(AT_FDCWD, from, AT_FDCWD, to);
}

extern "C" int fchown(int fd, uid_t owner, gid_t group) noexcept {
    modes_before_chown |= mode_of_fd(fd);
    modes_seen |= mode_of_fd(fd);
    return static_cast<int>(syscall(SYS_fchown, fd, owner, group));
}

extern "C" int fchmod(int fd, mode_t mode) noexcept {
    modes_seen |= mode_of_fd(fd);
    return static_cast<int>(syscall(SYS_fchmod, fd, mode));
}

extern "C" int fsync(int fd) noexcept {
    modes_seen |= mode_of_fd(fd);
    if (signal_in_fsync != 0) raise(signal_in_fsync);
    return static_cast<int>(syscall(SYS_fsync, fd));
}

namespace {

// A fresh, empty directory for the files of one test, removed with them at the end; the faults are
// cleared and the umask is 022 throughout.
class whole_file : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/whole_file_test.XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        old_umask = umask(022);
    }

    void TearDown() override {
        rename_error = 0;
        signal_in_fsync = 0;
        watching_modes = false;
        umask(old_umask);
        for (const std::string& path : flagged) set_flags(path, 0);
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    /// Sets the inode flags (FS_IMMUTABLE_FL, FS_APPEND_FL) of `path`, returning the error, or 0.
    static int set_flags(const std::string& path, int flags) {
        const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd == -1) return errno;
        const int error = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0 ? 0 : errno;
        close(fd);
        return error;
    }

    /// As `set_flags`; the flags are cleared at the end, so that the files can be removed.
    int flag(const std::string& path, int flags) {
        flagged.push_back(path);
        return set_flags(path, flags);
    }

    std::string dir;

private:
    mode_t old_umask = 0;
    std::vector<std::string> flagged;
};

std::string contents_of(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void make_file(const std::string& path, const std::string& text, mode_t mode) {
    std::ofstream(path, std::ios::binary) << text;
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

mode_t mode_of(const std::string& path) {
    struct stat status {};
    lstat(path.c_str(), &status);
    return status.st_mode & 07777;
}

TEST_F(whole_file, writes_a_new_file_with_the_umask_applied_and_leaves_no_temporary) {
    const std::string path = dir + "/run.json";
    EXPECT_EQ(unwritable(path), std::nullopt);
    EXPECT_EQ(files(), std::vector<std::string>{}) << "the check left its probe behind";
    EXPECT_EQ(write_whole(path, "{}\n"), std::nullopt);
    EXPECT_EQ(contents_of(path), "{}\n");
    EXPECT_EQ(mode_of(path), 0644u);
    EXPECT_EQ(files(), std::vector<std::string>{"run.json"});
    struct sigaction after {};
    sigaction(SIGTERM, nullptr, &after);
    EXPECT_EQ(after.sa_handler, SIG_DFL) << "the signal's own action was not restored";
}

class whole_file_modes : public whole_file, public ::testing::WithParamInterface<mode_t> {};

TEST_P(whole_file_modes, replace_an_existing_file_and_keep_its_permission_bits_only) {
    const std::string path = dir + "/run.json";
    make_file(path, "an older and longer record\n", GetParam());
    EXPECT_EQ(unwritable(path), std::nullopt);
    EXPECT_EQ(write_whole(path, "{}\n"), std::nullopt);
    EXPECT_EQ(contents_of(path), "{}\n");
    EXPECT_EQ(mode_of(path), GetParam() & 0777);  // never set-user-ID, set-group-ID or sticky
    EXPECT_EQ(files(), std::vector<std::string>{"run.json"});
}

INSTANTIATE_TEST_SUITE_P(, whole_file_modes,
                         ::testing::Values(0600, 0640, 0664, 0444, 0755, 06755, 01644),
                         [](const ::testing::TestParamInfo<mode_t>& info) {
                             char octal[8];
                             std::snprintf(octal, sizeof octal, "%03o", info.param);
                             return std::string(octal);
                         });

class whole_file_temporary_modes : public whole_file,
                                   public ::testing::WithParamInterface<mode_t> {};

// Under umask 0, the temporary file is open to its creator only until it has the old file's owner
// and group, and never more open than the old file.
TEST_P(whole_file_temporary_modes, are_never_more_open_than_the_owner_or_the_old_file) {
    umask(0);
    const std::string path = dir + "/run.json";
    make_file(path, "the old record\n", GetParam());
    modes_seen = modes_before_chown = 0;
    watching_modes = true;
    EXPECT_EQ(unwritable(path), std::nullopt);
    EXPECT_EQ(write_whole(path, "{}\n"), std::nullopt);
    watching_modes = false;
    EXPECT_EQ(contents_of(path), "{}\n");
    EXPECT_EQ(mode_of(path), GetParam());
    EXPECT_NE(modes_before_chown, 0u) << "the temporary file was not watched before its chown";
    EXPECT_EQ(modes_before_chown & ~0600u, 0u) << std::oct << modes_before_chown;
    EXPECT_EQ(modes_seen & ~GetParam(), 0u) << std::oct << modes_seen;
}

// A new FILE is open to its creator only until it is whole, then gets a new file's bits.
TEST_F(whole_file, a_new_file_is_open_to_its_owner_only_until_it_is_whole) {
    umask(0);
    const std::string path = dir + "/run.json";
    modes_seen = 0;
    watching_modes = true;
    EXPECT_EQ(write_whole(path, "{}\n"), std::nullopt);
    watching_modes = false;
    EXPECT_EQ(contents_of(path), "{}\n");
    EXPECT_EQ(mode_of(path), 0666u);
    EXPECT_NE(modes_seen, 0u) << "the temporary file was not watched";
    EXPECT_EQ(modes_seen & ~0600u, 0u) << std::oct << modes_seen;
}

INSTANTIATE_TEST_SUITE_P(, whole_file_temporary_modes, ::testing::Values(0600, 0640, 0444),
                         [](const ::testing::TestParamInfo<mode_t>& info) {
                             char octal[8];
                             std::snprintf(octal, sizeof octal, "%03o", info.param);
                             return std::string(octal);
                         });

// An access control list as the system keeps it in the `system.posix_acl_access` attribute: a
// version, then {tag, permissions, id} in little-endian order, sorted by tag.
std::string access_control_list(std::initializer_list<std::array<std::uint32_t, 3>> entries) {
    std::string bytes;
    const auto append = [&](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i) bytes += static_cast<char>(value >> (8 * i) & 0xff);
    };
    append(2, 4);
    for (const auto& [tag, permissions, id] : entries) {
        append(tag, 2);
        append(permissions, 2);
        append(id, 4);
    }
    return bytes;
}

constexpr std::uint32_t no_id = 0xffffffff;

// `u::rw,u:daemon:rw,g::r,m::rw,o::-`, a file's mode then 0660.
const std::string daemon_may_write = access_control_list(
    {{0x01, 6, no_id}, {0x02, 6, 1}, {0x04, 4, no_id}, {0x10, 6, no_id}, {0x20, 0, no_id}});

// The access control list of `path`, or "" if it has none; `attribute` names which.
std::string acl_of(const std::string& path, const char* attribute = "system.posix_acl_access") {
    char buffer[1024];
    const ssize_t n = getxattr(path.c_str(), attribute, buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
}

struct acl_case : named_case {
    bool file_has_one;       // FILE has `daemon_may_write`
    bool directory_default;  // its directory gives new files `daemon_may_write`
};

class whole_file_acls : public whole_file, public ::testing::WithParamInterface<acl_case> {};

// The new file has the old one's access control list, or none if the old one had none.
TEST_P(whole_file_acls, the_new_file_has_the_old_ones_access_control_list) {
    const acl_case& c = GetParam();
    const std::string path = dir + "/run.json";
    make_file(path, "the old record\n", 0640);
    const char* attribute = c.file_has_one ? "system.posix_acl_access" : "system.posix_acl_default";
    const std::string& on = c.file_has_one ? path : dir;
    if (setxattr(on.c_str(), attribute, daemon_may_write.data(), daemon_may_write.size(), 0) != 0) {
        GTEST_SKIP() << "this file system takes no access control list: " << std::strerror(errno);
    }
    const std::string before = acl_of(path);
    const mode_t mode_before = mode_of(path);
    ASSERT_EQ(before, c.file_has_one ? daemon_may_write : "");
    EXPECT_EQ(unwritable(path), std::nullopt);
    EXPECT_EQ(write_whole(path, "{}\n"), std::nullopt);
    EXPECT_EQ(contents_of(path), "{}\n");
    EXPECT_EQ(acl_of(path), before);
    EXPECT_EQ(mode_of(path), mode_before);
    EXPECT_EQ(files(), std::vector<std::string>{"run.json"});
}

// Each case: {name, whether FILE has an access control list, whether its directory has a default
// one}.
INSTANTIATE_TEST_SUITE_P(
    , whole_file_acls,
    ::testing::Values(acl_case{"file_with_one", true, false},
                      acl_case{"file_without_one_in_a_directory_with_a_default", false, true}),
    case_name);

// A new FILE in a directory with a default access control list ends as a file created there
// gets: the list's mask and others' entry as a 0666 creation leaves them, not as the 0600 of the
// temporary file.
TEST_F(whole_file, a_new_file_gets_what_the_directorys_default_list_gives_a_new_file) {
    if (setxattr(dir.c_str(), "system.posix_acl_default", daemon_may_write.data(),
                 daemon_may_write.size(), 0) != 0) {
        GTEST_SKIP() << "this file system takes no access control list: " << std::strerror(errno);
    }
    const std::string reference = dir + "/reference";
    const int fd = open(reference.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    ASSERT_NE(fd, -1) << std::strerror(errno);
    close(fd);
    const std::string path = dir + "/run.json";
    EXPECT_EQ(write_whole(path, "{}\n"), std::nullopt);
    EXPECT_EQ(contents_of(path), "{}\n");
    ASSERT_NE(acl_of(reference), "");
    EXPECT_EQ(acl_of(path), acl_of(reference));
    EXPECT_EQ(mode_of(path), mode_of(reference));
}

struct owner {
    uid_t uid;
    gid_t gid;
};

owner owner_of(const std::string& path) {
    struct stat status {};
    lstat(path.c_str(), &status);
    return {status.st_uid, status.st_gid};
}

TEST_F(whole_file, run_by_root_gives_the_new_file_the_old_ones_owner_and_group) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can make a file of another user's";
    const std::string path = dir + "/run.json";
    make_file(path, "the old record\n", 0644);
    ASSERT_EQ(chown(path.c_str(), 12345, 23456), 0);
    ASSERT_EQ(chmod(path.c_str(), 06755), 0);
    EXPECT_EQ(unwritable(path), std::nullopt);
    EXPECT_EQ(write_whole(path, "{}\n"), std::nullopt);
    EXPECT_EQ(contents_of(path), "{}\n");
    EXPECT_EQ(owner_of(path).uid, 12345u);
    EXPECT_EQ(owner_of(path).gid, 23456u);
    EXPECT_EQ(mode_of(path), 0755u);
    EXPECT_EQ(files(), std::vector<std::string>{"run.json"});
}

/// Run by root, makes this process a user: uid and gid 54321, in no other group.
bool become_a_user() {
    const gid_t only[] = {54321};
    return setgroups(1, only) == 0 && setgid(54321) == 0 && setuid(54321) == 0;
}

TEST_F(whole_file, refuses_before_writing_a_directory_the_user_cannot_write_to) {
    if (geteuid() != 0) GTEST_SKIP() << "run by root, it checks what a user may do";
    const std::string path = dir + "/run.json";
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    EXPECT_EXIT(
        {
            if (!become_a_user()) _exit(3);
            _exit(unwritable(path) == "Permission denied" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(files(), std::vector<std::string>{});
}

// A user (uid and gid 54321, in no other group) replacing a file of the given owner and group.
struct taking_over_case {
    const char* name;
    owner file_owner;
    bool replaced;
};

void PrintTo(const taking_over_case& c, std::ostream* os) {
    *os << c.name;
}

class whole_file_of_another : public whole_file,
                              public ::testing::WithParamInterface<taking_over_case> {};

TEST_P(whole_file_of_another, is_replaced_only_if_the_new_file_can_be_given_back) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can make a file of another user's";
    const taking_over_case& c = GetParam();
    const std::string path = dir + "/run.json";
    make_file(path, "the old record\n", 0666);
    ASSERT_EQ(chown(path.c_str(), c.file_owner.uid, c.file_owner.gid), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);  // the user may create files beside it
    const std::string refusal = c.replaced
                                    ? ""
                                    : "cannot give the new file the old one's owner and group: "
                                      "Operation not permitted";
    EXPECT_EXIT(
        {
            if (!become_a_user()) _exit(3);
            const std::string before = unwritable(path).value_or("");
            const std::string after = write_whole(path, "{}\n").value_or("");
            std::fprintf(stderr, "[%s] [%s]\n", before.c_str(), after.c_str());
            _exit(before == refusal && after == refusal ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(contents_of(path), c.replaced ? "{}\n" : "the old record\n");
    EXPECT_EQ(owner_of(path).uid, c.file_owner.uid);
    EXPECT_EQ(owner_of(path).gid, c.file_owner.gid);
    EXPECT_EQ(files(), std::vector<std::string>{"run.json"});
}

// Each case: {name, the file's owner and group, whether the user replaces it}.
INSTANTIATE_TEST_SUITE_P(
    , whole_file_of_another,
    ::testing::Values(taking_over_case{"own_file", {54321, 54321}, true},
                      taking_over_case{"another_users_file", {12345, 54321}, false},
                      taking_over_case{"own_file_of_a_group_not_its_own", {54321, 23456}, false}),
    [](const ::testing::TestParamInfo<taking_over_case>& info) { return info.param.name; });

TEST_F(whole_file, takes_a_file_name_of_the_longest_legal_length) {
    const std::string name(NAME_MAX, 'r');
    const std::string path = dir + "/" + name;
    EXPECT_EQ(unwritable(path), std::nullopt);
    EXPECT_EQ(write_whole(path, "{}\n"), std::nullopt);
    EXPECT_EQ(contents_of(path), "{}\n");
    EXPECT_EQ(files(), std::vector<std::string>{name});
}

// What a refused FILE names, made in the scratch directory.
enum class refused_kind {
    symbolic_link_to_a_file,
    dangling_symbolic_link,
    directory,
    fifo,
    missing_directory,
    name_too_long,  // one byte past the longest name its directory takes
    path_too_long,  // its directory's path legal, its own past the longest path
    // A file that neither a rename nor an unlink may take away, or a directory that lets no name
    // go (where neither the temporary file nor FILE could be removed).
    immutable_file,
    append_only_file,
    append_only_directory,
    immutable_directory
};

struct refused_case {
    const char* name;
    refused_kind kind;
    const char* reason;
};

void PrintTo(const refused_case& c, std::ostream* os) {
    *os << c.name;
}

class whole_file_refusals : public whole_file,
                            public ::testing::WithParamInterface<refused_case> {};

// Neither the check before the run nor the write after it replaces or follows what it refuses.
TEST_P(whole_file_refusals, leave_what_is_there_untouched) {
    const refused_case& c = GetParam();
    const std::string path = dir + "/run.json";
    const std::string target = dir + "/target.json";
    std::vector<std::string> before;
    std::string deep;
    switch (c.kind) {
        case refused_kind::symbolic_link_to_a_file:
            make_file(target, "the target\n", 0644);
            ASSERT_EQ(symlink("target.json", path.c_str()), 0);
            before = {"run.json", "target.json"};
            break;
        case refused_kind::dangling_symbolic_link:
            ASSERT_EQ(symlink("target.json", path.c_str()), 0);
            before = {"run.json"};
            break;
        case refused_kind::directory:
            ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
            before = {"run.json"};
            break;
        case refused_kind::fifo:
            ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
            before = {"run.json"};
            break;
        case refused_kind::path_too_long:
            // Directories that exist, so deep that a temporary file fits in the last but FILE
            // does not.
            for (deep = dir; deep.size() < PATH_MAX - NAME_MAX - 1;) {
                deep += "/" + std::string(100, 'd');
                ASSERT_EQ(mkdir(deep.c_str(), 0755), 0) << deep.size();
            }
            ASSERT_LT(deep.size(), PATH_MAX - 32u);
            before = {std::string(100, 'd')};
            break;
        case refused_kind::immutable_file:
        case refused_kind::append_only_file:
        case refused_kind::append_only_directory:
        case refused_kind::immutable_directory: {
            make_file(path, "the old record\n", 0644);
            const bool of_file =
                c.kind == refused_kind::immutable_file || c.kind == refused_kind::append_only_file;
            const bool immutable = c.kind == refused_kind::immutable_file ||
                                   c.kind == refused_kind::immutable_directory;
            const int error =
                flag(of_file ? path : dir, immutable ? FS_IMMUTABLE_FL : FS_APPEND_FL);
            if (error != 0) {
                GTEST_SKIP() << "cannot set the file's flags (chattr): " << std::strerror(error);
            }
            before = {"run.json"};
            break;
        }
        case refused_kind::missing_directory:
        case refused_kind::name_too_long:
            break;
    }
    std::string file = path;
    if (c.kind == refused_kind::missing_directory) file = dir + "/no/run.json";
    if (c.kind == refused_kind::name_too_long) file = dir + "/" + std::string(NAME_MAX + 1, 'r');
    if (c.kind == refused_kind::path_too_long) file = deep + "/" + std::string(NAME_MAX, 'r');
    EXPECT_EQ(unwritable(file), c.reason);
    EXPECT_EQ(write_whole(file, "{}\n"), c.reason);
    EXPECT_EQ(files(), before);
    if (c.kind == refused_kind::symbolic_link_to_a_file ||
        c.kind == refused_kind::dangling_symbolic_link) {
        EXPECT_TRUE(std::filesystem::is_symlink(path));
        EXPECT_EQ(std::filesystem::read_symlink(path), "target.json");
    }
    if (c.kind == refused_kind::symbolic_link_to_a_file) {
        EXPECT_EQ(contents_of(target), "the target\n");
    }
    if (before == std::vector<std::string>{"run.json"} && std::filesystem::is_regular_file(path)) {
        EXPECT_EQ(contents_of(path), "the old record\n");
    }
}

constexpr const char* link_refused = "a symbolic link: name the file it points to";

// Each case: {name, what FILE names, the reason given}.
INSTANTIATE_TEST_SUITE_P(
    , whole_file_refusals,
    ::testing::Values(
        refused_case{"link_to_a_file", refused_kind::symbolic_link_to_a_file, link_refused},
        refused_case{"dangling_link", refused_kind::dangling_symbolic_link, link_refused},
        refused_case{"directory", refused_kind::directory, "not a regular file"},
        refused_case{"fifo", refused_kind::fifo, "not a regular file"},
        refused_case{"missing_directory", refused_kind::missing_directory,
                     "No such file or directory"},
        refused_case{"name_too_long", refused_kind::name_too_long, "File name too long"},
        refused_case{"path_too_long", refused_kind::path_too_long, "File name too long"},
        refused_case{"immutable_file", refused_kind::immutable_file,
                     "immutable: it cannot be replaced"},
        refused_case{"append_only_file", refused_kind::append_only_file,
                     "append-only: it cannot be replaced"},
        refused_case{"append_only_directory", refused_kind::append_only_directory,
                     "its directory is append-only: no file in it can be replaced"},
        refused_case{"immutable_directory", refused_kind::immutable_directory,
                     "its directory is immutable: no file in it can be replaced"}),
    [](const ::testing::TestParamInfo<refused_case>& info) { return info.param.name; });

TEST_F(whole_file, refuses_an_empty_name_and_a_device) {
    for (const std::string& file : {std::string(""), std::string("/dev/null")}) {
        EXPECT_EQ(unwritable(file), file.empty() ? "empty file name" : "not a regular file");
    }
}

TEST_F(whole_file, a_failed_rename_is_reported_and_leaves_the_old_file_and_no_temporary) {
    const std::string path = dir + "/run.json";
    make_file(path, "the old record\n", 0644);
    rename_error = EIO;
    EXPECT_EQ(write_whole(path, "{}\n"), "Input/output error");
    EXPECT_EQ(contents_of(path), "the old record\n");
    EXPECT_EQ(files(), std::vector<std::string>{"run.json"});
}

TEST_F(whole_file, a_failed_write_is_reported_and_leaves_the_old_file_and_no_temporary) {
    const std::string path = dir + "/run.json";
    make_file(path, "the old record\n", 0644);
    // Past the size limit writes fail with "File too large" while SIGXFSZ is ignored.
    rlimit before{};
    getrlimit(RLIMIT_FSIZE, &before);
    const rlimit small{4096, before.rlim_max};
    const auto old_action = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::optional<std::string> why = write_whole(path, std::string(10000, 'x'));
    setrlimit(RLIMIT_FSIZE, &before);
    signal(SIGXFSZ, old_action);
    EXPECT_EQ(why, "File too large");
    EXPECT_EQ(contents_of(path), "the old record\n");
    EXPECT_EQ(files(), std::vector<std::string>{"run.json"});
}

class whole_file_signals : public whole_file, public ::testing::WithParamInterface<int> {};

TEST_P(whole_file_signals, end_the_program_during_the_write_without_leaving_a_temporary) {
    const std::string path = dir + "/run.json";
    make_file(path, "the old record\n", 0644);
    signal_in_fsync = GetParam();
    EXPECT_EXIT(write_whole(path, "{}\n"), ::testing::KilledBySignal(GetParam()), "");
    EXPECT_EQ(contents_of(path), "the old record\n");
    EXPECT_EQ(files(), std::vector<std::string>{"run.json"});
}

INSTANTIATE_TEST_SUITE_P(, whole_file_signals,
                         ::testing::Values(SIGHUP, SIGINT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM,
                                           SIGPIPE, SIGVTALRM, SIGRTMIN),
                         [](const ::testing::TestParamInfo<int>& info) {
                             const char* name = sigabbrev_np(info.param);
                             return name != nullptr ? std::string(name)
                                                    : "signal_" + std::to_string(info.param);
                         });

volatile sig_atomic_t signals_handled = 0;

extern "C" void count_the_signal(int) {
    ++signals_handled;
}

// Under nohup, say, or with a handler of the program's own, an ending signal does not end the
// program, and the write must neither be cut short nor lose the record.
TEST_F(whole_file, an_ending_signal_that_the_program_ignores_or_handles_keeps_its_action) {
    const std::string path = dir + "/run.json";
    const std::pair<int, void (*)(int)> actions[] = {
        {SIGHUP, SIG_IGN}, {SIGUSR1, SIG_IGN}, {SIGUSR2, &count_the_signal}};
    for (const auto& [ending, action] : actions) {
        SCOPED_TRACE(sigabbrev_np(ending));
        make_file(path, "the old record\n", 0644);
        signals_handled = 0;
        const auto old_action = signal(ending, action);
        signal_in_fsync = ending;
        EXPECT_EQ(write_whole(path, "{}\n"), std::nullopt);
        signal_in_fsync = 0;
        EXPECT_EQ(signal(ending, old_action), action);
        EXPECT_EQ(signals_handled, action == SIG_IGN ? 0 : 1);
        EXPECT_EQ(contents_of(path), "{}\n");
        EXPECT_EQ(files(), std::vector<std::string>{"run.json"});
    }
}

}  // namespace
