// Program and Variable: globals, structures, the annex list, the embedding application's program,
// and releases.
//
// Globals: the statement kind tables and the limit messages (constant). Thread that reads and
// compiles only.
#include "script/Program.h"
#include "script/ByteCode.h"
#include "script/DebugLog.h"
#include "script/OpNode.h"

#include <cstdlib>
#include <cstring>
#include <new>

// Keeps the records of a script program: global variables, structure definitions and the linked
// list of annex functions, from creation to release. Creators take the next slot of a fixed table,
// zero it and attach zeroed data blocks, reporting through AddDebug when the table is full.
// NewScriptProgram must come first, because it allocates the globals table and fills structures 0
// to 2, whose indices other code uses as literals. Release empties a program but keeps that table
// and those three structures; DeleteScriptProgram calls it and then frees the rest.
const char* const MSG_MAX_VARIABLES = "Maximum number of variables.";
const char* const MSG_MAX_STATEMENTS = "Maximum number of lines in a function reached.";
const char* const MSG_MAX_STRUCTURES = "Maximum number of structures.";
const char* const MSG_MAX_FIELDS = "Maximum number of fields.";
const char* const MSG_MAX_FUNCTIONS = "Maximum number of functions.";
const char* const MSG_RECURSION_SIZE = "recursive function too large...";

// Entries stand in kind order, so a statement kind can serve as index: 0 is the empty name, 32 the
// last name, and slot 33 a null end mark.
#define SCRIPT_KIND_NAMES                                                                                              \
	"", "TYPE_OPERATION", "TYPE_CONDITION", "TYPE_RETOUR", "TYPE_ACTION", "TYPE_FINCONDITION", "TYPE_FOR",             \
	    "TYPE_NEXT", "TYPE_SWITCH", "TYPE_BREAK", "TYPE_CASE", "TYPE_ENDSWITCH", "TYPE_ELSE", "TYPE_WHILE",            \
	    "TYPE_ENDWHILE", "TYPE_NEXTFAST", "TYPE_OPGENERATED", "TYPE_CONDITIONQ", "TYPE_CONDITIONQF", "TYPE_ENDWHILEQ", \
	    "TYPE_ENDWHILEQF", "TYPE_WHILEQ", "TYPE_WHILEQF", "TYPE_FORFAST", "TYPE_MERGED", "TYPE_CONDITIONCODE",         \
	    "TYPE_ACTIONREC", "TYPE_ACTIONCODE", "TYPE_ACTIONCODEVOID", "TYPE_ACTIONCODELINK", "TYPE_OPERATIONOLD",        \
	    "TYPE_FORFASTFIXED", "TYPE_NEXTFASTFIXED", nullptr
const char* const types_op[34] = {SCRIPT_KIND_NAMES};
const char* const opss[34] = {SCRIPT_KIND_NAMES};
#undef SCRIPT_KIND_NAMES

// The copy comes from malloc, so its owner must release it with std::free, as the release methods
// here do.
char* ScriptStrDup(const char* text) {
	if (!text) return nullptr;
	const size_t n = std::strlen(text) + 1;
	char* p = static_cast<char*>(std::malloc(n));
	std::memcpy(p, text, n);
	return p;
}

// [SECTION] Variable

void InitEmptyVariable(Variable* v) {
	// Zeroing alone is not enough: structIndex 0 would mean the vector structure, so -1 has to
	// mark "no structure".
	std::memset(static_cast<void*>(v), 0, sizeof(Variable));
	v->structIndex = -1;
	v->dim1 = -1;
	v->ownsData = 1;
}

// With a positive capacity the scan stops there even if no terminator is found; otherwise the text
// must be zero-terminated.
size_t ScriptTextLength(const char* data, int32_t capacity) {
	if (!data) return 0;
	return capacity > 0 ? strnlen(data, (size_t)capacity) : std::strlen(data);
}

// Bytes including the terminator: "abc" without a recorded capacity gives 4, while a recorded
// capacity of 16 gives 16 whatever the text.
size_t ScriptTextRoom(const Variable& v) {
	if (!v.charData) return 0;
	return v.charCapacity > 0 ? (size_t)v.charCapacity : std::strlen(v.charData) + 1;
}

// Unlike ScriptTextRoom, this does not fall back on the text length: without a recorded capacity
// the answer is 0.
size_t ScriptTextIndexable(const Variable& v) {
	return v.charData && v.charCapacity > 0 ? (size_t)v.charCapacity : 0;
}

// releaseNoName clears the name and initialData fields without freeing them, so both pointers must
// be saved before the call.
void Variable::release() {
	char* ownName = name;
	void* extra = initialData;
	releaseNoName();
	std::free(ownName);
	std::free(extra);
}

