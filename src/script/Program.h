// The in-memory form of a script program: Program, its functions (Fonction), structure definitions
// (UDStructure) and statements (OperationScaned), with their creators, copies, listings and releases.
//
// Built and compiled on the thread that reads the program. At run time only the count of running
// parallel functions is shared between threads (changed atomically).
#pragma once

#include "script/Variable.h"

#include <atomic>
#include <cstdint>

struct OpNode;
struct ScGeneric;
struct ByteCodeBlock;
struct Fonction;
struct Program;
class VirtualTextFile;

// [SECTION] Statement kinds (indices of types_op)

enum : uint8_t {
	TYPE_OPERATION = 1,
	TYPE_CONDITION,
	TYPE_RETOUR,
	TYPE_ACTION,
	TYPE_FINCONDITION,
	TYPE_FOR,
	TYPE_NEXT,
	TYPE_SWITCH,
	TYPE_BREAK,
	TYPE_CASE,
	TYPE_ENDSWITCH,
	TYPE_ELSE,
	TYPE_WHILE,
	TYPE_ENDWHILE,
	TYPE_NEXTFAST,
	TYPE_OPGENERATED,
	TYPE_CONDITIONQ,
	TYPE_CONDITIONQF,
	TYPE_ENDWHILEQ,
	TYPE_ENDWHILEQF,
	TYPE_WHILEQ,
	TYPE_WHILEQF,
	TYPE_FORFAST,
	TYPE_MERGED,
	TYPE_CONDITIONCODE,
	TYPE_ACTIONREC,
	TYPE_ACTIONCODE,
	TYPE_ACTIONCODEVOID,
	TYPE_ACTIONCODELINK,
	TYPE_OPERATIONOLD,
	TYPE_FORFASTFIXED,
	TYPE_NEXTFASTFIXED,
	TYPE_PARALLELCALL, // a call of a parallel function; no name in the tables
};

// the kinds' names: "" for 0, then "TYPE_OPERATION" to "TYPE_NEXTFASTFIXED", then null
extern const char* const types_op[34];
extern const char* const opss[34];

// [SECTION] Structure definitions

struct UDStructure {
	char* name;                            // owned
	uint8_t fieldKinds[SCRIPT_MAX_FIELDS]; // kind code; a structure field holds its index + 128
	char* fieldNames[SCRIPT_MAX_FIELDS];   // owned
	int32_t fieldCount;
	int32_t structSize;                      // bytes of one instance
	int32_t fieldOffsets[SCRIPT_MAX_FIELDS]; // in 32-bit words
	int32_t fieldCounts[SCRIPT_MAX_FIELDS];  // array length (1 for a plain field)
	Program* program;

	// Reads one definition into this record (the program's next free entry) from the line after
	// "struct name". False, with "field syntax error..." or "Maximum number of fields." logged, when a
	// field line is malformed; the caller counts the structure only on success.
	bool ReadStructureFromFile(const char* name, VirtualTextFile* file, Program* program);
	// the type byte of the first field of that name, or -1
	int GetType(const char* name) const;
	// the index of the first field of that name, or -1
	int GetPtr(const char* name) const;
	// Appends a field (the name is taken over). False, logging "Maximum number of fields.", past 128
	// fields, and false when the instance would pass 32,767 bytes.
	bool NewData(char* name, int type, int count);
	bool NewDataStruct(char* name, int structure, int count);
	// frees the name and the field names
	void Free();
};

// true when every character is a digit (also for the empty text)
bool isentier(const char* text);

// [SECTION] Statements

using StatementHandler = void (*)(struct OperationScaned*);

struct OperationScaned {
	uint8_t statementKind;
	char* destText;        // first text (owned; malloc): the target, the step of a for loop
	char* operatorText;    // second text: operator, condition, call, loop variable, value
	char* valueText;       // third text: right-hand side, returned expression, initial value
	char* conditionText;   // fourth text: the condition of a for loop
	int16_t nextStatement; // jump target
	int16_t elseTarget;
	OpNode* valueTree; // first tree
	OpNode* startTree; // second tree
	OpNode* destTree;  // third tree
	int16_t step;
	uint8_t blockDepth; // TYPE_FINCONDITION: depth of the block it closes
	uint8_t singleFlag; // TYPE_FINCONDITION: the closed if or else governed one unbraced statement
	uint8_t handlerIndex;
	uint8_t isGeneric; // TYPE_OPERATION on structures
	int32_t structStride;
	Fonction* ownerFunction;
	void* code;
	void* storeCode;
	int16_t codeLength;
	int16_t storeCodeLength;
	void* destAddress;
	StatementHandler handler;
	uint16_t sourceLine;
	ByteCodeBlock* byteCode;
	ByteCodeBlock* indexByteCode;

