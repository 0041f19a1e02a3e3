/*
 * Reads a whole file into a string through POSIX open and read, reporting failure as the system
 * error number instead of throwing; a scoped owner closes the descriptor on every return.
 */
#include "foundation/file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>

namespace sdk_core::foundation {

namespace {

// Closes its descriptor exactly once; copying is deleted.
class Fd {
public:
    explicit Fd(int fd) noexcept : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const noexcept { return fd_; }

private:
    int fd_;
};

}  // namespace

std::expected<std::string, FileReadFailure> read_whole_file(const std::string& path) {
    // c_str() would end the path at an embedded NUL, so such a path fails as EINVAL before any
    // open.
    if (path.find('\0') != std::string::npos) return std::unexpected(FileReadFailure{false, EINVAL});
    int raw = -1;
    do {
        raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (raw < 0 && errno == EINTR);
    if (raw < 0) return std::unexpected(FileReadFailure{false, errno});
    const Fd fd(raw);

    std::string bytes;
    std::array<char, 16 * 1024> buffer{};
    for (;;) {
        // An interrupted read (EINTR) loops again; n == 0 means end of file.
        const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n > 0) {
            bytes.append(buffer.data(), static_cast<std::size_t>(n));
        } else if (n == 0) {
            return bytes;
        } else if (errno != EINTR) {
            return std::unexpected(FileReadFailure{true, errno});
        }
    }
}

}  // namespace sdk_core::foundation
