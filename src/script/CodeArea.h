// The system calls behind a function's native code area, replaceable so that a failing map or
// protect can be exercised. Thread that compiles only.
#pragma once

#include <cstddef>

// an anonymous private read-write mapping of bytes, or null
extern void* (*ScriptCodeAreaMap)(size_t bytes);
// makes the mapping read+execute; false on failure
extern bool (*ScriptCodeAreaProtect)(void* area, size_t bytes);
// the message logged, with the function's name, when either fails
extern const char* const MSG_CODE_AREA; // "native code area could not be mapped"
