#pragma once
// CVector, CVector2, CVector4: the plain value types every subsystem computes with, and the world up vector.
// Aggregates with zeroed members, copied freely; lengths are exact square roots and every Normalise leaves a
// zero-length value unchanged. Angles are radians unless a name says degrees.
#include <cmath>

#include "base/MathFast.h"

// Degrees to radians and back, in single precision everywhere in the engine.
constexpr float DEG_TO_RAD = 0.0174532942f;
constexpr float RAD_TO_DEG = 57.2957764f;

// Shared text buffer of every strlog(); the text is valid until the next strlog call anywhere. Not reentrant:
// main thread only.
extern char str_tmp_log_representation[1024];

struct CVector {
	float x = 0.0f, y = 0.0f, z = 0.0f;

	constexpr void Init(float nx, float ny, float nz) {
		x = nx;
		y = ny;
		z = nz;
	}
	float Norme() const { return std::sqrt(x * x + y * y + z * z); }
	constexpr float Norme2() const { return x * x + y * y + z * z; }
	constexpr float NormeCarree() const { return x * x + y * y + z * z; }
	// a zero vector stays as it is
	void Normalise() {
		const float n = Norme();
		if (n > 0.0f) {
			x /= n;
			y /= n;
			z /= n;
		}
	}
	void Normalise2() { Normalise(); }
	// flips each sign bit: 0 becomes -0
	constexpr void neg() {
		x = -x;
		y = -y;
		z = -z;
	}
	// 1: (y, z, x); 2: (z, x, y); anything else: unchanged
	constexpr void permut(int type) {
		const float ox = x, oy = y, oz = z;
		if (type == 1) Init(oy, oz, ox);
		else if (type == 2) Init(oz, ox, oy);
	}
	// Unit vector across dir, against the fixed y axis (not the global up): type 0 points most nearly along -y,
	// any other type is dir x (type 0).
	void Base(const CVector& dir, int type);
	// each component v becomes random_double_01(v)
	void random() {
		x = random_double_01(x);
		y = random_double_01(y);
		z = random_double_01(z);
	}
	// unsigned angle in [0, pi]; a zero vector gives pi/2
	float angle(const CVector& other) const;
	// angle to v signed about the axis n: positive when (this x v).n >= 0
	float angle2(const CVector& v, const CVector& n) const;
	// rot_x and rot_y turn clockwise seen from the positive axis (like the Euler builders), rot_z the other way
	void rot_x(float t) {
		const float s = std::sin(t), c = std::cos(t);
		const float ny = y * c + z * s, nz = z * c - y * s;
		y = ny;
		z = nz;
	}
	void rot_y(float t) {
		const float s = std::sin(t), c = std::cos(t);
		const float nx = x * c - z * s, nz = z * c + x * s;
		x = nx;
		z = nz;
	}
	void rot_z(float t) {
		const float s = std::sin(t), c = std::cos(t);
		const float nx = x * c - y * s, ny = y * c + x * s;
		x = nx;
		y = ny;
	}
	// this = a x b; a or b may be this vector
	constexpr void cross(const CVector& a, const CVector& b) {
		Init(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
	}
	constexpr float dot(const CVector& b) const { return x * b.x + y * b.y + z * b.z; }
	// first the minimum (x, y, z in turn), then the maximum: with lo > hi all three end at hi
	constexpr void clamp(float lo, float hi) {
		if (x < lo) x = lo;
		if (y < lo) y = lo;
		if (z < lo) z = lo;
		if (x > hi) x = hi;
		if (y > hi) y = hi;
		if (z > hi) z = hi;
	}
	// components truncated toward zero
	CVector integer() const { return CVector{std::trunc(x), std::trunc(y), std::trunc(z)}; }
	// component minus its truncation: negative for negative components
	CVector frac() const { return CVector{x - std::trunc(x), y - std::trunc(y), z - std::trunc(z)}; }
	// "xyz: %3.4f %3.4f %3.4f" in the shared log buffer
	const char* strlog() const;

	// Exact comparison; Compare takes a tolerance per component.
	constexpr bool operator==(const CVector& b) const { return x == b.x && y == b.y && z == b.z; }
	constexpr bool Compare(const CVector& b, float eps) const {
		return f_abs(x - b.x) <= eps && f_abs(y - b.y) <= eps && f_abs(z - b.z) <= eps;
	}
	constexpr CVector operator+(const CVector& b) const { return CVector{x + b.x, y + b.y, z + b.z}; }
	constexpr CVector operator-(const CVector& b) const { return CVector{x - b.x, y - b.y, z - b.z}; }
	constexpr CVector operator-() const { return CVector{-x, -y, -z}; }
	constexpr CVector operator*(float s) const { return CVector{x * s, y * s, z * s}; }
	constexpr CVector operator/(float s) const { return CVector{x / s, y / s, z / s}; }
	constexpr CVector& operator+=(const CVector& b) {
		x += b.x;
		y += b.y;
		z += b.z;
		return *this;
	}
	constexpr CVector& operator-=(const CVector& b) {
		x -= b.x;
		y -= b.y;
		z -= b.z;
		return *this;
	}
	constexpr CVector& operator*=(float s) {
		x *= s;
		y *= s;
		z *= s;
		return *this;
	}
};
static_assert(sizeof(CVector) == 12, "CVector is stored in files and vertex buffers as three floats");

struct CVector2 {
	float x = 0.0f, y = 0.0f;