void Variable::releaseNoName() {
	if (ownsData) {
		// Structure variables hold one block in both fields; without the comparison it would be
		// freed twice.
		if (floatData && floatData != intData) std::free(floatData);
		std::free(intData);
	}
	intData = floatData = nullptr;
	// Text has its own ownership flag, so it can be borrowed while the numeric data is owned, or
	// the reverse.
	if (charOwned) std::free(charData);
	charData = nullptr;
	charOwned = 0;
	charCapacity = 0;
	dim1 = -1;
	initialSize = 0;
	elementCount = 0;
	dataBytes = 0;
	name = nullptr;
	initialData = nullptr;
}

void OperationScaned::release() {
	std::free(destText);
	std::free(operatorText);
	std::free(valueText);
	std::free(conditionText);
	destText = operatorText = valueText = conditionText = nullptr;
	delete byteCode;
	delete indexByteCode;
	byteCode = indexByteCode = nullptr;
}

// [SECTION] Globals

namespace {

// A fresh record: the name taken over, the declaration line, zero values, owns data.
Variable* Fresh(Variable* v, char* name, int kind) {
	std::memset(static_cast<void*>(v), 0, sizeof(Variable));
	v->varType = kind;
	v->structIndex = -1;
	v->name = name;
	v->ownsData = 1;
	v->declarationLine = (int16_t)position_in_script_debug.load();
	return v;
}

// The product is formed in 64 bits, so large dimensions cannot overflow before the element limit
// is tested. A one-dimensional array has to pass 1 as second.
bool ArraySizeOk(int size, int second) {
	return size >= 1 && size <= SCRIPT_MAX_DIMENSION && second >= 1 && second <= SCRIPT_MAX_DIMENSION &&
	       (long long)size * second <= SCRIPT_MAX_ELEMENTS;
}

} // namespace

// Takes over name in both outcomes: the record keeps it, or it is freed when the table is full,
// after the message has used it. The result points into the globals table and must not be freed by
// itself.
Variable* Program::NewVarGlobale(char* name, int kind) {
	if (globalCount >= SCRIPT_MAX_VARIABLES) {
		AddDebug(MSG_MAX_VARIABLES, name);
		std::free(name);
		return nullptr;
	}
	return Fresh(&globals[globalCount++], name, kind);
}

Variable* Program::NewVarGlobale1(char* name, int kind, int size, int second) {
	// The size is judged only while a slot is free. With a full table NewVarGlobale reports the
	// limit and returns null before the sizes are used.
	if (globalCount < SCRIPT_MAX_VARIABLES && !ArraySizeOk(size, second)) {
		std::free(name);
		return nullptr;
	}
	Variable* v = NewVarGlobale(name, kind);
	if (!v) return nullptr;
	const int count = size * second;
	// Ints and floats both take 4 bytes: size 3 and second 4 give 12 elements in 48 zeroed bytes.
	void* block = std::calloc((size_t)count, 4);
	if (kind == VAR_INT_ARRAY)
		v->intData = block;
	else
		v->floatData = block;
	v->dim1 = (int16_t)size;
	v->dim2 = (int16_t)second;
	v->elementCount = count;
	v->dataBytes = count * 4;
	return v;
}

// Ownership of text passes in as well, so it is freed when no slot is left. The stored capacity
// counts the terminator: "abc" gives 4.
Variable* Program::NewVarGlobale2(char* name, int kind, float f, int i, char* text) {
	Variable* v = NewVarGlobale(name, kind);
	if (!v) {
		std::free(text);
		return nullptr;
	}
	v->initialValue.intValue = i;
	v->initialValue.floatValue = f;
	if (text) {
		v->charData = text;
		v->charOwned = 1;
		v->charCapacity = (int32_t)std::strlen(text) + 1;
	}
	return v;
}

// The built-in structures are searched too, so "vector" gives 0. The first match wins, and -1
// means the name is unknown.
int Program::FindStructure(const char* name) const {
	for (int k = 0; k < structCount && k < SCRIPT_MAX_STRUCTURES; k++)
		if (structDefs[k].name && std::strcmp(structDefs[k].name, name) == 0) return k;
	return -1;
}

namespace {
// a structure variable of `instances` instances in one block, or null when it would not fit
Variable* StructVariable(Variable* v, int index, int structSize, int instances) {
	const long long bytes = (long long)instances * structSize;
	v->varType = VAR_STRUCT;
	v->structIndex = index;
	v->initialSize = (int16_t)instances;
	v->dim1 = (int16_t)bytes;
	v->intData = v->floatData = std::calloc((size_t)bytes, 1);
	v->elementCount = instances;
	v->dataBytes = (int32_t)bytes;
	return v;
}

bool StructSizeOk(long long instances, int structSize) {
	return instances >= 1 && structSize >= 1 && instances * structSize <= SCRIPT_MAX_STRUCT_BYTES;
}
} // namespace

