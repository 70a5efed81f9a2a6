// The byte-code block of one statement: a list of instructions while it is built, flattened into an
// array for the machine. Statements own their blocks; the instructions point into the owner
// function's variables and temporaries, which outlive the block.
#pragma once

#include "base/List.h"

#include <cstdint>
#include <vector>

struct Fonction;
struct OpNode;
struct OperationScaned;

constexpr int32_t BYTECODE_BLUB = 212;            // the empty instruction every record starts as
constexpr int32_t BYTECODE_NO_BOUND = 0x40000000; // no element count known

struct ByteCodeInstruction {
	int32_t opcode = BYTECODE_BLUB;
	// the source line of the statement the record was generated for (0 for records made by hand): a fault
	// names it, since a run of merged statements publishes only its first statement's line as it starts
	int32_t line = 0;
	void* op1 = nullptr;
	void* op2 = nullptr;
	void* op3 = nullptr;
	int16_t fieldOffset = 0; // 4-byte words
	int16_t elementSize = 0; // 4-byte words
	int32_t bound = BYTECODE_NO_BOUND;
	uint32_t immediate = 0;
	Fonction* function = nullptr;
	// when set, the element count is read here as the record runs: parameter slots, strings and host
	// tables are rebound or resized after generation
	const int32_t* boundAt = nullptr;
};
// the line lies in what was padding: a record stays one cache line
static_assert(sizeof(ByteCodeInstruction) == 64);

struct Variable;

struct ByteCodeBlock {
	CList<ByteCodeInstruction> list;
	ByteCodeInstruction* records = nullptr; // made by Set; owned
	int32_t recordCount = 0;
	Fonction* owner = nullptr;
	// the address of the machine's handler of each record, and of its end after them, chosen by Set
	// (ByteCodePlan); owned
	const void** plan = nullptr;
	// where each statement after the first of a run begins among the records (Add marks them): a
	// fault ends the block at the end of the statement that met it
	std::vector<int32_t> statementStarts;

	ByteCodeBlock() = default;
	explicit ByteCodeBlock(Fonction* f) : owner(f) {}
	~ByteCodeBlock() {
		delete[] records;
		delete[] plan;
	}
	ByteCodeBlock(const ByteCodeBlock&) = delete;
	ByteCodeBlock& operator=(const ByteCodeBlock&) = delete;

	// [SECTION] Builders (script/ByteCode_block.cpp): each appends one instruction at the tail

	void CodeAddInstruction(int opcode, void* p1, void* p2, float x);
	void CodeAddInstruction(int opcode, void* p1, void* p2, int v);
	void CodeAddInstruction2(int opcode, void* p1, void* p2, float x, const Variable* var);
	void CodeAddInstruction2(int opcode, void* p1, void* p2, int v, const Variable* var);
	// opcodes 60 to 71 take op1 as the array pointer p1 points at, read now; 116 to 121 take the
	// immediate as the int p3 points at, read now
	void CodeAddInstruction(int opcode, void* p1, void* p2, void* p3);
	void CodeAddInstruction2(int opcode, char** p1, void* p2, int* p3, const Variable* var);
	void CodeAddInstructionFunction(int opcode, void* result, void* fn, Variable* args);
	// a script call record (BYTECODE_SCRIPTINT, _SCRIPTFLOAT, _SCRIPTVOID) at the line being generated;
	// the callee may set the offset registers, so none is known to hold anything after it
	ByteCodeInstruction& CodeAddScriptCall(int opcode, void* result, Fonction* callee, Fonction* caller);
	// opcodes 72 to 75 take the immediate as the 32 bits p2 points at, read now
	void CodeAddInstruction(int opcode, void* p1, void* p2);
	void CodeAddInstructionPtr(int opcode, void* p1, void* p2, int* p3, const Variable* var);
	void CodeAddInstructionStruct(int opcode, void* p1, void* p2, unsigned offset);
	// opcodes from 138 move to the family of the offset register that holds index's element offset
	void CodeAddInstructionStruct(int opcode, void* p1, void* p2, unsigned offset, int* index, int size,
	                              const Variable* var);
	void CodeAddInstructionStruct(int opcode, void* p1, void* p2, int* index, int size, const Variable* var);
	void CodeAddInstructionOffset(int opcode, void* index, int size);
	// appends copies of other's list instructions, as the next statement of the run; other keeps them
	void Add(ByteCodeBlock* other);
	// flattens the list into records once (a second Set keeps the first array and its plan) and
	// empties the list
	void Set();

