// Named time zones of the system's tz database (Area/City), for the tool:
// the offset in force at a universal instant, and the universal instants
// of a local wall-clock time, with daylight saving.
//
// Built on the C library's zone handling (the standard library here has no
// chrono time zones). That handling is process-wide, so every call takes
// one lock and sets the zone for its own duration only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zone_clock {

// Whether `name` is a zone of the database: a relative Area/City path to a
// zone file (no "..", not absolute) in the system's zoneinfo folder.
bool is_known_zone(const std::string& name);

// Seconds east of Greenwich in force in the zone at the universal instant
// (seconds since 1970-01-01 00:00 UT).
std::int64_t offset_seconds(const std::string& zone, std::int64_t unix_seconds);

// The universal instants whose local time in the zone reads `wall_seconds`
// (the wall clock counted as if it were universal time): one normally, none
// in the hour a change to daylight saving skips, two in the hour a change
// back repeats (earlier first); and the offsets in force a day before and a
// day after, which say what a skipped time means on either side of the gap.
struct wall_time_instants {
    std::vector<std::int64_t> instants;
    std::int64_t offset_before = 0;
    std::int64_t offset_after = 0;
};
wall_time_instants instants_of_wall_time(const std::string& zone, std::int64_t wall_seconds);

}  // namespace zone_clock
