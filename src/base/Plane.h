#pragma once
// CPlane (floats) and CPlane2 (doubles): a x + b y + c z + d = 0. The signed distance is a true distance only
// after Normalise.
#include <cmath>

#include "base/Vector.h"

struct CPlane {
	float a = 0.0f, b = 0.0f, c = 0.0f, d = 0.0f;

	constexpr void Init(float na, float nb, float nc, float nd) {
		a = na;
		b = nb;
		c = nc;
		d = nd;
	}
	// divides all four (d included) by |(a, b, c)|; a zero normal leaves the plane unchanged
	void Normalise() {
		const float n = std::sqrt(a * a + b * b + c * c);
		if (n > 0.0f) {
			a /= n;
			b /= n;
			c /= n;
			d /= n;
		}
	}
	constexpr float Distance(const CVector& p) const { return a * p.x + b * p.y + c * p.z + d; }
	constexpr float Distance_xyz(float x, float y, float z) const { return a * x + b * y + c * z + d; }
};
static_assert(sizeof(CPlane) == 16, "CPlane is stored in files as four floats");

struct CPlane2 {
	double a = 0.0, b = 0.0, c = 0.0, d = 0.0;

	constexpr void Init(double na, double nb, double nc, double nd) {
		a = na;
		b = nb;
		c = nc;
		d = nd;
	}
	// no zero test: a zero normal gives non-finite coefficients
	void Normalise() {
		const double n = std::sqrt(a * a + b * b + c * c);
		a /= n;
		b /= n;
		c /= n;
		d /= n;
	}
	constexpr double Distance(const CVector& p) const {
		return a * static_cast<double>(p.x) + b * static_cast<double>(p.y) + c * static_cast<double>(p.z) + d;
	}
	constexpr double Distance_xyz(float x, float y, float z) const {
		return a * static_cast<double>(x) + b * static_cast<double>(y) + c * static_cast<double>(z) + d;
	}
};
static_assert(sizeof(CPlane2) == 32, "CPlane2 is four doubles");