	// frees the four texts and the two byte-code blocks
	void release();
};

// [SECTION] Functions

struct Fonction {
	TranslationVars* translationVars;
	TranslationClass* translationClass;
	char* name;         // owned
	int32_t returnKind; // 0 nothing (void, parallel), 1 a value (int, float, host functions)
	int32_t localCount;
	int32_t statementCount;
	OperationScaned* statements; // owned
	Variable* locals;            // owned, the program's local capacity
	Variable params[SCRIPT_MAX_PARAMETERS];
	int32_t paramCount;
	UDStructure* structDefs; // the program's structures
	int32_t* structCount;    // the program's structure count
	Variable* globals;       // the program's globals
	int32_t globalCount;
	Fonction* listHeadAtCreation;
	HostIntFunction hostIntFunction;
	HostFloatFunction hostFloatFunction;
	HostProgramFunction hostProgramFunction;
	int32_t hostKind; // 0 script function; 1, 2, 3 host function of that kind
	int32_t* hostIntValues;
	float* hostFloatValues;
	void* currentBlock;
	Fonction* next;      // the program's annex list
	Fonction* annexHead; // function numbers count from it
	OpNode* unusedTree;  // null; freed with the statement trees
	Fonction** functionTable;
	Program* program;
	void (*progressCallback)(float, float);
	uint8_t intTarget;
	uint8_t hasStringArgs;
	char* paramNamePool; // owned (malloc)
	int32_t paramPoolUsed;
	uint8_t recursive;
	Variable* localSaves; // one copy of every local per recursion level, allocated on demand
	Variable* paramSaves;
	int32_t saveDepth;
	int32_t saveLevels; // levels allocated in the two copy tables
	uint8_t xFunctionFlag;
	int16_t hostValueCount;
	uint8_t compiling;
	uint8_t* boolTemps; // 128 bytes, allocated at each compile
	int32_t* intTemps;  // 128 int32
	float* floatTemps;  // 128 floats
	void* extraTemps;   // 512 bytes: the indices a generated statement computes once (script/NativeCode.h)
	float storeValue;
	int16_t boolTempCount, intTempCount, floatTempCount;
	int16_t nativeState; // tree class: 1 after construction
	int16_t argValidity;
	int16_t treeHasCall;
	void* codeArea;
	struct NativeCellBlock* nativeCells; // the scratch cells of its generated code (script/NativeCode.h)
	int32_t codeFill;
	int32_t codeSize;
	int16_t lastGenerated;
	int16_t mergeHead;
	uint8_t regFloat;
	uint8_t parallel;
	uint8_t variadic;

	Fonction();
	Fonction(const Fonction&) = delete;
	Fonction& operator=(const Fonction&) = delete;

