// CEmulatedVertexProgram: the vertex program of one pass of the emulation target, held as a list of
// register-machine instructions that the engine runs itself over vertex arrays.
//
// The code generator appends instructions with Add, naming operands in a small assembly syntax
// ("r3.xy", "c12", "c[4+a0.x].xyz", "v0", "oPos", "a0.x"); operands are resolved to register
// addresses once, there, so Exec does no text work. The object is large (2048 constants and 2048
// matrices inside): allocate it with new.
#pragma once

#include "base/Matrix.h"
#include "base/Vector.h"

constexpr int EVP_MAX_CODE = 128;
constexpr int EVP_MAX_CONSTANTS = 2048;
constexpr int EVP_MAX_TEMPS = 32; // every register the code generator's allocator can hand out
constexpr int EVP_OPCODE_COUNT = 28;
constexpr int EVP_DEFAULT_CAPACITY = 20000;
constexpr int EVP_OPERAND_SIZE = 128; // operand texts this long or longer name nothing

enum EvpOpcode {
	EVP_MOV, EVP_ADD, EVP_SUB, EVP_MUL, EVP_RCP, EVP_RSQ, EVP_SGE, EVP_SLT, EVP_M4X4, EVP_M3X3,
	EVP_CROSS, EVP_MAX, EVP_MIN, EVP_DP3, EVP_SIN_OP, EVP_COS_OP, EVP_TAN_OP, EVP_ASIN_OP, EVP_ACOS_OP,
	EVP_ATAN_OP, EVP_EXP_OP, EVP_LOG_OP, EVP_TGT_OP, EVP_FLOOR_OP, EVP_LIT_OP, EVP_PLANE_OP, EVP_EQPLANE_OP,
	EVP_ABS_OP
};

struct CS_Code;
using EVP_Handler = void (*)(const CS_Code&);

struct CS_Code {
	int opcode = 0;
	EVP_Handler handler = nullptr;
	CVector4* dst = nullptr;
	CVector4* src1 = nullptr; // the base register when relative is 1
	CVector4* src2 = nullptr; // null for a matrix operand; the base register when relative is 2
	CMatrix* matrix = nullptr;
	int dst_mask = 15;
	int src1_select = 15;
	int src2_select = 15;
	unsigned char relative = 0; // 0 none, 1 first source, 2 second source (or its matrix)
	// Bounds of the register file the relative source lies in, so an offset never leaves it.
	CVector4* rel_first = nullptr;
	int rel_count = 0;
};

// One pair per operation: full-width form, then the write-masked form.
extern const EVP_Handler EVP_func[EVP_OPCODE_COUNT][2];
// Names of operations 0 to 23, for listings.
extern const char* const op_str[24];

// Results of the last CSVP_GetIdentifier. Main thread only (written by the translation).
extern int CSVP_id;       // 0 nothing, 1 temporary, 2 constant, 3..20 a fixed register; negative when negated
extern int CSVP_number;   // register number of a temporary or constant
extern int CSVP_modifier; // component mask, 1 x, 2 y, 4 z, 8 w

// Reads one operand text into CSVP_id, CSVP_number and CSVP_modifier.
void CSVP_GetIdentifier(const char* operand);

// The sign bit cleared.
float ff_abs(float x);

class CEmulatedVertexProgram {
public:
	// Slots of the fixed register file, in storage order.
	enum Register {
		iPos, iNorm, iDiffuse, iSpecular, iTexCoo, iTexCoo2, iTexCoo3, iWeights, iWIndices, iNorm2,
		oPos, oNorm, oDiffuse, oSpecular, oTexCoo, oTexCoo2, oTexCoo3, a0, REGISTER_COUNT
	};

	CS_Code code[EVP_MAX_CODE];
	int code_count = 0;
	CVector4 reg[REGISTER_COUNT];
	CMatrix matrices[EVP_MAX_CONSTANTS]; // slot n: the matrix constant whose first register is n
	CVector4 constants[EVP_MAX_CONSTANTS];
	CVector4 temps[EVP_MAX_TEMPS];
	unsigned char constant_set[EVP_MAX_CONSTANTS] = {};
	float* out_positions = nullptr; // capacity x 3
	float* out_diffuse = nullptr;   // capacity x 4
	float* out_specular = nullptr;  // capacity x 4
	float* out_uv0 = nullptr;       // capacity x 2
	float* out_uv1 = nullptr;       // capacity x 2
	int capacity = 0;               // vertices the output arrays hold
	// Set when Add refused an instruction; the translation that built this program has failed.
	bool failed = false;
	const char* refusal = ""; // why the last refused Add was refused (a static text)
	// The operand texts each instruction was appended with, kept for listings: the record itself
	// holds only register addresses.
	struct SourceTexts {
		char dst[EVP_OPERAND_SIZE];
		char src1[EVP_OPERAND_SIZE];
		char src2[EVP_OPERAND_SIZE];
	};
	SourceTexts code_text[EVP_MAX_CODE] = {};

	CEmulatedVertexProgram() = default;
	~CEmulatedVertexProgram() { release_arrays(); }
	CEmulatedVertexProgram(const CEmulatedVertexProgram&) = delete;
	CEmulatedVertexProgram& operator=(const CEmulatedVertexProgram&) = delete;

	// Output arrays for 20,000 vertices, constants marked unset.
	void Init();
	// Releases the output arrays and forgets the instructions; the object may be deleted after.
	void Free();

	// Constant register n; false (nothing stored) when n is outside the register file.
	bool Set(int n, float x, float y, float z, float w);
	bool Set(int n, const CVector& v);
	// Matrix slot n; the register's vector mark stays as it was.
	bool Set(int n, const CMatrix& m);

	CVector4* GetPrm(int code, int n);
	CMatrix* mGetPrm(int code, int n);
	const char* str_Get(const CVector4* p) const;

	// Appends one instruction; src2 is null for one-source operations. Refuses (false, `failed` set,
	// `refusal` saying why, nothing appended) a full list, an unknown opcode, a negated operand, an
	// operand that names nothing and a missing operand the operation reads.
	bool Add(int opcode, const char* dst, const char* src1, const char* src2);

	// Runs the program over count vertices; see the .cpp for the array layouts.
	void Exec(int count, const float* positions, const float* normals, const float* weights3, const float* normals2,
			  const float* diffuse, const float* specular, const float* uv0, const float* uv1, int colour_size,
			  int reserved, const unsigned char* blend_indices, const float* blend_weights,
			  unsigned int output_flags);

private:
	bool refuse(const char* why);
	void release_arrays();
	bool ensure_capacity(int count);
	// Resolves an operand for a source; when it is indexed, fills the relative bounds of the record.
	bool resolve_source(CS_Code& c, const char* text, int which);
};
