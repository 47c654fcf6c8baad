/*
 * Holds a lock for the life of an object by creating a file that must not exist yet. If it exists,
 * the host and process id inside decide whether it is stale and removed for another try, or still
 * held and refused. The file's existence is the lock, so the descriptor is closed at once.
 */
#include "tools/sequence/sequence_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

#include "tools/tool_error.h"

namespace {

std::string host_name() {
    char name[256]{};
    // The last byte of the zeroed buffer is kept out of the call, so a truncated name still ends
    // in a zero.
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
    return name;
}

struct lock_owner {
    std::string host;
    pid_t pid = 0;
};

// "HOST PID" as the lock file holds it; nothing for anything else.
std::optional<lock_owner> read_owner(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    const std::size_t space = text.rfind(' ');
    if (space == std::string::npos || space == 0) return std::nullopt;
    long long pid = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data() + space + 1, end, pid);
    // Zero and negative ids are refused because kill() takes them as process groups.
    if (error != std::errc{} || stop != end || pid <= 0) return std::nullopt;
    return lock_owner{text.substr(0, space), pid_t(pid)};
}

// Signal 0 only tests for the process. EPERM means that it exists but may not be signalled by this
// user.
bool is_running(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

sequence_lock::sequence_lock(std::string path) : path_(std::move(path)) {
    const std::string host = host_name();
    const std::string text = host + " " + std::to_string(::getpid()) + "\n";
    // Another run may create the file between the removal of a stale one and the next open, hence
    // a bounded number of tries.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // O_EXCL makes the test and the creation one step, so two runs cannot both succeed.
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
            ::close(fd);
            if (!written) {
                ::unlink(path_.c_str());
                throw tool_failure("cannot write the lock '" + path_ + "'");
            }
            return;
        }
        if (errno != EEXIST) {
            throw tool_failure("cannot write the lock '" + path_ + "': " + std::strerror(errno));
        }
        const std::optional<lock_owner> owner = read_owner(path_);
        // A process id means something only on its own host, so the hosts are compared before the
        // process is looked up.
        if (owner && owner->host == host && owner->pid != ::getpid() && !is_running(owner->pid)) {
            ::unlink(path_.c_str());  // its run is gone: take it over
            continue;
        }
        if (!owner) {
            throw usage_error("'" + path_ +
                              "': another run of this sequence holds the lock (unreadable); "
                              "remove the file if no run is left");
        }
        throw usage_error("'" + path_ + "': process " + std::to_string(owner->pid) + " on " +
                          owner->host +
                          " is rendering this sequence (remove the file if it is "
                          "not)");
    }
    throw tool_failure("cannot take the lock '" + path_ + "'");
}

// Does not run when the constructor throws, so a refused run leaves the holder's file in place.
sequence_lock::~sequence_lock() { ::unlink(path_.c_str()); }
