// The emulated vertex program's parameters and instruction builder: output arrays, constant and
// matrix setters, register lookup, the operand reader and Add.
// Globals: writes CSVP_id, CSVP_number, CSVP_modifier (the operand reader's results).
// Threads: main thread only (the translation and the render interface's setters).
#include "shader/EmulatedVertexProgram.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

// Translates operand texts into instructions whose operands are plain addresses inside the program
// object. CSVP_GetIdentifier leaves its answer in three globals that the next call overwrites, so
// Add and resolve_source copy them out at once. Add checks everything before it appends, and picks
// the handler from EVP_func by opcode and write mask. Constants have to be stored with Set before
// an instruction names them, because GetPrm gives null for an unset one and a second source is
// then taken as a matrix.
int CSVP_id = 0;
int CSVP_number = 0;
int CSVP_modifier = 15;

namespace {

constexpr size_t OPERAND_SIZE = EVP_OPERAND_SIZE;

// Register file codes of v0 .. v9.
const int input_codes[10] = {3, 17, 18, 4, 20, 5, 6, 7, 8, 9};

// Decimal number at s, clamped so that no parse overflows; -1 when s holds no digit.
int read_number(const char* s) {
	// The cast matters: isdigit has undefined behaviour for a negative char.
	if (!isdigit(static_cast<unsigned char>(*s))) return -1;
	long n = 0;
	while (isdigit(static_cast<unsigned char>(*s))) {
		// Digits past the limit are consumed but ignored, so "12345678" gives 1234567. That is
		// still far outside every register file and fails the later range checks.
		if (n < 1000000) n = n * 10 + (*s - '0');
		s++;
	}
	return int(n);
}

// Collects letters as a set, so order and repeats are lost: ".xz" and ".zx" both give 1 + 4 = 5.
// No dot means all four components; a dot with no known letter gives 0.
int component_mask(const char* text) {
	const char* dot = strchr(text, '.');
	if (!dot) return 15;
	int mask = 0;
	for (const char* s = dot + 1; *s; s++) {
		switch (*s) {
		case 'x': case 'X': mask |= 1; break;
		case 'y': case 'Y': mask |= 2; break;
		case 'z': case 'Z': mask |= 4; break;
		case 'w': case 'W': mask |= 8; break;
		default: break;
		}
	}
	return mask;
}

// An opcode not listed here counts as two-source, so a new one-source operation must be added or
// Add will demand a second operand.
bool reads_second_source(int opcode) {
	switch (opcode) {
	case EVP_MOV: case EVP_RCP: case EVP_RSQ: case EVP_SIN_OP: case EVP_COS_OP: case EVP_TAN_OP:
	case EVP_ASIN_OP: case EVP_ACOS_OP: case EVP_ATAN_OP: case EVP_EXP_OP: case EVP_LOG_OP: case EVP_FLOOR_OP:
	case EVP_LIT_OP: case EVP_ABS_OP:
		return false;
	default:
		return true;
	}
}

bool reads_matrix(int opcode) {
	return opcode == EVP_M4X4 || opcode == EVP_M3X3;
}

// The index text of "c[4+a0.x]": between the first "[" and its matching "]".
bool index_text(const char* operand, char* out, size_t size) {
	const char* open = strchr(operand, '[');
	if (!open) return false;
	int depth = 0;
	size_t n = 0;
	for (const char* s = open; *s; s++) {
		if (*s == '[') {
			// The outer bracket itself is not copied: "c[4+a0.x]" gives "4+a0.x". Nested brackets
			// are copied and counted.
			if (depth++ == 0) continue;
		} else if (*s == ']') {
			if (--depth == 0) {
				out[n] = 0;
				return true;
			}
		}
		// Keeps one byte free for the terminator; an index that does not fit is refused, not cut.
		if (n + 1 >= size) return false;
		out[n++] = *s;
	}
	return false;
}

} // namespace

const char* const op_str[24] = {"MOV", "ADD",  "SUB", "MUL", "RCP", "RSQ", "SGE", "SLT",
								"M4X4", "M3X3", "CROSS", "MAX", "MIN", "DP3", "SIN", "COS",
								"TAN", "ASIN", "ACOS", "ATAN", "EXP", "LOG", "TGT", "FLOOR"};

