/*
 * Turns option text into frame times and shards, doing the time arithmetic in whole 64-bit
 * seconds. A date and clock time becomes one count of seconds since 1970, a multiple of the step
 * is added to it, and the sum is split back into a date and a second of the day. The parsers of
 * times and durations return nothing for bad text and leave the message to plan_frame_times, which
 * knows the option; the shard functions throw usage_error themselves.
 */
#include "tools/sequence/sequence.h"

#include <charconv>
#include <cstdio>
#include <string>
#include <system_error>

#include "tools/tool_error.h"

namespace sequence {

namespace {

using calendar::civil_from_days;
using calendar::days_from_civil;

// An optional sign and at least one decimal digit, the whole text.
std::optional<std::int64_t> parse_integer(std::string_view text) {
    // The sign is taken off by hand because from_chars accepts no '+'. The digit check below then
    // refuses a second sign, as in "+-5", which from_chars would read as -5.
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // Text of digits alone can still be too large, which from_chars reports as an error. The value
    // read is never negative, so negating it below cannot overflow.
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return negative ? -v : v;
}

// A century, the longest duration taken.
constexpr std::int64_t max_duration_seconds = 36525 * seconds_per_day;

}  // namespace

std::optional<local_time> parse_local_time(std::string_view text) {
    const std::size_t separator = text.find_first_of("T ");
    if (separator == std::string_view::npos) return std::nullopt;
    const auto date = calendar::parse_date(text.substr(0, separator));
    if (!date || !calendar::is_valid_date(*date)) return std::nullopt;
    // The clock fields are taken off the front in turn, so what remains at the end is trailing
    // text.
    std::string_view clock = text.substr(separator + 1);
    const auto hour = calendar::detail::take_digits(clock, 2);
    if (!hour || !calendar::detail::take_char(clock, ':')) return std::nullopt;
    const auto minute = calendar::detail::take_digits(clock, 2);
    if (!minute) return std::nullopt;
    int second = 0;
    if (calendar::detail::take_char(clock, ':')) {
        const auto s = calendar::detail::take_digits(clock, 2);
        if (!s) return std::nullopt;
        second = *s;
    }
    // Refuses a zone suffix or other leftover text, and also 24:00 and a leap second of 60.
    if (!clock.empty() || *hour > 23 || *minute > 59 || second > 59) return std::nullopt;
    return local_time{*date, std::int64_t(*hour) * 3600 + std::int64_t(*minute) * 60 + second};
}

std::string format_local_time(const local_time& t) {
    char text[64];
    // Second 14430 of the day gives hour 4, minute 240 % 60 = 0 and second 30, written 04:00:30.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", t.date.year, t.date.month,
                  t.date.day, int(t.second / 3600), int(t.second / 60 % 60), int(t.second % 60));
    return text;
}

std::int64_t to_seconds(const local_time& t) {
    return days_from_civil(t.date) * seconds_per_day + t.second;
}

local_time from_seconds(std::int64_t seconds) {
    // Division truncates toward zero, so times before 1970 leave a negative remainder that must be
    // moved into the previous day. For -1 this gives day 0 and second -1, corrected to day -1 and
    // second 86399: 1969-12-31T23:59:59.
    std::int64_t days = seconds / seconds_per_day;
    std::int64_t second = seconds % seconds_per_day;
    if (second < 0) {
        second += seconds_per_day;
        --days;
    }
    return {civil_from_days(days), second};
}

std::optional<std::int64_t> parse_duration(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::int64_t unit = 0;
    // The last character picks the unit and the rest must be a whole number, so a bare "h" fails
    // in parse_integer with an empty count.
    switch (text.back()) {
        case 's':
            unit = 1;
            break;
        case 'm':
            unit = 60;
            break;
        case 'h':
            unit = 3600;
            break;
        case 'd':
            unit = seconds_per_day;
            break;
        default:
            return std::nullopt;
    }
    text.remove_suffix(1);
    const auto count = parse_integer(text);
    // The limit is divided by the unit instead of multiplying the count first, so a huge count is
    // refused before the product could overflow. For days the bound is 36525 either way.
    if (!count || *count > max_duration_seconds / unit || *count < -max_duration_seconds / unit) {
        return std::nullopt;
    }
    return *count * unit;
}

shard parse_shard(std::string_view text, std::string_view option) {
    const std::string given(text);
    // Throws on every call, so the code after a refused check can dereference both numbers.
    const auto refuse = [&](const std::string& why) {
        throw usage_error(std::string(option) + ": expects I/N, a shard index I from 0 to N-1 " +
                          "of N shards, got '" + given + "'" + why);
    };
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) refuse("");
    const auto index = parse_integer(text.substr(0, slash));
    // Everything after the first slash is the count, so "1/2/3" fails here on its second slash.
    const auto count = parse_integer(text.substr(slash + 1));
    if (!index || !count || *index < 0 || *count < 1) refuse("");
    if (*index >= *count) refuse(": I must be less than N");
    return {*index, *count};
}

