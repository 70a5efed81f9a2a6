// The byte-code machine: opcode families, faults and bounds, condition blocks.
#include "script/ByteCode.h"
#include "script/ByteCode_ops.h"
#include "script/OpNode.h"
#include "script/Program.h"
#include "script/ScriptRuntime.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

ByteCodeInstruction Rec(int op, void* p1, void* p2 = nullptr, void* p3 = nullptr) {
	ByteCodeInstruction r;
	r.opcode = op;
	r.op1 = p1;
	r.op2 = p2;
	r.op3 = p3;
	return r;
}

class ByteCodeMachine : public ::testing::Test {
protected:
	Fonction f;
	void SetUp() override {
		ScriptClearFault();
		f.floatTemps = static_cast<float*>(std::calloc(128, sizeof(float)));
		f.intTemps = static_cast<int32_t*>(std::calloc(128, sizeof(int32_t)));
		f.boolTemps = static_cast<uint8_t*>(std::calloc(128, 1));
	}
	void TearDown() override {
		ScriptClearFault();
		std::free(f.floatTemps);
		std::free(f.intTemps);
		std::free(f.boolTemps);
		f.floatTemps = nullptr;
		f.intTemps = nullptr;
		f.boolTemps = nullptr;
	}

	// a flattened block owned by f
	ByteCodeBlock* Block(const std::vector<ByteCodeInstruction>& records) {
		blocks.emplace_back(new ByteCodeBlock(&f));
		ByteCodeBlock* b = blocks.back().get();
		for (const ByteCodeInstruction& r : records) {
			b->list.Add(r);
			b->list.CacheIndex = -1;
		}
		b->Set();
		return b;
	}
	float Run(const ByteCodeInstruction& r) { return Block({r})->Exec(); }
	uint8_t RunBool(const ByteCodeInstruction& r) { return Block({r})->ExecBool(); }
	std::vector<std::unique_ptr<ByteCodeBlock>> blocks;
};

TEST_F(ByteCodeMachine, IntResultsByFamily) {
	struct Case {
		const char* what;
		int op;
		int32_t a, b;
		int32_t want;
	} cases[] = {
	    {"DIVIII truncates", BYTECODE_DIVIII, -7, 2, -3},
	    {"MODULO takes the left sign", BYTECODE_MODULO, -7, 2, -1},
	    {"DIVIII by 0", BYTECODE_DIVIII, 5, 0, 999999},
	    {"MODULO by 0", BYTECODE_MODULO, 5, 0, 0},
	    {"INT_MIN / -1", BYTECODE_DIVIII, INT_MIN, -1, INT_MIN},
	    {"INT_MIN % -1", BYTECODE_MODULO, INT_MIN, -1, 0},
	    {"SUBIII wraps", BYTECODE_SUBIII, INT_MIN, 1, INT_MAX},
	    {"MULIII wraps", BYTECODE_MULIII, 65536, 65536, 0},
	    {"SHL by 33 shifts by 1", BYTECODE_SHL, 3, 33, 6},
	    {"SHR copies the sign", BYTECODE_SHR, -8, 1, -4},
	};
	for (const Case& c : cases) {
		int32_t out = 12345, a = c.a, b = c.b;
		Run(Rec(c.op, &out, &a, &b));
		EXPECT_EQ(out, c.want) << c.what;
	}
	// literal forms take the immediate as the right operand
	int32_t out = 0, a = 9;
	ByteCodeInstruction r = Rec(BYTECODE_DIVLITERALIII, &out, &a);
	r.immediate = 0;
	Run(r);
	EXPECT_EQ(out, 999999);
	r = Rec(BYTECODE_SUBLITERALIII, &out, &a);
	r.immediate = (uint32_t)-3;
	Run(r);
	EXPECT_EQ(out, 12);
}