	void InitName(const char* name);
	// Adds a local with its current and initial values (the name is taken over). Null, logging
	// "Maximum number of variables.", at 128 locals or past the local capacity.
	Variable* NewVar2(char* name, int kind, float f, int i, char* text);
	Variable* NewVecteur(char* name);
	Variable* NewMatrice(char* name);
	// The declaration readers' creators (names taken over, freed when refused). NewVar logs the
	// variable limit with the function's name, the others with the variable's name. The array and
	// structure creators return null without a message for sizes outside the limits.
	Variable* NewVar(char* name, int kind);
	Variable* NewVar1(char* name, int kind, int first, int second);
	Variable* NewStruct(char* name, const char* structure, int count);
	Variable* NewStruct1(char* name, const char* structure, int first, int second);
	// AddOperation2 without a fourth text
	bool AddOperation(int kind, char* first, char* second, char* third);
	// Reads the body of the function from the line after its head (Reader); false after a message.
	bool ReadFonctionFromFile(VirtualTextFile* file, const char* parameters);
	// copies text into the parameter-name pool; null when the pool has no room
	char* NewStringP(const char* text);
	// Appends a statement to the program's statement scratch area (texts taken over). False, logging
	// "Maximum number of lines in a function reached." and freeing the texts, at 8,192 statements.
	bool AddOperation2(int kind, char* first, char* second, char* third, char* fourth);
	// copies values and element data; the byte counts are those both variables were created with
	void VARSCOPY(Variable* destination, Variable* source);
	// a copy with its own data blocks of the source's created size, sharing the name
	void DUPLICATEVARS(Variable* destination, Variable* source);
	// Makes the save level the recursion reaches usable, allocating levels as they are first reached.
	// False, logging "recursive function too large...", when all 256 levels would pass 64 MiB.
	bool ReserveRecursionLevel(int level);
	// frees the three trees of every statement
	void FreeOperationTrees();
	void Release();
	// [SECTION] Name resolution: exact, case-sensitive, the first match; positions or -1
	int QuelleVariable(const char* name) const;
	int QuelParametre(const char* name) const;
	int QuelleVariableGlobale(const char* name) const;
	// globals, then locals, then parameters
	Variable* QuelleVar(const char* name);
	int QuelleVarIndex(const char* name) const;
	// the host variables before the first end record
	int QuelleTranslation(const char* name) const;
	int QuelleTranslationClass(const char* name) const;
	// the function number in the annex list
	int QuelleFonction(const char* name) const;
	// the X-function number 0 to 16
	int QuelleCharPtrFonction(const char* name) const;
	// Rewrites name[i][j] of a global or local array in place as name[(j)+dim2*(i)] (text after the
	// last ']' kept) in the caller's 1,024-byte buffer. False, with "expression too long..." logged
	// and the text unchanged, when the result would not fit; true otherwise (rewritten or not).
	bool IndexageTableauDim2(char* text);
	// Lists the function, one line at a time through ScriptListingOutput; returns the line count.
	int Log_Operations_et_Variables(bool readable);

	// [SECTION] Expression compiler, text level. Results live in the string pool until it is emptied;
	// a failed or empty expression gives coded_empty_text after its message went to the debug log.
	// The texts are cleaned source texts (no blanks outside quotes).

	// the function of that number: the function table's entry, else the annex list's; null if none
	Fonction* FonctionAt(int number) const;
	// the coded text of one source expression
	char* RecursCompileSymbolicExpression(const char* text);
	// the same with the compiling flag set, so that a structure may be named whole
	char* RecursCompileSymbolicExpressionStruct(const char* text);
	// The coded argument list of a call (in cp2_str, valid until the next list at the same depth: copy
	// it at once). CompileParametres also checks the count against the callee's parameters when the
	// callee number names a function; CompileParametresX raises the X-function flag.
	char* CompileParametres(int callee, const char* text);
	char* CompileParametresX(int ignored, const char* text);
	char* CompileParametresArgs(int ignored, const char* text);
	// the coded condition of an if, while or for condition
	char* RecursCompileBooleanExpression(const char* text);
	// true when the source text of one side of an assignment denotes a structure value; false for an
	// empty text and for one past 511 characters
	bool TypeVariableStructure(const char* text);

	// [SECTION] Expression trees (script/Tree.h)

	// A new tree for the range of a coded text; null, after "unknown operand or variable not
	// defined..." when anything in it is no code, call or number (the tree is then dropped whole).
	OpNode* NodeRecursEvalueSymbolicExpression(const char* text, int start, int length);
	// Folds constants, binds leaves to their values and maths nodes to their routines, and lowers
	// nativeState, regFloat and treeHasCall for what the tree holds. Depth 0 at the root.
	void OptimiseNodeRecursEvalueSymbolicExpression(int depth, OpNode* node);
	// clears argValidity when generated code cannot evaluate the tree (the caller sets it to 1 first)
	void TestValidNodeRecursEvalueSymbolicExpression(int depth, OpNode* node);
	// The generic tree of a structure value's coded range (kinds in script/Tree.h); null, after
	// "unknown operand or variable not defined...", for an empty range or an operand it cannot take.
	OpNode* NodeGenericRecursEvalueSymbolicExpression(const char* text, int start, int length);
	// The assignment node of a structure assignment's coded target for the right side's value type
	// (0 vector, 1 matrix, 2 scalar, 3 pixel); kind 255 for a target it does not take.
	OpNode* NodeGenericAffectationVecteurKind(const char* target, int valueType);
	// The assignment node of a coded target for a value tree, of the kind its type evaluator gives.
	OpNode* NodeGenericAffectationVecteur(const char* target, OpNode* value);
	// The condition tree of a coded condition's range; null when an '&' or '|' splits nowhere or a side
	// cannot be built.
	OpNode* NodeEvalueBooleanExpressionPosLen(const char* text, int start, int length);
	// The coded method call of a statement text "object.Method(arguments)" in oo_method_str_tmp (valid
	// until the next call); null when it is no method call of the object, or past 1,023 characters of
	// text or 511 of result.
	char* GetOOMethod(const char* text);
	// the coded reference names a local (V) or global (G) string
	bool TypeVariableChar(const char* coded) const;
	// the name is a local string, or else a global string
	bool TypeVariableChar2(const char* name) const;

