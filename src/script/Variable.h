// Script variables and the host tables through which the embedding application hands constants,
// variables, functions and classes to scripts.
//
// Variable is also the block host functions read their arguments from (a Fonction's 16 parameter
// slots), so its layout is pinned below. All blocks a Variable points at come from malloc and go
// back with free.
#pragma once

#include <cstddef>
#include <cstdint>

// [SECTION] Kind codes of variables and structure fields

constexpr int VAR_INT = 1;
constexpr int VAR_FLOAT = 2;
constexpr int VAR_STRING = 3;      // string, char*, char *
constexpr int VAR_INT_ARRAY = 4;   // one or two dimensions
constexpr int VAR_FLOAT_ARRAY = 6; // one or two dimensions
constexpr int VAR_STRUCT = 7;      // vector, matrix, pixel or a structure read from the text
constexpr int VAR_HASH = 8;

// [SECTION] Limits (each refused with its message through the debug log)

constexpr int SCRIPT_MAX_VARIABLES = 128;                // globals per program, locals per function
constexpr int SCRIPT_MAX_PARAMETERS = 16;                // parameter slots per function
constexpr int SCRIPT_MAX_STATEMENTS = 8192;              // statements per function
constexpr int SCRIPT_MAX_STRUCTURES = 64;                // structures per program, the three built-in ones included
constexpr int SCRIPT_MAX_FIELDS = 128;                   // fields per structure
constexpr int SCRIPT_MAX_FUNCTIONS = 3072;               // functions of the annex list (the function table)
constexpr int SCRIPT_RECURSION_LEVELS = 256;             // save levels of a recursive function
constexpr int SCRIPT_MAX_DIMENSION = 32767;              // each array dimension runs from 1 to this
constexpr int SCRIPT_MAX_ELEMENTS = 16 << 20;            // elements of one array
constexpr int SCRIPT_MAX_STRUCT_BYTES = 32767;           // bytes of a structure variable (its 16-bit size)
constexpr size_t SCRIPT_MAX_RECURSION_BYTES = 64u << 20; // save levels of one function

extern const char* const MSG_MAX_VARIABLES;  // "Maximum number of variables."
extern const char* const MSG_MAX_STATEMENTS; // "Maximum number of lines in a function reached."
extern const char* const MSG_MAX_STRUCTURES; // "Maximum number of structures."
extern const char* const MSG_MAX_FIELDS;     // "Maximum number of fields."
extern const char* const MSG_MAX_FUNCTIONS;  // "Maximum number of functions."
extern const char* const MSG_RECURSION_SIZE; // "recursive function too large..."

// [SECTION] Variable

// The starting int and float of a variable, copied into intValue and floatValue at each run; for a
// hash variable the int is its handle.
struct ScriptInitialValue {
	int32_t intValue;
	float floatValue;
};

struct Variable {
	int32_t varType;     // kind code; 0 in an empty slot
	int32_t structIndex; // kind 7: index into the program's structures; -1 otherwise
	char* name;          // owned (a saved copy shares the name of the variable it copies)
	int32_t intValue;    // current int
	float floatValue;    // current float
	char* charData;      // kind 3: the text buffer
	ScriptInitialValue initialValue;
	void* intData;       // kind 4: the int elements; kind 7: the structure bytes
	void* floatData;     // kind 6: the float elements; kind 7: the same block as intData
	void* initialData;   // an initialised local array's copy of its initial elements; owned
	int16_t initialSize; // kind 7: instances; an initialised local array: bytes of initialData
	int16_t dim1;        // kind 3: text capacity; kinds 4, 6: first dimension; kind 7: total bytes; -1 released
	uint8_t ownsData;    // intData and floatData are owned; every fresh slot starts at 1
	int16_t dim2;        // kinds 4, 6: second dimension (1 for one dimension); kind 7 arrays: instances
	int16_t declarationLine;
	// Added after the record's own fields: what the run time checks script indices against.
	int32_t charCapacity; // kind 3: bytes of charData, 0 when unknown
	int32_t elementCount; // kinds 4, 6: elements; kind 7: instances; 0 otherwise
	int32_t dataBytes;    // bytes of the intData / floatData block as created
	uint8_t charOwned;    // kind 3: charData was allocated by the script side and is freed with it

