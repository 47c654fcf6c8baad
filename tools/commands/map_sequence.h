// `skylight map --from ... --to ... --step ...`: a sequence of sky maps,
// each frame the file a single `skylight map` at that time writes.
#pragma once

#include <host/host.h>

#include "tools/commands/map_options.h"
#include "tools/image/image_writer.h"
#include "tools/session/module_session.h"

// Renders the sequence of the options with `block` (checked and filled from
// the options, its date and hour replaced frame by frame). Throws
// usage_error before anything is written, tool_failure when a frame fails.
int run_map_sequence(module_session& session, const qorhost::instance_block& block,
                     image_format format, const map_options& options);
