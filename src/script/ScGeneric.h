// Generic values of the script language (vector, matrix, pixel and the floats mixed with them), the
// pool their results are carved from, and the generic statement handler.
//
// The pool is per thread: a parallel function and its caller each evaluate into their own. Within
// one thread, a generic statement marks the pool on entry and gives back what it took on exit, so a
// script function called from inside a statement's scalar part cannot overwrite the caller's live
// temporaries.
#pragma once

#include <cstdint>

struct OperationScaned;

constexpr int SC_GENERIC_POOL_FLOATS = 1024;
constexpr uint8_t SC_GENERIC_VECTOR = 0;
constexpr uint8_t SC_GENERIC_MATRIX = 1;
constexpr uint8_t SC_GENERIC_SCALAR = 2;
constexpr uint8_t SC_GENERIC_PIXEL = 3;

extern const char* const MSG_GENERIC_EXHAUSTED; // "Generic temporaries exhausted."

extern thread_local float temp_sc_generic[SC_GENERIC_POOL_FLOATS];

// A value record owning nothing: kinds 0, 1, 3 point at 3, 16 or 2 floats (a variable's storage or
// the pool), kind 2 carries its float.
struct ScGeneric {
	uint8_t kind = SC_GENERIC_VECTOR;
	union {
		float* values;
		float scalar;
	};

	ScGeneric() : values(nullptr) {}

	// A pair of kinds no table defines gives the vector (0, 0, 0) from the pool.
	ScGeneric operator*(ScGeneric right);
	ScGeneric operator/(ScGeneric right);
	ScGeneric operator+(ScGeneric right);
	ScGeneric operator-(ScGeneric right);
};

// floats of a value of that kind (0 for a scalar)
int ScGenericFloats(uint8_t kind);
// The next n floats of this thread's pool, zeroed. Past the pool: "Generic temporaries exhausted."
// is recorded and a zeroed scratch of 16 floats outside the pool is given instead.
float* ScGenericTake(int n);
ScGeneric ScGenericScalar(float x);
// the vector (0, 0, 0) from the pool
ScGeneric ScGenericZeroVector();

// handler 9 of both handler tables: evaluates the value tree and stores it through the destination
void nonePtrGenericOp(OperationScaned* op);
