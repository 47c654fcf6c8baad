/*
 * Registers command-line options with CLI11 and checks their text during parsing, so that a bad
 * value is refused with a message. The add functions bind options to fields of the caller's
 * structs, which must therefore outlive parsing; the place, time and atmosphere ones also keep
 * option pointers there, so that given() can tell a typed value from a default. The validator
 * factories build their message text once and return a lambda holding it; in CLI11 an empty string
 * from the lambda means accepted.
 */
#include "tools/options.h"

#include <charconv>
#include <cmath>
#include <sstream>
#include <system_error>
#include <utility>

#include "tools/calendar.h"
#include "tools/zone_clock.h"

namespace {

// True only when the whole text is one number: '12h' stops before the end, a lone '+' leaves
// nothing to read, and a value beyond long long sets ec. The plus is skipped here because
// from_chars accepts only a minus sign.
bool parse_whole_number(const std::string& text, long long& value) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (begin != end && *begin == '+') ++begin;
    const auto [stop, ec] = std::from_chars(begin, end, value);
    return ec == std::errc{} && stop == end && begin != end;
}

}  // namespace

CLI::Validator number_in_range(double low, double high, const std::string& what) {
    const std::string expects =
        "expects " + what + " in [" + number_text(low) + ", " + number_text(high) + "]";
    // The captures are copies because CLI11 keeps the lambda and runs it after this function has
    // returned.
    return CLI::Validator(
        [=](std::string& text) -> std::string {
            // A bound given in single precision (0.2f is 0.2000000030) is
            // met by the text that writes it: the tool stores the value in
            // single precision too, where the two are the same number.
            const std::optional<double> v = parse_number(text);
            // The float comparison only matters for text outside the range: with a low bound of
            // 0.2f, '0.2' is below it as a double yet equal as a float and passes, while '0.19'
            // fails both ways. Testing v first keeps *v valid.
            if (!v || (*v < low && float(*v) != float(low)) ||
                (*v > high && float(*v) != float(high))) {
                return expects + ", got '" + text + "'";
            }
            return {};
        },
        "", "");
}

CLI::Validator number_in_half_open_range(double low, double high, const std::string& what) {
    const std::string expects =
        "expects " + what + " in [" + number_text(low) + ", " + number_text(high) + ")";
    return CLI::Validator(
        [=](std::string& text) -> std::string {
            // The module holds the value in single precision: it must stay
            // below the bound after rounding too (23.99999999 would be 24).
            const std::optional<double> v = parse_number(text);
            // The low end gets no rounding allowance. With a high bound of 24, '23.5' passes, '24'
            // fails the plain comparison and '23.99999999' fails only the rounded one.
            if (!v || *v < low || *v >= high || double(float(*v)) >= high) {
                return expects + ", got '" + text + "'";
            }
            return {};
        },
        "", "");
}

CLI::Validator whole_number_in_range(long long low, long long high, const std::string& what) {
    const std::string expects =
        "expects " + what + " from " + std::to_string(low) + " to " + std::to_string(high);
    return CLI::Validator(
        [=](std::string& text) -> std::string {
            long long v = 0;
            if (!parse_whole_number(text, v) || v < low || v > high) {
                return expects + ", got '" + text + "'";
            }
            return {};
        },
        "", "");
}

CLI::Validator one_of_words(std::vector<std::string> words, const std::string& expects) {
    return CLI::Validator(
        [words = std::move(words), expects](std::string& text) -> std::string {
            // The match is exact, so case counts and abbreviations are refused.
            for (const std::string& w : words)
                if (text == w) return {};
            return "expects " + expects + ", got '" + text + "'";
        },
        "", "");
}

void add_plugin_option(CLI::App& app, plugin_options& options) {
    app.add_option("--plugin", options.path,
                   "The module to load (default: skylight.so next to this executable)")
        ->type_name("PATH");
}

void add_atmosphere_option(CLI::App& app, place_time_options& o) {
    o.atmosphere_option =
        app.add_option("--atmosphere", o.atmosphere,
                       "legacy (the model's own air, the default) or calibrated (standard air, "
                       "aerosol by optical depth, ozone, a reflecting ground and multiple "
                       "scattering from tables; its constants by --set, see 'skylight "
                       "params'); sets the module's atmosphere parameter after every --set")
            ->type_name("MODEL")
            ->check(one_of_words({"legacy", "calibrated"}, "legacy or calibrated"));
}

