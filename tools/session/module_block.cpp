/*
 * Fills the module's parameter block in layers: the --set assignments first, then the dedicated
 * options over them, then checks on the merged result, and last the conversion of local time to
 * universal time. The checks read the block rather than the options, so a value is held to the
 * same limits whichever way it came in. A refusal is a usage_error that names the option at fault.
 * The zone lookup behind the conversion is also offered on its own, for a local time the caller
 * supplies.
 */
#include "tools/session/module_block.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "tools/calendar.h"
#include "tools/options.h"
#include "tools/session/parameter_ranges.h"
#include "tools/session/parameter_reach.h"
#include "tools/tool_error.h"
#include "tools/zone_clock.h"

namespace {

constexpr double max_latitude_deg = 90.0;
// Wide enough for both habits of writing a longitude, -180 to 180 and 0 to 360.
constexpr double max_longitude_deg = 360.0;
// The module follows the multiple-scattering recursion at most this deep
// (what a worker thread's stack holds); a deeper request is refused here
// rather than quietly shortened.
constexpr std::int32_t max_num_scat = 300;

std::string format_date(int year, int month, int day) {
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
    return text;
}

// A clock hour as HH:MM:SS, to the second below.
std::string clock_text(double hour) {
    // Rounding down keeps a time just short of the hour from showing as the next one: 12.99999 is
    // 46799.96 s, printed as 12:59:59.
    const auto seconds = std::int64_t(std::floor(hour * 3600.0));
    char text[32];
    const long long h = seconds / 3600, m = seconds / 60 % 60, sec = seconds % 60;
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", h, m, sec);
    return text;
}

// Where a field's value came from, for messages: the convenience option when
// it was given, else the --set assignments (the defaults are always valid).
std::string origin(const CLI::Option* option, const char* name, const char* parameter) {
    if (place_time_options::given(option)) return name;
    return std::string("--set ") + parameter;
}

void check_place_and_time(const place_time_options& o, const qorhost::instance_block& block) {
    const double latitude = double(block.get<float>("latitude"));
    // Written as a negated "within range" so that a NaN, for which every comparison is false, is
    // refused too; the longitude check and the range checks on floats further down do the same.
    if (!(std::fabs(latitude) <= max_latitude_deg)) {
        throw usage_error(origin(o.latitude_option, "--lat", "latitude") +
                          ": expects a latitude in degrees in [-90, 90], got " +
                          number_text(latitude));
    }
    const double longitude = double(block.get<float>("longitude"));
    if (!(std::fabs(longitude) <= max_longitude_deg)) {
        throw usage_error(origin(o.longitude_option, "--lon", "longitude") +
                          ": expects a longitude in degrees in [-360, 360], got " +
                          number_text(longitude));
    }
    const calendar::civil_date date{block.get<std::int32_t>("year"),
                                    block.get<std::int32_t>("month"),
                                    block.get<std::int32_t>("day")};
    if (!calendar::is_valid_date(date)) {
        throw usage_error(origin(o.date_option, "--date", "year/month/day") +
                          ": expects a calendar date, got " +
                          format_date(date.year, date.month, date.day) + ", which does not exist");
    }
    const double hour = double(block.get<float>("hour"));
    if (!calendar::is_valid_hour(hour)) {
        throw usage_error(origin(o.hour_option, "--hour", "hour") +
                          ": expects a clock hour in [0, 24), got " + number_text(hour));
    }
    // The same ranges as --date and --tz: a four-digit year, whole hours
    // west of Greenwich or -1 for none.
    if (date.year < calendar::min_year || date.year > calendar::max_year) {
        throw usage_error(origin(o.date_option, "--date", "year") + ": expects a year from " +
                          std::to_string(calendar::min_year) + " to " +
                          std::to_string(calendar::max_year) + ", got " +
                          std::to_string(date.year));
    }
    // Must be looked at before apply_utc_offset, which overwrites the field with 0 and would hide
    // a bad value.
    const std::int32_t timezone = block.get<std::int32_t>("timezone");
    if (timezone < min_timezone_west_h || timezone > max_timezone_west_h) {
        throw usage_error(
            origin(o.timezone_option, "--tz", "timezone") +
            ": expects whole hours west of Greenwich from " + std::to_string(min_timezone_west_h) +
            " to " + std::to_string(max_timezone_west_h) + ", got " + std::to_string(timezone));
    }
}

// The values of the look that only --set gives: an intensity factor that is
// a positive number, a turbidity in the physical range.
void check_look(const qorhost::instance_block& block) {
    const float scale = block.get<float>("scale");
    if (!(scale > 0.0f && scale <= max_scale)) {
        throw usage_error("--set scale: expects an intensity factor greater than 0 and at most " +
                          number_text(double(max_scale)) + ", got " + number_text(double(scale)));
    }
    const float turbidity = block.get<float>("turbidity");
    if (!(turbidity >= min_turbidity && turbidity <= max_turbidity)) {
        throw usage_error("--set turbidity: expects a turbidity from " +
                          number_text(double(min_turbidity)) + " (air without aerosol) to " +
                          number_text(double(max_turbidity)) +
                          " (haze as thick as thin fog), got " + number_text(double(turbidity)));
    }
    // The field is looked up first because the module's table may not have it; without it there is
    // nothing to check.
    if (block.view().find("star_psf_arcmin") != nullptr) {
        const float psf = block.get<float>("star_psf_arcmin");
        if (!(psf >= min_star_psf_arcmin && psf <= max_star_psf_arcmin)) {
            throw usage_error("--set star_psf_arcmin: expects a star image width from " +
                              number_text(double(min_star_psf_arcmin)) + " to " +
                              number_text(double(max_star_psf_arcmin)) + " arcminutes, got " +
                              number_text(double(psf)));
        }
    }
}

// The calibrated atmosphere's choice and constants: only sound values (the
// module would clamp the others; the tool says so instead). Checked
// whichever atmosphere is chosen, so that a scene's file never holds them.
void check_calibrated_atmosphere(const qorhost::instance_block& block) {
    const std::int32_t atmosphere = block.get<std::int32_t>("atmosphere");
    if (atmosphere != 0 && atmosphere != 1) {
        throw usage_error("--set atmosphere: expects 0 (legacy) or 1 (calibrated), got " +
                          std::to_string(atmosphere));
    }
    const std::int32_t profile = block.get<std::int32_t>("molecular_profile");
    if (profile != 0 && profile != 1) {
        throw usage_error(
            "--set molecular_profile: expects 1 (U.S. Standard Atmosphere 1976) or 0 "
            "(exponential), got " +
            std::to_string(profile));
    }
    const float tau = block.get<float>("aerosol_tau550");
    // Exactly -1 is let through as the marker for "derive it from the turbidity"; other negative
    // values, such as -0.5, are refused.
    if (!(tau >= 0.0f && tau <= 50.0f) && tau != -1.0f) {
        throw usage_error(
            "--set aerosol_tau550: expects an optical depth from 0 to 50, or -1 for the "
            "turbidity's, got " +
            number_text(double(tau)));
    }
    // One row per constant, with a flag for each end that is itself excluded: a scale height of 0
    // is refused but 100000 passes, while an asymmetry of 1 or -1 is refused at both ends. The
    // text completes the "expects" of the message, so it has to be kept in step with the numbers.
    const struct {
        const char* name;
        double low, high;
        bool low_open, high_open;
        const char* what;
    } ranges[] = {
        {"angstrom_alpha", -4.0, 4.0, false, false, "an Angstrom exponent from -4 to 4"},
        {"aerosol_scale_height", 0.0, 1e5, true, false,
         "a scale height in metres above 0, at most 100000"},
        {"aerosol_ssa", 0.0, 1.0, false, false, "a single-scattering albedo from 0 to 1"},
        {"aerosol_g", -1.0, 1.0, true, true, "an asymmetry strictly between -1 and 1"},
        {"ozone_du", 0.0, 1e5, false, false, "an ozone column from 0 to 100000 Dobson units"},
        {"ground_albedo", 0.0, 1.0, false, false, "a ground albedo from 0 to 1"},
    };
    // Rows are tried in order and the first value out of range ends the run, so one message
    // appears even when several are wrong.
    for (const auto& r : ranges) {
        const double v = double(block.get<float>(r.name));
        const bool above = r.low_open ? v > r.low : v >= r.low;
        const bool below = r.high_open ? v < r.high : v <= r.high;
        if (!(above && below)) {
            throw usage_error(std::string("--set ") + r.name + ": expects " + r.what + ", got " +
                              number_text(v));
        }
    }
}

}  // namespace