std::optional<shard> shard_of_job_array(const environment& lookup) {
    const char* id_text = lookup("SLURM_ARRAY_TASK_ID");
    const char* count_text = lookup("SLURM_ARRAY_TASK_COUNT");
    // Both missing means no job array. If just one is missing, the required lookup below throws
    // and names it.
    if (id_text == nullptr && count_text == nullptr) return std::nullopt;

    // Gives nothing only for an optional variable that is not set. A required one yields a value
    // or throws, which is why the two results below are dereferenced without a test.
    const auto variable = [&](const char* name, const char* text,
                              bool required) -> std::optional<std::int64_t> {
        if (text == nullptr) {
            if (!required) return std::nullopt;
            throw usage_error(std::string(name) +
                              ": not set, but the other job-array variables are; give --shard I/N");
        }
        const auto v = parse_integer(text);
        if (!v || *v < 0) {
            throw usage_error(std::string(name) + ": expects a whole number of at least 0, got '" +
                              text + "'; give --shard I/N");
        }
        return v;
    };
    const std::int64_t id = *variable("SLURM_ARRAY_TASK_ID", id_text, true);
    const std::int64_t count = *variable("SLURM_ARRAY_TASK_COUNT", count_text, true);
    // The lookup lets 0 through, but a shard count of 0 would make includes() divide by zero.
    if (count < 1) {
        throw usage_error("SLURM_ARRAY_TASK_COUNT: expects at least 1 task, got '" +
                          std::string(count_text) + "'; give --shard I/N");
    }
    const auto min = variable("SLURM_ARRAY_TASK_MIN", lookup("SLURM_ARRAY_TASK_MIN"), false);
    const auto max = variable("SLURM_ARRAY_TASK_MAX", lookup("SLURM_ARRAY_TASK_MAX"), false);
    const auto step = variable("SLURM_ARRAY_TASK_STEP", lookup("SLURM_ARRAY_TASK_STEP"), false);

    // Without the range variables the task id itself serves as the index.
    std::int64_t index = id;
    // For 0-126:2 with 64 tasks, 0 + 63 * 2 = 126 matches the maximum, so the range is even. The
    // step is tested first, since the divisions below need it to be positive.
    if (min && max && step) {
        // Tasks min, min + step, ..., max: task k of count. A list such as
        // 1,5,7 is not such a range, and its tasks cannot be told apart
        // from the variables alone.
        if (*step < 1 || *max < *min || *min + (count - 1) * *step != *max) {
            throw usage_error("SLURM_ARRAY_TASK_*: the job array " + std::to_string(*min) + "-" +
                              std::to_string(*max) + ":" + std::to_string(*step) + " of " +
                              std::to_string(count) +
                              " tasks is not an evenly spaced range; give --shard I/N");
        }
        if (id < *min || id > *max || (id - *min) % *step != 0) {
            throw usage_error("SLURM_ARRAY_TASK_ID: task " + std::to_string(id) +
                              " is not in the job array " + std::to_string(*min) + "-" +
                              std::to_string(*max) + ":" + std::to_string(*step));
        }
        // Task 10 of 0-126:2 becomes (10 - 0) / 2 = 5, so the indices run without gaps.
        index = (id - *min) / *step;
    } else if (min || max || step) {
        throw usage_error(
            "SLURM_ARRAY_TASK_MIN, _MAX, _STEP: only some of them are set; give --shard I/N");
    }
    // Matters where the id was used directly: id 4 of 4 tasks is refused, as the last index is 3.
    if (index >= count) {
        throw usage_error("SLURM_ARRAY_TASK_ID: task " + std::to_string(id) + " of " +
                          std::to_string(count) + " is past the last shard; give --shard I/N");
    }
    return shard{index, count};
}

// Computed from the start for each frame and not from the previous frame, so a shard can ask for
// its frames in any order. The frame number is not checked against count.
local_time frame_times::at(std::int64_t frame) const {
    return from_seconds(to_seconds(from) + frame * step_seconds);
}

frame_times plan_frame_times(std::string_view from_text, std::string_view to_text,
                             std::string_view step_text) {
    const auto expects_time = [](const char* option, std::string_view text) {
        return usage_error(std::string(option) +
                           ": expects a local date and time YYYY-MM-DDTHH:MM[:SS], got '" +
                           std::string(text) + "'");
    };
    const auto from = parse_local_time(from_text);
    if (!from) throw expects_time("--from", from_text);
    const auto to = parse_local_time(to_text);
    if (!to) throw expects_time("--to", to_text);
    const auto step = parse_duration(step_text);
    if (!step) {
        throw usage_error(
            "--step: expects a duration, a whole number with s, m, h or d (1h, 90s), " +
            std::string("got '") + std::string(step_text) + "'");
    }
    // parse_duration accepts zero and negative values, so they are stopped here, before the
    // division by the step.
    if (*step <= 0) {
        throw usage_error("--step: expects a positive duration, got '" + std::string(step_text) +
                          "'");
    }
    // Equal times give a span of 0, which is valid and makes one frame.
    const std::int64_t span = to_seconds(*to) - to_seconds(*from);
    if (span < 0) {
        throw usage_error("--to: " + format_local_time(*to) + " is before --from " +
                          format_local_time(*from));
    }
    // The division drops a partial last step: 04:00 to 06:30 by 1h is 9000 / 3600 = 2, plus 1 for
    // the first frame, so 3 frames with the last at 06:00.
    const std::int64_t count = span / *step + 1;
    if (count > max_frames) {
        throw usage_error("--step: " + std::string(step_text) + " from " +
                          format_local_time(*from) + " to " + format_local_time(*to) + " gives " +
                          std::to_string(count) + " frames, more than " +
                          std::to_string(max_frames));
    }
    return {*from, *step, count};
}

}  // namespace sequence