	// [SECTION] Tree interpreter (the run time's reference; faults in script/ScriptRuntime.h)

	// The value of a tree; 0 for a null tree and for kinds without a value. Ints wrap; an int quotient
	// by 0 gives 999,999 and a remainder by 0 gives 0.
	float FloatNodeRecursEvalueSymbolicExpression(OpNode* node);
	// Generic value trees (script/ScGeneric.h): the value, read in place from the variables or
	// formed in the pool; the kind it will have, read from no variable (its floats are a static
	// zero scratch); and the store through a destination node. Bad indices record a fault and
	// store nothing.
	ScGeneric GenericNodeRecursEvalueSymbolicExpression(OpNode* node);
	ScGeneric GenericNodeRecursEvalueSymbolicExpressionType(OpNode* node);
	void NodeAffectationVecteur(OpNode* destination, ScGeneric value);
	// The text-form twin: the value of a range of coded text (a-b+c is (a-b)+c, a+b-c is a+(b-c),
	// '*', '|' and '^' bind from the right), and the store through a coded reference (a pixel as 2
	// floats, a vector or a matrix as 3, a scalar into floatValue and intValue).
	ScGeneric GenericRecursEvalueSymbolicExpression(char* text, int start, int length);
	void AffectationVecteur(char* destination, ScGeneric value);
	// Copy count floats out of, or into, the struct-typed variable a coded reference names, from
	// the word its element, field and field subscript give. A reference to another kind is ignored;
	// a subscript outside the elements or a run past the storage records the fault and copies nothing.
	void VariableFloatsRead(char* reference, float* out, int count);
	void AffectationFloats(char* reference, float* in, int count);
	int32_t IntNodeRecursEvalueSymbolicExpression(OpNode* node);
	// Store into, or add to, the place a destination node names. Adding to an int or char table
	// element adds the truncated value as an integer (8-bit for chars); int variables and fields add
	// in float and truncate once.
	void AffectationFloatN2(float value, OpNode* destination);
	void AffectationIntN2(int32_t value, OpNode* destination);
	void AffectationAddFloatN2(float value, OpNode* destination);
	void AffectationAddIntN2(float value, OpNode* destination);
	// Store into the place a coded reference ("C", "G", "T" or "V" and its byte; more text when an
	// element is meant, whose index is the index tree).
	void AffectationFloatN(const char* coded, float value, OpNode* index);
	void AffectationIntN(const char* coded, int32_t value, OpNode* index);
	// 1 true, 0 false. == and != compare both sides truncated to ints; a NaN side makes < and <=
	// true and > and >= false. The quick forms compare two plain int (Quick) or float (QuickF) leaves.
	uint8_t EvalueOpTreeBoolean(OpNode* node);
	uint8_t EvalueOpTreeBooleanQuick(OpNode* node);
	uint8_t EvalueOpTreeBooleanQuickF(OpNode* node);

	// [SECTION] Statement handlers (script/Handlers.h)

	// Sets the statement's owner and chooses its handler index from the operator, the destination,
	// the value, the code pieces and byte-code block, and SCRIPT_PROG_USE_BYTECODE.
	void SetCodePointer(OperationScaned* statement);
	// A new heap block for "malloc" followed by a size expression in the range; null for any other
	// text and for a size of 0 or less or past 16 MiB. *allocated receives the size (0 on null).
	char* CharPtrEvalueSymbolicExpression(const char* text, int start, int length, int32_t* allocated = nullptr);
	// Stores the pointer into the string the coded reference ("V" or "G") names, freeing the buffer
	// it replaces when the script made it; the pointer is freed when the reference names nothing.
	void AffectationCharPtr(const char* coded, char* pointer, int32_t capacity);

