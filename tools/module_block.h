// Filling the module block from the command line: the --set assignments
// through the host's parameter assigner, then the place-and-time options,
// then the check that the module is only ever given a real place and time.
// Every field is reached by its parameter name.
#pragma once

#include <host/host.h>

#include "tools/options.h"

// Applies the options to a block holding the module defaults. Throws
// usage_error, naming the option, for an assignment the assigner refuses and
// for a place or time the module must not see. With --utc-offset the block
// ends up holding the universal date and hour with timezone 0.
//
// Prints a warning on stderr for a latitude of exactly +-90: the zenith is
// then the celestial pole and the moon's hour angle, hence its position, is
// undefined.
void fill_module_block(const place_time_options& options, qorhost::instance_block& block);

// With --utc-offset, turns the block's local date and hour (a valid date,
// an hour in [0, 24)) into universal time with timezone 0; otherwise leaves
// them. fill_module_block ends with it; a sequence applies it to each
// frame's local time.
void apply_utc_offset(const place_time_options& options, qorhost::instance_block& block);