TEST_F(ByteCodeMachine, MixedArithmeticConvertsByTheThreeLetters) {
	int32_t i7 = 7, i2 = 2, iout = 0;
	float f25 = 2.5f, f3 = 3.0f, fhalf = 0.5f, fout = 0;
	Run(Rec(BYTECODE_DIVFII, &fout, &i7, &i2));
	EXPECT_EQ(fout, 3.5f) << "DIVFII divides in float";
	Run(Rec(BYTECODE_MULIFF, &iout, &f25, &f3));
	EXPECT_EQ(iout, 7) << "7.5 truncated";
	Run(Rec(BYTECODE_ADDFIF, &fout, &i7, &fhalf));
	EXPECT_EQ(fout, 7.5f);
	Run(Rec(BYTECODE_SUBIFI, &iout, &fhalf, &i2));
	EXPECT_EQ(iout, -1) << "-1.5 truncated toward zero";
	float nan = std::numeric_limits<float>::quiet_NaN();
	Run(Rec(BYTECODE_MOVIF, &iout, &nan));
	EXPECT_EQ(iout, INT_MIN);
	float big = 3e9f;
	Run(Rec(BYTECODE_MOVIF, &iout, &big));
	EXPECT_EQ(iout, INT_MIN);
	ByteCodeInstruction lit = Rec(BYTECODE_DIVLITERALFFF, &fout, &f3);
	const float two = 2.0f;
	std::memcpy(&lit.immediate, &two, 4);
	Run(lit);
	EXPECT_EQ(fout, 1.5f);
	int32_t zero = 0;
	Run(Rec(BYTECODE_DIVFFI, &fout, &f3, &zero));
	EXPECT_TRUE(std::isinf(fout)) << "float division by 0 is IEEE";
}

TEST_F(ByteCodeMachine, MathFunctions) {
	const float pi2 = 1.57079637f;
	struct Case {
		int op;
		float x, want, tol;
	} cases[] = {
	    {BYTECODE_SIN, pi2, 1.0f, 1e-3f},  {BYTECODE_SIN, -pi2, -1.0f, 1e-3f}, {BYTECODE_SIN, 0.0f, 0.0f, 0.0f},
	    {BYTECODE_COS, 0.0f, 1.0f, 1e-3f}, {BYTECODE_SQRT, 0.0f, 0.0f, 0.0f},  {BYTECODE_SQRT, 2.25f, 1.5f, 0.0f},
	    {BYTECODE_SINP, pi2, 1.0f, 1e-6f}, {BYTECODE_TAN, 0.0f, 0.0f, 0.0f},   {BYTECODE_SINQ, pi2, 1.0f, 0.06f},
	    {BYTECODE_COSQ, 0.0f, 1.0f, 0.06f},
	};
	for (const Case& c : cases) {
		float x = c.x, out = 99.0f;
		Run(Rec(c.op, &out, &x));
		EXPECT_NEAR(out, c.want, c.tol) << "opcode " << c.op << " of " << c.x;
	}
	float m0 = -0.0f, out = 1.0f;
	Run(Rec(BYTECODE_ABS, &out, &m0));
	EXPECT_FALSE(std::signbit(out)) << "ABS clears the sign bit";
	float m3 = -3.0f;
	Run(Rec(BYTECODE_ABS, &out, &m3));
	EXPECT_EQ(out, 3.0f);
}

TEST_F(ByteCodeMachine, Conditions) {
	const float nan = std::numeric_limits<float>::quiet_NaN();
	struct Case {
		const char* what;
		int op;
		float a, b;
		uint8_t want;
	} cases[] = {
	    {"EQUAL compares truncated", BYTECODE_EQUAL, 2.3f, 2.9f, 1},
	    {"EQUAL of -0.5 and 0.5", BYTECODE_EQUAL, -0.5f, 0.5f, 1},
	    {"NOTEQUAL", BYTECODE_NOTEQUAL, 2.3f, 3.1f, 1},
	    {"INFEQUAL NaN", BYTECODE_INFEQUAL, nan, 1.0f, 1},
	    {"INF NaN", BYTECODE_INF, 1.0f, nan, 1},
	    {"SUPEQUAL NaN", BYTECODE_SUPEQUAL, nan, 1.0f, 0},
	    {"SUP NaN", BYTECODE_SUP, 1.0f, nan, 0},
	    {"INF", BYTECODE_INF, 2.0f, 1.0f, 0},
	    {"SUPEQUAL", BYTECODE_SUPEQUAL, 1.0f, 1.0f, 1},
	};
	for (const Case& c : cases) {
		float a = c.a, b = c.b;
		EXPECT_EQ(RunBool(Rec(c.op, &f.boolTemps[0], &a, &b)), c.want) << c.what;
	}
	int32_t x = 2, y = 3;
	ByteCodeInstruction r = Rec(BYTECODE_INFIIN, &f.boolTemps[0], &x);
	r.immediate = 3;
	EXPECT_EQ(RunBool(r), 1);
	r.immediate = (uint32_t)-1;
	EXPECT_EQ(RunBool(r), 0);
	// (x < y) | (x == y), then & with a false one
	ByteCodeBlock* b = Block({Rec(BYTECODE_INFII, &f.boolTemps[1], &x, &y), Rec(BYTECODE_EQUALII, &f.boolTemps[2], &x, &y),
	                          Rec(BYTECODE_OR, &f.boolTemps[0], &f.boolTemps[1], &f.boolTemps[2])});
	EXPECT_EQ(b->ExecBool(), 1);
	ByteCodeBlock* c = Block({Rec(BYTECODE_SUPII, &f.boolTemps[1], &x, &y), Rec(BYTECODE_EQUALII, &f.boolTemps[2], &x, &x),
	                          Rec(BYTECODE_AND, &f.boolTemps[0], &f.boolTemps[1], &f.boolTemps[2])});
	EXPECT_EQ(c->ExecBool(), 0);
	// Exec leaves conditions alone
	f.boolTemps[0] = 7;
	Block({Rec(BYTECODE_EQUALII, &f.boolTemps[0], &x, &x)})->Exec();
	EXPECT_EQ(f.boolTemps[0], 7);
}

