// Box, quantisation and rebuild of the packed mesh forms. No globals; any thread.
#include "scene/ZEBPack.h"

#include <cmath>
#include <cstring>

void ZEBPackBox::Add(const CVector& p) {
	const float v[3] = {p.x, p.y, p.z};
	float* lo[3] = {&min.x, &min.y, &min.z};
	float* hi[3] = {&max.x, &max.y, &max.z};
	for (int k = 0; k < 3; k++) {
		if (v[k] < *lo[k]) *lo[k] = v[k];
		if (v[k] > *hi[k]) *hi[k] = v[k];
	}
}

uint16_t PackQuantise(float value, float min, float max) {
	if (max == min) return 0; // 0 / 0 otherwise
	float d = value - min;
	d = d * 65535.0f;
	d = d / (max - min);
	// A value outside the box (or not a number) cannot come from the box's own vertices; it is kept in range
	// rather than handed to a conversion that has no defined result.
	if (!(d > -2147483648.0f && d < 2147483648.0f)) d = d > 0.0f ? 65535.0f : 0.0f;
	return static_cast<uint16_t>(static_cast<int32_t>(d) & 0xFFFF);
}

float PackRebuild(uint16_t q, float min, float max) {
	float k;
	const uint32_t bits = PACK_STEP_BITS;
	std::memcpy(&k, &bits, sizeof(k));
	const float step = (max - min) * k;
	const float scaled = static_cast<float>(q) * step;
	return scaled + min;
}
