// The name of the instruction set this file is compiled for, as an inline
// namespace: the module compiles its kernels once per target, and inline
// helpers compiled for different targets must never share a symbol (the
// linker would keep one of them for every copy).
#pragma once

#if defined(__AVX512F__)
#define SKYLIGHT_ISA_NAMESPACE isa_avx512
#elif defined(__AVX2__)
#define SKYLIGHT_ISA_NAMESPACE isa_avx2
#elif defined(__SSE4_2__)
#define SKYLIGHT_ISA_NAMESPACE isa_sse42
#elif defined(__aarch64__)
#define SKYLIGHT_ISA_NAMESPACE isa_aarch64
#else
#define SKYLIGHT_ISA_NAMESPACE isa_generic
#endif
