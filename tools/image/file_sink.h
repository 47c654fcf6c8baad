// Writing a file with few, large system calls: small pieces are gathered in
// a buffer of a few MiB; pieces that already lie in memory (encoded
// scanlines) go out together with one gathering write per batch.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

class file_sink {
public:
    // Opens an existing file for writing and empties it. Throws tool_failure
    // with the system's reason.
    explicit file_sink(const std::string& path);
    ~file_sink();  // closes without reporting; call close() to learn of errors
    file_sink(const file_sink&) = delete;
    file_sink& operator=(const file_sink&) = delete;

    // Appends bytes at the current position (buffered).
    void write(const void* data, std::size_t bytes);
    // Writes the buffered bytes and then every piece, in order, with as few
    // system calls as the system allows. The pieces must stay alive for the
    // call only.
    void write_pieces(std::span<const iovec> pieces);
    std::uint64_t position() const { return written_ + buffer_.size(); }
    // Moves the write position (after writing what is buffered).
    void seek(std::uint64_t position);
    // Writes what is buffered and closes; throws tool_failure on any error,
    // including those the system reports only at close and those of earlier
    // calls whose exception a library swallowed.
    void close();

private:
    void flush();
    void write_all(const iovec* pieces, std::size_t count);

    [[noreturn]] void fail(int error);

    int fd_ = -1;
    int error_ = 0;              // the first failure's errno
    std::uint64_t written_ = 0;  // file offset after the last system call
    std::vector<unsigned char> buffer_;
};