float ff_abs(float x) {
	return std::fabs(x);
}

// The results are reset first, so an early return reads as "names nothing". "-r3.xy" gives id -1,
// number 3, modifier 3; "c[4+a0.x].xyz" gives id 2, number 0, modifier 7, and resolve_source reads
// the index itself.
void CSVP_GetIdentifier(const char* operand) {
	CSVP_id = 0;
	CSVP_number = 0;
	CSVP_modifier = 15;
	if (!operand) return;
	bool negated = false;
	if (*operand == '-') {
		negated = true;
		operand++;
	}
	size_t length = strlen(operand);
	if (length >= OPERAND_SIZE) return;
	char name[OPERAND_SIZE];
	memcpy(name, operand, length + 1);

	const char* close = strchr(name, ']');
	char* open = strchr(name, '[');
	// a "]" with no "[" before it is no register's name: nothing is read of it
	if (close && (!open || open > close)) return;
	// With an index, the mask is read after the "]", otherwise the ".x" of a0.x would be taken for
	// the operand's own selector. This has to come before the name is cut at its dot.
	CSVP_modifier = component_mask(close ? close : name);
	if (close) *open = 0;
	if (char* dot = strchr(name, '.')) *dot = 0;

	int number = 0;
	switch (name[0]) {
	case 'a':
		CSVP_id = 19;
		break;
	case 'c':
		CSVP_id = 2;
		// A bare "c" counts as register 0. With brackets the number stays 0 here.
		if (!close) number = read_number(name + 1) < 0 ? 0 : read_number(name + 1);
		break;
	case 'o':
		if (!strcmp(name, "oPos")) CSVP_id = 10;
		else if (!strcmp(name, "oD0")) CSVP_id = 12;
		else if (!strcmp(name, "oD1")) CSVP_id = 13;
		else if (!strcmp(name, "oT0")) CSVP_id = 14;
		else if (!strcmp(name, "oT1")) CSVP_id = 15;
		else if (!strcmp(name, "oT2")) CSVP_id = 16;
		break;
	case 'r': {
		int n = read_number(name + 1);
		// Only the presence of a number is checked; GetPrm applies the upper limit.
		if (n >= 0) {
			CSVP_id = 1;
			number = n;
		}
		break;
	}
	case 'v': {
		int n = read_number(name + 1);
		if (n >= 0 && n <= 9) CSVP_id = input_codes[n];
		break;
	}
	default:
		break;
	}
	CSVP_number = number;
	// Zero has no negative, so an unknown name stays 0. Callers test for <= 0 to reject both
	// unknown and negated operands.
	if (negated) CSVP_id = -CSVP_id;
}

// Clears only the marks of the constants. Their old values remain, but GetPrm does not hand them
// out until Set marks them again. The instruction list is left as it is; Free empties it.
void CEmulatedVertexProgram::Init() {
	ensure_capacity(EVP_DEFAULT_CAPACITY);
	memset(constant_set, 0, sizeof constant_set);
}

void CEmulatedVertexProgram::Free() {
	release_arrays();
	code_count = 0;
}

// Nulls every pointer, so Free followed by the destructor does not delete an array twice.
void CEmulatedVertexProgram::release_arrays() {
	delete[] out_positions;
	delete[] out_diffuse;
	delete[] out_specular;
	delete[] out_uv0;
	delete[] out_uv1;
	out_positions = out_diffuse = out_specular = out_uv0 = out_uv1 = nullptr;
	capacity = 0;
}

// Grows to exactly count vertices. A reallocation discards the old results, zero-fills the new
// arrays and invalidates output pointers a caller has kept.
bool CEmulatedVertexProgram::ensure_capacity(int count) {
	if (count <= capacity && out_positions && out_diffuse && out_specular && out_uv0 && out_uv1) return true;
	release_arrays();
	size_t n = size_t(count);
	out_positions = new float[n * 3]();
	out_diffuse = new float[n * 4]();
	out_specular = new float[n * 4]();
	out_uv0 = new float[n * 2]();
	out_uv1 = new float[n * 2]();
	// Set last, so an allocation that throws leaves capacity at 0 and the next call starts again.
	capacity = count;
	return true;
}