Variable* Program::NewStruct(const char* name, const char* structure, int count) {
	const int index = FindStructure(structure);
	// Checked before the name is copied, so a refusal leaves nothing to free. With a full table an
	// index of -1 gets past this test, but NewVarGlobale then returns null before the index is
	// used.
	if (globalCount < SCRIPT_MAX_VARIABLES && (index < 0 || !StructSizeOk(count, structDefs[index].structSize)))
		return nullptr;
	Variable* v = NewVarGlobale(ScriptStrDup(name), VAR_STRUCT);
	if (!v) return nullptr;
	return StructVariable(v, index, structDefs[index].structSize, count);
}

Variable* Program::NewStruct1(const char* name, const char* structure, int size, int count) {
	const int index = FindStructure(structure);
	// A count below 1 means one dimension: size 4 gives 4 instances with count 0 and 12 with count
	// 3. Only the second case sets dim2.
	const long long instances = count >= 1 ? (long long)size * count : size;
	if (globalCount < SCRIPT_MAX_VARIABLES &&
	    (index < 0 || size > SCRIPT_MAX_DIMENSION || count > SCRIPT_MAX_DIMENSION ||
	     !StructSizeOk(instances, structDefs[index].structSize)))
		return nullptr;
	Variable* v = NewVarGlobale(ScriptStrDup(name), VAR_STRUCT);
	if (!v) return nullptr;
	StructVariable(v, index, structDefs[index].structSize, (int)instances);
	if (count >= 1) v->dim2 = (int16_t)count;
	return v;
}

namespace {
// vector and matrix variables: the block stands in both data fields, as for every structure
Variable* BuiltIn(Variable* v, int index, int bytes) {
	v->varType = VAR_STRUCT;
	v->structIndex = index;
	v->intData = v->floatData = std::calloc((size_t)bytes, 1);
	v->dim1 = (int16_t)bytes;
	v->elementCount = 1;
	v->dataBytes = bytes;
	return v;
}
} // namespace

Variable* Program::NewVecteur(char* name) {
	Variable* v = NewVarGlobale(name, VAR_STRUCT);
	return v ? BuiltIn(v, 0, 12) : nullptr;
}

Variable* Program::NewMatrice(char* name) {
	Variable* v = NewVarGlobale(name, VAR_STRUCT);
	return v ? BuiltIn(v, 1, 64) : nullptr;
}

Variable* Fonction::NewVecteur(char* name) {
	Variable* v = NewVar2(name, VAR_STRUCT, 0.0f, 0, nullptr);
	return v ? BuiltIn(v, 0, 12) : nullptr;
}

Variable* Fonction::NewMatrice(char* name) {
	Variable* v = NewVar2(name, VAR_STRUCT, 0.0f, 0, nullptr);
	return v ? BuiltIn(v, 1, 64) : nullptr;
}

// Hands out the slot without counting it. Until structCount is raised, FindStructure does not see
// the structure and the next call returns the same slot.
UDStructure* Program::NextStructure() {
	if (structCount >= SCRIPT_MAX_STRUCTURES) {
		AddDebug(MSG_MAX_STRUCTURES, "struct");
		return nullptr;
	}
	return &structDefs[structCount];
}

// [SECTION] Functions of the program

Fonction* Program::CreateFAnnexes(const char* name, int returnKind) {
	int count = 0;
	for (Fonction* f = annexHead; f; f = f->next) count++;
	if (count >= SCRIPT_MAX_FUNCTIONS) {
		AddDebug(MSG_MAX_FUNCTIONS, name);
		return nullptr;
	}
	Fonction* f = new Fonction();
	// Linked in before the fields are filled, so annexHead is already set when it is copied below;
	// the first function gets itself as list head.
	if (annexHead)
		LAST_FA(annexHead)->next = f;
	else
		annexHead = f;
	f->InitName(name);
	f->returnKind = returnKind;
	f->listHeadAtCreation = annexHead;
	f->annexHead = annexHead;
	f->next = nullptr;
	f->program = this;
	f->structDefs = structDefs;
	// The structure count is shared by address and follows later additions, whereas the global
	// count is copied as it stands now.
	f->structCount = &structCount;
	f->globals = globals;
	f->globalCount = globalCount;
	f->functionTable = functionTable;
	f->translationVars = translationVars;
	f->translationClass = translationClass;
	return f;
}

