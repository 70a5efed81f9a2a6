#pragma once
// CEffectParameter: one named parameter of a compiled effect. The records hang in the program's record list
// (CVertexProgram::parameters), which the vertex buffer that compiled the effect makes and frees; the setters
// store values here and the draw uploads the records whose Dirty flag is set. Main thread only.

#include <cstdint>

// Kind of a record: what the draw sends for it.
enum : int32_t {
	EP_VECTOR = 0,
	EP_MATRIX = 1,
	EP_MATRIX_ARRAY = 2,
	EP_VECTOR_ARRAY = 3,
	EP_TEXTURE = 4,
	EP_TEXTURE_VS = 5,
};

constexpr int EP_NAME_SIZE = 24;         // a name keeps at most 23 characters
constexpr int EP_ARRAY_FLOATS = 5120;    // matrices from float 0, vectors from float 4096
constexpr int EP_VECTOR_ARRAY_AT = 4096; // first float of the vector part
constexpr int EP_MAX_MATRIX_ELEMENTS = 320;
constexpr int EP_MAX_VECTOR_ELEMENTS = 256;

class CEffectParameter {
public:
	float ArrayValues[EP_ARRAY_FLOATS] = {};
	float Matrix[16] = {};
	float Vector[4] = {};
	int32_t HighestIndex = 0;
	char Name[EP_NAME_SIZE] = {};
	int32_t Texture = 0;
	int32_t Kind = EP_VECTOR;
	int32_t Location = -1;
	uint8_t Dirty = 0;
	int32_t Reserved1 = -1, Reserved2 = -1;
};