bool CEmulatedVertexProgram::Set(int n, float x, float y, float z, float w) {
	if (n < 0 || n >= EVP_MAX_CONSTANTS) return false;
	constants[n].Init(x, y, z, w);
	constant_set[n] = 1;
	return true;
}

bool CEmulatedVertexProgram::Set(int n, const CVector& v) {
	return Set(n, v.x, v.y, v.z, 0.0f);
}

// Leaves constant_set alone on purpose: as long as vector n is unset, "c<n>" as a second source
// resolves to this matrix.
bool CEmulatedVertexProgram::Set(int n, const CMatrix& m) {
	if (n < 0 || n >= EVP_MAX_CONSTANTS) return false;
	matrices[n] = m;
	return true;
}

// Returns addresses inside this object, valid as long as it lives. Ids outside 1 and 2 ignore n.
CVector4* CEmulatedVertexProgram::GetPrm(int id, int n) {
	switch (id) {
	case 1: return n >= 0 && n < EVP_MAX_TEMPS ? &temps[n] : nullptr;
	case 2: return n >= 0 && n < EVP_MAX_CONSTANTS && constant_set[n] ? &constants[n] : nullptr;
	case 3: return &reg[iPos];
	case 4: return &reg[iNorm];
	case 5: return &reg[iDiffuse];
	case 6: return &reg[iSpecular];
	case 7: return &reg[iTexCoo];
	case 8: return &reg[iTexCoo2];
	case 9: return &reg[iTexCoo3];
	case 10: return &reg[oPos];
	case 11: return &reg[oNorm];
	case 12: return &reg[oDiffuse];
	case 13: return &reg[oSpecular];
	case 14: return &reg[oTexCoo];
	case 15: return &reg[oTexCoo2];
	case 16: return &reg[oTexCoo3];
	case 17: return &reg[iWeights];
	case 18: return &reg[iWIndices];
	case 19: return &reg[a0];
	case 20: return &reg[iNorm2];
	default: return nullptr;
	}
}

// Ignores the id and does not tell whether the slot was ever stored.
CMatrix* CEmulatedVertexProgram::mGetPrm(int, int n) {
	return n >= 0 && n < EVP_MAX_CONSTANTS ? &matrices[n] : nullptr;
}

const char* CEmulatedVertexProgram::str_Get(const CVector4* p) const {
	static const char* const temp_names[EVP_MAX_TEMPS] = {
		"r0",  "r1",  "r2",  "r3",  "r4",  "r5",  "r6",  "r7",  "r8",  "r9",  "r10", "r11", "r12", "r13", "r14", "r15",
		"r16", "r17", "r18", "r19", "r20", "r21", "r22", "r23", "r24", "r25", "r26", "r27", "r28", "r29", "r30", "r31"};
	static const char* const reg_names[REGISTER_COUNT] = {
		"iPos", "iNorm", "iDiffuse", "iSpecular", "iTexCoo", "iTexCoo2", nullptr, "iWeights", "iWIndices",
		"iNorm2", "oPos", "oNorm", "oDiffuse", "oSpecular", "oTexCoo", "oTexCoo2", nullptr, "a0"};
	// A matrix operand leaves its source pointer null, hence this name.
	if (!p) return "CstMatrix";
	if (p >= temps && p < temps + EVP_MAX_TEMPS) return temp_names[p - temps];
	// Slots without a name, iTexCoo3 and oTexCoo3, fall through to "Cst".
	if (p >= reg && p < reg + REGISTER_COUNT && reg_names[p - reg]) return reg_names[p - reg];
	return "Cst";
}

// Keeps the pointer and not a copy, so why must be a literal. A later successful Add does not
// clear failed.
bool CEmulatedVertexProgram::refuse(const char* why) {
	failed = true;
	refusal = why;
	return false;
}