void fill_module_block(const place_time_options& o, qorhost::instance_block& block) {
    // Lives until the function returns, so text it holds for string parameters is valid only that
    // long.
    qorhost::parameter_assigner assigner(block.installer());
    for (const std::string& assignment : o.assignments) {
        // The module table names its internal fields (a leading underscore)
        // only to place the appended parameters; a host never writes them.
        if (assignment_name(assignment).starts_with('_')) {
            throw usage_error("--set " + assignment_name(assignment) +
                              ": an internal field of the module, not a parameter");
        }
        // An empty string means the assignment was taken. The range check comes after it, so an
        // assignment the assigner refuses is reported with the assigner's own message.
        const std::string error = assigner.assign(block.data(), assignment);
        if (!error.empty()) throw usage_error("--set " + assignment + ": " + error);
        check_parameter_range("--set", assignment, module_parameter_ranges());
    }
    // The build replaces these whatever they hold.
    for (const std::string& assignment : o.assignments) {
        const std::string name = assignment_name(assignment);
        if (overwritten_by_build(name)) {
            std::fprintf(stderr,
                         "warning: --set %s has no effect: every module build replaces it with "
                         "%s\n",
                         name.c_str(), build_replacement(name));
        }
    }
    // A string parameter (save) would point into the assigner, which dies
    // here; the tool sets `save` itself, from -o.
    if (block.get<const char*>("save") != nullptr) {
        throw usage_error(
            "--set save: not settable here; use 'skylight map -o FILE --format native'");
    }

    // From here on each option is written only if it was given, so a --set value or the module's
    // default survives otherwise. Given both, the option wins: --set latitude=10 with --lat 48
    // leaves 48.
    if (place_time_options::given(o.atmosphere_option)) {
        block.set("atmosphere", std::int32_t{o.atmosphere == "calibrated" ? 1 : 0});
    }
    if (place_time_options::given(o.latitude_option)) {
        block.set("latitude", float(o.latitude_deg));
    }
    // The module counts longitude positive towards the west.
    if (place_time_options::given(o.longitude_option)) {
        // 16.4 degrees east is stored as -16.4.
        block.set("longitude", float(-o.longitude_east_deg));
    }
    if (place_time_options::given(o.timezone_option)) {
        block.set("timezone", std::int32_t{o.timezone_west_h});
    }
    if (place_time_options::given(o.date_option)) {
        const auto d = calendar::parse_date(o.date);  // checked by the option's validator
        block.set("year", std::int32_t{d->year});
        block.set("month", std::int32_t{d->month});
        block.set("day", std::int32_t{d->day});
    }
    if (place_time_options::given(o.hour_option)) block.set("hour", float(o.hour));
    if (place_time_options::given(o.ephemeris_option)) {
        block.set("ephemeris", std::int32_t{o.ephemeris == "precise" ? 1 : 0});
    }

    // Has to precede apply_utc_offset, which relies on a valid date and an hour in [0, 24).
    check_place_and_time(o, block);
    const std::int32_t num_scat = block.get<std::int32_t>("num_scat");
    if (num_scat > max_num_scat) {
        throw usage_error("--set num_scat: expects a scattering depth of at most " +
                          std::to_string(max_num_scat) + ", got " + std::to_string(num_scat));
    }
    check_look(block);
    check_calibrated_atmosphere(block);

    // Runs after the checks and replaces date, hour and timezone together; code below this line no
    // longer sees the local time.
    apply_utc_offset(o, block);

    const float latitude = block.get<float>("latitude");
    // The exact comparison is on the stored float, so an input such as 89.9999999, which rounds to
    // 90 in single precision, is warned about as well.
    if (std::fabs(latitude) == 90.0f) {
        std::fprintf(stderr,
                     "warning: latitude %g is a pole: the moon's position is undefined there\n",
                     double(latitude));
    }
}

