// The instruction sets the module carries a copy of its code for, and the
// choice among them when the module is loaded.
#pragma once

#include <optional>
#include <string_view>

enum class instruction_set { sse42, avx2, avx512 };

inline constexpr instruction_set every_instruction_set[] = {
    instruction_set::sse42, instruction_set::avx2, instruction_set::avx512};

// "sse4.2", "avx2", "avx512": the names SKYLIGHT_ISA accepts.
const char* instruction_set_name(instruction_set isa);
std::optional<instruction_set> parse_instruction_set(std::string_view name);

// Whether this processor (and its operating system, for the wider register
// state) runs code built for isa: x86-64-v2, -v3 and -v4 in the usual
// feature levels.
bool processor_supports(instruction_set isa);

// The widest of the three this processor runs; nothing below x86-64-v2.
std::optional<instruction_set> widest_supported_instruction_set();

// The outcome of reading the SKYLIGHT_ISA variable against the processor.
struct instruction_set_choice {
    std::optional<instruction_set> chosen;  // empty: the processor runs none of them
    enum class request_kind { none, honoured, unknown_name, unsupported };
    request_kind request = request_kind::none;
};

// The widest supported set, or the one `requested` names (null or empty: no
// request) when the processor runs it.
instruction_set_choice choose_instruction_set(const char* requested);
