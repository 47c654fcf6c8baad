#include "tools/image/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "tools/tool_error.h"

namespace {

std::string system_reason(int error) { return std::strerror(error); }

// The temporary files of the outputs being written, for the signal
// handler: an interrupted run (Ctrl-C, kill) removes them before it ends.
// Several outputs may be open at once (frames of a sequence written on
// several threads), each in a slot of its own. A slot is claimed and
// released with atomic operations only, which the handler may read.
constexpr std::size_t watch_slots = 64;
enum : int { slot_free = 0, slot_filling = 1, slot_armed = 2 };
struct watched_output {
    std::atomic<int> state{slot_free};
    std::array<char, PATH_MAX> path{};
};
std::array<watched_output, watch_slots> watched_outputs;
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots");
constexpr int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
std::once_flag handlers_installed;

// Temporary files being created and not yet in a slot, and whether an
// interruption has begun: the handler waits for the creations under way,
// and a creation that starts after it began is refused, so that no
// temporary file comes into being unseen by the handler (with frames
// created on many threads, one otherwise stays behind now and then).
std::atomic<int> outputs_being_created{0};
std::atomic<bool> interruption_begun{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler sets it");

extern "C" void remove_outputs_and_reraise(int signal_number) {
    // Sequentially consistent, against the creating thread's count and
    // check: either the handler sees the creation under way, or the
    // creating thread sees the interruption.
    interruption_begun.store(true);
    // A creation takes microseconds; the wait is bounded for a thread
    // that is stopped for good (a debugger).
    for (int waited_ms = 0; outputs_being_created.load() > 0 && waited_ms < 1000; ++waited_ms) {
        const timespec pause{0, 1000000};
        ::nanosleep(&pause, nullptr);
    }
    for (watched_output& w : watched_outputs) {
        if (w.state.load(std::memory_order_acquire) == slot_armed) ::unlink(w.path.data());
    }
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

// The slot of the temporary file, or -1 when it is not watched.
int watch_for_interruption(const std::string& temporary) {
    if (temporary.size() >= PATH_MAX) return -1;
    std::call_once(handlers_installed, [] {
        for (int s : cleanup_signals) std::signal(s, remove_outputs_and_reraise);
    });
    for (std::size_t i = 0; i < watched_outputs.size(); ++i) {
        watched_output& w = watched_outputs[i];
        int expected = slot_free;
        if (w.state.compare_exchange_strong(expected, slot_filling, std::memory_order_acq_rel)) {
            std::memcpy(w.path.data(), temporary.c_str(), temporary.size() + 1);
            w.state.store(slot_armed, std::memory_order_release);
            return int(i);
        }
    }
    return -1;  // every slot taken: this output is not removed on interruption
}

// The creation of a temporary file and its slot, as one step for the
// signal handler. The cleanup signals are held on this thread meanwhile,
// so that the handler never waits for the thread it interrupted.
class output_creation {
public:
    output_creation() {
        sigset_t held;
        sigemptyset(&held);
        for (int s : cleanup_signals) sigaddset(&held, s);
        ::pthread_sigmask(SIG_BLOCK, &held, &previous_);
        outputs_being_created.fetch_add(1);
        if (interruption_begun.load()) {
            end();
            throw tool_failure("the run is being interrupted");
        }
    }
    ~output_creation() { end(); }
    output_creation(const output_creation&) = delete;
    output_creation& operator=(const output_creation&) = delete;

private:
    void end() {
        if (ended_) return;
        ended_ = true;
        outputs_being_created.fetch_sub(1);
        ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);  // a held signal arrives now
    }
    sigset_t previous_{};
    bool ended_ = false;
};

void stop_watching(int& slot) {
    if (slot < 0) return;
    watched_outputs[std::size_t(slot)].state.store(slot_free, std::memory_order_release);
    slot = -1;
}

// Temporaries are named ".<file>.skylight-<host>-<pid>-XXXXXX" beside the
// output. A run ended before it could clean up (SIGKILL, a crash, the
// kernel's out-of-memory killer) leaves its temporary behind; the first
// output of a later run into the same folder removes every such temporary
// whose process is gone, whatever output it was for: written on this host
// by a process id that no longer runs. Temporaries of other hosts (a shared
// folder) and of running processes are left alone. Each folder is swept
// once per run, so that a long sequence does not read its folder again for
// every frame.
std::string this_host() {
    char name[256]{};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
    std::string host(name);
    for (char& c : host) {
        if (c == '/' || c == '-') c = '_';  // a file name part, and '-' separates the fields
    }
    return host;
}

std::string temporary_prefix(const std::string& leaf, const std::string& host) {
    // Built by appending: GCC 12 at -O3 misreads `"." + string` as an
    // overlapping copy (-Wrestrict).
    std::string prefix(1, '.');
    prefix.append(leaf).append(".skylight-").append(host).append("-");
    return prefix;
}

bool process_is_running(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// ".skylight-<host>-": what every temporary written on `host` holds.
std::string temporary_marker(const std::string& host) {
    std::string marker(".skylight-");
    marker.append(host).append("-");
    return marker;
}

// Whether `name` is a temporary of this tool's naming written on the host
// of `marker`, and by which process: ".<file>.skylight-<host>-<pid>-XXXXXX".
std::optional<pid_t> temporary_owner(std::string_view name, std::string_view marker) {
    if (name.empty() || name[0] != '.') return std::nullopt;
    const std::size_t at = name.rfind(marker);
    if (at == std::string_view::npos || at < 2) return std::nullopt;  // ".x" at least before it
    // "<pid>-XXXXXX" after the marker.
    const std::string_view rest = name.substr(at + marker.size());
    const std::size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string_view::npos || rest.size() - dash - 1 != 6) {
        return std::nullopt;
    }
    long long pid = 0;
    const auto [stop, parse_error] = std::from_chars(rest.data(), rest.data() + dash, pid);
    if (parse_error != std::errc{} || stop != rest.data() + dash || pid <= 0 ||
        pid > std::numeric_limits<pid_t>::max()) {
        return std::nullopt;
    }
    return pid_t(pid);
}

// Closes a directory stream.
struct directory_closer {
    void operator()(DIR* d) const { ::closedir(d); }
};

// Reads the folder's names as the system gives them: most folders hold no
// temporary at all, and a name costs no path or string of its own until it
// looks like one.
void remove_stale_temporaries(const std::filesystem::path& folder, const std::string& host) {
    namespace fs = std::filesystem;
    const std::unique_ptr<DIR, directory_closer> dir(
        ::opendir(folder.empty() ? "." : folder.c_str()));
    if (!dir) return;
    const std::string marker = temporary_marker(host);
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::optional<pid_t> owner = temporary_owner(entry->d_name, marker);
        if (!owner || *owner == self || process_is_running(*owner)) continue;
        const fs::path path = folder / entry->d_name;
        std::error_code ignored;
        if (fs::is_regular_file(path, ignored)) fs::remove(path, ignored);
    }
}

// Sweeps the folder unless this process has swept it already.
void sweep_folder_once(const std::filesystem::path& folder, const std::string& host) {
    static std::mutex swept_mutex;
    static std::set<std::string> swept;
    std::error_code ec;
    const std::filesystem::path key = std::filesystem::absolute(folder, ec);
    {
        const std::lock_guard<std::mutex> lock(swept_mutex);
        if (!swept.insert(ec ? folder.string() : key.lexically_normal().string()).second) return;
    }
    remove_stale_temporaries(folder, host);
}

}  // namespace

