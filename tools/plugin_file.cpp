/*
 * Compares what an ELF file's headers claim with its real length and returns the first problem as
 * a message. plugin_file_damage opens the file at its end to measure it, reads the identification
 * bytes and picks the 32- or 64-bit layout; check then walks the program headers. An empty result
 * also stands for a file that could not be opened.
 */
#include "tools/plugin_file.h"

#include <elf.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <vector>

namespace {

// The bytes [offset, offset + size) of the file, or nothing when it is
// shorter.
bool read_at(std::ifstream& file, std::uint64_t offset, void* out, std::size_t size) {
    // A read that hit the end leaves error flags set, and seekg would then fail; clearing them
    // keeps the calls independent.
    file.clear();
    file.seekg(std::streamoff(offset));
    file.read(static_cast<char*>(out), std::streamsize(size));
    return file.gcount() == std::streamsize(size);
}

template <typename Header, typename Program>
std::optional<std::string> check(std::ifstream& file, std::uint64_t file_size) {
    Header header;
    if (!read_at(file, 0, &header, sizeof header)) {
        return "the file ends inside its ELF header";
    }
    // The loop below steps by sizeof(Program), so entries of another size would be read at wrong
    // offsets.
    if (header.e_phentsize != sizeof(Program)) {
        return "its program headers are not of this machine's size";
    }
    const std::uint64_t table_end =
        std::uint64_t(header.e_phoff) + std::uint64_t(header.e_phnum) * sizeof(Program);
    if (table_end > file_size) return "the file ends inside its program headers";
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        Program program;
        if (!read_at(file, std::uint64_t(header.e_phoff) + i * sizeof(Program), &program,
                     sizeof program)) {
            return "the file ends inside its program headers";
        }
        if (program.p_type != PT_LOAD) continue;
        const std::uint64_t end = std::uint64_t(program.p_offset) + program.p_filesz;
        // The first test catches a sum that wrapped past 64 bits. For the second, a segment at
        // offset 4096 with 1280 bytes needs 5376, so a file of 5000 is reported.
        if (end < program.p_offset || end > file_size) {
            return "the file is " + std::to_string(file_size) +
                   " bytes, its loadable segments need " + std::to_string(end);
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> plugin_file_damage(const std::string& path) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) return std::nullopt;  // the loader names what is wrong
    const std::uint64_t size = std::uint64_t(file.tellg());
    unsigned char ident[EI_NIDENT] = {};
    if (!read_at(file, 0, ident, sizeof ident)) {
        // A short read still fills in the bytes there are, so a file of 4 to 15 bytes can be
        // recognized by its magic number.
        if (size >= SELFMAG && std::memcmp(ident, ELFMAG, SELFMAG) == 0)
            return "the file ends inside its ELF header";
        return std::nullopt;
    }
    if (std::memcmp(ident, ELFMAG, SELFMAG) != 0) return std::nullopt;
    if (ident[EI_CLASS] == ELFCLASS64) return check<Elf64_Ehdr, Elf64_Phdr>(file, size);
    if (ident[EI_CLASS] == ELFCLASS32) return check<Elf32_Ehdr, Elf32_Phdr>(file, size);
    return std::nullopt;
}
