// Straight-line script programs drawn from a seed or from a fuzzer's bytes, for running on the three
// roads (tree interpreter, native code, byte code): indices read from tables of either kind, int
// quotients and remainders by 0 whose dividends would fault, ungrouped chains (a-b+c, a/b*c) and int
// destinations of non-integral floats, and calls of the script functions of FUNCTIONS in a value and as
// statements. No loop and no recursion: every program ends.
//
// The globals of GENERATED: ki and kf are only read (their elements are 0 to 7.75, so the indices
// drawn stay in range unless meant not to), si and sf take the table stores, n0 to n2 and r0 to r2 the
// plain ones.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace road_programs {

struct Draw {
	uint32_t state;
	const uint8_t* bytes = nullptr; // when set, the choices are these bytes (0 once they run out)
	size_t size = 0, at = 0;
	int Below(int n) {
		if (bytes) return at < size ? bytes[at++] % n : 0;
		state = state * 1664525u + 1013904223u;
		return (int)((state >> 8) % (uint32_t)n);
	}
};

// an index: read from a table of either kind, through an int quotient or remainder (by 0 too, whose
// dividend may fault), now and then out of range
inline std::string Index(Draw& g, int depth, bool outOfRange = false) {
	const std::string k = std::to_string(g.Below(8));
	switch (depth > 0 ? g.Below(9) : g.Below(3)) {
		case 0:
			return k;
		case 1:
			return "ki[" + k + "]";
		case 2:
			return "kf[" + k + "]";
		case 3:
			return "ki[" + Index(g, depth - 1) + "]";
		case 4:
			return "(ki[" + k + "]+kf[" + std::to_string(g.Below(8)) + "])%8";
		case 5:
			return "ki[" + k + "]/2";
		// 999,999, out of range, in a store's index; elsewhere brought back in range. The dividend lies
		// out of range itself and is never read.
		case 6:
			return "(ki[" + std::to_string(8 + g.Below(3)) + "]+3)/zi" + (outOfRange ? "" : "-999999+" + k);
		case 7:
			return "kf[" + Index(g, depth - 1) + "]%zh+" + k; // a remainder by 0.5, which is 0
		default:
			return "a-b+c-" + std::to_string(3 + g.Below(6)); // an ungrouped int chain
	}
}

// a float expression without grouping where the draw says so (a-b+c, a/b*c); exact keeps to values a
// single and an extended float agree on (quarters, no quotient), for int destinations
inline std::string Value(Draw& g, int depth, bool exact) {
	if (depth <= 0 || g.Below(4) == 0) {
		switch (g.Below(exact ? 5 : 7)) {
			case 0:
				return std::string(1, "abc"[g.Below(3)]);
			case 1:
				return std::string(1, "xy"[g.Below(2)]);
			case 2:
				return std::to_string(g.Below(9)) + "." + std::to_string(25 * g.Below(4));
			case 3:
				return "ki[" + Index(g, 1) + "]";
			case 4:
				return "kf[" + Index(g, 1) + "]";
			case 5:
				return "sqrt(abs(" + Value(g, depth - 1, false) + "))";
			default:
				return "(" + Value(g, depth - 1, false) + ")%" + std::string(g.Below(2) ? "zh" : "3");
		}
	}
	const char* ops = exact ? "+-*" : "+-*/";
	std::string e = Value(g, depth - 1, exact);
	const int terms = 1 + g.Below(3);
	for (int t = 0; t < terms; t++) {
		const char op = ops[g.Below(exact ? 3 : 4)];
		std::string r = Value(g, depth - 1, exact);
		if (g.Below(3) == 0) r = "(" + r + ")";
		e += op + r;
	}
	return g.Below(4) == 0 ? "(" + e + ")" : e;
}

// one statement of a generated program into body
inline void Statement(Draw& g, const std::string& n, std::string* body) {
	switch (g.Below(8)) {
		case 5:
			*body += "r" + n + " = twice(" + Value(g, 1, true) + ") + " + Value(g, 1, false) + ";\r\n";
			return;
		case 6:
			*body += "n" + n + " = twice(" + Value(g, 1, true) + ");\r\n";
			return;
		case 7:
			*body += "tally(" + Value(g, 1, true) + ");\r\n";
			return;
		default:
			break;
	}
	switch (g.Below(5)) {
		case 0:
			*body += "n" + n + " = " + Value(g, 3, true) + ";\r\n";
			break;
		case 1:
			*body += "r" + n + " = " + Value(g, 3, false) + ";\r\n";
			break;
		case 2:
			*body += "si[" + Index(g, 1, true) + "] " + (g.Below(2) ? "+=" : "=") + " " + Value(g, 2, true) + ";\r\n";
			break;
		case 3:
			*body += "sf[" + Index(g, 1, true) + "] " + (g.Below(2) ? "-=" : "=") + " " + Value(g, 2, false) + ";\r\n";
			break;
		default:
			*body += "n" + n + " = ki[" + Index(g, 2) + "] + kf[" + Index(g, 1) + "];\r\n";
			break;
	}
}

inline const char* const GENERATED =
    "int ki[8];\r\nfloat kf[8];\r\nint si[8];\r\nfloat sf[8];\r\nint a;\r\nint b;\r\nint "
    "c;\r\nfloat x;\r\nfloat y;\r\nint zi;\r\nfloat zh;\r\n"
    "int n0;\r\nint n1;\r\nint n2;\r\nfloat r0;\r\nfloat r1;\r\nfloat r2;\r\n";

// the script functions the programs call (after GENERATED, before LOOP): one that returns a value and
// one that adds its argument to r2
inline const char* const FUNCTIONS = "float twice(float v)\r\n{\r\nreturn v * 2 - 0.25;\r\n}\r\n"
                                     "void tally(float v)\r\n{\r\nr2 = r2 + v;\r\n}\r\n";

// Whether a value the native road left (the bits of a float, or an int) agrees with the tree
// interpreter's. Native code keeps a value on the x87 stack in extended precision where the
// interpreters round every step to a single float: a float may differ in its last places, and so may
// an int destination once its value lies beyond 2^22, where a single float no longer holds every
// quarter (the steps' rounding then shows in the int), or on one road only past the 32-bit range, where
// it becomes -2,147,483,648. A smaller int may still come from steps past 2^22 (a long product added to
// others): their rounding may then move its truncation across an integer, so a unit apart agrees at
// every size; more than a unit below 2^22 does not.
inline bool NativeAgrees(bool isFloat, uint32_t native, uint32_t tree) {
	if (native == tree) return true;
	const double tolerance = 1e-4;
	if (!isFloat) {
		const double u = (int32_t)native, v = (int32_t)tree, beyond = 4194304.0;
		if (std::fabs(u) < beyond && std::fabs(v) < beyond) return std::fabs(u - v) <= 1;
		const double outside = 2147483648.0 * (1 - tolerance);
		if (native == 0x80000000u) return std::fabs(v) >= outside;
		if (tree == 0x80000000u) return std::fabs(u) >= outside;
		return std::fabs(u - v) <= 1 + tolerance * std::fabs(v);
	}
	float u, v;
	std::memcpy(&u, &native, 4);
	std::memcpy(&v, &tree, 4);
	if (std::isfinite(u) != std::isfinite(v) || std::isnan(u) != std::isnan(v)) return false;
	return !std::isfinite(v) || std::fabs(u - v) <= tolerance * std::fmax(1.0, std::fabs(v));
}

} // namespace road_programs