	constexpr void Init(float nx, float ny) {
		x = nx;
		y = ny;
	}
	float Norme() const { return std::sqrt(x * x + y * y); }
	// a zero vector stays as it is
	void Normalise() {
		const float n = Norme();
		if (n > 0.0f) {
			x /= n;
			y /= n;
		}
	}
	// subtracts (mx, my)
	constexpr void Mod1(float mx, float my) {
		x -= mx;
		y -= my;
	}
	// x' = x cos t + y sin t, y' = y cos t - x sin t
	void Rotate(float t) {
		const float s = std::sin(t), c = std::cos(t);
		const float nx = x * c + y * s, ny = y * c - x * s;
		x = nx;
		y = ny;
	}
	void RotateDeg(float degrees) { Rotate(degrees * DEG_TO_RAD); }
	constexpr bool operator==(const CVector2& b) const { return x == b.x && y == b.y; }
};
static_assert(sizeof(CVector2) == 8, "CVector2 is stored in files and vertex buffers as two floats");

struct CVector4 {
	float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;

	constexpr void Init(float nx, float ny, float nz, float nw) {
		x = nx;
		y = ny;
		z = nz;
		w = nw;
	}
	// a point: w = 1
	constexpr void Init(const CVector& v) { Init(v.x, v.y, v.z, 1.0f); }
	constexpr bool operator==(const CVector4& b) const { return x == b.x && y == b.y && z == b.z && w == b.w; }
};
static_assert(sizeof(CVector4) == 16, "CVector4 is handed to shaders as four floats");

// World up, read by the view and orientation builders of CMatrix. (0, -1, 0) at load: y grows downward.
// Written by Init_WorldUp on the main thread; read by any thread.
extern CVector up;
void Init_WorldUp(float x, float y, float z);

// Absolute values; i_abs of the most negative int returns it unchanged.
inline double d_abs(double v) {
	return v < 0.0 ? -v : v;
}
inline int i_abs(int v) {
	return v < 0 ? static_cast<int>(0u - static_cast<unsigned>(v)) : v;
}
// Clamp to [0, 1]: minimum with 1 first, then maximum with 0, so a NaN gives 1.
inline float f_sat(float v) {
	const float a = v < 1.0f ? v : 1.0f;
	return a > 0.0f ? a : 0.0f;
}
inline double d_sat(double v) {
	const double a = v < 1.0 ? v : 1.0;
	return a > 0.0 ? a : 0.0;
}
