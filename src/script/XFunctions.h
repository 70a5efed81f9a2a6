// X-functions (Fonction::DoXFunction): the memory and text functions scripts call on char*
// variables, numbered 0 to 16 as XFN names them.
#pragma once

#include <cstdint>

// Variable::charOwned of a buffer the script allocated at run time ("alloc", a malloc statement):
// the only kind "free" releases. 1 marks a buffer the variable owns from its declaration.
constexpr uint8_t SCRIPT_CHAR_ALLOCATED = 2;
