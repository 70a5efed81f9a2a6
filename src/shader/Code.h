// One emitted line of target text, the element of the program's line lists.
#pragma once

// A line is a fixed record copied by value into its list node; 255 characters and the NUL.
// Producers refuse longer text instead of cutting it (see CVertexProgram::AddInst).
constexpr int CODE_LINE_SIZE = 256;

struct Code {
	char text[CODE_LINE_SIZE] = {};
};
