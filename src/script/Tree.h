// Expression trees of the script language: their builders from coded texts, the argument nodes of
// calls, tree optimisation and the validity walks. Trees are OpNode records (script/OpNode.h).
//
// Node kinds of plain trees: 1 add (also the last link of a subtraction chain ending in '+'), 2
// subtraction chain, 3 multiply, 4 divide, 5 remainder; 6..10 int local, global, host variable,
// parameter, host class value; 11 call; 12 int constant, 13 float constant; 14 maths function or
// hash read; 15..19 the float forms of 6..10; 20..23 int array element (local, global, host,
// parameter); 25, 26, 28 string character (local, global, parameter); 30..37 conditions; 38..41
// float array element; 44..47 int, float, int array and float array field of a global structure,
// 48..51 of a local, 52..55 of a parameter; 56 recursive self-call; 57 X-function call; 255 unset.
//
// Thread that compiles only.
#pragma once

#include "script/OpNode.h"
#include "script/Program.h"

// One coded variable reference: letter, position, optional index group, optional field suffix.
struct CodedRef {
	char letter = 0;
	int position = -1;        // table position (the 'T' element byte already made 0-based)
	int indexOpen = -1;       // the '(' of the index group, -1 without one
	int indexClose = -1;      // its ')'
	int field = -1;           // field number, -1 without a field suffix
	int fieldIndexStart = -1; // first byte after the field's ':', -1 without one
	int end = 0;              // the byte after the reference
};
// Reads the reference at start of text within [start, end); false when the bytes form none.
bool ParseCodedRef(const char* text, int start, int end, CodedRef* ref);
// the local, parameter or global a V, P or G reference names; null when out of its table
const Variable* RefVariableOf(const Fonction* f, const CodedRef& ref);

// Strips enclosing parentheses of the range (start and length move inwards) and returns the mask of
// the operators at depth 0 in what remains: 1 parentheses removed, 2 '+', 4 '-', 8 '*', 16 '/', 32
// '#', 64 '^', 128 '|'.
int TraitementParenthesesOperations(const char* text, int* start, int* length);
// a '-' followed only by digits and '.', or digits and '.' only, or an empty range
bool numberscan(const char* text, int start, int length);

// The argument nodes (kind 255, chained through subscript) of a coded list for the callee's
// parameter slots; null for an empty list. Mismatches are reported and the list goes on; an
// argument whose tree cannot be built, or more than 16 arguments, sets *failed and gives null.
OpNode* CompileNodeParamsFonctions(Fonction* caller, Fonction* callee, const char* list, bool* failed = nullptr);
// The same for a variadic host function: each argument sets the kind of its parameter slot.
OpNode* CompileNodeParamsFonctionsArgs(Fonction* caller, Fonction* callee, const char* list, bool* failed = nullptr);
// a V, P or G reference of a structure, or a field of it whose type is vector, matrix or pixel
bool TypeStructureParam(const Fonction* f, const char* code);
// a string literal, or exactly the two-byte reference of a string variable
bool TypeCharParam(const Fonction* f, const char* code);

// Stores in statement n's destAddress the address of the storage behind its destination tree (third
// tree) for the given kind (2 string, 3 int array, 4 float array, 66 structure field); nothing for
// other combinations. Kind 66 also sets the statement's structStride to the structure's size in words.
void VarOperationsPtr(Fonction* f, int n, int kind);
// the local or global behind statement n's destination tree; null for other node kinds
Variable* VariableVarOperationsPtr(Fonction* f, int n);
// true for the destination node kinds that hold integers
bool TypeIntegerOperationsPtr(int kind);

// false when the callee cannot be called from generated code with these arguments
bool isParamsCompilables(Fonction* caller, Fonction* callee, OpNode* arguments);
// |x|, by clearing the sign bit
float f_absolute(float x);

// [SECTION] Structure values and methods
//
// Generic tree kinds: 0 product, 1 sum, 2 difference chain, 3 '|', 4 '^', 36 quotient; 5..7 local,
// global, parameter of another kind; 8 host variable, 9 host class value; 10 scalar (plain tree as
// operandB); 11..13 int, 14..16 float, 17..19 int array, 20..22 float array (local, global,
// parameter); 23, 24 structure read from the text (local, global), 25 structure parameter; 26..28
// structure with a field index, 29..31 with an element index; 32, 33 vector, 34, 35 matrix, 37, 38
// pixel (local, global). Assignment kinds: 0..3 local (scalar, vector, matrix, vector element), 4..7
// global, 8 parameter scalar, 9 parameter vector or matrix, 10..14 the pixel forms. Condition kinds:
// 30 and, 31 or, 32 ==, 33 >=, 34 <=, 35 >, 36 <, 37 !=.

extern const char* const matrix_methods[20]; // then null
extern const char* const vector_methods[2];
extern const char* const hash_methods[6]; // then null
extern char oo_method_str_tmp[512];
extern thread_local int pos_temp_sc_generic; // next free float of this thread's generic pool

// the optimised plain tree of a coded range; null after an error
OpNode* PlainTree(Fonction* f, const char* text, int start, int length);
