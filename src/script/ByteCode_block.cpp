// The byte-code block's builders, Add and Set, and the struct offset registers.
//
// Globals: bytecode_offset (per thread), the offset caches (the compiling thread).
#include "script/ByteCode.h"
#include "script/NativeCode.h"
#include "script/Variable.h"

#include <cstring>

thread_local int32_t bytecode_offset[4];
// Entry k names the index pointer and element size whose offset register k holds. Both must match
// for reuse, since the same index with another size gives another offset.
void* bytecode_offset_structndx[4];
int32_t bytecode_offset_structsize[4];

// Forgets only what the registers are known to hold; the values in bytecode_offset stay. Later
// struct accesses then use the index itself until an entry is filled again.
void ByteCodeClearOffsetCaches() {
	for (int k = 0; k < 4; k++) {
		bytecode_offset_structndx[k] = nullptr;
		bytecode_offset_structsize[k] = 0;
	}
}

namespace {

// The reference points into the list's own element, so callers fill the record in place. It is
// valid only until Set frees the list.
ByteCodeInstruction& Append(ByteCodeBlock* b, int opcode) {
	ByteCodeInstruction* i = b->list.Add(ByteCodeInstruction());
	b->list.CacheIndex = -1;
	i->opcode = opcode;
	i->line = native_statement_line;
	return *i;
}

// the element count of an array variable, or none known
int32_t BoundOf(const Variable* var) {
	// A dim1 of 0 gives a real bound of 0, not "none known". Sizes 10 and 4 give 40, while 10 and
	// 0 give 10.
	if (!var || var->dim1 < 0) return BYTECODE_NO_BOUND;
	const int32_t second = var->dim2 > 0 ? var->dim2 : 1;
	return (int32_t)var->dim1 * second;
}

} // namespace

void ByteCodeBlock::CodeAddInstruction(int opcode, void* p1, void* p2, float x) {
	ByteCodeInstruction& i = Append(this, opcode);
	i.op1 = p1;
	i.op2 = p2;
	// The float's bits are kept, not its converted value: 1.0f is stored as 0x3F800000.
	std::memcpy(&i.immediate, &x, 4);
}

void ByteCodeBlock::CodeAddInstruction(int opcode, void* p1, void* p2, int v) {
	ByteCodeInstruction& i = Append(this, opcode);
	i.op1 = p1;
	i.op2 = p2;
	i.immediate = (uint32_t)v;
}

void ByteCodeBlock::CodeAddInstruction2(int opcode, void* p1, void* p2, float x, const Variable* var) {
	CodeAddInstruction(opcode, p1, p2, x);
	// The call above appended at the tail, so Last is the record just made.
	list.Last->value.bound = BoundOf(var);
}

void ByteCodeBlock::CodeAddInstruction2(int opcode, void* p1, void* p2, int v, const Variable* var) {
	CodeAddInstruction(opcode, p1, p2, v);
	list.Last->value.bound = BoundOf(var);
}

void ByteCodeBlock::CodeAddInstruction(int opcode, void* p1, void* p2, void* p3) {
	ByteCodeInstruction& i = Append(this, opcode);
	i.op1 = p1;
	i.op2 = p2;
	i.op3 = p3;
	// The address is taken once, at generation, so a later change of the pointer at p1 does not
	// reach this record. A null p1 gives a null op1.
	if (opcode >= 60 && opcode <= 71) i.op1 = p1 ? *static_cast<void**>(p1) : nullptr;
	if (opcode >= 116 && opcode <= 121 && p3) std::memcpy(&i.immediate, p3, 4);
}

void ByteCodeBlock::CodeAddInstruction2(int opcode, char** p1, void* p2, int* p3, const Variable* var) {
	// Going through the general builder means the early reads for opcodes 60 to 71 and 116 to 121
	// apply here too.
	CodeAddInstruction(opcode, static_cast<void*>(p1), p2, static_cast<void*>(p3));
	list.Last->value.bound = BoundOf(var);
}

void ByteCodeBlock::CodeAddInstructionFunction(int opcode, void* result, void* fn, Variable* args) {
	ByteCodeInstruction& i = Append(this, opcode);
	i.op1 = result;
	i.function = static_cast<Fonction*>(fn);
	i.op3 = args;
}

