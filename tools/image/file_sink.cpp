#include "tools/image/file_sink.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tools/tool_error.h"

namespace {

// Large enough that a file goes out in a handful of calls, small enough not
// to weigh on the peak memory of a small map.
constexpr std::size_t buffer_bytes = std::size_t(4) << 20;

}  // namespace

void file_sink::fail(int error) {
    if (error_ == 0) error_ = error;
    throw tool_failure(std::strerror(error));
}

file_sink::file_sink(const std::string& path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd_ < 0) fail(errno);
    buffer_.reserve(buffer_bytes);
}

file_sink::~file_sink() {
    if (fd_ >= 0) ::close(fd_);
}

void file_sink::write(const void* data, std::size_t bytes) {
    const auto* at = static_cast<const unsigned char*>(data);
    if (buffer_.size() + bytes > buffer_bytes) flush();
    if (bytes >= buffer_bytes) {
        iovec piece{const_cast<unsigned char*>(at), bytes};
        write_all(&piece, 1);
        return;
    }
    buffer_.insert(buffer_.end(), at, at + bytes);
}

void file_sink::write_pieces(std::span<const iovec> pieces) {
    flush();
    write_all(pieces.data(), pieces.size());
}

void file_sink::seek(std::uint64_t position) {
    flush();
    if (::lseek(fd_, off_t(position), SEEK_SET) < 0) fail(errno);
    written_ = position;
}

void file_sink::close() {
    if (error_ != 0) fail(error_);
    flush();
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail(errno);
}

void file_sink::flush() {
    if (buffer_.empty()) return;
    iovec piece{buffer_.data(), buffer_.size()};
    write_all(&piece, 1);
    buffer_.clear();
}

// writev takes at most IOV_MAX pieces and may write less than asked (a full
// disk reports that only on the next call): go on from where it stopped.
void file_sink::write_all(const iovec* pieces, std::size_t count) {
    if (error_ != 0) fail(error_);
    std::vector<iovec> rest(pieces, pieces + count);
    std::size_t first = 0;
    while (first < rest.size()) {
        const int batch = int(std::min<std::size_t>(rest.size() - first, IOV_MAX));
        const ssize_t written = ::writev(fd_, rest.data() + first, batch);
        if (written < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        if (written == 0) fail(EIO);
        written_ += std::uint64_t(written);
        std::size_t left = std::size_t(written);
        while (first < rest.size() && left >= rest[first].iov_len) {
            left -= rest[first].iov_len;
            ++first;
        }
        if (left > 0) {
            rest[first].iov_base = static_cast<unsigned char*>(rest[first].iov_base) + left;
            rest[first].iov_len -= left;
        }
    }
}
