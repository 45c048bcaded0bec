#include "framework/posix/write_file.h"

#include "framework/posix/unique_fd.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdint>
#include <expected>
#include <optional>
#include <random>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fw {

namespace {

namespace fs = std::filesystem;
using Bytes = std::span<std::uint8_t const>;

std::unexpected<Error> last_error() { return std::unexpected(os_error(errno)); }

template<typename Call>
int retry_eintr(Call call)
{
    int r = 0;
    do {
        r = call();
    } while (r < 0 && errno == EINTR);
    return r;
}

Result<void> write_all(int fd, Bytes content)
{
    while (!content.empty()) {
        ssize_t const n = ::write(fd, content.data(), content.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        if (n == 0) return fail("failed to write whole buffer");
        content = content.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

// A file system that reports a lost write only at fsync or close (NFS, a full quota)
// must not be answered as saved.
Result<void> flush_and_close(posix::UniqueFd fd)
{
    if (retry_eintr([&] { return ::fsync(fd.get()); }) != 0) return last_error();
    if (::close(fd.release()) != 0 && errno != EINTR) return last_error();
    return {};
}

// Devices and FIFOs: there is no file to replace, only something to write into.
Result<void> write_in_place(fs::path const& path, Bytes content)
{
    posix::UniqueFd file(retry_eintr([&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666); }));
    if (!file) return last_error();
    FW_TRY_VOID(write_all(file.get(), content));
    if (::close(file.release()) != 0 && errno != EINTR) return last_error();
    return {};
}

// What `path` names once its symlinks are followed: the path and its status, or no status
// where nothing is there yet (a dangling link names the file that open(2) would create).
struct Target {
    fs::path path;
    std::optional<struct stat> status;
};

Result<Target> follow_links(fs::path path)
{
    // The kernel's own limit (MAXSYMLINKS).
    constexpr int max_links = 40;
    for (int links = 0;; ++links) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT) return Target{std::move(path), std::nullopt};
            return last_error();
        }
        if (!S_ISLNK(st.st_mode)) return Target{std::move(path), st};
        if (links == max_links) return std::unexpected(os_error(ELOOP));
        std::error_code error;
        fs::path link = fs::read_symlink(path, error);
        if (error) return std::unexpected(os_error(error.value()));
        path = link.is_absolute() ? std::move(link) : path.parent_path() / link;
    }
}

// The folder will not take a new file or a rename there, though the file may be writable.
bool folder_refuses(int error) { return error == EACCES || error == EPERM || error == EBUSY; }

std::uint64_t random_u64()
{
    std::uint64_t value = 0;
    if (::getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value)) return value;
    std::random_device device;
    return (std::uint64_t{device()} << 32) ^ device();
}

// A hidden file of an unpredictable name, created exclusively beside the target so that
// the rename is atomic; removed unless it was renamed.
class TempFile {
public:
    // The errno of the failed creation.
    static std::expected<TempFile, int> create(fs::path const& folder, mode_t mode)
    {
        for (int attempt = 0; attempt < 100; ++attempt) {
            fs::path path = folder / fmt::format(".velmo-save-{:016x}", random_u64());
            int const fd = retry_eintr([&] {
                return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
            });
            if (fd >= 0) return TempFile(std::move(path), posix::UniqueFd(fd));
            if (errno != EEXIST) return std::unexpected(errno);
        }
        return std::unexpected(EEXIST);
    }

    TempFile(TempFile&& other) noexcept : m_path(std::exchange(other.m_path, {})), m_fd(std::move(other.m_fd)) {}
    TempFile& operator=(TempFile&&) = delete;
    ~TempFile() { discard(); }

    int fd() const { return m_fd.get(); }
    posix::UniqueFd take_fd() { return std::move(m_fd); }

    // The errno of a failed rename; the file stays to be removed then.
    std::optional<int> rename_over(fs::path const& target)
    {
        if (::rename(m_path.c_str(), target.c_str()) != 0) return errno;
        m_path.clear();
        return std::nullopt;
    }

