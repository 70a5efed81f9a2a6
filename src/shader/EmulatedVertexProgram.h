// The software vertex program of one pass of the emulation target, as far as the program object
// needs it to own and release one. The instruction list and the register file come with the
// emulator itself.
#pragma once

#include "base/List.h"

// ---- Code generator: one instruction as the translator writes it (operand texts, resolved to
// register slots by the emulator when it loads the program).
struct EmulatedInstruction {
	int operation = 0;
	char destination[64] = {};
	char source1[64] = {};
	char source2[64] = {};
};
// ---- End of the code generator block

class CEmulatedVertexProgram {
public:
	int code_count = 0;
	float* out_positions = nullptr;
	float* out_diffuse = nullptr;
	float* out_specular = nullptr;
	float* out_uv0 = nullptr;
	float* out_uv1 = nullptr;

	// Releases the five output arrays and forgets the instructions; the object may be deleted after.
	void Free();

	// ---- Code generator: the instruction list and the constant slots it fills.
	static constexpr int CONSTANT_SLOTS = 2048;
	CList<EmulatedInstruction> instructions;
	float (*constants)[4] = nullptr;       // CONSTANT_SLOTS slots, made by Init
	unsigned char* constantSet = nullptr;  // one mark per slot
	// Appends one instruction; false (nothing appended) when an operand text does not fit.
	bool Add(int operation, const char* destination, const char* source1, const char* source2);
	// Makes the work buffers and marks every constant slot unset.
	void Init();
	// Stores one constant slot and marks it set; false for a slot out of range.
	bool Set(int slot, float x, float y, float z, float w);
	~CEmulatedVertexProgram() { Free(); }
	// ---- End of the code generator block
};
