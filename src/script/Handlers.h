// The statement handlers of assignments: the tables the compile driver picks from and the char*
// statement. Handlers run on the thread that runs the function.
#pragma once

#include "script/Program.h"

#include <cstdint>

constexpr int32_t SCRIPT_MAX_CHAR_ALLOC = 16 << 20; // bytes a char* statement may allocate

// byte code instead of generated code for the kinds that carry both; nothing in the engine sets it
extern uint8_t SCRIPT_PROG_USE_BYTECODE;
// 0..16 interpreted and special handlers, 17..79 handlers over generated code pieces
extern const StatementHandler array_fnops_code[80];
// 0..16 as above, 17..25 the byte-code forms of 0..8
extern const StatementHandler array_fnops_bytecode[26];
// the active table; the compile driver sets it after each function
extern const StatementHandler* array_fnops;

// handler 10: the char* statement "malloc(size)" into a local or global string
void charPtrOp(OperationScaned* statement);