	// [SECTION] Native code buffers (script/NativeCode.h)

	// A new block of size bytes as the statement's code (or storeCode), its length set to size; the
	// block it held is not released. Both, and InitGenCode, start the temporary slot counters at 0.
	void InitAsmCode(OperationScaned* op, int size);
	void InitAsmCodeSto(OperationScaned* op, int size);
	void InitGenCode();
	// forgets the statement's code without releasing it
	void FreeAsmCode(OperationScaned* op);
	// The slot walkers: the code of a tree into buffer from pos, the value left in the slot the float
	// (int) counter names on entry, or in op's plain destination; return the new position (the float
	// walker: its complement when it wrote op's int destination itself). A tree they cannot generate
	// sets native_generation_failed (script/NativeCode.h).
	int CodeFloatNodeRecursEvalueSymbolicExpression(OperationScaned* op, unsigned char* buffer, int pos, OpNode* node);
	int CodeIntNodeRecursEvalueSymbolicExpression(OperationScaned* op, unsigned char* buffer, int pos, OpNode* node);
	// Native code for assignment statement index: complete (TYPE_OPGENERATED, or merged into the open
	// run as TYPE_MERGED) or pieces for its handler; nothing when the trees cannot be generated or a
	// piece does not fit. destState and destRegFloat are the destination tree's nativeState and
	// regFloat; nativeState holds the value tree's.
	void FGenCode(int index, OperationScaned* op, int destState, bool destRegFloat);
	// The code of a condition tree from pos: each comparison and junction leaves 0 or 1 in boolTemps
	// (the root in byte 0); with top >= 0 the root's flag is loaded into eax at the end. Returns the
	// new position; a tree it cannot generate sets native_generation_failed.
	int IntCodeOpTreeBoolean(unsigned char* buffer, int pos, OpNode* node, int unused, int top);
	// The register walker: the tree's value pushed onto the x87 stack (one deeper); and the whole
	// assignment of a tree to op's plain destination through it.
	int CodeRegFloatNodeRecursEvalueSymbolicExpression(unsigned char* buffer, int pos, OpNode* node);
	int CodeOpGenRegFloatNodeRecursEvalueSymbolicExpression(OperationScaned* op, unsigned char* buffer, int pos,
	                                                        OpNode* node);
	// the whole assignment of the tree to op's plain destination; the float walker without op
	int CodeOpGenFloatNodeRecursEvalueSymbolicExpression(OperationScaned* op, unsigned char* buffer, int pos,
	                                                     OpNode* node);

	// [SECTION] Compile driver and statement loop (interpreted road)

	// Codes the statements' texts, builds their trees, sets jump targets, quick and fast kinds and
	// the handlers. False (the function then refuses to run) after "invalid operator...structure used
	// as numerical" or "Maximum nesting of loops reached."; other reports leave the statement concerned
	// interpreted and the compile goes on.
	bool Compile();
	// Runs the function with an optional host value block (copied in and back out); 0 at the end, the
	// return value at a return, 0 once a fault is recorded.
	int32_t intExecute(void* block, char* text);
	float floatExecute(void* block, char* text);
	int32_t Execute(void* block, char* text);
	uint8_t compileFailed = 0; // 1: the last compile stopped; 2: its code area failed. The function does not run
	// Gathers every statement's code and store code into one area mapped read-write, then made
	// read+execute; the heap buffers are freed and the statements point at their copies, and a
	// previous area is unmapped. Nothing to do when every piece already lies in the area. False,
	// after "native code area could not be mapped", when mapping or protecting fails: compileFailed
	// is then 2 and runs are refused with a fault.
	bool PlaceCodeArea();
	// unmaps the area and forgets the statement pointers into it
	void ReleaseCodeArea();

	// [SECTION] Calls (script/Calls.h)

