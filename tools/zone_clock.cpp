/*
 * Answers time zone questions by switching the process's TZ variable for a moment and asking
 * localtime_r. Both offset_seconds and instants_of_wall_time hold a zone_scope while they call
 * offset_in_scope, which by itself reads whatever zone is set. The lock orders only the calls made
 * through here; other code that reads TZ or local time meanwhile sees the temporary zone.
 */
#include "tools/zone_clock.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>

namespace zone_clock {

namespace {

constexpr const char* zoneinfo = "/usr/share/zoneinfo/";

std::mutex& zone_lock() {
    static std::mutex m;
    return m;
}

// Sets TZ for the lifetime of the object, and restores it after.
class zone_scope {
public:
    // The lock is taken before TZ is read, so that the value saved is never another scope's
    // temporary one.
    explicit zone_scope(const std::string& zone) : lock_(zone_lock()) {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        // Copied, since the setenv below may invalidate the pointer from getenv.
        if (had_) old_ = old;
        ::setenv("TZ", (":" + zone).c_str(), 1);
        ::tzset();
    }
    ~zone_scope() {
        if (had_)
            ::setenv("TZ", old_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    zone_scope(const zone_scope&) = delete;
    zone_scope& operator=(const zone_scope&) = delete;

private:
    // Members are destroyed after the destructor's body, so the lock is held until TZ is restored.
    std::lock_guard<std::mutex> lock_;
    bool had_ = false;
    std::string old_;
};

std::int64_t offset_in_scope(std::int64_t unix_seconds) {
    const std::time_t t = std::time_t(unix_seconds);
    std::tm local{};
    if (::localtime_r(&t, &local) == nullptr) return 0;
    return std::int64_t(local.tm_gmtoff);
}

}  // namespace

bool is_known_zone(const std::string& name) {
    // The name is appended to the folder's path, so it must not lead out of it.
    if (name.empty() || name.front() == '/' || name.find("..") != std::string::npos) return false;
    for (char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '/' || c == '_' || c == '-' || c == '+';
        if (!ok) return false;
    }
    const std::string path = zoneinfo + name;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::ifstream in(path, std::ios::binary);
    char magic[4] = {};
    in.read(magic, 4);
    // A file shorter than four bytes fails the read and counts as no zone.
    return in && std::memcmp(magic, "TZif", 4) == 0;
}

std::int64_t offset_seconds(const std::string& zone, std::int64_t unix_seconds) {
    zone_scope scope(zone);
    return offset_in_scope(unix_seconds);
}

wall_time_instants instants_of_wall_time(const std::string& zone, std::int64_t wall_seconds) {
    // One scope covers all lookups; calling offset_seconds from here would lock the same mutex
    // twice.
    zone_scope scope(zone);
    // The offsets in force a day either side bracket any change near the
    // wall time; an instant counts if the zone's clock then reads it.
    wall_time_instants out;
    out.offset_before = offset_in_scope(wall_seconds - 86400);
    out.offset_after = offset_in_scope(wall_seconds + 86400);
    // Suppose the offset goes from 3600 to 7200 at instant T. The skipped wall time T+5400 gives
    // candidates T+1800 and T-1800, whose clocks read T+9000 and T+1800, so neither counts. With
    // equal offsets both candidates coincide and are stored once.
    for (const std::int64_t offset : {out.offset_before, out.offset_after}) {
        const std::int64_t candidate = wall_seconds - offset;
        if (candidate + offset_in_scope(candidate) == wall_seconds &&
            std::find(out.instants.begin(), out.instants.end(), candidate) == out.instants.end())
            out.instants.push_back(candidate);
    }
    std::sort(out.instants.begin(), out.instants.end());
    return out;
}

}  // namespace zone_clock
