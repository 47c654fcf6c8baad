// The module's exported entry point when it carries one copy of its code per
// instruction set: picks the copy once, at the first call, and hands every
// call to that copy's own entry point.
//
// This file is compiled for plain x86-64, so that a processor below the
// module's baseline gets an error message instead of an illegal instruction.
// The copies are linked with every symbol but their entry point made local,
// so that no function (nor inline helper) of one copy can be reached from
// another.
#include <qor/qor.h>

#include <cstdlib>

#include "dispatch/instruction_set.h"

extern "C" {
int skylight_initialize_sse42(qorScene* scene);
int skylight_initialize_avx2(qorScene* scene);
int skylight_initialize_avx512(qorScene* scene);
}

namespace {

qor_initialize_fn entry_point_of(instruction_set isa) {
    switch (isa) {
        case instruction_set::sse42:
            return &skylight_initialize_sse42;
        case instruction_set::avx2:
            return &skylight_initialize_avx2;
        case instruction_set::avx512:
            return &skylight_initialize_avx512;
    }
    return nullptr;
}

// SKYLIGHT_ISA is the module's one environment variable, a diagnostic switch:
// it is read once, when the host first initialises the module, and forces
// the copy for one instruction set (when the processor runs it).
qor_initialize_fn choose_entry_point() {
    const char* requested = std::getenv("SKYLIGHT_ISA");
    const instruction_set_choice choice = choose_instruction_set(requested);
    using request = instruction_set_choice::request_kind;
    if (!choice.chosen) {
        qor_error("skylight needs an x86-64 processor with SSE4.2 and POPCNT (x86-64-v2)\n");
        return nullptr;
    }
    const char* chosen = instruction_set_name(*choice.chosen);
    switch (choice.request) {
        case request::none:
            break;
        case request::honoured:
            qor_note("skylight: instruction set %s (SKYLIGHT_ISA)\n", chosen);
            break;
        case request::unknown_name:
            qor_warning("SKYLIGHT_ISA=%s is not one of sse4.2, avx2, avx512; using %s\n", requested,
                        chosen);
            break;
        case request::unsupported:
            qor_warning("SKYLIGHT_ISA=%s: this processor does not run it; using %s\n", requested,
                        chosen);
            break;
    }
    return entry_point_of(*choice.chosen);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int qor_initialize(qorScene* scene) {
    static const qor_initialize_fn entry = choose_entry_point();
    if (entry == nullptr) return 0;
    return entry(scene);
}
