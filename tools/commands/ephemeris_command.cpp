/*
 * Prints where the module build puts the sun and the moon: for one instant, for the events of a
 * local day, or for a row of times. run_ephemeris_command picks the mode; it builds and prints the
 * single instant itself, while run_events and run_table get a base block still in local time and
 * query a sky_probe with changed copies of it. Local clock and universal Julian dates meet in
 * clock_offset_seconds, local_midnight_jd and block_at, which share one sign rule: offsets count
 * seconds east.
 */
#include "tools/commands/ephemeris_command.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "tools/calendar.h"
#include "tools/commands/sky_events.h"
#include "tools/sequence/sequence.h"
#include "tools/session/module_block.h"
#include "tools/session/module_session.h"
#include "tools/session/sky_probe.h"
#include "tools/tool_error.h"
#include "tools/zone_clock.h"

horizon_angles to_horizon_angles(const double d[3]) {
    constexpr double deg_per_rad = 180.0 / std::numbers::pi;
    // Clamped: a unit vector's z may exceed 1 by a rounding step.
    const double altitude = std::asin(std::clamp(d[2], -1.0, 1.0)) * deg_per_rad;
    // East comes first, so the angle starts at north and grows toward east: (1, 0, 0) gives
    // atan2(1, 0) = 90, while (-1, 0, 0) gives -90, which the next line turns into 270.
    double azimuth = std::atan2(d[0], d[1]) * deg_per_rad;
    if (azimuth < 0.0) azimuth += 360.0;
    if (azimuth >= 360.0) azimuth -= 360.0;  // -0 and -tiny round to 360
    return {altitude, azimuth};
}

double refraction_deg(double h) {
    // Written as a negated comparison so that a NaN altitude also returns zero; h < -1.0 would let
    // it through to the formula.
    if (!(h >= -1.0)) return 0.0;
    constexpr double deg_per_rad = 180.0 / std::numbers::pi;
    // The formula takes degrees and gives arc minutes. At h = 0 the angle is 10.3 / 5.11 = 2.016
    // degrees, its tangent 0.0352 and the result about 29 arc minutes. The 34 minutes quoted for
    // the horizon belong to a true altitude near -0.57, where the body appears to touch it.
    const double arcmin = 1.02 / std::tan((h + 10.3 / (h + 5.11)) / deg_per_rad);
    return arcmin / 60.0;
}

namespace {

// Julian days begin at noon, so 1970-01-01 00:00 falls on a half day.
constexpr double unix_epoch_jd = 2440587.5;

// The offset of the local clock, seconds east, at a universal instant: the
// zone's, --utc-offset, the module's --tz; universal time without any.
std::int64_t clock_offset_seconds(const place_time_options& o, std::int64_t unix_seconds) {
    // The first option given wins, so the order of these tests is the order of precedence.
    if (place_time_options::given(o.zone_option)) {
        return zone_clock::offset_seconds(o.zone, unix_seconds);
    }
    if (place_time_options::given(o.utc_offset_option)) {
        const double hours = *calendar::parse_utc_offset(o.utc_offset);
        // Fractional hours are kept: 5.5 becomes 19800 seconds. Rounding, not truncating, stops an
        // hour value that is inexact in binary from losing a second.
        return std::int64_t(std::lround(hours * 3600.0));
    }
    if (place_time_options::given(o.timezone_option) && o.timezone_west_h >= 0) {
        // The module counts whole hours west, this function seconds east, hence the sign: 5 gives
        // -18000. A negative value skips this branch and leaves universal time.
        return -std::int64_t(o.timezone_west_h) * 3600;
    }
    return 0;
}

// ISO 8601 local time with its offset, to the second: 2026-12-27T16:26:24+01:00.
std::string local_time_text(const place_time_options& o, double jd_ut) {
    // A Julian date of today's size resolves some 40 microseconds as a double, so a full minute
    // may arrive a hair early. Rounding to the nearest second keeps 12:00:00 from being printed as
    // 11:59:59.
    const auto unix_seconds = std::int64_t(std::llround((jd_ut - unix_epoch_jd) * 86400.0));
    const std::int64_t offset = clock_offset_seconds(o, unix_seconds);
    // Adding the offset before the split makes the calendar fields those of the local clock, with
    // the date rolling over where needed.
    const sequence::local_time local = sequence::from_seconds(unix_seconds + offset);
    // Sign and size are handled apart, because division and remainder of a negative offset would
    // both be negative. An offset of -19800 gives 330 minutes, printed as -05:30.
    const std::int64_t minutes = (offset < 0 ? -offset : offset) / 60;
    char zone[16];
    std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset < 0 ? '-' : '+', int(minutes / 60),
                  int(minutes % 60));
    return sequence::format_local_time(local) + zone;
}