TEST_F(ByteCodeMachine, ElementsReadAndWrite) {
	uint8_t chars[4] = {0xE9, 100, 0, 0};
	int32_t ints[3] = {10, 20, 30};
	float floats[3] = {1.5f, 2.5f, 3.5f};
	void* charPtr = chars;
	void* intPtr = ints;
	void* floatPtr = floats;
	int32_t n0 = 0, n1 = 1, n2 = 2, iout = 0;
	float fout = 0;
	Run(Rec(BYTECODE_ISTR, &iout, chars, &n0));
	EXPECT_EQ(iout, 233) << "chars read unsigned";
	Run(Rec(BYTECODE_FSTRP, &fout, &charPtr, &n0));
	EXPECT_EQ(fout, 233.0f);
	Run(Rec(BYTECODE_FINT, &fout, ints, &n2));
	EXPECT_EQ(fout, 30.0f);
	Run(Rec(BYTECODE_IFLOATP, &iout, &floatPtr, &n1));
	EXPECT_EQ(iout, 2);

	int32_t v200 = 200;
	Run(Rec(BYTECODE_ADDCHARDIIPTR, &charPtr, &n1, &v200));
	EXPECT_EQ(chars[1], 44) << "8-bit wrap";
	float m27 = -2.7f;
	Run(Rec(BYTECODE_ADDINTDIF, ints, &n0, &m27));
	EXPECT_EQ(ints[0], 8) << "an int element takes a float value truncated first";
	Run(Rec(BYTECODE_SUBINTDIFPTR, &intPtr, &n1, &m27));
	EXPECT_EQ(ints[1], 22);
	float f15 = 1.5f;
	Run(Rec(BYTECODE_ADDFLOATDIFPTR, &floatPtr, &n2, &f15));
	EXPECT_EQ(floats[2], 5.0f);
	Run(Rec(BYTECODE_STOREFLOATDII, floats, &n0, &v200));
	EXPECT_EQ(floats[0], 200.0f);
	Run(Rec(BYTECODE_STORECHARDIFPTR, &charPtr, &n2, &m27));
	EXPECT_EQ(chars[2], 0xFE);
}

TEST_F(ByteCodeMachine, StructFieldsAndOffsetRegisters) {
	// three elements of two words: an int field at 0, a float field at 1
	int32_t block[6] = {1, 0, 5, 0, 9, 0};
	float fvals[3] = {0.5f, 1.5f, 2.5f};
	for (int k = 0; k < 3; k++) std::memcpy(&block[2 * k + 1], &fvals[k], 4);
	int32_t n2 = 2;
	float y = 7.25f, out = 0, m27 = -2.7f;
	ByteCodeInstruction setReg = Rec(BYTECODE_OFFSET2, nullptr, nullptr, &n2);
	setReg.elementSize = 2;
	ByteCodeInstruction store = Rec(BYTECODE_STOREFLOATSTRUCTFOFS2, &block[1], &y);
	store.elementSize = 2;
	store.bound = 3;
	ByteCodeInstruction load = Rec(BYTECODE_FNSINTOFS2, &out, block);
	load.elementSize = 2;
	load.bound = 3;
	Block({setReg, store, load})->Exec();
	float got;
	std::memcpy(&got, &block[5], 4);
	EXPECT_EQ(got, 7.25f);
	EXPECT_EQ(out, 9.0f);
	// int fields add in float and truncate
	int32_t n1 = 1;
	ByteCodeInstruction add = Rec(BYTECODE_ADDINTSTRUCTF, &block[0], &m27, &n1);
	add.elementSize = 2;
	add.bound = 3;
	Run(add);
	EXPECT_EQ(block[2], 2) << "5 + -2.7 = 2.3, truncated";
	ByteCodeInstruction first = Rec(BYTECODE_FNSFLOATZ, &out, block);
	first.fieldOffset = 1;
	Run(first);
	EXPECT_EQ(out, 0.5f);
	EXPECT_FALSE(ScriptFaulted());
}

