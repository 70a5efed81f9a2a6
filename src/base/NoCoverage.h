// ENGINE_NO_COVERAGE: a function left out of the fuzzing build's coverage instrumentation (clang builds it), and
// kept out of line there, where it would otherwise be instrumented as part of its caller. For code whose branches
// follow what ran before in the process rather than the input (a pool's bookkeeping, a wait's predicate), which a
// fuzzer must not take for a different input. Other builds are unchanged.
#pragma once

#if defined(__clang__)
#define ENGINE_NO_COVERAGE __attribute__((noinline, no_sanitize("coverage")))
#else
#define ENGINE_NO_COVERAGE
#endif
