// The software vertex program of one pass of the emulation target, as far as the program object
// needs it to own and release one. The instruction list and the register file come with the
// emulator itself.
#pragma once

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
};