TEST_F(ByteCodeMachine, EmptyBlockAndBlockValue) {
	f.floatTemps[0] = 4.5f;
	EXPECT_EQ(Block({})->Exec(), 4.5f);
	int32_t a = 3, b = 4;
	EXPECT_EQ(Block({Rec(BYTECODE_ADDFII, &f.floatTemps[0], &a, &b)})->Exec(), 7.0f);
	ByteCodeInstruction blub = Rec(BLUB, nullptr);
	ByteCodeInstruction beyond = Rec(240, nullptr);
	EXPECT_EQ(Block({blub, beyond})->Exec(), 7.0f);
}

TEST_F(ByteCodeMachine, RecordedFaultStopsEveryRun) {
	int32_t out = 1, a = 5;
	ByteCodeBlock* b = Block({Rec(BYTECODE_MOVII, &out, &a)});
	SEGFAULT();
	PTRFAULT();
	EXPECT_STREQ(SCRIPT_RUNTIME_ERROR.load(), "Indices are overpassing array boundary.") << "the first fault stays";
	EXPECT_EQ(b->Exec(), -1.0f);
	EXPECT_EQ(out, 1) << "nothing written";
	f.boolTemps[0] = 0;
	EXPECT_EQ(Block({Rec(BYTECODE_EQUALII, &f.boolTemps[0], &a, &a)})->ExecBool(), 255);
	EXPECT_EQ(f.boolTemps[0], 0);
}

TEST_F(ByteCodeMachine, IndexAtTheBoundFaultsAndWritesNothing) {
	int32_t ints[3] = {10, 20, 30};
	void* intPtr = ints;
	int32_t n3 = 3, nNeg = -1, v = 99, out = 77;
	ByteCodeInstruction cases[] = {
	    Rec(BYTECODE_STOREINTDII, ints, &n3, &v),  Rec(BYTECODE_STOREINTDIIPTR, &intPtr, &n3, &v),
	    Rec(BYTECODE_STOREINTDII, ints, &nNeg, &v), Rec(BYTECODE_IINT, &out, ints, &n3),
	    Rec(BYTECODE_IINTP, &out, &intPtr, &n3),
	};
	for (ByteCodeInstruction& r : cases) {
		ScriptClearFault();
		r.bound = 3;
		out = 77;
		Run(r);
		EXPECT_STREQ(SCRIPT_RUNTIME_ERROR.load(), "Indices are overpassing array boundary.") << "opcode " << r.opcode;
		// a store changes nothing; a load of what is not there reads 0, as on the other roads
		EXPECT_EQ(out, r.opcode == BYTECODE_IINT || r.opcode == BYTECODE_IINTP ? 0 : 77) << "opcode " << r.opcode;
		EXPECT_EQ(ints[0] + ints[1] + ints[2], 60);
	}
	// the fault's statement finishes: the move after the load runs, and the statement after it does not
	ScriptClearFault();
	ByteCodeInstruction past = Rec(BYTECODE_IINT, &out, ints, &n3);
	past.bound = 3;
	int32_t next = 0;
	ByteCodeBlock* two = Block({past, Rec(BYTECODE_ADDLITERALIII, &out, &out), Rec(BYTECODE_MOVII, &next, &v)});
	two->records[1].immediate = 4;
	two->statementStarts = {2};
	two->Exec();
	EXPECT_TRUE(ScriptFaulted());
	EXPECT_EQ(out, 4) << "0 for the element, then the rest of its statement";
	EXPECT_EQ(next, 0) << "the next statement does not run";
	// a negative index faults even where no bound is known
	ScriptClearFault();
	Run(Rec(BYTECODE_IINT, &out, ints, &nNeg));
	EXPECT_TRUE(ScriptFaulted());
	// a struct access through a register past the element count
	ScriptClearFault();
	int32_t s[4] = {0, 0, 0, 0};
	float y = 1.0f;
	ByteCodeInstruction setReg = Rec(BYTECODE_OFFSET0, nullptr, nullptr, &n3);
	setReg.elementSize = 2;
	ByteCodeInstruction store = Rec(BYTECODE_STOREFLOATSTRUCTFOFS, &s[1], &y);
	store.elementSize = 2;
	store.bound = 2;
	Block({setReg, store})->Exec();
	EXPECT_TRUE(ScriptFaulted());
	EXPECT_EQ(s[0] | s[1] | s[2] | s[3], 0);
}