// The block at a universal instant: the date and hour in universal time,
// timezone 0.
qorhost::instance_block block_at(const qorhost::instance_block& base, double jd_ut) {
    qorhost::instance_block block = base;
    // Adding half a day moves the day's start from noon to midnight. For 2440588.25, 18:00 on
    // 1970-01-01, days is 2440588, the day count below is 2440588 - 2440587.5 - 0.5 = 0, and the
    // hour is 0.75 * 24 = 18.
    const double days = std::floor(jd_ut + 0.5);
    const calendar::civil_date date =
        calendar::civil_from_days(std::int64_t(days - unix_epoch_jd - 0.5));
    float hour = float((jd_ut + 0.5 - days) * 24.0);
    // The conversion to float can round a time just before midnight up to 24. The date is already
    // fixed, so the hour is held at the largest float below 24.
    if (hour >= 24.0f) hour = std::nextafter(24.0f, 0.0f);
    block.set("year", std::int32_t{date.year});
    block.set("month", std::int32_t{date.month});
    block.set("day", std::int32_t{date.day});
    block.set("hour", hour);
    // The base block may carry a timezone of its own. It has to be cleared, since date and hour
    // are universal by now and would otherwise be shifted again.
    block.set("timezone", std::int32_t{0});
    return block;
}

// Universal-time Julian date of the start (00:00) of a local date.
double local_midnight_jd(const place_time_options& o, const calendar::civil_date& date) {
    // Local midnight counted in seconds as if the clock showed universal time; the true instant is
    // this value less the offset.
    const std::int64_t wall = calendar::days_from_civil(date) * 86400;
    std::int64_t offset = 0;
    if (place_time_options::given(o.zone_option)) {
        // A midnight the clock skips begins the day at the change itself; a
        // repeated one at its first occurrence.
        const zone_clock::wall_time_instants found =
            zone_clock::instants_of_wall_time(o.zone, wall);
        // An instant is the wall time less its offset, so the difference gives the offset back:
        // one hour ahead of universal time, front() is wall - 3600 and the offset 3600.
        offset = found.instants.empty() ? found.offset_before : wall - found.instants.front();
    } else {
        // Without a zone the offset does not depend on the instant, so the wall time can stand in
        // for it.
        offset = clock_offset_seconds(o, wall);
    }
    return double(wall - offset) / 86400.0 + unix_epoch_jd;
}

// An event that does not happen becomes JSON null, which the text output of run_events turns into
// a dash.
nlohmann::ordered_json time_json(const place_time_options& o, const std::optional<double>& jd) {
    if (!jd) return nullptr;
    return local_time_text(o, *jd);
}

// Null when both ends are missing. With one missing the pair stays and holds null in that place,
// so an array from here has two elements, as the text output expects.
nlohmann::ordered_json span_json(const place_time_options& o, const event_span& s) {
    if (!s.start && !s.end) return nullptr;
    return nlohmann::ordered_json::array({time_json(o, s.start), time_json(o, s.end)});
}