	// Frees what the variable owns (its data when ownsData, its text when owned, its name and its
	// extra block) and marks the slot released (dim1 -1).
	void release();
	// The same for a saved copy: the name and the extra block belong to the variable it copies.
	void releaseNoName();
};

// Host functions read their arguments from the parameter slots at these offsets.
static_assert(offsetof(Variable, varType) == 0);
static_assert(offsetof(Variable, structIndex) == 4);
static_assert(offsetof(Variable, name) == 8);
static_assert(offsetof(Variable, intValue) == 16);
static_assert(offsetof(Variable, floatValue) == 20);
static_assert(offsetof(Variable, charData) == 24);
static_assert(offsetof(Variable, initialValue) == 32);
static_assert(offsetof(Variable, intData) == 40);
static_assert(offsetof(Variable, floatData) == 48);
static_assert(offsetof(Variable, initialData) == 56);
static_assert(offsetof(Variable, initialSize) == 64);
static_assert(offsetof(Variable, dim1) == 66);
static_assert(offsetof(Variable, ownsData) == 68);
static_assert(offsetof(Variable, dim2) == 70);
static_assert(offsetof(Variable, declarationLine) == 72);
static_assert(offsetof(Variable, charCapacity) == 76);
static_assert(offsetof(Variable, elementCount) == 80);
static_assert(offsetof(Variable, dataBytes) == 84);
static_assert(offsetof(Variable, charOwned) == 88);
static_assert(sizeof(Variable) == 96);

// An empty slot: kind 0, structure -1, size -1, owns data 1, everything else 0.
void InitEmptyVariable(Variable* v);

// [SECTION] Texts
//
// The one rule for reading a text a script holds (a kind-3 variable's or parameter slot's charData):
// the text runs to its first zero or to the end of its buffer, whichever comes first, and nothing is
// ever read past the buffer. A buffer filled to its last byte holds no zero: a char store at the last
// index, memset or memcpy over all of it, a one-byte alloc written, a callee or a host filling its
// parameter. Such a text is the whole buffer, capacity bytes, and every reader takes exactly that:
// binding copies it whole into a buffer of its own and terminates it there, the X-functions work on
// those bytes, comparisons, prints and the listing see them. (What writes a text, strcpy and the
// other text X-functions and the copy back into a caller, keeps room for the zero and cuts or refuses
// what does not fit; memset, memcpy and char stores write bytes and may fill the buffer.) Only a
// buffer of unknown capacity (0: a host text the embedding application placed, or a literal) is read
// to its zero, which the one who made it guarantees. An index names a byte only of a buffer whose
// capacity is known, on every road (ScriptTextIndexable).

// the bytes of the text at data within capacity bytes (0: unknown, read to the zero); 0 for null
size_t ScriptTextLength(const char* data, int32_t capacity);
inline size_t ScriptTextLength(const Variable& v) {
	return ScriptTextLength(v.charData, v.charCapacity);
}
// the bytes of v's buffer that may be touched: its capacity, or when that is unknown its text and
// the zero after it; 0 without a buffer
size_t ScriptTextRoom(const Variable& v);
// The bytes an index of v may name, read or stored on any road: its capacity, and none when that is
// unknown. Generated code and byte code bound an index by the capacity cell itself; and a char store
// over the zero of a text of unknown capacity would leave one no reader can find the end of.
size_t ScriptTextIndexable(const Variable& v);

// [SECTION] Host tables

struct Program;
using HostIntFunction = int (*)(Variable* params);
using HostFloatFunction = float (*)(Variable* params);
using HostProgramFunction = int (*)(Variable* params, Program* program);

// One record of the host variable table. The table holds two lists, each ended by a record of
// type -1: the constants and variables scripts may name, then the host functions, whose name reads
// "name(parameters)".
struct TranslationVars {
	int32_t type;     // 1 int, 4 int array, any other value float; -1 ends a list
	const char* name; // the name scripts use
	int32_t* intAddress;
	float* floatAddress;
	HostIntFunction hostIntFunction;
	HostFloatFunction hostFloatFunction;
	HostProgramFunction hostProgramFunction;
	int32_t elementCount; // arrays: the elements at the address, filled by the embedding application
};

// One record of the host class table, ended by type -1. Entry k's value is element k of the host
// int values (type 1) or of the host float values (any other type).
struct TranslationClass {
	int32_t type;
	const char* name;
};