TEST_F(ByteCodeMachine, NullPointersAndHostCalls) {
	void* none = nullptr;
	int32_t n0 = 0, v = 1, out = 5;
	const ByteCodeInstruction cases[] = {Rec(BYTECODE_FFLOATP, &out, &none, &n0),
	                                     Rec(BYTECODE_ADDINTDIIPTR, &none, &n0, &v),
	                                     Rec(BYTECODE_INSINTPTRZ, &out, &none),
	                                     Rec(BYTECODE_INTFUNCTIONINT, &out, nullptr, nullptr)};
	for (const ByteCodeInstruction& r : cases) {
		ScriptClearFault();
		out = 5;
		Run(r);
		EXPECT_STREQ(SCRIPT_RUNTIME_ERROR.load(), "Pointer is invalid.") << "opcode " << r.opcode;
		// a load through nothing reads 0; a store or a call through nothing writes nothing
		const bool load = r.opcode == BYTECODE_FFLOATP || r.opcode == BYTECODE_INSINTPTRZ;
		EXPECT_EQ(out, load ? 0 : 5) << "opcode " << r.opcode;
	}
	ScriptClearFault();
	Fonction host;
	host.hostIntFunction = [](Variable*) { return 41; };
	host.hostFloatFunction = [](Variable*) { return 2.75f; };
	ByteCodeInstruction call = Rec(BYTECODE_INTFUNCTIONFLOAT, &out);
	call.function = &host;
	Run(call);
	EXPECT_EQ(out, 2);
	float fout = 0;
	call = Rec(BYTECODE_FLOATFUNCTIONINT, &fout);
	call.function = &host;
	Run(call);
	EXPECT_EQ(fout, 41.0f);
	EXPECT_FALSE(ScriptFaulted());
}

// shifts, which no written expression reaches: generated from a hand-made tree, the machine and the
// tree interpreter give the same value
TEST_F(ByteCodeMachine, ShiftsAgreeWithTheInterpreter) {
	struct Case {
		int kind;
		int32_t value, count;
		float want;
	} cases[] = {{42, 3, 33, 6.0f}, {43, -8, 1, -4.0f}, {42, -1, 31, (float)INT_MIN}, {43, 1024, 36, 64.0f}};
	for (const Case& c : cases) {
		int32_t v = c.value;
		OpNode leaf, count, shift;
		leaf.nodeKind = 6;
		leaf.intAddress = &v;
		count.nodeKind = 12;
		count.varIndex = c.count;
		count.intAddress = &count.varIndex;
		shift.nodeKind = (uint8_t)c.kind;
		shift.operandA = &leaf;
		shift.operandB = &count;
		f.floatTempCount = f.intTempCount = 0;
		ByteCodeBlock* b = Block({});
		ASSERT_EQ(b->CodeFloatNodeRecursEvalueSymbolicExpression(nullptr, &shift), 1);
		delete[] b->records;
		b->records = nullptr;
		b->Set();
		EXPECT_EQ(b->Exec(), c.want) << c.kind << " " << c.value << " " << c.count;
		EXPECT_EQ(f.FloatNodeRecursEvalueSymbolicExpression(&shift), c.want);
	}
}