namespace {

// Seconds east of Greenwich in force in --zone at a local date and hour.
std::int64_t zone_offset_seconds(const place_time_options& o, const calendar::civil_time& local) {
    // The wall-clock reading as a count of seconds, as if the local clock showed universal time.
    // Subtracting the true instant then leaves the offset: 12:00 is 43200 s into the day, and if
    // the instant is 36000 s into it, the offset is 7200, two hours east.
    const std::int64_t wall_day = calendar::days_from_civil(local.date) * 86400;
    const auto wall = wall_day + std::int64_t(std::floor(local.hour * 3600.0));
    const zone_clock::wall_time_instants found = zone_clock::instants_of_wall_time(o.zone, wall);
    const bool later = o.zone_fold == "later";
    const bool fold_given = place_time_options::given(o.zone_fold_option);
    std::int64_t offset = 0;
    // The ordinary case, one instant for the reading; --zone-fold has no influence here.
    if (found.instants.size() == 1) {
        offset = wall - found.instants.front();
    } else if (!fold_given) {
        const std::string what =
            found.instants.empty()
                ? "does not exist there (the clock skips it when daylight saving begins)"
                : "happens twice there (the clock repeats it when daylight saving ends)";
        throw usage_error("--zone: the local time " +
                          format_date(local.date.year, local.date.month, local.date.day) + "T" +
                          clock_text(local.hour) + " in " + o.zone + " " + what +
                          "; say which with --zone-fold earlier|later");
    } else if (found.instants.empty()) {
        // A skipped time has no instant to subtract, so the offset on one side of the gap is used.
        // If the clock jumps from 02:00 to 03:00 as the offset goes from 3600 to 7200, then 02:30
        // becomes 01:30 universal time with "earlier" and 00:30 with "later".
        offset = later ? found.offset_after : found.offset_before;
    } else {
        // A repeated time has several instants. If 02:30 happens at 00:30 and again at 01:30
        // universal time, the first gives 7200 and the last 3600.
        offset = wall - (later ? found.instants.back() : found.instants.front());
    }
    return offset;
}

}  // namespace

