// The offsets the tool knows of the module's records without a table
// (tools/session/module_layout.h) against the records themselves, so that a
// field moved in the module cannot leave the tool reading the wrong bytes.
#include "tools/session/module_layout.h"

#include <gtest/gtest.h>

#include <cstddef>

#include "records/skylight_params.h"
#include "records/skylight_shader_params.h"

TEST(ModuleLayout, TheToolsOffsetsAreTheRecordsOwn) {
    const struct {
        const char* name;
        std::size_t tool;
        std::size_t record;
    } cases[] = {
        {"module sundir_transformed", module_layout::sundir_transformed_offset,
         offsetof(skylight_params, sundir_transformed)},
        {"module moondir_transformed", module_layout::moondir_transformed_offset,
         offsetof(skylight_params, moondir_transformed)},
        {"shader _precomputing", module_layout::shader_precomputing_offset,
         SKYLIGHT_SHADER_OFFSET(_precomputing)},
        {"shader _astro", module_layout::shader_astro_offset, SKYLIGHT_SHADER_OFFSET(_astro)},
    };
    for (const auto& c : cases) EXPECT_EQ(c.tool, c.record) << c.name;
}