void make_output_folders(const std::filesystem::path& folder, const std::string& destination,
                         const std::string& option) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (folder.empty() || fs::is_directory(folder, ec)) return;
    fs::path existing = folder;
    while (!existing.empty() && !fs::exists(fs::symlink_status(existing, ec)))
        existing = existing.parent_path();
    if (!existing.empty() && !fs::is_directory(existing, ec)) {
        throw usage_error(option + ": cannot write '" + destination + "': '" + existing.string() +
                          "' is in the way and is not a folder");
    }
    fs::create_directories(folder, ec);
    if (ec) {
        throw usage_error(option + ": cannot make the folder '" + folder.string() + "' for '" +
                          destination + "': " + ec.message());
    }
}

atomic_output_file::atomic_output_file(std::string destination)
    : destination_(std::move(destination)) {
    namespace fs = std::filesystem;
    const fs::path target(destination_);
    std::error_code ec;
    if (fs::is_directory(target, ec)) {
        throw tool_failure("cannot write '" + destination_ + "': it is a folder");
    }
    if (!target.has_filename()) {
        throw tool_failure("cannot write '" + destination_ + "': no file name");
    }
    // The rename replaces what the destination names: refuse devices and
    // pipes (the image would replace the device node), and write through a
    // symbolic link to the file it points at, keeping the link.
    const fs::file_status status = fs::status(target, ec);
    if (fs::exists(status) && !fs::is_regular_file(status)) {
        throw tool_failure("cannot write '" + destination_ + "': not a regular file");
    }
    if (fs::is_symlink(fs::symlink_status(target, ec))) {
        fs::path resolved = fs::read_symlink(target, ec);
        if (!ec && resolved.is_relative()) resolved = target.parent_path() / resolved;
        if (!ec) rename_to_ = resolved.string();
    }
    if (rename_to_.empty()) rename_to_ = destination_;
    const fs::path final_path(rename_to_);
    const fs::path folder = final_path.has_parent_path() ? final_path.parent_path() : fs::path(".");
    make_output_folders(final_path.parent_path(), destination_);
    const std::string host = this_host();
    const std::string prefix = temporary_prefix(final_path.filename().string(), host);
    sweep_folder_once(folder, host);
    std::string leaf = prefix;
    leaf.append(std::to_string(::getpid())).append("-XXXXXX");
    std::string pattern = (folder / leaf).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = -1;
    {
        const output_creation creating;
        fd = ::mkstemp(name.data());
        if (fd < 0) {
            throw tool_failure("cannot write '" + destination_ + "': " + system_reason(errno));
        }
        temporary_ = name.data();
        open_ = true;
        watch_slot_ = watch_for_interruption(temporary_);
    }
    // mkstemp creates the file private to the user. An output that replaces
    // a file keeps that file's permissions; a new one gets the mode a plain
    // new file would have.
    struct stat existing {};
    mode_t mode = 0;
    if (::stat(rename_to_.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        mode = existing.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = static_cast<mode_t>(0666) & ~mask;
    }
    static_cast<void>(::fchmod(fd, mode));
    ::close(fd);
}

atomic_output_file::~atomic_output_file() { discard(); }

void atomic_output_file::discard() {
    if (!open_) return;
    stop_watching(watch_slot_);
    ::unlink(temporary_.c_str());
    open_ = false;
}

void atomic_output_file::commit() {
    if (!open_) throw tool_failure("cannot write '" + destination_ + "': no file to commit");
    if (::rename(temporary_.c_str(), rename_to_.c_str()) != 0) {
        const int error = errno;
        discard();
        throw tool_failure("cannot write '" + destination_ + "': " + system_reason(error));
    }
    stop_watching(watch_slot_);
    open_ = false;
}