void add_place_time_options(CLI::App& app, place_time_options& o) {
    // With allow_extra_args(false) one --set takes one value; otherwise the vector option would
    // also take the words after it. Repeated --set options add to assignments in the order typed.
    app.add_option("--set", o.assignments,
                   "Set a module parameter, as the renderer would (repeatable; 'skylight "
                   "params' lists them). Raw module values: longitude is WEST positive "
                   "there, timezone hours WEST of Greenwich. The options below are applied "
                   "after every --set; save is not settable (use 'map --format native'). Values "
                   "get the options' ranges: year 0 to 9999, timezone -1 to 23, and scale "
                   "above 0 up to 1e20, turbidity 1 to 64.")
        ->type_name("NAME=VALUE")
        ->allow_extra_args(false);

    o.latitude_option =
        app.add_option("--lat", o.latitude_deg, "Latitude in degrees, NORTH positive")
            ->type_name("DEG")
            ->check(number_in_range(-90.0, 90.0, "a latitude in degrees"));
    o.longitude_option =
        app.add_option("--lon", o.longitude_east_deg,
                       "Longitude in degrees, EAST positive, as people write it (the tool "
                       "hands the module its west-positive longitude, negated)")
            ->type_name("DEG")
            ->check(number_in_range(-360.0, 360.0, "a longitude in degrees (east positive)"));
    // Held in a local first because the struct's pointers are to const, while the exclusions below
    // modify the option.
    CLI::Option* tz_option =
        app.add_option("--tz", o.timezone_west_h,
                       "The module's own timezone: whole hours WEST of Greenwich (universal "
                       "time = hour + tz), -1 for none; cannot express zones east of "
                       "Greenwich, use --utc-offset for those")
            ->type_name("HOURS")
            ->check(whole_number_in_range(min_timezone_west_h, max_timezone_west_h,
                                          "whole hours west of Greenwich"));
    CLI::Option* offset_option =
        app.add_option("--utc-offset", o.utc_offset,
                       "Offset of the local clock from universal time, EAST positive, e.g. "
                       "+01:00 or -08:00: the tool converts the local date and hour to "
                       "universal time (moving the date when needed) and hands the module "
                       "those with timezone 0")
            ->type_name("+HH:MM")
            ->check(CLI::Validator(
                [](std::string& text) -> std::string {
                    // The parsed offset serves only as a yes or no here; utc_offset keeps the
                    // text, so whoever needs the value has to parse it again.
                    if (!calendar::parse_utc_offset(text)) {
                        return "expects an offset east of Greenwich as +HH:MM or -HH:MM, at "
                               "most 14:00, got '" +
                               text + "'";
                    }
                    return {};
                },
                "", ""));
    o.date_option =
        app.add_option("--date", o.date, "Local calendar date")
            ->type_name("YYYY-MM-DD")
            ->check(CLI::Validator(
                [](std::string& text) -> std::string {
                    // Two steps give two messages: text of the wrong form fails parse_date, a
                    // well-formed day that is not in the calendar fails is_valid_date. *d is read
                    // only after the first test.
                    const auto d = calendar::parse_date(text);
                    if (!d) return "expects a date as YYYY-MM-DD, got '" + text + "'";
                    if (!calendar::is_valid_date(*d)) {
                        return "expects a calendar date, got '" + text + "', which does not exist";
                    }
                    return {};
                },
                "", ""));
    o.hour_option = app.add_option("--hour", o.hour, "Local clock hour, fractional (15.5 is 15:30)")
                        ->type_name("H")
                        ->check(number_in_half_open_range(0.0, 24.0, "a clock hour"));
    CLI::Option* zone_option =
        app.add_option("--zone", o.zone,
                       "A named time zone of the system's tz database, e.g. Europe/Berlin: "
                       "the local date and hour are read on its wall clock, daylight saving "
                       "included, and handed to the module as universal time with timezone 0")
            ->type_name("AREA/CITY")
            ->check(CLI::Validator(
                [](std::string& text) -> std::string {
                    if (!zone_clock::is_known_zone(text)) {
                        return "expects a time zone of the tz database such as Europe/Berlin, "
                               "got '" +
                               text + "'";
                    }
                    return {};
                },
                "", ""));
    // needs() makes --zone-fold without --zone a parse error, as the choice would have no clock to
    // apply to. There is no default: an empty zone_fold means that none was chosen.
    o.zone_fold_option =
        app.add_option("--zone-fold", o.zone_fold,
                       "Which instant a local time means when the clock repeats it (the hour "
                       "after a change back from daylight saving): earlier or later; for a "
                       "skipped time, the instant before or after the gap. Without it such "
                       "times are an error")
            ->type_name("WHICH")
            ->check(one_of_words({"earlier", "later"}, "earlier or later"))
            ->needs(zone_option);
    o.ephemeris_option =
        app.add_option("--ephemeris", o.ephemeris,
                       "Which ephemeris the module uses (its parameter ephemeris): compact "
                       "(the default series) or precise (apparent places with nutation, "
                       "aberration, dynamical time, the moon's true distance and parallax)")
            ->type_name("WHICH")
            ->check(one_of_words({"compact", "precise"}, "compact or precise"));
    // Each of these three options settles how local time becomes universal time, so any two
    // together are refused. CLI11 records an exclusion on both options, so three calls cover the
    // three pairs.
    tz_option->excludes(offset_option);
    zone_option->excludes(tz_option);
    zone_option->excludes(offset_option);
    o.timezone_option = tz_option;
    o.utc_offset_option = offset_option;
    o.zone_option = zone_option;
}

// Uses the default stream format, so -90.0 reads as -90 and 1e20 as 1e+20. Keep it to messages:
// digits beyond the sixth are lost.
std::string number_text(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

std::optional<double> parse_number(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);  // from_chars takes none
    double value = 0.0;
    const auto [stop, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Empty text covers a lone '+'. The end test refuses '12deg', ec refuses '1e999' as out of
    // range, and isfinite is needed because from_chars accepts 'inf' and 'nan' as numbers.
    if (text.empty() || ec != std::errc{} || stop != text.data() + text.size() ||
        !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}