// Converts whatever the block holds at the time of the call, so it must run once per local time: a
// second call on the same block would take the universal time for local and shift it again.
void apply_utc_offset(const place_time_options& o, qorhost::instance_block& block) {
    const bool zone = place_time_options::given(o.zone_option);
    if (!place_time_options::given(o.utc_offset_option) && !zone) return;
    const calendar::civil_time local{
        {block.get<std::int32_t>("year"), block.get<std::int32_t>("month"),
         block.get<std::int32_t>("day")},
        double(block.get<float>("hour"))};
    // --zone takes precedence if both are given. Its offset comes in seconds and is turned into
    // hours, so 19800 becomes 5.5.
    const double offset_h = zone ? double(zone_offset_seconds(o, local)) / 3600.0
                                 : *calendar::parse_utc_offset(o.utc_offset);
    // The date can move with the hour: 01:00 on 1 January, two hours east, is 23:00 on 31 December
    // of the year before. That is why the year is checked again and the whole date is written
    // back.
    const calendar::civil_time ut = calendar::to_universal_time(local, offset_h);
    // The module is only ever given a four-digit year.
    if (ut.date.year < calendar::min_year || ut.date.year > calendar::max_year) {
        throw usage_error(std::string(zone ? "--zone" : "--utc-offset") + ": the local time " +
                          format_date(local.date.year, local.date.month, local.date.day) + "T" +
                          clock_text(local.hour) + " is in the year " +
                          std::to_string(ut.date.year) +
                          " in universal time, outside the years 0 to 9999");
    }
    block.set("year", std::int32_t{ut.date.year});
    block.set("month", std::int32_t{ut.date.month});
    block.set("day", std::int32_t{ut.date.day});
    block.set("hour", float(ut.hour));
    // The offset is already in the date and hour; a timezone left in place would be counted on top
    // of it.
    block.set("timezone", std::int32_t{0});
}

// Takes the local time as an argument because a block that went through apply_utc_offset with
// --zone holds universal time, from which this lookup would give the wrong side of a clock change.
std::optional<std::int64_t> zone_offset_seconds_at(const place_time_options& o,
                                                   const calendar::civil_time& local) {
    if (!place_time_options::given(o.zone_option)) return std::nullopt;
    return zone_offset_seconds(o, local);
}
