// The physics tests write their points and directions as Vec(x, y, z).
#pragma once

#include "base/Vector.h"

inline CVector Vec(float x, float y, float z) {
	CVector v;
	v.Init(x, y, z);
	return v;
}
