// The sun and the moon of one place and time, from a module build on a
// scene of its own that holds nothing else. For tools that ask for many
// instants (sequence indexes, the day's events): each build publishes a new
// block and would leave the older one allocated for readers; this scene has
// none (no shader instances), so each block is freed once read and the heap
// does not grow instant by instant.
#pragma once

#include <host/host.h>

#include <array>
#include <memory>

#include "tools/session/module_session.h"

struct probed_sky {
    std::array<double, 3> sundir;  // horizon frame: x east, y north, z up
    std::array<double, 3> moondir;
    double moon_fraction;
    double moon_dist_m;
    double moon_radius_m;
};

class sky_probe {
public:
    explicit sky_probe(const module_session& session);

    // Builds the module with the block and reads what it published. Throws
    // tool_failure when nothing was published.
    probed_sky probe(const qorhost::instance_block& block);

private:
    std::unique_ptr<qorhost::scene> scene_;
    const qorInstaller& installer_;
};