// Searches one local day for its events by sampling the module, then prints them as JSON or as a
// table made from the same JSON object, so both forms share names, order and time format.
int run_events(const ephemeris_options& options, module_session& session,
               const qorhost::instance_block& base) {
    const place_time_options& o = options.place_time;
    // The local date: the block was filled without --utc-offset and --zone.
    const calendar::civil_date day{base.get<std::int32_t>("year"), base.get<std::int32_t>("month"),
                                   base.get<std::int32_t>("day")};
    const double start = local_midnight_jd(o, day);
    // The day ends at the next local midnight, not 24 hours on: when a zone changes its clock by
    // an hour, it lasts 23 or 25 hours.
    const double end = local_midnight_jd(o, calendar::next_day(day));
    sky_probe probe(session);
    // The search asks for the sky at instants of its own choosing. Each one gets a block copied
    // from base, so no date or hour carries over from an earlier query.
    const sky_at_instant sky = [&](double jd) {
        const probed_sky p = probe.probe(block_at(base, jd));
        // The third value is the moon's angular radius in degrees: 1737 km at 384400 km gives
        // asin(0.00452), about 0.26. The clamp keeps asin defined should the ratio exceed 1.
        return sky_instant{p.sundir, p.moondir,
                           std::asin(std::clamp(p.moon_radius_m / p.moon_dist_m, 0.0, 1.0)) *
                               180.0 / std::numbers::pi,
                           p.moon_fraction};
    };
    const day_events e = find_day_events(sky, start, end);

    // The ordered type keeps the keys in the order of insertion; the plain one would sort them by
    // name.
    nlohmann::ordered_json out;
    out["sunrise"] = time_json(o, e.sunrise);
    out["sunset"] = time_json(o, e.sunset);
    out["solar_noon"] = time_json(o, e.solar_noon);
    out["civil_dawn"] = time_json(o, e.civil_dawn);
    out["civil_dusk"] = time_json(o, e.civil_dusk);
    out["nautical_dawn"] = time_json(o, e.nautical_dawn);
    out["nautical_dusk"] = time_json(o, e.nautical_dusk);
    out["astronomical_dawn"] = time_json(o, e.astronomical_dawn);
    out["astronomical_dusk"] = time_json(o, e.astronomical_dusk);
    out["golden_hour_morning"] = span_json(o, e.golden_hour_morning);
    out["golden_hour_evening"] = span_json(o, e.golden_hour_evening);
    out["blue_hour_morning"] = span_json(o, e.blue_hour_morning);
    out["blue_hour_evening"] = span_json(o, e.blue_hour_evening);
    out["moonrise"] = time_json(o, e.moonrise);
    out["moonset"] = time_json(o, e.moonset);
    out["moon_fraction_midnight"] = e.moon_fraction_at_start;
    if (options.json) {
        std::cout << out.dump(2) << '\n';
        return 0;
    }
    // The JSON type of a value decides its text: null is a dash, an array is a span, a string is a
    // time, and what remains is the lit fraction, the one number in the object.
    for (const auto& [key, value] : out.items()) {
        std::string text;
        if (value.is_null()) {
            text = "-";
        } else if (value.is_array()) {
            text = (value[0].is_null() ? std::string("-") : value[0].get<std::string>()) + " to " +
                   (value[1].is_null() ? std::string("-") : value[1].get<std::string>());
        } else if (value.is_string()) {
            text = value.get<std::string>();
        } else {
            char number[32];
            std::snprintf(number, sizeof number, "%.4f", value.get<double>());
            text = number;
        }
        std::printf("%-24s %s\n", key.c_str(), text.c_str());
    }
    return 0;
}