// A block's records run together take some operands from the record before them rather than from
// memory; running each record as a block of its own cannot, so the two must leave every cell with
// the same bits. Random chains over eight cells, read as ints and floats, each record reading the
// cell the one before it wrote about three times in four; among them element loads and stores, literal
// forms and conditions (the chains run as condition blocks, which perform every record).
TEST_F(ByteCodeMachine, RecordsTakingTheRecordBeforeAgreeWithRecordsRunAlone) {
	const uint32_t values[] = {0u,          1u,          0xFFFFFFFFu, 7u,          0xFFFFFFF9u, 13u,
	                           0x80000000u, 0x7FFFFFFFu, 0x01000001u, 0x3E800000u, 0x80000000u, 0x40200000u,
	                           0x501502F9u, 0xCF32D05Eu, 0x7FC12345u, 0x7F800000u, 0x000116C2u, 0x3F000000u};
	const int producers[] = {BYTECODE_MOVII,         BYTECODE_MOVIF,         BYTECODE_MOVFI,
	                         BYTECODE_MOVFF,         BYTECODE_MOVLITERALII,  BYTECODE_MOVLITERALFF,
	                         BYTECODE_MOVLITERALFI,  BYTECODE_MULLITERALFFF, BYTECODE_DIVLITERALFFF,
	                         BYTECODE_ADDLITERALFFF, BYTECODE_SUBLITERALFFF, BYTECODE_ADDLITERALIII,
	                         BYTECODE_MODULO};
	const int others[] = {BYTECODE_STOREINTDII, BYTECODE_STOREFLOATDIF, BYTECODE_ADDINTDIF, BYTECODE_IINT,
	                      BYTECODE_FFLOAT,      BYTECODE_IFLOAT,        BYTECODE_SHL,       BYTECODE_SUBLITERALIII,
	                      BYTECODE_SUP,         BYTECODE_EQUALII,       BYTECODE_SQRT};
	uint32_t seed = 20261225u;
	const auto next = [&seed](uint32_t n) {
		seed = seed * 1664525u + 1013904223u;
		return (uint32_t)(((uint64_t)(seed >> 8) * n) >> 24);
	};
	int differing = 0, forwarded = 0;
	for (int chain = 0; chain < 400 && differing < 5; chain++) {
		uint32_t start[8];
		for (uint32_t& c : start) c = values[next(sizeof(values) / 4)];
		uint32_t together[8], alone[8];
		int32_t index[2] = {(int32_t)next(8), (int32_t)next(8)};
		uint8_t boolsTogether[4] = {}, boolsAlone[4] = {};
		std::vector<ByteCodeInstruction> records;
		const int length = 2 + (int)next(14);
		void* before = nullptr;
		for (int k = 0; k < length; k++) {
			const uint32_t pick = next(64);
			const int op = pick < 32   ? BYTECODE_MULIII + (int)pick
			               : pick < 53 ? producers[(pick - 32) % 13]
			                           : others[pick - 53];
			ByteCodeInstruction r = Rec(op, &together[next(8)], &together[next(8)], &together[next(8)]);
			r.immediate = values[next(sizeof(values) / 4)];
			if (before && next(4) != 0) (next(2) ? r.op2 : r.op3) = before;
			if (before && next(4) == 0) r.op2 = r.op3 = before;
			if (op >= BYTECODE_STOREINTDII && op <= BYTECODE_SUBFLOATDIF) {
				r.op1 = together;
				r.op2 = &index[next(2)];
				r.bound = 8;
			} else if (op >= BYTECODE_FSTR && op <= BYTECODE_IFLOAT) {
				r.op2 = together;
				r.op3 = &index[next(2)];
				r.bound = 8;
			} else if (op >= BYTECODE_AND && op <= BYTECODE_INFIIN) {
				r.op1 = &boolsTogether[next(4)];
			}
			forwarded += before && (r.op2 == before || r.op3 == before);
			// a condition's byte is no cell to read a word from
			before = op >= BYTECODE_AND && op <= BYTECODE_INFIIN ? nullptr : r.op1;
			records.push_back(r);
		}
		std::memcpy(together, start, sizeof(start));
		ScriptClearFault();
		Block(records)->ExecBool();
		const bool faultedTogether = ScriptFaulted();
		// the same records, each alone, over the other cells
		std::memcpy(alone, start, sizeof(start));
		ScriptClearFault();
		const auto moved = [&](void* p) -> void* {
			uint8_t* b = static_cast<uint8_t*>(p);
			if (b >= (uint8_t*)together && b < (uint8_t*)(together + 8)) return (uint8_t*)alone + (b - (uint8_t*)together);
			if (b >= boolsTogether && b < boolsTogether + 4) return boolsAlone + (b - boolsTogether);
			return p;
		};
		for (ByteCodeInstruction r : records) {
			r.op1 = moved(r.op1);
			r.op2 = moved(r.op2);
			r.op3 = moved(r.op3);
			Block({r})->ExecBool();
		}
		const bool faultedAlone = ScriptFaulted();
		if (std::memcmp(together, alone, sizeof(alone)) != 0 || std::memcmp(boolsTogether, boolsAlone, 4) != 0 ||
		    faultedTogether != faultedAlone) {
			differing++;
			std::string text;
			for (const ByteCodeInstruction& r : records) text += std::to_string(r.opcode) + " ";
			ADD_FAILURE() << "chain " << chain << " of opcodes " << text;
		}
	}
	EXPECT_EQ(differing, 0);
	EXPECT_GT(forwarded, 1000) << "the chains read what the record before wrote";
}