Fonction* Program::LAST_FA(Fonction* f) {
	if (!f) return nullptr;
	while (f->next) f = f->next;
	return f;
}

void Program::SetNBArrays(int locals, int second) {
	localCapacity = locals;
	secondArrayCount = second;
}

void Program::Log(int) {}

int Program::LogFonctionsAnnexes(Fonction* f, int flag) {
	int lines = 0;
	// Stops at the first function whose hostKind is not 0; functions behind it in the list are not
	// counted.
	for (; f && f->hostKind == 0; f = f->next) lines += f->Log_Operations_et_Variables(flag != 0);
	return lines;
}

namespace {
void DeleteFunction(Fonction* f) {
	if (!f) return;
	f->FreeOperationTrees();
	f->Release();
	delete f;
}
} // namespace

void Program::Release() {
	for (Fonction* f = annexHead; f;) {
		// The link must be read before the function is deleted.
		Fonction* n = f->next;
		DeleteFunction(f);
		f = n;
	}
	// an entry function is never on the annex list, but guard against one named twice
	DeleteFunction(LOOP);
	if (OPEN != LOOP) DeleteFunction(OPEN);
	if (CLOSE != LOOP && CLOSE != OPEN) DeleteFunction(CLOSE);
	std::memset(functionTable, 0, sizeof functionTable);
	LOOP = OPEN = CLOSE = annexHead = nullptr;
	translationVars = nullptr;
	translationClass = nullptr;
	// Starts at 3 because the built-in structures outlive a release, which leaves the program
	// ready to be filled again.
	for (int k = 3; k < structCount && k < SCRIPT_MAX_STRUCTURES; k++) structDefs[k].Free();
	structCount = 3;
	for (int k = 0; k < globalCount && k < SCRIPT_MAX_VARIABLES; k++) globals[k].release();
	globalCount = 0;
	// Both host fields may name the same block, which must then be freed once only.
	if (hostFloatValues && (void*)hostFloatValues != (void*)hostIntValues) std::free(hostFloatValues);
	std::free(hostIntValues);
	hostIntValues = nullptr;
	hostFloatValues = nullptr;
}

// [SECTION] The embedding application's program

Program* NewScriptProgram() {
	Program* p = new (std::nothrow) Program();
	if (!p) return nullptr;
	p->globals = static_cast<Variable*>(std::calloc(SCRIPT_MAX_VARIABLES, sizeof(Variable)));
	// The positions are fixed: TypeOf and BuiltIn use 0 for vector and 1 for matrix, and TypeOf
	// uses 2 for pixel. Script structures follow from 3.
	UDStructure& vec = p->structDefs[0];
	vec.name = ScriptStrDup("vector");
	vec.program = p;
	vec.NewData(ScriptStrDup("x"), VAR_FLOAT, 1);
	vec.NewData(ScriptStrDup("y"), VAR_FLOAT, 1);
	vec.NewData(ScriptStrDup("z"), VAR_FLOAT, 1);
	UDStructure& mat = p->structDefs[1];
	mat.name = ScriptStrDup("matrix");
	mat.program = p;
	mat.NewData(ScriptStrDup("m"), VAR_FLOAT_ARRAY, 16);
	UDStructure& pix = p->structDefs[2];
	pix.name = ScriptStrDup("pixel");
	pix.program = p;
	pix.NewData(ScriptStrDup("x"), VAR_FLOAT, 1);
	pix.NewData(ScriptStrDup("y"), VAR_FLOAT, 1);
	p->structCount = 3;
	p->SetNBArrays(SCRIPT_MAX_VARIABLES, 0);
	return p;
}

void DeleteScriptProgram(Program* p) {
	if (!p) return;
	// Has to come first, as it still walks the globals table and the structure definitions freed
	// below.
	p->Release();
	for (int k = 0; k < 3; k++) p->structDefs[k].Free();
	std::free(p->globals);
	if (p->statementScratch) {
		for (int k = 0; k < p->statementScratchUsed; k++) p->statementScratch[k].release();
		std::free(p->statementScratch);
	}
	delete p;
}

// [SECTION] Function heads

bool IsAFonctionDefined(const char* line) {
	if (std::strchr(line, '=') || !std::strstr(line, "()")) return false;
	for (const char* word : {"void", "int", "float"}) {
		const char* p = std::strstr(line, word);
		if (!p) continue;
		const size_t n = std::strlen(word);
		// The blanks on both sides keep "int" inside a longer word from counting, as in "print
		// ()".
		const bool before = p == line || p[-1] == ' ' || p[-1] == '\t';
		const bool after = p[n] == ' ' || p[n] == '\t';
		if (before && after) return true;
	}
	return false;
}
