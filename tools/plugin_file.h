// A plug-in file checked before the loader maps it: a shared object cut
// short (a failed copy, a full disk) would be mapped beyond its end, and the
// first touch of a missing page ends the process with a bus error.
#pragma once

#include <optional>
#include <string>

// Why the ELF file at `path` cannot be loaded: it is shorter than its
// header, its program headers or one of its loadable segments say. Nothing
// when it holds all of them, or when it is no ELF file at all (the loader
// then reports that itself).
std::optional<std::string> plugin_file_damage(const std::string& path);
