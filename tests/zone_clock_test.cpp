// Named time zones of the tz database: offsets with daylight saving in both
// hemispheres, the hours a change skips or repeats, and names that are not
// zones.
#include "tools/zone_clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/calendar.h"

namespace {

std::int64_t wall_seconds(int year, int month, int day, int hour, int minute) {
    return calendar::days_from_civil({year, month, day}) * 86400 + hour * 3600 + minute * 60;
}

TEST(ZoneClock, KnowsZonesAndRefusesOtherNames) {
    for (const char* name : {"Europe/Berlin", "America/New_York", "Australia/Sydney",
                             "Asia/Kolkata", "Pacific/Apia", "UTC"})
        EXPECT_TRUE(zone_clock::is_known_zone(name)) << name;
    for (const char* name : {"", "Europe/Nowhere", "Mars/Olympus_Mons", "../../etc/passwd",
                             "/usr/share/zoneinfo/Europe/Berlin", "Europe", "Europe/Berlin ",
                             "Europe/Berlin\n", "Europe/../Europe/Berlin"})
        EXPECT_FALSE(zone_clock::is_known_zone(name)) << "'" << name << "'";
}

// Each local wall time, the instants it names and their offsets (seconds
// east): one normally, none in a skipped hour, two in a repeated one.
TEST(ZoneClock, WallTimesAndTheirInstants) {
    struct wall_case {
        const char* zone;
        int year, month, day, hour, minute;
        std::vector<std::int64_t> offsets;  // of the instants, earlier first
    };
    const wall_case cases[] = {
        {"Europe/Berlin", 2026, 1, 15, 12, 0, {3600}},
        {"Europe/Berlin", 2026, 7, 1, 12, 0, {7200}},
        {"Europe/Berlin", 2026, 3, 29, 2, 30, {}},             // skipped
        {"Europe/Berlin", 2026, 10, 25, 2, 30, {7200, 3600}},  // repeated
        {"America/New_York", 2026, 3, 8, 2, 30, {}},
        {"America/New_York", 2026, 11, 1, 1, 30, {-14400, -18000}},
        {"America/New_York", 2026, 12, 1, 9, 0, {-18000}},
        {"Australia/Sydney", 2026, 1, 15, 20, 0, {39600}},  // summer in January
        {"Australia/Sydney", 2026, 4, 5, 2, 30, {39600, 36000}},
        {"Asia/Kolkata", 2026, 6, 1, 12, 0, {19800}},    // half an hour
        {"Europe/Berlin", 9999, 12, 31, 23, 0, {3600}},  // rules carried on
    };
    for (const wall_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.zone << " " << c.year << "-" << c.month << "-" << c.day
                                        << " " << c.hour << ":" << c.minute);
        const std::int64_t wall = wall_seconds(c.year, c.month, c.day, c.hour, c.minute);
        const zone_clock::wall_time_instants found =
            zone_clock::instants_of_wall_time(c.zone, wall);
        ASSERT_EQ(found.instants.size(), c.offsets.size());
        for (std::size_t i = 0; i < c.offsets.size(); ++i) {
            EXPECT_EQ(wall - found.instants[i], c.offsets[i]);
            EXPECT_EQ(zone_clock::offset_seconds(c.zone, found.instants[i]), c.offsets[i]);
        }
    }
}

}  // namespace