	// Saves every local (values and element data, by its allocated size) and parameter slot into
	// level saveDepth and raises it. False, after the fault "Recursion too deep.", at 256 levels or
	// when the level cannot be allocated: the call is then not made.
	bool PUSH();
	// lowers saveDepth and restores that level; nothing at depth 0
	void POP();
	// starts the function on a thread of its own; 0 at once
	int32_t Run();
	// The text interpreter: the value of a range of coded text, parsed again at every call. An int
	// "/" by 0 gives 99,999,999 without evaluating its left side; "#" by 0 gives 0; a sign after '*',
	// '/' or '#' belongs to its operand. Every index is checked (a fault, and 0).
	int32_t IntRecursEvalueSymbolicExpression(const char* text, int start, int length);
	float FloatRecursEvalueSymbolicExpression(const char* text, int start, int length);
	int32_t IntEvalueSymbolicExpression(const char* text);
	float FloatEvalueSymbolicExpression(const char* text);
	// X-function number (0 to 16) on its coded argument text from the opening bracket on; 0 for
	// other numbers and for a refused call (script/XFunctions.h)
	int32_t DoXFunction(int number, const char* text);
	// Text stores: the value into the place a coded destination names (element, field and sub-index
	// checked; a fault and no store outside). Float into int truncates; int into float converts.
	void AffectationInt(const char* destination, int32_t value);
	void AffectationFloat(const char* destination, float value);
	// a coded condition: comparisons by letter a..f, joined by '&' and '|' (right-grouping, short
	// circuit); a range without a comparison letter is false
	uint8_t EvalueBooleanExpression(const char* text);
	uint8_t EvalueBooleanExpressionPosLen(const char* text, int start, int length);
	// the local ("V") or global ("G") of a two-byte code; null otherwise
	Variable* Translate(const char* code);
	// the text buffer of the local, parameter slot or global of a two-byte code; null otherwise
	char* CharPtr(const char* code);
	// a source expression coded and evaluated at once (the string pool is emptied after); 0, after
	// "expression too long...", for a text of 1,024 characters or more. Thread that compiles.
	float fGetValue(const char* source);
	int32_t iGetValue(const char* source);
	// the thread running this function, null when none; a function stays claimed until that thread's
	// outermost run ends, on the thread's list of held functions (script/Calls.h)
	std::atomic<const void*> runThread{nullptr};
	Fonction* heldNext = nullptr;
	// the kind of the run the statement loop is in (1 int, 2 float, 0 none), put back when it ends: a call
	// statement in generated code runs its callee as the statement loop would, of the caller's kind
	uint8_t runKind = 0;
	// set by a native compile when the function is one run of generated statements, a return, or the
	// run then a return, each with its code: its callees in generated code run it without the
	// statement loop (script/Runtime_execute.cpp)
	uint8_t straightLine = 0;
};

// where listings go: null drops them
extern void (*ScriptListingOutput)(const char* line);

// [SECTION] Program

struct Program {
	Fonction* LOOP;
	Fonction* OPEN;
	Fonction* CLOSE;
	Fonction* annexHead; // script functions in reading order, then the host functions
	TranslationVars* translationVars;
	TranslationClass* translationClass;
	Variable* globals; // SCRIPT_MAX_VARIABLES records
	int32_t globalCount;
	UDStructure structDefs[SCRIPT_MAX_STRUCTURES]; // 0 vector, 1 matrix, 2 pixel, then those read
	int32_t structCount;
	Fonction* functionTable[SCRIPT_MAX_FUNCTIONS];
	OperationScaned* statementScratch; // SCRIPT_MAX_STATEMENTS records for the reads, made by the first; kept, cleared
	// Records of the scratch at or past it were never handed out since it was last cleared: the clears stop there.
	int32_t statementScratchUsed = 0;
	std::atomic<Fonction*> currentFunction{
	    nullptr}; // the function whose statement runs, by whichever thread wrote last
	int32_t* hostIntValues;
	float* hostFloatValues;
	int32_t hostClassCount;
	int32_t parallelCount; // changed atomically by the threads of parallel functions
	int32_t localCapacity;
	int32_t secondArrayCount;

