// Tables of the shader code generator shared by its files: the assembly mnemonics per family.
// Threads: read-only after load; any thread.
#pragma once

// Rows of the mnemonic table; column 0 Direct3D assembly, column 1 ARB assembly.
enum InstRow {
	I_MUL,
	I_DP3,
	I_DP4,
	I_RSQ,
	I_RCP,
	I_ADD,
	I_SUB,
	I_MAX,
	I_MIN,
	I_MOV,
	I_SGE,
	I_EXP,
	I_LOG,
	I_EXPP,
	I_MAD,
	I_SLT,
	I_LIT,
	I_ROWS
};
extern const char* const Inst[I_ROWS][2];

// Operation codes of the emulated vertex program.
enum EmulatedOp {
	E_MOV = 0,
	E_ADD = 1,
	E_SUB = 2,
	E_MUL = 3,
	E_RCP = 4,
	E_RSQ = 5,
	E_SGE = 6,
	E_SLT = 7,
	E_M4X4 = 8,
	E_M3X3 = 9,
	E_CROSS = 10,
	E_MAX = 11,
	E_MIN = 12,
	E_DP3 = 13,
	E_TGT = 22, // tangent frame: the tangent of a direction about a normal
	E_LIT = 24, // lighting coefficients (1, x+, y^w when lit, 1)
};
