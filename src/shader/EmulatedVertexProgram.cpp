// Release of an emulated pass program's output arrays; the instruction list and constant slots
// the code generator fills (Add, Init, Set).
// Globals: none. Threads: the thread that owns the program (main thread).
#include "shader/EmulatedVertexProgram.h"

#include <cstdio>
#include <cstring>

void CEmulatedVertexProgram::Free() {
	delete[] out_positions;
	delete[] out_diffuse;
	delete[] out_specular;
	delete[] out_uv0;
	delete[] out_uv1;
	out_positions = out_diffuse = out_specular = out_uv0 = out_uv1 = nullptr;
	delete[] constants;
	delete[] constantSet;
	constants = nullptr;
	constantSet = nullptr;
	instructions.Free();
	code_count = 0;
}

namespace {
bool copy_operand(char (&to)[64], const char* from) {
	if (!from) {
		to[0] = 0;
		return true;
	}
	int n = snprintf(to, sizeof to, "%s", from);
	return n >= 0 && n < int(sizeof to);
}
} // namespace

bool CEmulatedVertexProgram::Add(int operation, const char* destination, const char* source1, const char* source2) {
	EmulatedInstruction instruction;
	instruction.operation = operation;
	if (!copy_operand(instruction.destination, destination) || !copy_operand(instruction.source1, source1) ||
	    !copy_operand(instruction.source2, source2))
		return false;
	instructions.Add(instruction);
	code_count++;
	return true;
}

void CEmulatedVertexProgram::Init() {
	// Sizes in bytes of the position, diffuse, specular and two texture-coordinate buffers.
	if (!out_positions) out_positions = new float[240000 / sizeof(float)]();
	if (!out_diffuse) out_diffuse = new float[320000 / sizeof(float)]();
	if (!out_specular) out_specular = new float[320000 / sizeof(float)]();
	if (!out_uv0) out_uv0 = new float[160000 / sizeof(float)]();
	if (!out_uv1) out_uv1 = new float[160000 / sizeof(float)]();
	if (!constants) constants = new float[CONSTANT_SLOTS][4]();
	if (!constantSet) constantSet = new unsigned char[CONSTANT_SLOTS];
	memset(constantSet, 0, CONSTANT_SLOTS);
}

bool CEmulatedVertexProgram::Set(int slot, float x, float y, float z, float w) {
	if (!constants || !constantSet || slot < 0 || slot >= CONSTANT_SLOTS) return false;
	constants[slot][0] = x;
	constants[slot][1] = y;
	constants[slot][2] = z;
	constants[slot][3] = w;
	constantSet[slot] = 1;
	return true;
}