	// [SECTION] Generation (script/ByteCode_gen.cpp): each returns 0, with the statement left to the
	// interpreter, for a tree it does not cover

	// node's value as a float: into the statement's float destination when one is given, else into the
	// first float temporary; 1 when generated
	int CodeFloatNodeRecursEvalueSymbolicExpression(OperationScaned* statement, OpNode* node);
	// a whole assignment into a plain variable; -1 when it stored into an int destination itself
	int CodeOpGenFloatNodeRecursEvalueSymbolicExpression(OperationScaned* statement, OpNode* value);
	// a condition, its truth in the byte temporary at boolTempCount on entry; 1 when generated
	int CodeOpTreeBoolean(OpNode* condition);
	// the code of assignment statement index into this, its block; a complete statement starts or
	// joins the owner's run of generated statements
	void FGenCode(int index, OperationScaned* statement, int destState, bool destRegFloat);
	void InstallComplete(int index, OperationScaned* statement);
	// the store into an element of a table or string: mode 0 '=', 1 '+=', 2 '-='; local and global
	// tables are addressed as they are now (the bound from destination, or the table the node names),
	// host tables through the record's pointer as it is now, parameter tables and strings through the
	// slot's or variable's pointer when the code runs; 1 when generated
	int AccessStore(Fonction* owner, OperationScaned* statement, int mode, Variable* destination);
	// node's value as an int into the int temporary at intTempCount on entry; 1 when generated
	int CodeIntNodeRecursEvalueSymbolicExpression(OperationScaned* statement, OpNode* node);
	// the argument binding of a call of callee; 1 when every argument could be bound
	int BasicFloatCompileNodeParamsFonctions(Fonction* caller, Fonction* callee, OpNode* arguments);
	// a host-bound call whose result goes to result, as a float or an int; 1 when generated
	int CodeFloatCompileNodeParamsFonctions(Fonction* caller, Fonction* callee, OpNode* arguments, float* result);
	int CodeIntCompileNodeParamsFonctions(Fonction* caller, Fonction* callee, OpNode* arguments, int32_t* result);
	// the binding and, for a host-bound callee, the call with its result dropped; 1 when generated
	int CodeVoidCompileNodeParamsFonctions(Fonction* caller, Fonction* callee, OpNode* arguments);

	// [SECTION] Machine (script/ByteCode_exec.cpp)

	// runs the records; the owner's first float temporary, or -1.0 at once while a fault is recorded
	float Exec();
	// also performs the comparison and logic opcodes; the owner's first bool temporary, or 255 at once
	// while a fault is recorded
	unsigned char ExecBool();
	void Log() {}
};

// The handler of each record for the machine (script/ByteCode_exec.cpp), by its opcode and by whether
// it reads the cell the record before it wrote, and the end's after them: a new array of count + 1
// entries, null for no records.
const void** ByteCodePlan(const ByteCodeInstruction* records, int32_t count);

// The struct offset registers: per thread, so parallel functions running byte code do not share
// them; the caches of what each register holds are the compiling thread's and are cleared at the
// start of every function's compile.
extern thread_local int32_t bytecode_offset[4];
extern void* bytecode_offset_structndx[4];
extern int32_t bytecode_offset_structsize[4];
constexpr int32_t bytecode_addstructflag = 14;
void ByteCodeClearOffsetCaches();

// The compile driver's byte-code road: a fresh block per generated statement; Finish flattens them and
// drops the empty ones, whose statements stay with the interpreter.
void ByteCodeForgetBlocks(Fonction* f);
void ByteCodeCompileStatement(Fonction* f, int index, OperationScaned* s, int destState, bool destRegFloat);
void ByteCodeCompileCondition(Fonction* f, OperationScaned* s);
// a call statement whose call node is built: a host call joins the run, a script call gets its binding
void ByteCodeCompileCall(Fonction* f, int index, OperationScaned* s);
// A return statement's value in byte code when its tree allows: s->byteCode leaves the value of a
// float run in the first float temporary (Exec returns it), s->indexByteCode the value of an int run in
// the first int temporary, each as the evaluator of its kind computes it; a block that cannot be made
// stays null and the statement loop evaluates the tree. Ends the open run.
void ByteCodeCompileReturn(Fonction* f, OperationScaned* s);
void ByteCodeFinish(Fonction* f);