// One JSON line per time from --from to --to.
int run_table(const ephemeris_options& options, module_session& session,
              const qorhost::instance_block& base) {
    const place_time_options& o = options.place_time;
    const sequence::frame_times times =
        sequence::plan_frame_times(options.from, options.to, options.step);
    // Every time checked (zone folds, years) before a line is printed.
    std::vector<qorhost::instance_block> blocks;
    for (std::int64_t n = 0; n < times.count; ++n) {
        const sequence::local_time local = times.at(n);
        qorhost::instance_block block = base;
        block.set("year", std::int32_t{local.date.year});
        block.set("month", std::int32_t{local.date.month});
        block.set("day", std::int32_t{local.date.day});
        block.set("hour", float(local.hour()));
        // The base block was filled without --zone and --utc-offset, so its times are local. The
        // conversion happens here for each time, with the untouched options in o, because the
        // offset may change between the first and the last.
        apply_utc_offset(o, block);
        blocks.push_back(std::move(block));
    }
    sky_probe probe(session);
    for (std::int64_t n = 0; n < times.count; ++n) {
        const probed_sky p = probe.probe(blocks[std::size_t(n)]);
        const horizon_angles sun = to_horizon_angles(p.sundir.data());
        const horizon_angles moon = to_horizon_angles(p.moondir.data());
        nlohmann::ordered_json line;
        // Taken from the plan, not from the block, whose date and hour may have been moved to
        // universal time.
        line["local_time"] = sequence::format_local_time(times.at(n));
        line["sun_altitude"] =
            sun.altitude_deg + (options.refraction ? refraction_deg(sun.altitude_deg) : 0.0);
        line["sun_azimuth"] = sun.azimuth_deg;
        line["moon_altitude"] =
            moon.altitude_deg + (options.refraction ? refraction_deg(moon.altitude_deg) : 0.0);
        line["moon_azimuth"] = moon.azimuth_deg;
        line["moon_fraction"] = p.moon_fraction;
        line["moon_dist"] = p.moon_dist_m;
        // Without an indent argument dump writes no line breaks, which keeps one object to a line.
        std::cout << line.dump() << '\n';
    }
    return 0;
}

nlohmann::ordered_json vector_json(const double v[3]) {
    return nlohmann::ordered_json::array({v[0], v[1], v[2]});
}

void print_vector(const char* name, const double v[3]) {
    std::printf("%-20s %12.6f %12.6f %12.6f\n", name, v[0], v[1], v[2]);
}

}  // namespace

// CLI11 stores references to the fields of options and fills them while parsing, so the object
// must stay in place until then.
CLI::App* add_ephemeris_command(CLI::App& app, ephemeris_options& options) {
    CLI::App* sub = app.add_subcommand(ephemeris_command_name, ephemeris_command_summary);
    sub->footer(
        "Runs the module build for the place and time and prints what it published: sundir, "
        "moondir (unit vectors in the sky frame: x east, y north, z up), sundir_transformed, "
        "moondir_transformed (carried through the module's transform), moon_fraction, "
        "moon_dist (metres), and sun_altitude, sun_azimuth, moon_altitude, moon_azimuth in "
        "degrees (altitude asin(z); azimuth from north through east, atan2(x, y), in "
        "[0, 360)).");
    add_plugin_option(*sub, options.plugin);
    add_place_time_options(*sub, options.place_time);
    sub->add_flag("--json", options.json, "Print a JSON object with the names above as keys");
    sub->add_flag("--refraction", options.refraction,
                  "Print apparent altitudes: the true ones plus standard refraction (34' on the "
                  "horizon, Saemundsson's formula; none below -1 degree). Only the printed "
                  "numbers; the module's directions stay geometric");
    CLI::Option* events = sub->add_flag(
        "--events", options.events,
        "Print the local date's events instead (local times with their offset, '-' or null "
        "where one does not happen): sunrise and sunset (upper limb on the horizon with 34' of "
        "refraction), solar noon (meridian passage), civil, nautical and astronomical dawn and "
        "dusk (centre at -6, -12, -18 degrees), the golden hours (centre between -4 and +6) "
        "and blue hours (between -6 and -4) as [start, end], moonrise and moonset (upper limb, "
        "34'), the moon's lit fraction at local midnight (00:00). Without a zone the day is "
        "the universal one. Found from module builds, to a second of the module's ephemeris: "
        "with --ephemeris precise within 10 s of PyEphem, with the compact series up to 40 "
        "minutes off");
    CLI::Option* from =
        sub->add_option("--from", options.from,
                        "Print one JSON line per time from this local date and time "
                        "(YYYY-MM-DDTHH:MM[:SS]) to --to in steps of --step")
            ->type_name("TIME");
    CLI::Option* to =
        sub->add_option("--to", options.to, "The last local time of --from")->type_name("TIME");
    CLI::Option* step =
        sub->add_option("--step", options.step, "The step of --from: 90s, 10m, 1h, 1d")
            ->type_name("DURATION");
    // Together these four rules tie the three options: giving one of them demands the other two.
    to->needs(from);
    step->needs(from);
    from->needs(to);
    from->needs(step);
    from->excludes(events);
    // These options are looked up by name and must already be registered on the subcommand; CLI11
    // throws for a name it does not know.
    from->excludes("--date");
    from->excludes("--hour");
    // Kept so that run_ephemeris_command can tell whether --from was given.
    options.from_option = from;
    return sub;
}

