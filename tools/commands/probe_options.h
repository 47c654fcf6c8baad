// The options of `skylight probe`, as the command line sets them; a
// single probe, a probe sequence and the report read them.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "tools/options.h"
#include "tools/sequence/sequence_options.h"

struct probe_options {
    plugin_options plugin;
    place_time_options place_time;
    std::string mode;                          // fast | accurate; empty: accurate
    std::vector<std::string> shader_settings;  // --shader name=value
    std::string look;                          // AZ,ALT; empty: none
    int samples = 16;                          // per axis of the hemisphere integral
    bool json = false;
    std::vector<std::string> surfaces;  // --surface AZ,TILT
    double albedo = 0.0;                // --albedo, with surfaces
    const CLI::Option* albedo_option = nullptr;
    sequence_options sequence;  // --from, --to, --step, --shard
    std::string csv;            // --csv FILE
    std::string jsonl;          // --jsonl FILE
    int threads = 0;
    bool force = false;        // more rows than the guard allows
    std::string colour_space;  // --colour-space; empty: the module's default
};
