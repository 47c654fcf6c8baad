// The places in the module's records that its parameter tables do not
// give, as the module documents them for its fixed layouts: two outputs of
// the module build that follow the block's parameters, and two shader
// fields the alignment rule puts elsewhere than they are. The tool reaches
// every other field by name; tests/module_layout_test.cpp checks these
// against the module's own records.
#pragma once

#include <cstddef>

namespace module_layout {

// In the module block: the sun and moon directions carried through
// `transform` by the build (three doubles each).
inline constexpr std::size_t sundir_transformed_offset = 512;
inline constexpr std::size_t moondir_transformed_offset = 536;

// In the `skylight` shader instance (from the start of the object).
inline constexpr std::size_t shader_precomputing_offset = 768;
inline constexpr std::size_t shader_astro_offset = 560;

}  // namespace module_layout
