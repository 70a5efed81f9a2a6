// The emulated vertex program: operand reader, instruction builder, each operation and a whole
// transform against an independent matrix product.
#include "shader/EmulatedVertexProgram.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "EigenPeer.h"

namespace {

using P = CEmulatedVertexProgram;

// Init has to run before instructions are added or constants set; the tests rely on the state it
// leaves, with constants unset and matrix slots at identity.
std::unique_ptr<P> NewEmulated() {
	auto p = std::make_unique<P>();
	p->Init();
	return p;
}

// Runs the program once with no vertex arrays, so only registers drive the result.
void RunOnce(P& p) {
	// Temporaries set before the call are kept, which is how the tests hand values to the first
	// instruction and read results back afterwards.
	p.Exec(1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 4, 0, nullptr, nullptr, 0);
}

void ExpectVec(const CVector4& v, float x, float y, float z, float w) {
	EXPECT_FLOAT_EQ(v.x, x);
	EXPECT_FLOAT_EQ(v.y, y);
	EXPECT_FLOAT_EQ(v.z, z);
	EXPECT_FLOAT_EQ(v.w, w);
}

// The mask has one bit per component, x = 1, y = 2, z = 4 and w = 8, so order and repetition are
// lost: ".zx" gives 4 + 1 = 5 and ".XXY" gives 3. No selector means 15, while a bare "." means 0.
TEST(EmulatedVertexProgram, OperandReader) {
	struct Row {
		const char* text;
		// The id is 0 for text that names no register and negative for a negated one. For a
		// relative operand such as "c[4+a0.x]" the number stays 0 here; Add works out the base.
		int id, number, mask;
	} rows[] = {
		{"r3", 1, 3, 15},      {"r3.x", 1, 3, 1},      {"-r3", -1, 3, 15},   {"c5.wzyx", 2, 5, 15},
		{"c5.", 2, 5, 0},      {"r0.zx", 1, 0, 5},     {"r0.XXY", 1, 0, 3},  {"v0", 3, 0, 15},
		{"v1", 17, 0, 15},     {"v2", 18, 0, 15},      {"v3", 4, 0, 15},     {"v4", 20, 0, 15},
		{"v9", 9, 0, 15},      {"v10", 0, 0, 15},      {"oPos", 10, 0, 15},  {"oD0", 12, 0, 15},
		{"oD1.xyz", 13, 0, 7}, {"oT2", 16, 0, 15},     {"oNorm", 0, 0, 15},  {"a0.x", 19, 0, 1},
		{"c[4+a0.x].xy", 2, 0, 3}, {"c[4+a0.x]", 2, 0, 15}, {"q7", 0, 0, 15}, {"r", 0, 0, 15},
		// a closing bracket with no opening one before it names no register
		{"]", 0, 0, 15},       {"r3]", 0, 0, 15},      {"c4].x", 0, 0, 15},  {"-v1]", 0, 0, 15},
		{"c]4[.x", 0, 0, 15},
	};
	for (const Row& r : rows) {
		// The results are left in shared CSVP_ variables, so they must be read before the next
		// call.
		CSVP_GetIdentifier(r.text);
		EXPECT_EQ(CSVP_id, r.id) << r.text;
		// The number means something only when a register was recognised.
		if (r.id > 0) {
			EXPECT_EQ(CSVP_number, r.number) << r.text;
		}
		EXPECT_EQ(CSVP_modifier, r.mask) << r.text;
	}
}

TEST(EmulatedVertexProgram, RegistersNamesAndSetters) {
	auto p = NewEmulated();
	// An unset constant gives null rather than a zero vector, and Add depends on this to tell
	// vectors from matrices.
	EXPECT_EQ(p->GetPrm(2, 8), nullptr); // unset constant
	EXPECT_TRUE(p->Set(8, CVector{1, 2, 3}));
	ASSERT_EQ(p->GetPrm(2, 8), &p->constants[8]);
	// The three-component setter fills w with 0, not 1.
	ExpectVec(p->constants[8], 1, 2, 3, 0);
	CMatrix m;
	m.m[5] = 7;
	EXPECT_TRUE(p->Set(12, m));
	// Storing a matrix doesn't mark the constant as set, so c12 still resolves to its matrix slot.
	EXPECT_EQ(p->constant_set[12], 0);
	EXPECT_EQ(p->mGetPrm(0, 12)->m[5], 7);
	EXPECT_EQ(p->matrices[100].m[0], 1.0f); // slots start as identity
	// The valid slots are 0 to 2047, so this is the first index past the end. Setters report a bad
	// index by returning false and write nothing.
	EXPECT_FALSE(p->Set(2048, 1, 1, 1, 1));
	EXPECT_FALSE(p->Set(-1, m));

	EXPECT_STREQ(p->str_Get(p->GetPrm(20, 0)), "iNorm2");
	EXPECT_STREQ(p->str_Get(p->GetPrm(13, 0)), "oSpecular");
	EXPECT_STREQ(p->str_Get(p->GetPrm(19, 0)), "a0");
	EXPECT_STREQ(p->str_Get(&p->temps[11]), "r11");
	// A register without a name of its own gets the same "Cst" as a constant, so the text can't be
	// used to tell them apart.
	EXPECT_STREQ(p->str_Get(&p->reg[P::iTexCoo3]), "Cst");
	EXPECT_STREQ(p->str_Get(&p->constants[3]), "Cst");
	// Null stands for a matrix operand, since an instruction with a matrix has no second source
	// register.
	EXPECT_STREQ(p->str_Get(nullptr), "CstMatrix");
	EXPECT_EQ(p->GetPrm(21, 0), nullptr);
	// Temporaries run from r0 to r31.
	EXPECT_EQ(p->GetPrm(1, 32), nullptr);
}

TEST(EmulatedVertexProgram, AddResolvesOperandsAndHandlers) {
	auto p = NewEmulated();
	ASSERT_TRUE(p->Add(EVP_MOV, "a0.x", "r1", nullptr));
	EXPECT_EQ(p->code[0].dst, &p->reg[P::a0]);
	// Writing to a0 selects a different handler from a plain move. The choice is made once, in
	// Add, so nothing has to be tested while vertices run.
	EXPECT_EQ(p->code[0].handler, EVP_func[EVP_MOV][1]);
	ASSERT_TRUE(p->Add(EVP_MOV, "r2.xyzw", "r1", nullptr));
	EXPECT_EQ(p->code[1].handler, EVP_func[EVP_MOV][0]);
	EXPECT_NE(EVP_func[EVP_MOV][0], EVP_func[EVP_MOV][1]);

	// c8 as second source: a matrix slot while unset, the register once it holds a vector
	ASSERT_TRUE(p->Add(EVP_M4X4, "oPos", "v0", "c8"));
	// Exactly one of the two is used: with c8 unset, the second source is null and the matrix
	// pointer is filled in.
	EXPECT_EQ(p->code[2].src2, nullptr);
	EXPECT_EQ(p->code[2].matrix, &p->matrices[8]);
	// A vector of zeros still counts as set. From here on c8 names the register, so the order of
	// Set and Add decides what an operand means.
	p->Set(8, 0, 0, 0, 0);
	ASSERT_TRUE(p->Add(EVP_ADD, "r0", "v0", "c8"));
	EXPECT_EQ(p->code[3].src2, &p->constants[8]);

	// The base register of a relative operand must be set before Add, or the first source can't be
	// resolved.
	p->Set(4, 0, 0, 0, 0);
	ASSERT_TRUE(p->Add(EVP_MOV, "r0", "c[4+a0.x].xy", nullptr));
	EXPECT_EQ(p->code[4].src1, &p->constants[4]);
	// 1 marks the first source as relative, 2 the second.
	EXPECT_EQ(p->code[4].relative, 1);
	EXPECT_EQ(p->code[4].src1_select, 3);
	ASSERT_TRUE(p->Add(EVP_ADD, "r0", "c[4+a0.x]", "c[8+a0.x]"));
	// There is one marker per instruction, so when both sources are relative the second wins and
	// the first is read at its fixed base c4.
	EXPECT_EQ(p->code[5].relative, 2);
	EXPECT_EQ(p->code[5].src1, &p->constants[4]);
	EXPECT_FALSE(p->failed);
	EXPECT_EQ(p->code_count, 6);
}

TEST(EmulatedVertexProgram, HostileProgramsAreRefused) {
	struct Row {
		int opcode;
		const char* dst;
		const char* src1;
		const char* src2;
	} rows[] = {
		{EVP_MOV, "r0", "-r1", nullptr},      // negation is not part of the machine
		{EVP_ADD, "r0", "r1", "-r2"},
		{EVP_MOV, "r32", "r1", nullptr},      // past the temporaries
		{EVP_MOV, "r0", "r99999999999", nullptr},
		{EVP_MOV, "r0", "c9", nullptr},       // unset constant as first source
		{EVP_MOV, "c9", "r0", nullptr},       // ... or destination
		{EVP_MOV, "oNorm", "r0", nullptr},
		{EVP_MOV, "r0", "v10", nullptr},
		{EVP_ADD, "r0", "r1", nullptr},       // missing second source
		{EVP_ADD, "r0", "r1", "c9"},          // a matrix where a vector is read
		{EVP_MOV, nullptr, "r1", nullptr},
		{EVP_MOV, "r0", nullptr, nullptr},
		{28, "r0", "r1", nullptr},
		{-1, "r0", "r1", nullptr},
		{EVP_MOV, "r0", "c[5000+a0.x]", nullptr},
		{EVP_MOV, "r0", "c[a0.x]", nullptr},
		{EVP_MOV, "r0", "c[4+a0.x", nullptr},
		{EVP_M4X4, "oPos", "v0", "c99999"},
		{EVP_MOV, "r[1+a0.x]", "r1", nullptr},
	};
	for (const Row& r : rows) {
		// A new program for each row, so that the flag and the count come from this operand text
		// alone.
		auto p = NewEmulated();
		EXPECT_FALSE(p->Add(r.opcode, r.dst, r.src1, r.src2)) << (r.dst ? r.dst : "") << " " << (r.src1 ? r.src1 : "");
		EXPECT_TRUE(p->failed);
		// A refused instruction leaves no partial entry behind, while the failed flag records that
		// the program is incomplete.
		EXPECT_EQ(p->code_count, 0);
	}
	auto p = NewEmulated();
	// A 4001-character operand has to be rejected by its length or value, never copied past a
	// buffer or wrapped into a valid register number.
	std::string longname(4000, '1');
	longname = "r" + longname;
	EXPECT_FALSE(p->Add(EVP_MOV, "r0", longname.c_str(), nullptr));

	auto full = NewEmulated();
	for (int i = 0; i < EVP_MAX_CODE; i++) ASSERT_TRUE(full->Add(EVP_MOV, "r31", "r0", nullptr));
	EXPECT_FALSE(full->Add(EVP_MOV, "r0", "r1", nullptr)); // the 129th
	EXPECT_EQ(full->code_count, EVP_MAX_CODE);
	EXPECT_TRUE(full->failed);
}

// One instruction per row, run on registers set up by hand.
TEST(EmulatedVertexProgram, Operations) {
	const float inf = std::numeric_limits<float>::infinity();
	struct Row {
		const char* what;
		int opcode;
		const char* dst;
		const char* src1;
		// One selected component is copied to all four, so "r1.y" gives 2, 2, 2, 2. Several
		// selected components leave the vector in its own order, even when written as ".yx".
		const char* src2;
		// The previous destination matters for masked writes: ADD to r0.xz changes x and z and
		// keeps -2 and -4. LIT and ABS write all four components whatever the mask says.
		CVector4 r1, r2, before; // temporaries r1, r2 and the destination r0 before the instruction
		// Some values worked out: LIT z is y to the power w, 0.25^2 = 0.0625. DP3 leaves w out, 4
		// + 10 + 18 = 32. PLANE is 1*0 + 2*1 + 3*0 - 2 = 0. TGT removes from r1 its part along r2,
		// so (1,1,0) against (1,0,0) leaves (0,1,0).
		CVector4 expect;
	} rows[] = {
		{"RCP +0", EVP_RCP, "r0", "r1", nullptr, {0, 0, 0, 0.0f}, {}, {}, {inf, inf, inf, inf}},
		{"RCP -0", EVP_RCP, "r0", "r1", nullptr, {0, 0, 0, -0.0f}, {}, {}, {-inf, -inf, -inf, -inf}},
		{"RCP 4", EVP_RCP, "r0", "r1", nullptr, {9, 9, 9, 4}, {}, {}, {0.25f, 0.25f, 0.25f, 0.25f}},
		{"LOG 0", EVP_LOG_OP, "r0", "r1", nullptr, {0, 0, 0, 0}, {}, {}, {-1e9f, -1e9f, -1e9f, -1e9f}},
		{"LOG -8", EVP_LOG_OP, "r0", "r1", nullptr, {0, 0, 0, -8}, {}, {}, {3, 3, 3, 3}},
		{"EXP 3", EVP_EXP_OP, "r0", "r1", nullptr, {0, 0, 0, 3}, {}, {}, {8, 8, 8, 8}},
		{"EXP masked", EVP_EXP_OP, "r0.y", "r1", nullptr, {0, 0, 0, 3}, {}, {5, 5, 5, 5}, {5, 8, 5, 5}},
		{"FLOOR", EVP_FLOOR_OP, "r0", "r1", nullptr, {-1.5f, 2.7f, 0, -0.2f}, {}, {}, {-1, 2, 0, 0}},
		{"FLOOR huge", EVP_FLOOR_OP, "r0", "r1", nullptr, {3e9f, -3e9f, 0, 0}, {}, {}, {2147483647.0f, -2147483648.0f, 0, 0}},
		{"LIT", EVP_LIT_OP, "r0", "r1", nullptr, {0.5f, 0.25f, 9, 2}, {}, {}, {1, 0.5f, 0.0625f, 1}},
		{"LIT x=0", EVP_LIT_OP, "r0", "r1", nullptr, {0, 0.25f, 9, 2}, {}, {}, {1, 0, 0, 1}},
		{"LIT y<=0", EVP_LIT_OP, "r0", "r1", nullptr, {0.5f, 0, 9, 2}, {}, {}, {1, 0.5f, 0, 1}},
		{"LIT w clamp", EVP_LIT_OP, "r0", "r1", nullptr, {1, 0.99f, 0, 200}, {}, {}, {1, 1, std::pow(0.99f, 127.9961f), 1}},
		{"LIT masked writes all", EVP_LIT_OP, "r0.x", "r1", nullptr, {0, 0, 0, 0}, {}, {7, 7, 7, 7}, {1, 0, 0, 1}},
		{"PLANE", EVP_PLANE_OP, "r0.x", "r1", "r2", {1, 2, 3, 0}, {0, 1, 0, -2}, {7, 7, 7, 7}, {0, 0, 0, 0}},
		{"EQPLANE", EVP_EQPLANE_OP, "r0.y", "r1", "r2", {0, 1, 0, 9}, {5, 2, 7, 9}, {7, 7, 7, 7}, {0, 1, 0, -2}},
		{"ABS masked writes all", EVP_ABS_OP, "r0.x", "r1", nullptr, {-1, 2, -0.0f, -4}, {}, {7, 7, 7, 7}, {1, 2, 0, 4}},
		{"CROSS", EVP_CROSS, "r0", "r1", "r2", {1, 0, 0, 5}, {0, 1, 0, 5}, {}, {0, 0, 1, 0}},
		{"TGT", EVP_TGT_OP, "r0", "r1", "r2", {1, 1, 0, 5}, {1, 0, 0, 5}, {}, {0, 1, 0, 0}},
		{"DP3", EVP_DP3, "r0", "r1", "r2", {1, 2, 3, 100}, {4, 5, 6, 100}, {}, {32, 32, 32, 32}},
		{"SGE equal", EVP_SGE, "r0", "r1", "r2", {1, 2, 3, 4}, {1, 3, 2, 4}, {}, {1, 0, 1, 1}},
		{"SLT equal", EVP_SLT, "r0", "r1", "r2", {1, 2, 3, 4}, {1, 3, 2, 4}, {}, {0, 1, 0, 0}},
		{"SGE ignores selector", EVP_SGE, "r0", "r1.x", "r2.w", {1, 2, 3, 4}, {1, 3, 2, 4}, {}, {1, 0, 1, 1}},
		{"MOV .y replicates", EVP_MOV, "r0", "r1.y", nullptr, {1, 2, 3, 4}, {}, {}, {2, 2, 2, 2}},
		{"MOV .xy keeps", EVP_MOV, "r0", "r1.xy", nullptr, {1, 2, 3, 4}, {}, {}, {1, 2, 3, 4}},
		{"MOV .yx keeps order", EVP_MOV, "r0", "r1.yx", nullptr, {1, 2, 3, 4}, {}, {}, {1, 2, 3, 4}},
		{"ADD mask 5", EVP_ADD, "r0.xz", "r1", "r2", {1, 2, 3, 4}, {10, 20, 30, 40}, {-1, -2, -3, -4}, {11, -2, 33, -4}},
		{"MUL .w replicate", EVP_MUL, "r0", "r1", "r2.w", {1, 2, 3, 4}, {0, 0, 0, 2}, {}, {2, 4, 6, 8}},
		{"SUB", EVP_SUB, "r0", "r1", "r2", {1, 2, 3, 4}, {4, 3, 2, 1}, {}, {-3, -1, 1, 3}},
		{"MAX", EVP_MAX, "r0", "r1", "r2", {1, 5, 3, 4}, {4, 3, 3, 1}, {}, {4, 5, 3, 4}},
		{"MIN", EVP_MIN, "r0", "r1", "r2", {1, 5, 3, 4}, {4, 3, 3, 1}, {}, {1, 3, 3, 1}},
		{"SIN .z", EVP_SIN_OP, "r0", "r1.z", nullptr, {9, 9, 0.5f, 9}, {}, {}, {std::sin(0.5f), std::sin(0.5f), std::sin(0.5f), std::sin(0.5f)}},
		{"COS full selector takes x", EVP_COS_OP, "r0.x", "r1", nullptr, {0, 9, 9, 9}, {}, {7, 7, 7, 7}, {1, 7, 7, 7}},
		{"ATAN .yx takes y", EVP_ATAN_OP, "r0", "r1.yx", nullptr, {9, 1, 9, 9}, {}, {}, {std::atan(1.0f), std::atan(1.0f), std::atan(1.0f), std::atan(1.0f)}},
	};
	for (const Row& r : rows) {
		SCOPED_TRACE(r.what);
		auto p = NewEmulated();
		p->temps[1] = r.r1;
		p->temps[2] = r.r2;
		// The instruction may also leave r0 unchanged in part, so it has to be loaded before the
		// run like the sources.
		p->temps[0] = r.before;
		ASSERT_TRUE(p->Add(r.opcode, r.dst, r.src1, r.src2));
		RunOnce(*p);
		const CVector4& got = p->temps[0];
		for (int i = 0; i < 4; i++) {
			// Walks the four components as an array, which relies on x, y, z and w lying next to
			// each other as floats.
			float g = (&got.x)[i], e = (&r.expect.x)[i];
			// Infinities are compared exactly, because the difference of two equal infinities is
			// not a number and would fail a tolerance check. The exact test also keeps their signs
			// apart. Other values get a relative tolerance that never drops below 1e-5.
			if (std::isinf(e)) EXPECT_EQ(g, e);
			else EXPECT_NEAR(g, e, 1e-5f * std::max(1.0f, std::fabs(e)));
		}
	}
}

TEST(EmulatedVertexProgram, RsqAndNotANumber) {
	auto p = NewEmulated();
	p->temps[1] = {0, 0, 0, 0};
	p->temps[2] = {0, 0, 0, -16};
	ASSERT_TRUE(p->Add(EVP_RSQ, "r0", "r1", nullptr));
	ASSERT_TRUE(p->Add(EVP_RSQ, "r3", "r2", nullptr));
	RunOnce(*p);
	// Unlike RCP, the reciprocal root of zero is not an infinity; a change that returned one would
	// alter results here.
	EXPECT_TRUE(std::isnan(p->temps[0].x));
	// The sign is dropped before the root: |-16| gives 1/4. The value comes from w and is spread
	// to all components.
	EXPECT_NEAR(p->temps[3].y, 0.25f, 1e-6f); // one refinement step gives near full precision
}

TEST(EmulatedVertexProgram, MatrixOperations) {
	auto p = NewEmulated();
	CMatrix m;
	// Elements 12 to 14 hold the translation, as vectors are multiplied as rows. The other
	// elements keep the identity.
	m.m[12] = 10;
	m.m[13] = 20;
	m.m[14] = 30;
	p->Set(0, m);
	p->temps[1] = {1, 2, 3, 1};
	ASSERT_TRUE(p->Add(EVP_M4X4, "r0", "r1", "c0"));
	ASSERT_TRUE(p->Add(EVP_M3X3, "r2", "r1", "c0"));
	RunOnce(*p);
	// (1,2,3,1) moves by (10,20,30) to (11,22,33), with w still 1.
	ExpectVec(p->temps[0], 11, 22, 33, 1);
	// The 3x3 form leaves the translation out and sets w to 0.
	ExpectVec(p->temps[2], 1, 2, 3, 0);
}

TEST(EmulatedVertexProgram, RelativeAddressingAndClamping) {
	auto p = NewEmulated();
	// Each slot holds its own index, so the value read tells which constant was addressed. The
	// last slot is filled as well because clamped addresses end there.
	for (int i = 0; i < 10; i++) p->Set(i, float(i), 0, 0, 0);
	p->Set(2047, 2047, 0, 0, 0);
	// The address is loaded by the program itself, so each run below picks up the new value from
	// r1.
	ASSERT_TRUE(p->Add(EVP_MOV, "a0.x", "r1", nullptr));
	ASSERT_TRUE(p->Add(EVP_MOV, "r0", "c[4+a0.x]", nullptr));
	ASSERT_TRUE(p->Add(EVP_ADD, "r2", "c[4+a0.x]", "c[1+a0.x]")); // only the second is offset
	// The address is cut towards zero: 2.9 becomes 2 and reads c6, -1.5 becomes -1 and reads c3.
	// Huge values clamp to slot 2047 or 0, and a value that is not a number counts as offset 0.
	struct Row {
		float a0;
		float expect_r0, expect_r2;
	} rows[] = {
		{2.9f, 6, 4 + 3}, {-1.5f, 3, 4 + 0}, {1e20f, 2047, 4 + 2047}, {-1e20f, 0, 4 + 0},
		{std::numeric_limits<float>::quiet_NaN(), 4, 4 + 1},
	};
	for (const Row& r : rows) {
		p->temps[1] = {r.a0, 0, 0, 0};
		RunOnce(*p);
		EXPECT_EQ(p->temps[0].x, r.expect_r0) << r.a0;
		EXPECT_EQ(p->temps[2].x, r.expect_r2) << r.a0;
	}
	// A relative matrix moves by half the address: a0.x = 8 moves four slots.
	auto q = NewEmulated();
	CMatrix scaled;
	scaled.m[0] = 5;
	// Slot 4 is the only one that scales x by 5, so the result shows whether the halved offset, 8
	// / 2 = 4, was applied.
	q->Set(4, scaled);
	q->temps[1] = {8, 0, 0, 0};
	q->temps[2] = {1, 0, 0, 1};
	ASSERT_TRUE(q->Add(EVP_MOV, "a0.x", "r1", nullptr));
	ASSERT_TRUE(q->Add(EVP_M4X4, "r0", "r2", "c[0+a0.x]"));
	RunOnce(*q);
	EXPECT_EQ(q->temps[0].x, 5);
	q->temps[1] = {1e9f, 0, 0, 0}; // past the last slot: clamped, no read outside the table
	RunOnce(*q);
	// The last slot still holds the identity, so x comes back as 1.
	EXPECT_EQ(q->temps[0].x, 1);
}

TEST(EmulatedVertexProgram, LoadsInputsAndStoresOutputs) {
	auto p = NewEmulated();
	// The moves copy inputs to outputs unchanged, so each output array shows directly which input
	// stream was loaded into which register.
	ASSERT_TRUE(p->Add(EVP_MOV, "oPos", "v0", nullptr));
	ASSERT_TRUE(p->Add(EVP_MOV, "oD1", "v5", nullptr));
	ASSERT_TRUE(p->Add(EVP_MOV, "oT0", "v2", nullptr));
	ASSERT_TRUE(p->Add(EVP_MOV, "oT1", "v1", nullptr));
	ASSERT_TRUE(p->Add(EVP_MOV, "r5", "v6", nullptr));
	float positions[6] = {1, 2, 3, 4, 5, 6};
	float diffuse3[6] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
	float specular4[8] = {1, 2, 3, 4, 5, 6, 7, 8};
	unsigned char indices[8] = {255, 0, 7, 1, 2, 3, 4, 5};
	float weights3[6] = {9, 9, 9, 9, 9, 9};
	float weights4[8] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f};
	p->reg[P::oDiffuse] = {7, 7, 7, 7}; // never written by the program: carried over
	// The 3 is the number of floats per colour. It applies to the specular array too, so vertex 1
	// starts at index 3 and reads 4, 5, 6, although that array is laid out here with eight floats.
	p->Exec(2, positions, nullptr, weights3, nullptr, diffuse3, specular4, nullptr, nullptr, 3, 0, indices, weights4,
			0x20 | 0x40 | 0x80);
	EXPECT_EQ(p->out_positions[3], 4);
	EXPECT_EQ(p->out_positions[5], 6);
	// After the call the registers still hold the last vertex processed, here the second, with w
	// filled in as 1.
	ExpectVec(p->reg[P::iPos], 4, 5, 6, 1);
	ExpectVec(p->reg[P::iDiffuse], 0.4f, 0.5f, 0.6f, 0); // three-float colours have w 0
	// Output colours have four floats per vertex, so 4 + 3 is the w of vertex 1, which comes from
	// a three-float colour.
	EXPECT_EQ(p->out_specular[4 + 3], 0.0f);
	EXPECT_FLOAT_EQ(p->out_specular[2], 0.3f);
	EXPECT_EQ(p->out_uv0[0], 255.0f); // blend index byte unscaled
	EXPECT_EQ(p->out_uv0[1], 0.0f);
	// Texture outputs have two floats per vertex, so index 2 is the first component of vertex 1,
	// taken from the fifth value of the four-float weights.
	EXPECT_FLOAT_EQ(p->out_uv1[2], 0.5f); // blend weights win over the three-float weights
	EXPECT_FLOAT_EQ(p->out_uv1[3], 0.6f);
	// The preset register is stored for vertex 1 as well; outputs the program doesn't write are
	// not cleared between vertices.
	EXPECT_EQ(p->out_diffuse[4 + 2], 7);
	ExpectVec(p->temps[5], 4, 5, 6, 0);
	p->Exec(1, nullptr, nullptr, nullptr, nullptr, nullptr, specular4, nullptr, nullptr, 4, 0, nullptr, nullptr, 0);
	ExpectVec(p->temps[5], 1, 2, 3, 4); // four-float colours keep their alpha

