// Processor feature checks for the module's per-target copies.
#include "dispatch/instruction_set.h"

#include <cstring>

// Turns instruction sets into names and back, tests the processor for each, and settles on one to
// run. The choice begins with the widest supported set; a request replaces it only if its name
// parses and the processor passes the test. Parsing compares against the names returned here, so
// changing one also changes what a request must spell.
const char* instruction_set_name(instruction_set isa) {
    switch (isa) {
        case instruction_set::sse42:
            return "sse4.2";
        case instruction_set::avx2:
            return "avx2";
        case instruction_set::avx512:
            return "avx512";
    }
    return "?";
}

std::optional<instruction_set> parse_instruction_set(std::string_view name) {
    // The match is exact and case-sensitive: "avx2" is found, "AVX2" gives an empty result.
    for (instruction_set isa : every_instruction_set)
        if (name == instruction_set_name(isa)) return isa;
    return std::nullopt;
}

bool processor_supports(instruction_set isa) {
#if defined(__x86_64__)
    // The compiler's runtime reads CPUID once, and for the AVX and AVX-512
    // features also checks that the operating system saves those registers.
    __builtin_cpu_init();
    const bool v2 = __builtin_cpu_supports("sse4.2") && __builtin_cpu_supports("popcnt") &&
                    __builtin_cpu_supports("ssse3");
    // Each level includes the one below, so a processor lacking FMA fails v3 and therefore v4 too.
    const bool v3 = v2 && __builtin_cpu_supports("avx") && __builtin_cpu_supports("avx2") &&
                    __builtin_cpu_supports("fma") && __builtin_cpu_supports("bmi") &&
                    __builtin_cpu_supports("bmi2");
    const bool v4 = v3 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                    __builtin_cpu_supports("avx512cd") && __builtin_cpu_supports("avx512dq") &&
                    __builtin_cpu_supports("avx512vl");
    switch (isa) {
        case instruction_set::sse42:
            return v2;
        case instruction_set::avx2:
            return v3;
        case instruction_set::avx512:
            return v4;
    }
    return false;
#else
    (void)isa;
    // On other architectures every set is refused, which leaves the widest one empty.
    return false;
#endif
}

std::optional<instruction_set> widest_supported_instruction_set() {
    std::optional<instruction_set> widest;
    // The last match wins, so the array must stay ordered from narrowest to widest.
    for (instruction_set isa : every_instruction_set)
        if (processor_supports(isa)) widest = isa;
    return widest;
}

instruction_set_choice choose_instruction_set(const char* requested) {
    instruction_set_choice choice;
    // Set before the request is read, so a rejected name still leaves this fallback.
    choice.chosen = widest_supported_instruction_set();
    if (requested == nullptr || *requested == '\0') return choice;
    const std::optional<instruction_set> named = parse_instruction_set(requested);
    if (!named) {
        choice.request = instruction_set_choice::request_kind::unknown_name;
    } else if (!processor_supports(*named)) {
        // Asking for "avx512" where only v3 passes reports unsupported and keeps avx2.
        choice.request = instruction_set_choice::request_kind::unsupported;
    } else {
        choice.request = instruction_set_choice::request_kind::honoured;
        choice.chosen = named;
    }
    return choice;
}
