// Which module parameters reach which output of the tool, so that a --set
// that changes nothing says so instead of passing silently.
//
// The module build replaces a few parameters whatever the scene sets (the
// sun and the moon come from the place and time), and each way a map or a
// picture is made reads only part of the block: the native file comes from
// the precompute side, which has its own aerosol phase and no night-sky
// terms; an image map comes from the scene's sky object, which takes only
// the place, the time, the scale and the turbidity; a rendered picture
// comes from the skylight shader.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

enum class output_path { native_file, sky_object_map, shader };

// "native map", "sky-object map", "render".
const char* output_path_name(output_path path);

// sundir, moondir, moon_dist and moon_fraction: outputs of every module build.
bool overwritten_by_build(std::string_view parameter);
// What the build puts there instead, for messages ("the computed sun direction").
const char* build_replacement(std::string_view parameter);

// Whether the output made along the path reads the parameter at all.
bool reaches(output_path path, std::string_view parameter);

// The parameter named by a --set assignment "name=value".
std::string assignment_name(std::string_view assignment);

// One warning line on `out` for every assignment whose parameter the path
// does not read (those the build overwrites are reported by
// fill_module_block, once for every command).
void warn_about_unused_assignments(const std::vector<std::string>& assignments, output_path path,
                                   std::FILE* out);