    void discard()
    {
        m_fd.reset();
        if (!m_path.empty()) ::unlink(m_path.c_str());
        m_path.clear();
    }

private:
    TempFile(fs::path path, posix::UniqueFd fd) : m_path(std::move(path)), m_fd(std::move(fd)) {}

    fs::path m_path;
    posix::UniqueFd m_fd;
};

// The replaced file's permission bits (set-id bits aside, as a write would clear them)
// and, where this user may give it, its owner.
Result<void> take_metadata(int fd, struct stat const& old)
{
    struct stat now;
    if (::fstat(fd, &now) != 0) return last_error();
    if (now.st_uid != old.st_uid || now.st_gid != old.st_gid) {
        // Else at least the group; else the file is this user's, as one saved anew would be.
        [[maybe_unused]] bool const given = ::fchown(fd, old.st_uid, old.st_gid) == 0 ||
                                            ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0;
    }
    if (::fchmod(fd, old.st_mode & 0777) != 0) return last_error();
    return {};
}

// The folder takes no new file, but the file is writable: the bytes go over the old ones,
// only once the space for all of them is reserved, so that a full disk or quota leaves
// the file as it was. Without a reservation the folder's own refusal is the answer.
Result<void> overwrite_reserved(posix::UniqueFd file, Bytes content, int refusal)
{
    auto const size = static_cast<off_t>(content.size());
    if (size > 0 && retry_eintr([&] { return ::fallocate(file.get(), FALLOC_FL_KEEP_SIZE, 0, size); }) != 0) {
        if (errno == ENOSPC || errno == EDQUOT) return last_error();
        return std::unexpected(os_error(refusal));
    }
    FW_TRY_VOID(write_all(file.get(), content));
    if (retry_eintr([&] { return ::ftruncate(file.get(), size); }) != 0) return last_error();
    return flush_and_close(std::move(file));
}

// The rename reaches the disk too; the save has happened whatever this says.
void flush_folder(fs::path const& folder)
{
    posix::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) (void)::fsync(dir.get());
}

}  // namespace

Result<void> write_whole_file(fs::path const& path, Bytes content)
{
    // "name/" cannot be a file, as open(2) says.
    if (!path.has_filename()) return std::unexpected(os_error(EISDIR));
    Target target = FW_TRY(follow_links(path));
    if (target.status && S_ISDIR(target.status->st_mode)) return std::unexpected(os_error(EISDIR));
    if (target.status && !S_ISREG(target.status->st_mode)) return write_in_place(path, content);

    // A file this user may not write is not replaced either. O_NONBLOCK: a FIFO that took
    // the file's place meanwhile must not hold the save.
    posix::UniqueFd old;
    if (target.status) {
        old.reset(retry_eintr([&] { return ::open(target.path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); }));
        if (!old) return last_error();
        if (::fstat(old.get(), &*target.status) != 0) return last_error();
        if (!S_ISREG(target.status->st_mode)) {
            old.reset();
            return write_in_place(path, content);
        }
        if (::fcntl(old.get(), F_SETFL, 0) != 0) return last_error();
    }

    fs::path folder = target.path.parent_path();
    if (folder.empty()) folder = ".";
    // A replacement is private while it is written; a new file gets open(2)'s mode at once.
    auto temp = TempFile::create(folder, target.status ? 0600 : 0666);
    if (!temp) {
        if (old && folder_refuses(temp.error())) return overwrite_reserved(std::move(old), content, temp.error());
        return std::unexpected(os_error(temp.error()));
    }
    FW_TRY_VOID(write_all(temp->fd(), content));
    if (target.status) FW_TRY_VOID(take_metadata(temp->fd(), *target.status));
    FW_TRY_VOID(flush_and_close(temp->take_fd()));
    if (auto error = temp->rename_over(target.path)) {
        // Its space goes back before the old file is written over.
        temp->discard();
        if (old && folder_refuses(*error)) return overwrite_reserved(std::move(old), content, *error);
        return std::unexpected(os_error(*error));
    }
    flush_folder(folder);
    return {};
}

}  // namespace fw
