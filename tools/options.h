// Command-line options shared by the subcommands: where the plug-in is, the
// raw module parameters (--set) and the place-and-time conveniences with the
// conventions people use (longitude east positive, UTC offsets "+01:00").
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct plugin_options {
    std::string path;  // --plugin; empty: skylight.so next to the executable
};

// The module's timezone as --tz takes it: whole hours west of Greenwich,
// -1 for none.
constexpr int min_timezone_west_h = -1;
constexpr int max_timezone_west_h = 23;

struct place_time_options {
    std::vector<std::string> assignments;  // --set name=value, in order

    double latitude_deg = 0.0;        // --lat, north positive
    double longitude_east_deg = 0.0;  // --lon, EAST positive (negated for the module)
    int timezone_west_h = -1;         // --tz, the module's own timezone
    std::string utc_offset;           // --utc-offset "+HH:MM", east positive
    std::string date;                 // --date YYYY-MM-DD (checked)
    double hour = 0.0;                // --hour, local clock hour in [0, 24)
    std::string zone;                 // --zone Area/City (checked), daylight saving included
    std::string zone_fold;            // --zone-fold earlier|later: a repeated or skipped hour
    std::string ephemeris;            // --ephemeris compact|precise (empty: the module's)

    // Which of them were given.
    const CLI::Option* latitude_option = nullptr;
    const CLI::Option* longitude_option = nullptr;
    const CLI::Option* timezone_option = nullptr;
    const CLI::Option* utc_offset_option = nullptr;
    const CLI::Option* date_option = nullptr;
    const CLI::Option* hour_option = nullptr;
    const CLI::Option* zone_option = nullptr;
    const CLI::Option* zone_fold_option = nullptr;
    const CLI::Option* ephemeris_option = nullptr;

    // --atmosphere legacy|calibrated (map, render, probe and their
    // sequences): the module's atmosphere parameter, applied after --set.
    std::string atmosphere;
    const CLI::Option* atmosphere_option = nullptr;

    static bool given(const CLI::Option* o) { return o != nullptr && o->count() > 0; }
};

void add_plugin_option(CLI::App& app, plugin_options& options);
void add_place_time_options(CLI::App& app, place_time_options& options);
void add_atmosphere_option(CLI::App& app, place_time_options& options);

// Validators whose messages say what the option expects; CLI11 prefixes
// them with the option's name ("--lat: expects ...").
CLI::Validator number_in_range(double low, double high, const std::string& what);
// Low inclusive, high exclusive.
CLI::Validator number_in_half_open_range(double low, double high, const std::string& what);
CLI::Validator whole_number_in_range(long long low, long long high, const std::string& what);
// One of a few words; `expects` lists them for the message ("fast or accurate").
CLI::Validator one_of_words(std::vector<std::string> words, const std::string& expects);

// The whole text as a finite number (a leading plus sign allowed), or nothing.
std::optional<double> parse_number(std::string_view text);
// A number as messages write it (six significant digits, no trailing zeros).
std::string number_text(double v);