// Where the record before did not run, or wrote through an element rather than into its first
// operand, a record reads its operand from memory.
TEST_F(ByteCodeMachine, ARecordAfterASkipOrAStoreReadsMemory) {
	struct Case {
		const char* what;
		int32_t want;
	};
	// a skip over the record that writes c: the move after it reads c as it was
	{
		int32_t a = 0, c = 3, d = 0, zero = 0;
		ByteCodeInstruction seven = Rec(BYTECODE_MOVLITERALII, &a);
		seven.immediate = 7;
		ByteCodeInstruction skip = Rec(BYTECODE_SKIPZERO, nullptr, &zero);
		skip.immediate = 1;
		ByteCodeInstruction ninety = Rec(BYTECODE_MOVLITERALII, &c);
		ninety.immediate = 99;
		Block({seven, skip, ninety, Rec(BYTECODE_MOVII, &d, &c)})->Exec();
		EXPECT_EQ(c, 3) << "skipped";
		EXPECT_EQ(d, 3) << "the landing record read c from memory";
		EXPECT_EQ(a, 7);
	}
	// an element store whose table starts at the cell the next record reads
	{
		int32_t table[2] = {1, 2}, five = 0, nine = 9, at = 0, d = 0;
		ByteCodeInstruction lit = Rec(BYTECODE_MOVLITERALII, &five);
		lit.immediate = 5;
		ByteCodeInstruction store = Rec(BYTECODE_STOREINTDII, table, &at, &nine);
		store.bound = 2;
		Block({lit, store, Rec(BYTECODE_MOVII, &d, table)})->Exec();
		EXPECT_EQ(d, 9);
	}
	// a float written where an int is read next: the bits of the float, not the int held before
	{
		int32_t six = 0, d = 0;
		uint32_t cell = 0;
		const float x = 2.5f;
		ByteCodeInstruction lit = Rec(BYTECODE_MOVLITERALII, &six);
		lit.immediate = 6;
		Block({lit, Rec(BYTECODE_MOVFF, &cell, (void*)&x), Rec(BYTECODE_MOVII, &d, &cell)})->Exec();
		EXPECT_EQ((uint32_t)d, 0x40200000u);
	}
}