// which: 1 the first source, 2 the second. A second source that names an unset constant register is
// a matrix operand: it leaves src2 null and takes the matrix slot of that number.
bool CEmulatedVertexProgram::resolve_source(CS_Code& c, const char* text, int which) {
	CVector4*& src = which == 1 ? c.src1 : c.src2;
	int& select = which == 1 ? c.src1_select : c.src2_select;
	CSVP_GetIdentifier(text);
	if (CSVP_id <= 0) return false; // names nothing, or negated: the machine has no negation
	int id = CSVP_id;
	int number = CSVP_number;
	select = CSVP_modifier;
	bool indexed = strchr(text, '[') != nullptr;
	if (indexed) {
		char index[OPERAND_SIZE];
		// The base number comes from the start of the index: "c[4+a0.x]" gives 4. Exec adds the
		// a0.x part for each vertex.
		if (!index_text(text, index, sizeof index)) return false;
		number = read_number(index);
		if (number < 0) {
			// "c12[a0.x]": the base register is named before the bracket
			number = read_number(text + 1);
			if (number < 0) return false;
		}
		// only constants and temporaries form files that an offset can walk
		if (id != 1 && id != 2) return false;
		c.relative = static_cast<unsigned char>(which);
		// Exec clamps the offset register to this file, so the start and length must describe the
		// same array.
		c.rel_first = id == 1 ? temps : constants;
		c.rel_count = id == 1 ? EVP_MAX_TEMPS : EVP_MAX_CONSTANTS;
	} else if (which == 1) {
		// Only the first source resets the field. A plain second source must not erase the index
		// recorded for the first.
		c.relative = 0;
	}
	src = GetPrm(id, number);
	if (src) return true;
	// An unset constant as second source means a matrix. When it is indexed, relative stays 2 with
	// src2 null, and Exec recognises that pair.
	if (which == 2 && id == 2 && number >= 0 && number < EVP_MAX_CONSTANTS) {
		c.matrix = &matrices[number];
		return true;
	}
	return false;
}

// Works on a local record and counts it in only at the end, so a refusal leaves the list
// unchanged.
bool CEmulatedVertexProgram::Add(int opcode, const char* dst, const char* src1, const char* src2) {
	if (code_count >= EVP_MAX_CODE) return refuse("more than 128 instructions");
	if (opcode < 0 || opcode >= EVP_OPCODE_COUNT) return refuse("unknown operation");
	if (!dst || !src1 || (reads_second_source(opcode) && !src2)) return refuse("missing operand");
	// A second operand given to a one-source operation is not resolved or checked; its text is
	// still kept for listings.
	bool second = src2 && reads_second_source(opcode);
	for (const char* text : {dst, src1, second ? src2 : ""})
		if (*text == '-') return refuse("negated operand");
	CS_Code c;
	c.opcode = opcode;
	CSVP_GetIdentifier(dst);
	if (CSVP_id <= 0 || strchr(dst, '[')) return refuse("destination names no register");
	c.dst = GetPrm(CSVP_id, CSVP_number);
	// Must be copied before the sources are resolved, since each of them overwrites CSVP_modifier.
	c.dst_mask = CSVP_modifier;
	if (!c.dst) return refuse("destination names no register");
	if (!resolve_source(c, src1, 1)) return refuse("first source names no register");
	if (second) {
		// With both sources indexed only the second is offset; the first reads its base register.
		if (!resolve_source(c, src2, 2) || (reads_matrix(opcode) ? !c.matrix : !c.src2))
			return refuse(reads_matrix(opcode) ? "second source names no matrix" : "second source names no register");
	}
	// Mask 15 takes the full-width form, any other mask the masked one; "r1.xy" has mask 3.
	c.handler = EVP_func[opcode][c.dst_mask == 15 ? 0 : 1];
	// Shares its index with the record, so the two arrays have to be filled together.
	SourceTexts& t = code_text[code_count];
	snprintf(t.dst, sizeof t.dst, "%s", dst);
	snprintf(t.src1, sizeof t.src1, "%s", src1);
	snprintf(t.src2, sizeof t.src2, "%s", src2 ? src2 : "");
	code[code_count++] = c;
	return true;
}