ByteCodeInstruction& ByteCodeBlock::CodeAddScriptCall(int opcode, void* result, Fonction* callee, Fonction* caller) {
	ByteCodeInstruction& i = Append(this, opcode);
	i.op1 = result;
	i.op3 = caller;
	i.function = callee;
	i.immediate = (uint32_t)native_statement_line;
	// Any struct access generated after the call must not reuse an offset computed before it.
	ByteCodeClearOffsetCaches();
	return i;
}

void ByteCodeBlock::CodeAddInstruction(int opcode, void* p1, void* p2) {
	ByteCodeInstruction& i = Append(this, opcode);
	i.op1 = p1;
	i.op2 = p2;
	// For other opcodes, or a null p2, the immediate stays 0.
	if (opcode >= 72 && opcode <= 75 && p2) std::memcpy(&i.immediate, p2, 4);
}

// Unlike CodeAddInstruction2, this stores all three pointers unread, whatever the opcode.
void ByteCodeBlock::CodeAddInstructionPtr(int opcode, void* p1, void* p2, int* p3, const Variable* var) {
	ByteCodeInstruction& i = Append(this, opcode);
	i.op1 = p1;
	i.op2 = p2;
	i.op3 = p3;
	i.bound = BoundOf(var);
}

void ByteCodeBlock::CodeAddInstructionStruct(int opcode, void* p1, void* p2, unsigned offset) {
	ByteCodeInstruction& i = Append(this, opcode);
	i.op1 = p1;
	i.op2 = p2;
	i.fieldOffset = (int16_t)offset;
	i.elementSize = 0;
}

void ByteCodeBlock::CodeAddInstructionStruct(int opcode, void* p1, void* p2, unsigned offset, int* index, int size,
                                             const Variable* var) {
	// Looks for a register already holding this index's offset, from 3 down to 0. If register 1
	// matches, opcode 140 becomes 140 + 2 * 14 = 168 and op3 points at that register; with no
	// match the opcode stays 140 and op3 is the index itself.
	int k = -1;
	if (opcode >= 138)
		for (int r = 3; r >= 0; r--)
			if (bytecode_offset_structndx[r] == index && bytecode_offset_structsize[r] == size) {
				k = r;
				break;
			}
	ByteCodeInstruction& i = Append(this, k >= 0 ? opcode + (k + 1) * bytecode_addstructflag : opcode);
	i.op1 = p1;
	i.op2 = p2;
	i.op3 = k >= 0 ? static_cast<void*>(&bytecode_offset[k]) : static_cast<void*>(index);
	i.fieldOffset = (int16_t)offset;
	i.elementSize = (int16_t)size;
	// the struct's element count; a parameter bound later carries its own at run time
	i.bound = var ? (var->elementCount > 0 ? var->elementCount : (int32_t)var->initialSize) : BYTECODE_NO_BOUND;
}

void ByteCodeBlock::CodeAddInstructionStruct(int opcode, void* p1, void* p2, int* index, int size,
                                             const Variable* var) {
	CodeAddInstructionStruct(opcode, p1, p2, 0u, index, size, var);
}

// Only appends the record; the offset caches are not updated here.
void ByteCodeBlock::CodeAddInstructionOffset(int opcode, void* index, int size) {
	ByteCodeInstruction& i = Append(this, opcode);
	i.op3 = index;
	i.elementSize = (int16_t)size;
}

void ByteCodeBlock::Add(ByteCodeBlock* other) {
	// Adding a block to itself would never end, as the list would grow while being walked.
	if (!other || other == this) return;
	// The mark is the count before the copies go in: with 5 records present, the added statement
	// starts at 5. The first statement gets no mark, and neither does anything added once the
	// records exist.
	if (list.nb > 0 && !records) statementStarts.push_back(list.nb);
	for (CElement<ByteCodeInstruction>* e = other->list.First; e; e = e->next) {
		// Copied records keep the line they were generated with, since Append is not used here.
		list.Add(e->value);
		list.CacheIndex = -1;
	}
}

void ByteCodeBlock::Set() {
	if (!records) {
		const int n = list.nb;
		// At least one entry is allocated, so records is non-null even for an empty block and
		// marks it as flattened.
		records = new ByteCodeInstruction[n > 0 ? n : 1];
		int k = 0;
		for (CElement<ByteCodeInstruction>* e = list.First; e && k < n; e = e->next) records[k++] = e->value;
		recordCount = k;
		delete[] plan;
		// The plan is chosen from the finished records, so an opcode changed afterwards would no
		// longer match its handler.
		plan = ByteCodePlan(records, recordCount);
	}
	// Runs on a repeated Set too, so instructions added after the first one are discarded without
	// reaching records.
	list.Free();
}