// Every arithmetic record whose operands may come from the record before, in each way they may come
// (the second operand, the third, both), against the record run on operands read from memory and
// against the rule written out here: IEEE single precision, where a not-a-number operand gives the
// left one's not-a-number (quieted), else the right one's, and an int result truncates (the least int
// for a not-a-number or a value outside the int range). The operands are the edge values of each
// type, in both orders.
TEST_F(ByteCodeMachine, EveryForwardedFormKeepsTheOperandOrder) {
	const uint32_t floats[] = {0x7FC00000u, 0xFFC00000u, 0x7FC00123u, 0xFFE00001u, 0xFF800001u, 0x00000000u, 0x80000000u,
	                           0x7F800000u, 0xFF800000u, 0x00000001u, 0x807FFFFFu, 0x3FC00000u, 0xFF7FFFFFu,
	                           0x4B800001u, 0xCF000000u};
	const int32_t ints[] = {0, 1, -1, INT_MIN, INT_MAX, 16777217, -16777219};
	const auto bitsOf = [](float v) {
		uint32_t u;
		std::memcpy(&u, &v, 4);
		return u;
	};
	const auto floatOf = [](uint32_t u) {
		float v;
		std::memcpy(&v, &u, 4);
		return v;
	};
	const auto isNaN = [](uint32_t u) { return (u & 0x7FFFFFFFu) > 0x7F800000u; };
	// what the rule gives, as bits of the result's type
	const auto expected = [&](int op, uint32_t a, bool aFloat, uint32_t b, bool bFloat, bool floatResult) {
		const uint32_t fa = aFloat ? a : bitsOf((float)(int32_t)a), fb = bFloat ? b : bitsOf((float)(int32_t)b);
		uint32_t v;
		if (isNaN(fa))
			v = fa | 0x00400000u;
		else if (isNaN(fb))
			v = fb | 0x00400000u;
		else {
			const double x = floatOf(fa), y = floatOf(fb);
			const double d = op == 0 ? x * y : op == 1 ? x + y : op == 2 ? x / y : x - y;
			v = std::isnan(d) ? 0xFFC00000u : bitsOf((float)d); // the processor's own not-a-number
		}
		if (floatResult) return v;
		const double t = std::trunc((double)floatOf(v));
		return isNaN(v) || !(t >= -2147483648.0 && t < 2147483648.0) ? 0x80000000u : (uint32_t)(int32_t)t;
	};
	int checked = 0;
	for (int k = 1; k < 32; k++) {
		if (k % 8 == 0) continue; // all ints: no float work
		const int opcode = BYTECODE_MULIII + k, op = k / 8;
		const bool floatResult = (k & 4) != 0, aFloat = (k & 2) != 0, bFloat = (k & 1) != 0;
		std::vector<uint32_t> as, bs;
		for (uint32_t v : floats)
			if (aFloat) as.push_back(v);
		for (int32_t v : ints)
			if (!aFloat) as.push_back((uint32_t)v);
		for (uint32_t v : floats)
			if (bFloat) bs.push_back(v);
		for (int32_t v : ints)
			if (!bFloat) bs.push_back((uint32_t)v);
		const int moveA = aFloat ? BYTECODE_MOVFF : BYTECODE_MOVII, moveB = bFloat ? BYTECODE_MOVFF : BYTECODE_MOVII;
		for (uint32_t a : as)
			for (uint32_t b : bs) {
				const uint32_t want = expected(op, a, aFloat, b, bFloat, floatResult);
				uint32_t A = a, B = b, held = 0, out = 0;
				const std::string what = "opcode " + std::to_string(opcode) + " of " + std::to_string(a) + " and " +
				                         std::to_string(b);
				ByteCodeBlock* alone = Block({Rec(opcode, &out, &A, &B)});
				alone->Exec();
				EXPECT_EQ(out, want) << what << " from memory";
				for (int way = 1; way <= 3; way++) {
					if (way == 3 && (a != b || aFloat != bFloat)) continue;
					out = 0;
					ByteCodeBlock* two = way == 1   ? Block({Rec(moveA, &held, &A), Rec(opcode, &out, &held, &B)})
					                     : way == 2 ? Block({Rec(moveB, &held, &B), Rec(opcode, &out, &A, &held)})
					                                : Block({Rec(moveA, &held, &A), Rec(opcode, &out, &held, &held)});
					two->Exec();
					EXPECT_NE(two->plan[1], alone->plan[0]) << what << ": a handler taking the value held";
					EXPECT_EQ(out, want) << what << ", operands taken from the record before, way " << way;
					checked++;
				}
				blocks.clear();
			}
	}
	// the literal forms: the left operand from the record before, the literal on the right
	const int literals[] = {BYTECODE_MULLITERALFFF, BYTECODE_ADDLITERALFFF, BYTECODE_DIVLITERALFFF,
	                        BYTECODE_SUBLITERALFFF};
	const int literalOp[] = {0, 1, 2, 3};
	for (int l = 0; l < 4; l++)
		for (uint32_t a : floats)
			for (uint32_t imm : floats) {
				uint32_t A = a, held = 0, out = 0;
				ByteCodeInstruction r = Rec(literals[l], &out, &held);
				r.immediate = imm;
				Block({Rec(BYTECODE_MOVFF, &held, &A), r})->Exec();
				EXPECT_EQ(out, expected(literalOp[l], a, true, imm, true, true))
				    << "literal opcode " << literals[l] << " of " << a << " and " << imm;
				checked++;
				blocks.clear();
			}
	EXPECT_GT(checked, 3000);
}

} // namespace