	float before = p->out_positions[0];
	p->Exec(0, positions, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 4, 0, nullptr, nullptr, 0);
	// A count of zero leaves the output of the earlier run as it was.
	EXPECT_EQ(p->out_positions[0], before);
}

TEST(EmulatedVertexProgram, TransformMatchesIndependentProduct) {
	const int count = 20000;
	// The fixed seed gives the same input sequence on each run, so a failure can be repeated.
	std::mt19937 rng(7);
	std::uniform_real_distribution<float> dist(-100.0f, 100.0f);
	std::vector<float> positions(3 * count);
	for (float& v : positions) v = dist(rng);
	float em[16];
	CMatrix m;
	// Both copies get the same random elements: one goes to the machine, the other to the
	// independent product.
	for (int i = 0; i < 16; i++) m.m[i] = em[i] = dist(rng);
	auto p = NewEmulated();
	p->Set(0, m);
	ASSERT_TRUE(p->Add(EVP_M4X4, "oPos", "v0", "c0"));
	p->Exec(count, positions.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 4, 0, nullptr,
			nullptr, 0);
	// Each output is a sum of four float products: within a few roundings of the exact value, taken in double,
	// relative to the size of the terms (a sum that cancels has its error from the terms, not from the result).
	eigen_peer::Vec4 md[4]; // the columns, in double
	// A row vector is multiplied from the left, so output j is the dot product with elements j, 4
	// + j, 8 + j and 12 + j.
	for (int j = 0; j < 4; j++) md[j] = {em[j], em[4 + j], em[8 + j], em[12 + j]};
	auto expectClose = [](float got, const eigen_peer::Vec4& s, const eigen_peer::Vec4& col) {
		const double exact = eigen_peer::Dot4(s, col);
		const double size =
		    eigen_peer::Dot4({std::fabs(s[0]), std::fabs(s[1]), std::fabs(s[2]), std::fabs(s[3])},
		                     {std::fabs(col[0]), std::fabs(col[1]), std::fabs(col[2]), std::fabs(col[3])});
		// The bound grows with the sum of the absolute terms, and the tiny constant keeps it above
		// zero when every term is zero.
		return std::fabs(got - exact) <= 4.0 * std::numeric_limits<float>::epsilon() * size + 1e-30;
	};
	for (int v = 0; v < count; v++) {
		const eigen_peer::Vec4 s{positions[3 * v], positions[3 * v + 1], positions[3 * v + 2], 1.0};
		// Output positions have three floats per vertex, so w is not stored and not compared.
		for (int j = 0; j < 3; j++)
			ASSERT_TRUE(expectClose(p->out_positions[3 * v + j], s, md[j]))
			    << v << " " << j << ": " << p->out_positions[3 * v + j] << " against " << eigen_peer::Dot4(s, md[j]);
	}
	// A count past the start capacity grows the outputs instead of writing past them.
	std::vector<float> more(3 * (count + 5), 1.0f);
	p->Exec(count + 5, more.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 4, 0, nullptr,
			nullptr, 0);
	EXPECT_GE(p->capacity, count + 5);
	// Growing replaces the output arrays only; the program must still hold its instruction and the
	// matrix it points to.
	EXPECT_EQ(p->code_count, 1);
	// Checks the x of the very last vertex, index count + 4, which shows that the added space was
	// really written.
	EXPECT_TRUE(expectClose(p->out_positions[3 * (count + 4)], {1, 1, 1, 1}, md[0]));
}

} // namespace
