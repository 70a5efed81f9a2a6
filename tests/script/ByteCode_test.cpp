// Byte-code block mechanics: the builders, Add, Set and the struct offset registers.
#include "script/ByteCode.h"
#include "script/Program.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Literals are kept in a record's immediate as raw 32-bit patterns. Copying the bytes gives the
// float back without reading an integer object through a float pointer, which the language does
// not allow.
float AsFloat(uint32_t bits) {
	float f;
	std::memcpy(&f, &bits, 4);
	return f;
}

TEST(ByteCodeBlock, SetFlattensOnceAndEmptiesTheList) {
	// Even with no instructions, Set leaves a non-null records pointer beside a count of 0.
	ByteCodeBlock empty(nullptr);
	empty.Set();
	EXPECT_EQ(empty.recordCount, 0);
	EXPECT_NE(empty.records, nullptr);

	int a = 0, b = 0;
	ByteCodeBlock block(nullptr);
	block.CodeAddInstruction(0, &a, &b);
	block.CodeAddInstruction(3, &b, &a, 2.5f);
	EXPECT_EQ(block.list.nb, 2);
	block.Set();
	// An ASSERT rather than an EXPECT: a wrong count ends the test before the indexing below can
	// read past the array.
	ASSERT_EQ(block.recordCount, 2);
	EXPECT_EQ(block.list.nb, 0);
	EXPECT_EQ(block.records[0].opcode, 0);
	EXPECT_EQ(block.records[0].op1, &a);
	EXPECT_EQ(block.records[1].op2, &a);
	EXPECT_EQ(AsFloat(block.records[1].immediate), 2.5f);
	// Neither builder call above was given a Variable, so the record carries the no-bound marker.
	EXPECT_EQ(block.records[1].bound, BYTECODE_NO_BOUND);
	// a second Set keeps the first array and drops what came since
	ByteCodeInstruction* first = block.records;
	block.CodeAddInstruction(5, &a, &b, 1);
	block.Set();
	EXPECT_EQ(block.records, first);
	EXPECT_EQ(block.recordCount, 2);
	EXPECT_EQ(block.list.nb, 0);
}

TEST(ByteCodeBlock, AddCopiesAndKeeps) {
	int a = 0;
	ByteCodeBlock head(nullptr), other(nullptr), empty(nullptr);
	head.CodeAddInstruction(1, &a, nullptr, 7);
	other.CodeAddInstruction(2, &a, nullptr, 8);
	other.CodeAddInstruction(3, &a, nullptr, 9);
	head.Add(&empty);
	EXPECT_EQ(head.list.nb, 1) << "an empty block appends nothing";
	head.Add(&other);
	EXPECT_EQ(head.list.nb, 3);
	EXPECT_EQ(other.list.nb, 2) << "the other block keeps its instructions";
	head.Set();
	// Order matters as well as the count: head's own instruction stays first, then other's two
	// follow in sequence, so records[1] is opcode 2 with immediate 8.
	ASSERT_EQ(head.recordCount, 3);
	EXPECT_EQ(head.records[1].immediate, 8u);
	EXPECT_EQ(head.records[2].opcode, 3);
}

