// The byte-code block of one statement: a list of instructions while it is built, flattened into an
// array for the machine. Statements own their blocks; the instructions point into the owner
// function's variables and temporaries, which outlive the block.
#pragma once

#include "base/List.h"

#include <cstdint>

struct Fonction;

constexpr int32_t BYTECODE_BLUB = 212;            // the empty instruction every record starts as
constexpr int32_t BYTECODE_NO_BOUND = 0x40000000; // no element count known

struct ByteCodeInstruction {
	int32_t opcode = BYTECODE_BLUB;
	void* op1 = nullptr;
	void* op2 = nullptr;
	void* op3 = nullptr;
	int16_t fieldOffset = 0; // 4-byte words
	int16_t elementSize = 0; // 4-byte words
	int32_t bound = BYTECODE_NO_BOUND;
	uint32_t immediate = 0;
	Fonction* function = nullptr;
};

struct ByteCodeBlock {
	CList<ByteCodeInstruction> list;
	ByteCodeInstruction* records = nullptr; // made by Set; owned
	int32_t recordCount = 0;
	Fonction* owner = nullptr;

	explicit ByteCodeBlock(Fonction* f) : owner(f) {}
	~ByteCodeBlock() { delete[] records; }
	ByteCodeBlock(const ByteCodeBlock&) = delete;
	ByteCodeBlock& operator=(const ByteCodeBlock&) = delete;
};
