// Sequences of frames for time-lapses and daylight studies: the local dates
// and times from --from to --to in steps of --step (both ends included),
// and the share of them one process renders (--shard I/N, or a Slurm job
// array's task).
//
// Times are the place's local civil date and clock time, counted in whole
// seconds so that a frame's time never drifts by rounding however long the
// sequence. Proleptic Gregorian calendar.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/calendar.h"

namespace sequence {

constexpr std::int64_t seconds_per_day = 86400;

// A local date and time of day in whole seconds.
struct local_time {
    calendar::civil_date date;
    std::int64_t second = 0;  // of the day, 0 to 86399

    double hour() const { return double(second) / 3600.0; }
    friend bool operator==(const local_time&, const local_time&) = default;
};

// "YYYY-MM-DDTHH:MM" or "YYYY-MM-DDTHH:MM:SS" (ISO 8601, a space instead of
// the T too), a date that exists, hours 00 to 23. Nothing for other text.
std::optional<local_time> parse_local_time(std::string_view text);
// "2015-06-21T04:00:00".
std::string format_local_time(const local_time& t);

// Seconds since 1970-01-01T00:00 of the same clock, and back.
std::int64_t to_seconds(const local_time& t);
local_time from_seconds(std::int64_t seconds);

// A duration: a whole number with a unit, s, m, h or d ("90s", "1m", "1h",
// "2d"), any sign. Nothing for other text or more than a century.
std::optional<std::int64_t> parse_duration(std::string_view text);

// Which frames one process renders: those whose number n has n mod count ==
// index.
struct shard {
    std::int64_t index = 0;
    std::int64_t count = 1;
    bool includes(std::int64_t frame) const { return frame % count == index; }
};

// "I/N" with 0 <= I < N. Throws usage_error naming `option`.
shard parse_shard(std::string_view text, std::string_view option);

// The shard of a Slurm job-array task, from SLURM_ARRAY_TASK_ID and
// SLURM_ARRAY_TASK_COUNT (and _MIN, _MAX, _STEP when set, so that arrays
// such as 1-64 or 0-126:2 number their tasks 0 to N-1). Nothing outside a
// job array. Throws usage_error for variables that do not describe an
// evenly spaced array or a task in it.
using environment = std::function<const char*(const char* name)>;
std::optional<shard> shard_of_job_array(const environment& lookup);

// Largest number of frames one sequence may have (a year of one-minute
// frames is 525,600).
constexpr std::int64_t max_frames = 1'000'000;

// The frames of --from, --to, --step.
struct frame_times {
    local_time from;
    std::int64_t step_seconds = 1;
    std::int64_t count = 1;

    local_time at(std::int64_t frame) const;
};

// Throws usage_error, naming the option, for text that is not a time or a
// duration, a --to before --from, a step that is not positive and a
// sequence of more than max_frames frames.
frame_times plan_frame_times(std::string_view from, std::string_view to, std::string_view step);

}  // namespace sequence
