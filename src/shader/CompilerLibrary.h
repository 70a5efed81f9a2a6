// Operation codes of the emulated vertex program that the scalar, trigonometric and plane built-ins
// emit, beside the ones of CompilerTables.h. Threads: constants; any thread.
#pragma once

enum LibraryEmulatedOp {
	EL_SIN = 14,
	EL_COS = 15,
	EL_TAN = 16,
	EL_ASIN = 17,
	EL_ACOS = 18,
	EL_ATAN = 19,
	EL_EXP = 20,
	EL_LOG = 21,
	EL_FLOOR = 23,
	EL_PLANE = 25,
	EL_EQUATION = 26,
	EL_ABS = 27,
};
