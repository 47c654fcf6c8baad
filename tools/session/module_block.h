// Filling the module block from the command line: the --set assignments
// through the host's parameter assigner, then the place-and-time options,
// then the check that the module is only ever given a real place and time.
// Every field is reached by its parameter name.
#pragma once

#include <host/host.h>

#include <cstdint>
#include <optional>

#include "tools/calendar.h"
#include "tools/options.h"

// Applies the options to a block holding the module defaults. Throws
// usage_error, naming the option, for an assignment the assigner refuses and
// for a place or time the module must not see. With --utc-offset the block
// ends up holding the universal date and hour with timezone 0.
//
// Prints a warning on stderr for a latitude of exactly +-90: the zenith is
// then the celestial pole and the moon's hour angle, hence its position, is
// undefined.
//
// Besides the place and time, --set must give the module values it can
// use: a year from 0 to 9999 and a timezone from -1 to 23 (the ranges of
// --date and --tz), a scale in (0, 1e20], a turbidity in [1, 64]. Warns
// on stderr for each --set of a parameter the build replaces (sundir,
// moondir, moon_dist, moon_fraction).
void fill_module_block(const place_time_options& options, qorhost::instance_block& block);

constexpr float max_scale = 1e20f;  // the module renders larger scales as 1e20
constexpr float min_turbidity = 1.0f;
constexpr float max_turbidity = 64.0f;
// The star image widths the module draws, arcminutes (it takes its default
// of 4 for any other).
constexpr float min_star_psf_arcmin = 0.05f;
constexpr float max_star_psf_arcmin = 30.0f;

// With --utc-offset or --zone, turns the block's local date and hour (a
// valid date, an hour in [0, 24)) into universal time with timezone 0;
// otherwise leaves them. With --zone the offset is the one in force at that
// wall-clock time; a time the clock skips or repeats is a usage error
// naming it, unless --zone-fold picks the offset before (earlier) or after
// (later) the change. A universal date outside the years 0 to 9999 is a
// usage error too. fill_module_block ends with it; a sequence applies it to each
// frame's local time.
void apply_utc_offset(const place_time_options& options, qorhost::instance_block& block);

// With --zone, the zone's offset (seconds east of Greenwich) in force at the
// local date and hour, chosen as apply_utc_offset chooses it (and refused as
// it refuses); nothing without --zone.
std::optional<std::int64_t> zone_offset_seconds_at(const place_time_options& options,
                                                   const calendar::civil_time& local);