TEST(ByteCodeBlock, BuildersReadLiteralsAndBoundsNow) {
	ByteCodeBlock block(nullptr);
	int32_t constant = 5;
	float fconstant = 1.5f;
	// A made-up address that is only compared, never dereferenced. Opcode 60 is handed the address
	// of this pointer variable and must record the pointer's value.
	int32_t* table = reinterpret_cast<int32_t*>(0x1000);
	int32_t dst = 0;
	block.CodeAddInstruction(72, &dst, &constant); // literal: the value now
	block.CodeAddInstruction(74, &dst, &fconstant);
	block.CodeAddInstruction(118, &dst, &dst, &constant);                 // compare with a literal
	block.CodeAddInstruction(60, static_cast<void*>(&table), &dst, &dst); // the array pointer now
	Variable v{};
	v.dim1 = 3;
	v.dim2 = 5;
	block.CodeAddInstructionPtr(40, &dst, &dst, &dst, &v);
	v.dim2 = 0;
	block.CodeAddInstruction2(41, &dst, &dst, 1, &v);
	v.dim1 = -1;
	block.CodeAddInstruction2(42, &dst, &dst, 1.0f, &v);
	// All three sources change after the builders ran but before Set. A record that had kept an
	// address, or a Set that read late, would show 9, 7.0 or null instead of 5, 1.5 and 0x1000.
	constant = 9;
	fconstant = 7.0f;
	table = nullptr;
	block.Set();
	ASSERT_EQ(block.recordCount, 7);
	EXPECT_EQ(block.records[0].immediate, 5u);
	EXPECT_EQ(AsFloat(block.records[1].immediate), 1.5f);
	EXPECT_EQ(block.records[2].immediate, 5u);
	EXPECT_EQ(block.records[3].op1, reinterpret_cast<void*>(0x1000));
	// The bound is the element count, 3 * 5 = 15, taken when the instruction was added: v's
	// dimensions have changed twice since.
	EXPECT_EQ(block.records[4].bound, 15);
	EXPECT_EQ(block.records[5].bound, 3) << "a second dimension of 0 counts as 1";
	EXPECT_EQ(block.records[6].bound, BYTECODE_NO_BOUND);
}

TEST(ByteCodeBlock, StructBuildersChooseTheOffsetRegister) {
	// The offset registers are globals, so entries left by earlier code could match here and
	// change the chosen opcodes.
	ByteCodeClearOffsetCaches();
	int index = 0, other = 0;
	float base[8] = {};
	Variable s{};
	s.elementCount = 4;
	// Registers 2 and 1 get the same index address and size, so the first instruction can match
	// both and its result shows which is preferred.
	bytecode_offset_structndx[2] = &index;
	bytecode_offset_structsize[2] = 6;
	bytecode_offset_structndx[1] = &index;
	bytecode_offset_structsize[1] = 6;
	ByteCodeBlock block(nullptr);
	block.CodeAddInstructionStruct(140, base, base, 2u, &index, 6, &s); // register 2 wins over 1
	block.CodeAddInstructionStruct(137, base, base, 2u, &index, 6, &s); // below 138: kept
	block.CodeAddInstructionStruct(140, base, base, &other, 6, &s);     // no register holds it
	block.CodeAddInstructionStruct(140, base, base, 0u, &index, 5, &s); // another size
	block.CodeAddInstructionOffset(210, &index, 6);
	block.Set();
	ASSERT_EQ(block.recordCount, 5);
	// Using register 2 raises the opcode by three flags, and op3 then points at the register
	// instead of the index variable.
	EXPECT_EQ(block.records[0].opcode, 140 + 3 * bytecode_addstructflag);
	EXPECT_EQ(block.records[0].op3, &bytecode_offset[2]);
	EXPECT_EQ(block.records[0].fieldOffset, 2);
	EXPECT_EQ(block.records[0].elementSize, 6);
	EXPECT_EQ(block.records[0].bound, 4);
	EXPECT_EQ(block.records[1].opcode, 137);
	EXPECT_EQ(block.records[1].op3, &index);
	EXPECT_EQ(block.records[2].opcode, 140);
	EXPECT_EQ(block.records[2].op3, &other);
	// The index address matches but size 5 is not the registers' 6; both must agree, so the plain
	// opcode stays.
	EXPECT_EQ(block.records[3].opcode, 140);
	EXPECT_EQ(block.records[4].op3, &index);
	EXPECT_EQ(block.records[4].elementSize, 6);
	// every compile starts without known registers
	Fonction f;
	// The registers still hold the entries set by hand above, so the null and 0 below come from
	// Compile clearing them.
	f.Compile();
	EXPECT_EQ(bytecode_offset_structndx[2], nullptr);
	EXPECT_EQ(bytecode_offset_structsize[1], 0);
	f.Release();
}

} // namespace
