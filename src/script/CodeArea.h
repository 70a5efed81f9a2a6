// The system calls behind a function's native code area, replaceable so that a failing map or
// protect can be exercised. Thread that compiles only.
#pragma once

#include <cstddef>

// an anonymous private mapping of bytes with the PROT_ flags prot (always read+write), or null
extern void* (*ScriptCodeAreaMap)(size_t bytes, int prot);
// gives the mapping the PROT_ flags prot (always read+execute); false on failure
extern bool (*ScriptCodeAreaProtect)(void* area, size_t bytes, int prot);
// the message logged, with the function's name, when either fails
extern const char* const MSG_CODE_AREA; // "native code area could not be mapped"
