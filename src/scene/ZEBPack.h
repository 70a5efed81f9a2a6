// The packed forms of the scene file's meshes: positions stored as three 16-bit numbers inside the object's
// box. Single precision in a fixed order of operations (the build keeps the compiler from fusing them), so a
// save and a load agree bit for bit with any other reader that follows the same order. Any thread.
#pragma once

#include <cstdint>

#include "base/Vector.h"

// The float nearest to 1/65535 (2^-16 + 2^-32), bit pattern 0x37800080.
constexpr uint32_t PACK_STEP_BITS = 0x37800080u;

struct ZEBPackBox {
	CVector min{10000000.0f, 10000000.0f, 10000000.0f};
	CVector max{-10000000.0f, -10000000.0f, -10000000.0f};
	// Grows the box, axis by axis, to take the point.
	void Add(const CVector& p);
};

// The stored number of value on an axis [min, max]; 0 on a flat axis.
uint16_t PackQuantise(float value, float min, float max);
// The value a stored number stands for.
float PackRebuild(uint16_t q, float min, float max);
