// The record of one user function or macro of an effect text. The front end fills it from the
// [FUNCTIONS], [PSFUNCTIONS] and [MACROS] sections; the program object only holds the tables.
#pragma once

struct Macro {
	char name[1024];           // the bare function name
	char parameters[1024];     // parameter names joined by ","
	char body[2176];           // statements, each ended by a line feed
	int parameterKinds[4];     // 0 unset, 1..4 components, 5..8 in-out
	int returnKind;            // 1..4 components
	int parameterRegisters[4]; // assembly targets: register of each parameter in the call being compiled
	char signature[1024];      // the head as written, blanks removed
};
