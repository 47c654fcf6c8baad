// `skylight report -o DIR`: a day or a year of daylight at a glance. Runs a
// probe sequence and a sequence of small sky maps over the range and writes a
// static page, DIR/index.html, with its data beside it (DIR/data.js, the
// frames in DIR/frames/), that opens from disk with no server: a time slider
// with the frame and the figures of that instant, and charts of the
// illuminances, the sun and moon altitude, the zenith luminance and colour
// temperature over the range, the twilights shaded.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "tools/commands/probe_options.h"

struct report_options {
    probe_options probe;  // place, time range, --surface, --albedo, --samples, --shader
    std::string output;   // -o DIR
    int frame_width = 128;
    float exposure = 0.25f;
    bool force = false;
};

// The subcommand's name and its line in the tool's help.
inline constexpr const char* report_command_name = "report";
inline constexpr const char* report_command_summary =
    "Write a daylight report page for a time range: charts and sky frames";

CLI::App* add_report_command(CLI::App& app, report_options& options);
int run_report_command(const report_options& options);