	// Globals (names taken over). Each returns null, logging "Maximum number of variables.", at 128
	// globals, and null without a message for sizes outside the limits.
	Variable* NewVarGlobale(char* name, int kind);
	Variable* NewVarGlobale1(char* name, int kind, int size, int second);
	Variable* NewVarGlobale2(char* name, int kind, float f, int i, char* text);
	Variable* NewStruct(const char* name, const char* structure, int count); // the name is copied
	Variable* NewStruct1(const char* name, const char* structure, int size, int count);
	Variable* NewVecteur(char* name);
	Variable* NewMatrice(char* name);
	// the index of the first structure of that name, or -1
	int FindStructure(const char* name) const;
	// The entry the next structure definition is read into; null, logging "Maximum number of
	// structures.", when the 64 entries are taken.
	UDStructure* NextStructure();

	// Appends a new function to the annex list. Null, logging "Maximum number of functions.", when
	// the list already holds 3,072.
	Fonction* CreateFAnnexes(const char* name, int returnKind);
	Fonction* LAST_FA(Fonction* f);
	void SetNBArrays(int locals, int second);
	void Log(int flag);
	// lists each function from f while its host kind is 0; returns the lines listed
	int LogFonctionsAnnexes(Fonction* f, int flag);
	// Reads a program text; true when the debug list holds no message afterwards.
	bool ReadProgramFromFile(VirtualTextFile* file);
	// back to a freshly made program: built-in structures kept
	void Release();
	// Binds the host tables, declares the host functions of the second list, fills the function
	// table, compiles every function and gives the globals their initial values. True when LOOP
	// exists; every other problem is only logged. Once after each successful read.
	bool Prepare(TranslationVars* vars, TranslationClass* classes);
	// the host tables, the class count, the globals and the list head to every function
	void SetTranslation(TranslationVars* vars, TranslationClass* classes);
	// the same for f and every function after it in the annex list
	void Affecte(TranslationVars* vars, TranslationClass* classes, Fonction* f);
};

// the position of a coded condition range's comparison letter (a to f outside brackets, quotes and
// parentheses), or -1
int POSOPIF(const char* text, int start, int length);

// true when a record of the first list of the host variable table has that name
bool TRconstants(const TranslationVars* vars, const char* name);

// true when the line declares a function without parameters: no '=', "()", and void, int or float
// as a separate word
bool IsAFonctionDefined(const char* line);

// true when the text is a number literal: digits and '.', after an optional leading '-'
bool str_is_value(const char* text);

// Fills the function's parameter slots from the text between the parentheses of its head. False at
// the first item whose type is not known, or past 16 parameters (no slot beyond the 16th is written).
bool TraitementDefinitionDeParametres(Fonction* fonction, const char* list);

// The embedding application's program: zero-filled, with its 128 globals, the built-in structures
// vector (x, y, z), matrix (m, 16 floats) and pixel (x, y), and a local capacity of 128. Release with
// DeleteScriptProgram.
Program* NewScriptProgram();
void DeleteScriptProgram(Program* program);

// a malloc copy of a text (null for null)
char* ScriptStrDup(const char* text);

// [SECTION] Expression compiler tables and helpers

extern const char* const XFN[18]; // the X-functions' names by number, then null
// comparison letters by the number rs_str_return_operator_if gives: "!=" "==" "<=" ">=" "<" ">"
extern const char* const ifOP[6];
struct ScriptMathName {
	const char* name; // as written in scripts
	char letter;      // in the coded text
};
extern const ScriptMathName ScriptMathNames[12];
extern const char* const MSG_TOO_LONG; // "expression too long..."
extern char* const coded_empty_text;   // the one empty result; never write to it

constexpr int CP_DEPTH = 16;        // nesting levels of argument lists
extern char cp2_str[CP_DEPTH][256]; // argument-list results by nesting depth
extern int DEPTH_CP;                // the depth of the list being compiled

// A new 256-byte block (delete[]) holding the text before the first '!', '<', '=' or '>' (all of it
// without one); null past 255 characters.
char* rs_str_return_operator_left2(const char* text);
// A new 256-byte block (delete[]) holding the text after the first '!', '<', '=' or '>' with one '='
// after it skipped, cut at the first ';'; null past 255 characters.
char* rs_str_return_operator_right2(const char* text);
// Replaces every character literal outside double quotes by the decimal code of its first character
// (signed 8-bit; '\0' gives 0) in place. An apostrophe never closed stays. False, with "expression
// too long..." logged and the text unchanged, for a literal past 63 characters or a result that does
// not fit capacity bytes.
bool ConvertApostrophesToNumber(char* text, size_t capacity);