// Starts from the module's defaults, lays the options over them, and either hands the block to one
// of the two many-instant modes or builds it once and prints what was published.
int run_ephemeris_command(const ephemeris_options& options) {
    module_session session(options.plugin.path);
    qorhost::instance_block block = session.construct_defaults();
    if (options.events || place_time_options::given(options.from_option)) {
        // The local date or times stay local here: each instant is turned
        // into universal time on its own.
        place_time_options local = options.place_time;
        // Cleared on a copy. The original in options keeps both, and run_events and run_table
        // convert with them; clearing them there would make local times pass for universal ones.
        local.utc_offset_option = nullptr;
        local.zone_option = nullptr;
        fill_module_block(local, block);
        if (options.events) return run_events(options, session, block);
        return run_table(options, session, block);
    }
    fill_module_block(options.place_time, block);
    session.build(block);
    const std::optional<qorhost::block_view> published = session.published();
    if (!published) {
        throw tool_failure("the module build published no block under \"skylight\"");
    }
    using vector = std::array<double, 3>;
    const vector sundir = published->get<vector>("sundir");
    const vector moondir = published->get<vector>("moondir");
    const vector sundir_transformed = published->get<vector>("sundir_transformed");
    const vector moondir_transformed = published->get<vector>("moondir_transformed");
    const double moon_fraction = double(published->get<float>("moon_fraction"));
    const double moon_dist = double(published->get<float>("moon_dist"));
    horizon_angles sun = to_horizon_angles(sundir.data());
    horizon_angles moon = to_horizon_angles(moondir.data());
    if (options.refraction) {
        // The right side reads the true altitude before the sum is stored. The vectors printed
        // below stay as the module gave them.
        sun.altitude_deg += refraction_deg(sun.altitude_deg);
        moon.altitude_deg += refraction_deg(moon.altitude_deg);
    }

    if (options.json) {
        nlohmann::ordered_json out;
        out["sundir"] = vector_json(sundir.data());
        out["moondir"] = vector_json(moondir.data());
        out["sundir_transformed"] = vector_json(sundir_transformed.data());
        out["moondir_transformed"] = vector_json(moondir_transformed.data());
        out["moon_fraction"] = moon_fraction;
        out["moon_dist"] = moon_dist;
        out["sun_altitude"] = sun.altitude_deg;
        out["sun_azimuth"] = sun.azimuth_deg;
        out["moon_altitude"] = moon.altitude_deg;
        out["moon_azimuth"] = moon.azimuth_deg;
        std::cout << out.dump(2) << '\n';
        return 0;
    }
    // Place and time are read back from the published block, so these lines show what the build
    // worked with, which may differ from the local time typed in.
    std::printf("place   latitude %g (north positive), longitude %g (module: west positive)\n",
                double(published->get<float>("latitude")),
                double(published->get<float>("longitude")));
    std::printf("time    %04d-%02d-%02d hour %g, timezone %d\n",
                published->get<std::int32_t>("year"), published->get<std::int32_t>("month"),
                published->get<std::int32_t>("day"), double(published->get<float>("hour")),
                published->get<std::int32_t>("timezone"));
    print_vector("sundir", sundir.data());
    print_vector("moondir", moondir.data());
    print_vector("sundir_transformed", sundir_transformed.data());
    print_vector("moondir_transformed", moondir_transformed.data());
    std::printf("%-20s %12.6f\n", "moon_fraction", moon_fraction);
    std::printf("%-20s %12.6g\n", "moon_dist", moon_dist);
    std::printf("%-20s %12.6f\n", "sun_altitude", sun.altitude_deg);
    std::printf("%-20s %12.6f\n", "sun_azimuth", sun.azimuth_deg);
    std::printf("%-20s %12.6f\n", "moon_altitude", moon.altitude_deg);
    std::printf("%-20s %12.6f\n", "moon_azimuth", moon.azimuth_deg);
    return 0;
}
