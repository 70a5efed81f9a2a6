// The locals the native-code program tests declare (int i, n, k; float x, y, z; int t[6]; float u[6]) as a
// function's run left them, to hold one road's run against another's.
#pragma once

#include "script/Program.h"

#include <cstdint>
#include <cstring>

struct DeclaredLocals {
	int32_t ints[3] = {};
	float floats[3] = {};
	int32_t t[6] = {};
	float u[6] = {};

	void Take(Fonction* f) {
		const char* in[] = {"i", "n", "k"};
		const char* fl[] = {"x", "y", "z"};
		for (int k = 0; k < 3; k++) {
			ints[k] = Local(f, in[k]).intValue;
			floats[k] = Local(f, fl[k]).floatValue;
		}
		std::memcpy(t, Local(f, "t").intData, sizeof t);
		std::memcpy(u, Local(f, "u").floatData, sizeof u);
	}
	static Variable& Local(Fonction* f, const char* name) { return f->locals[f->QuelleVariable(name)]; }
};
