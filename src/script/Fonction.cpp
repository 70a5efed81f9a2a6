// Fonction: construction, locals, statements, copies of variables for recursion, release and the
// raw listing.
//
// Globals: ScriptListingOutput. Thread that reads and compiles, except ReserveRecursionLevel,
// VARSCOPY and DUPLICATEVARS, which the run time calls on the thread running the function.
#include "script/NativeCode.h"
#include "script/ByteCode.h"
#include "script/DebugLog.h"
#include "script/OpNode.h"
#include "script/Program.h"
#include "script/Reader.h"

#include <sys/mman.h> // munmap: the function's native code area

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Builds up a script function's tables while it is read, then serves them to recursion, release
// and listing. Local variables all pass through NewVar2 into a table allocated once at full
// capacity, while statements go into a scratch block held by the program. At run time
// ReserveRecursionLevel makes one set of records per recursion level with DUPLICATEVARS, and
// VARSCOPY moves values between records of the same shape. Texts handed to the creating methods
// change owner: they are kept in a record or freed on refusal. Release gives back the whole, and
// the listing walks locals, parameters and statements, sending each line to this callback if one
// is set.
void (*ScriptListingOutput)(const char* line) = nullptr;

Fonction::Fonction() {
	// The clearing comes first because it would wipe out what InitEmptyVariable sets in the
	// parameters. Null pointers and zero counts are what the lazy allocations and Release rely on.
	std::memset(static_cast<void*>(this), 0, sizeof(Fonction));
	for (Variable& p : params) InitEmptyVariable(&p);
	nativeState = 1;
}

void Fonction::InitName(const char* text) {
	std::free(name);
	name = ScriptStrDup(text);
}

namespace {
// Falls back on SCRIPT_MAX_VARIABLES when the function has no program or the program asks for
// less, so the table is at least that long.
int LocalCapacity(const Fonction* f) {
	const int cap = f->program ? f->program->localCapacity : 0;
	return cap > SCRIPT_MAX_VARIABLES ? cap : SCRIPT_MAX_VARIABLES;
}
} // namespace

// Takes ownership of varName and text, also when it returns null. The table is created at full
// capacity with the first local, so pointers returned earlier stay valid as more locals are added.
Variable* Fonction::NewVar2(char* varName, int kind, float f, int i, char* text) {
	if (!locals) {
		const int cap = LocalCapacity(this);
		locals = static_cast<Variable*>(std::calloc((size_t)cap, sizeof(Variable)));
		for (int k = 0; k < cap; k++) InitEmptyVariable(&locals[k]);
	}
	// A program capacity above SCRIPT_MAX_VARIABLES enlarges the table but does not raise this
	// limit.
	if (localCount >= SCRIPT_MAX_VARIABLES || localCount >= LocalCapacity(this)) {
		// The message uses varName, so it must be reported before the name is freed.
		AddDebug(MSG_MAX_VARIABLES, varName);
		std::free(varName);
		std::free(text);
		return nullptr;
	}
	Variable* v = &locals[localCount++];
	std::memset(static_cast<void*>(v), 0, sizeof(Variable));
	v->varType = kind;
	// Clearing the record left 0 here, which is a valid structure index; -1 means no structure.
	v->structIndex = -1;
	v->name = varName;
	v->ownsData = 1;
	v->declarationLine = (int16_t)position_in_script_debug.load();
	// The initial value is kept beside the current one; the listing prints the initial one.
	v->intValue = v->initialValue.intValue = i;
	v->floatValue = v->initialValue.floatValue = f;
	if (text) {
		v->charData = text;
		v->charOwned = 1;
		// The capacity counts the terminator: "abc" gives 4. Without a text, the buffer stays null
		// with capacity 0.
		v->charCapacity = (int32_t)std::strlen(text) + 1;
	}
	return v;
}

// Tests the limit before NewVar2 does, so that the message names the function rather than the
// variable.
Variable* Fonction::NewVar(char* varName, int kind) {
	if (localCount >= SCRIPT_MAX_VARIABLES || localCount >= LocalCapacity(this)) {
		AddDebug(MSG_MAX_VARIABLES, name);
		std::free(varName);
		return nullptr;
	}
	return NewVar2(varName, kind, 0.0f, 0, nullptr);
}

Variable* Fonction::NewVar1(char* varName, int kind, int first, int second) {
	// The product is taken in 64 bits so that it cannot wrap before it is compared. A refusal here
	// frees the name but logs nothing, unlike a full table.
	if (first < 1 || first > SCRIPT_MAX_DIMENSION || second < 1 || second > SCRIPT_MAX_DIMENSION ||
	    (long long)first * second > SCRIPT_MAX_ELEMENTS) {
		std::free(varName);
		return nullptr;
	}
	Variable* v = NewVar2(varName, kind, 0.0f, 0, nullptr);
	if (!v) return nullptr;
	const int count = first * second;
	// Ints and floats both take 4 bytes, and the elements start at zero. A 3 by 4 array gets
	// elementCount 12 and dataBytes 48.
	void* block = std::calloc((size_t)count, 4);
	if (kind == VAR_INT_ARRAY)
		v->intData = block;
	else
		v->floatData = block;
	v->dim1 = (int16_t)first;
	v->dim2 = (int16_t)second;
	v->elementCount = count;
	v->dataBytes = count * 4;
	return v;
}

namespace {
// Returns the first structure with this name, or -1 when the table or its count is absent or no
// name matches. Unnamed entries are skipped.
int StructIndex(const Fonction* f, const char* structure) {
	const int count = f->structCount ? *f->structCount : 0;
	for (int k = 0; f->structDefs && k < count && k < SCRIPT_MAX_STRUCTURES; k++)
		if (f->structDefs[k].name && std::strcmp(f->structDefs[k].name, structure) == 0) return k;
	return -1;
}
} // namespace

Variable* Fonction::NewStruct1(char* varName, const char* structure, int first, int second) {
	const int index = StructIndex(this, structure);
	const long long instances = (long long)first * second;
	// The index is tested first, because the later tests read structDefs[index].
	if (index < 0 || first < 1 || second < 1 || first > SCRIPT_MAX_DIMENSION || second > SCRIPT_MAX_DIMENSION ||
	    structDefs[index].structSize < 1 || instances * structDefs[index].structSize > SCRIPT_MAX_STRUCT_BYTES) {
		std::free(varName);
		return nullptr;
	}
	Variable* v = NewVar2(varName, VAR_STRUCT, 0.0f, 0, nullptr);
	if (!v) return nullptr;
	const int bytes = (int)instances * structDefs[index].structSize;
	v->structIndex = index;
	v->initialSize = (int16_t)instances;
	// For a structure dim1 holds the size in bytes, not the first dimension, and initialSize holds
	// the instances. Ten instances of 12 bytes give dim1 120, initialSize 10 and dataBytes 120.
	v->dim1 = (int16_t)bytes;
	v->dim2 = (int16_t)second;
	// Both pointers name one block, so it must be freed once; VARSCOPY copies it through intData
	// alone.
	v->intData = v->floatData = std::calloc((size_t)bytes, 1);
	v->elementCount = (int32_t)instances;
	v->dataBytes = bytes;
	return v;
}

Variable* Fonction::NewStruct(char* varName, const char* structure, int count) {
	Variable* v = NewStruct1(varName, structure, count, 1);
	// Zero tells a one-dimensional declaration from NewStruct1 with a second dimension of 1. The
	// byte size does not depend on it.
	if (v) v->dim2 = 0;
	return v;
}

bool Fonction::AddOperation(int kind, char* first, char* second, char* third) {
	return AddOperation2(kind, first, second, third, nullptr);
}

// Appends the text to the name pool and returns its place there. The result belongs to the pool,
// which Release frees as a whole, so it must not be freed by itself.
char* Fonction::NewStringP(const char* text) {
	const size_t n = std::strlen(text) + 1;
	if (!paramNamePool) return nullptr;
	char* at = paramNamePool + paramPoolUsed;
	std::memcpy(at, text, n);
	paramPoolUsed += (int32_t)n;
	return at;
}

// Takes ownership of the four texts and frees them when the statement is refused. The scratch is
// indexed by this function's own statementCount, so another function of the same program starts
// again at slot 0; the records must be taken out before that happens.
bool Fonction::AddOperation2(int kind, char* first, char* second, char* third, char* fourth) {
	if (statementCount >= SCRIPT_MAX_STATEMENTS || !program) {
		AddDebug(MSG_MAX_STATEMENTS, third);
		std::free(first);
		std::free(second);
		std::free(third);
		std::free(fourth);
		return false;
	}
	if (!program->statementScratch)
		program->statementScratch =
		    static_cast<OperationScaned*>(std::calloc(SCRIPT_MAX_STATEMENTS, sizeof(OperationScaned)));
	OperationScaned& op = program->statementScratch[statementCount++];
	// Keeps the highest number of slots used, which a shorter function read later does not lower.
	if (statementCount > program->statementScratchUsed) program->statementScratchUsed = statementCount;
	// Whatever the slot held is dropped without being freed, so its texts must already belong to
	// someone else.
	std::memset(static_cast<void*>(&op), 0, sizeof op);
	op.statementKind = (uint8_t)kind;
	op.destText = first;
	op.operatorText = second;
	op.valueText = third;
	op.conditionText = fourth;
	op.sourceLine = (uint16_t)position_in_script_debug.load();
	op.ownerFunction = this;
	return true;
}

// [SECTION] Copies of variables

namespace {
// The block sizes a variable was created with. Records made before the size was kept fall back on
// the dimensions.
size_t DataBytes(const Variable* v) {
	if (v->dataBytes > 0) return (size_t)v->dataBytes;
	if (v->varType == VAR_INT_ARRAY || v->varType == VAR_FLOAT_ARRAY)
		return v->dim1 > 0 && v->dim2 > 0 ? (size_t)v->dim1 * (size_t)v->dim2 * 4 : 0;
	// dim1 is already a byte count for structures, so it is not multiplied.
	if (v->varType == VAR_STRUCT) return v->dim1 > 0 ? (size_t)v->dim1 : 0;
	return 0;
}
} // namespace

// Copies values and array or structure contents into blocks the destination already has; it
// allocates nothing and leaves text buffers alone.
void Fonction::VARSCOPY(Variable* destination, Variable* source) {
	destination->intValue = source->intValue;
	destination->floatValue = source->floatValue;
	// The smaller size bounds the copy: 48 bytes into a block of 40 copies 40.
	const size_t bytes = DataBytes(source) < DataBytes(destination) ? DataBytes(source) : DataBytes(destination);
	if (bytes == 0) return;
	if (source->varType == VAR_INT_ARRAY || source->varType == VAR_STRUCT) {
		if (destination->intData && source->intData) std::memcpy(destination->intData, source->intData, bytes);
	} else if (source->varType == VAR_FLOAT_ARRAY) {
		if (destination->floatData && source->floatData) std::memcpy(destination->floatData, source->floatData, bytes);
	}
}

// Gives the destination the source's shape with zeroed blocks of its own; the contents are left to
// VARSCOPY. The old record is overwritten without a release, so it must own nothing.
void Fonction::DUPLICATEVARS(Variable* destination, Variable* source) {
	std::memset(static_cast<void*>(destination), 0, sizeof(Variable));
	destination->varType = source->varType;
	destination->structIndex = source->structIndex;
	// The name is shared with the source, which is why Release uses releaseNoName on these
	// records.
	destination->name = source->name;
	destination->intValue = source->intValue;
	destination->floatValue = source->floatValue;
	destination->initialValue = source->initialValue;
	destination->dim1 = source->dim1;
	destination->dim2 = source->dim2;
	destination->initialData = source->initialData;
	destination->initialSize = source->initialSize;
	destination->elementCount = source->elementCount;
	destination->ownsData = 1;
	const size_t bytes = DataBytes(source);
	destination->dataBytes = (int32_t)bytes;
	if (bytes == 0) return;
	if (source->varType == VAR_INT_ARRAY)
		destination->intData = std::calloc(bytes, 1);
	else if (source->varType == VAR_FLOAT_ARRAY)
		destination->floatData = std::calloc(bytes, 1);
	else if (source->varType == VAR_STRUCT)
		destination->intData = destination->floatData = std::calloc(bytes, 1);
}

// Levels count from 0 and are built on first need, and those already built are kept. False means
// the level is out of range or too costly.
bool Fonction::ReserveRecursionLevel(int level) {
	if (level < 0 || level >= SCRIPT_RECURSION_LEVELS) return false;
	if (level < saveLevels) return true;
	// what every level costs: the records and each local's own data blocks
	size_t perLevel = (size_t)(localCount + paramCount) * sizeof(Variable);
	for (int k = 0; k < localCount; k++) perLevel += DataBytes(&locals[k]);
	// Levels 0 to level must all fit: at 1000 bytes per level, level 4 is tested as 5000.
	if (perLevel * (size_t)(level + 1) > SCRIPT_MAX_RECURSION_BYTES) {
		AddDebug(MSG_RECURSION_SIZE, name);
		return false;
	}
	// The record arrays cover all levels at once, so records do not move when deeper levels are
	// added; just the data blocks are made level by level.
	if (localCount > 0 && !localSaves)
		localSaves =
		    static_cast<Variable*>(std::calloc((size_t)localCount * SCRIPT_RECURSION_LEVELS, sizeof(Variable)));
	if (paramCount > 0 && !paramSaves)
		paramSaves =
		    static_cast<Variable*>(std::calloc((size_t)paramCount * SCRIPT_RECURSION_LEVELS, sizeof(Variable)));
	// saveLevels is itself the counter, so work resumes at the first missing level. With 3 locals,
	// level 2 starts at index 6, hence localCount must not change once levels exist.
	for (; saveLevels <= level; saveLevels++) {
		for (int k = 0; k < localCount; k++) DUPLICATEVARS(&localSaves[saveLevels * localCount + k], &locals[k]);
		// This is a plain copy that shares any text buffer with the parameter. Release therefore
		// frees saved texts up to saveDepth, not up to saveLevels.
		for (int k = 0; k < paramCount; k++) paramSaves[saveLevels * paramCount + k] = params[k];
	}
	return true;
}

// [SECTION] Release

void Fonction::FreeOperationTrees() {
	for (int k = 0; statements && k < statementCount; k++) {
		FreeOpNode(statements[k].valueTree);
		FreeOpNode(statements[k].startTree);
		FreeOpNode(statements[k].destTree);
		// The pointers are cleared so that a later pass over the statements does not meet freed
		// trees; the statement texts remain.
		statements[k].valueTree = statements[k].startTree = statements[k].destTree = nullptr;
	}
	FreeOpNode(unusedTree);
	unusedTree = nullptr;
}

// Freed pointers are set to null and the counts to zero as it goes. Generated code, saved levels
// and the contents of locals and statements are released for script functions (hostKind 0), the
// plain blocks for both sorts.
void Fonction::Release() {
	// the text buffers a call bound to the parameters, a host function's too (their names live in the name pool)
	for (Variable& p : params) {
		if (p.charOwned) std::free(p.charData);
		p.charData = nullptr;
		p.charOwned = 0;
		p.charCapacity = 0;
	}
	if (hostKind == 0) {
		// generated code: heap pieces of a compile that stopped, the executable area and its cells
		NativeForgetCode(this);
		std::free(nativeCells);
		nativeCells = nullptr;
		for (int k = 0; locals && k < localCount; k++) locals[k].release();
		// Stops at saveLevels because records beyond it were never filled in.
		if (localSaves)
			for (int k = 0; k < saveLevels * localCount; k++) localSaves[k].releaseNoName();
		// and those of calls still saved on the recursion levels (a run that stopped inside them)
		if (paramSaves)
			for (int k = 0; k < saveDepth * paramCount; k++)
				if (paramSaves[k].charOwned) std::free(paramSaves[k].charData);
		std::free(localSaves);
		std::free(paramSaves);
		localSaves = paramSaves = nullptr;
		saveLevels = 0;
		recursive = 0;
		saveDepth = 0;
		for (int k = 0; statements && k < statementCount; k++) {
			OperationScaned& op = statements[k];
			// These are cleared before the record's own release because placed code lies inside
			// the area, which is unmapped as one piece below.
			op.code = op.storeCode = nullptr;
			op.codeLength = op.storeCodeLength = 0;
			op.destAddress = nullptr;
			op.handler = nullptr;
			op.release();
		}
		// Unmapping needs the size the area was mapped with, so codeSize is reset afterwards.
		if (codeArea) munmap(codeArea, (size_t)codeSize);
		codeArea = nullptr;
		codeFill = codeSize = 0;
	}
	std::free(paramNamePool);
	paramNamePool = nullptr;
	paramPoolUsed = 0;
	// Dropped without being freed, as are the host value pointers below.
	functionTable = nullptr;
	std::free(name);
	name = nullptr;
	std::free(statements);
	std::free(locals);
	statements = nullptr;
	locals = nullptr;
	statementCount = localCount = 0;
	intTarget = hasStringArgs = 0;
	hostIntValues = nullptr;
	hostFloatValues = nullptr;
	std::free(boolTemps);
	std::free(intTemps);
	std::free(floatTemps);
	std::free(extraTemps);
	boolTemps = nullptr;
	intTemps = nullptr;
	floatTemps = nullptr;
	extraTemps = nullptr;
}

// [SECTION] Listing

namespace {
// Formats into one buffer that each new line overwrites, so the callback must copy a line it wants
// to keep.
struct Lister {
	int lines = 0;
	char line[512]; // a listed line is cut at 511 characters
	// The implicit object counts as argument 1, so the format string is 2 and its values start at
	// 3.
	__attribute__((format(printf, 2, 3))) void Format(const char* fmt, ...) {
		va_list args;
		va_start(args, fmt);
		std::vsnprintf(line, sizeof line, fmt, args);
		va_end(args);
	}
	void Emit() {
		// Lines are counted even with no callback set, so the listing's result does not depend on
		// one.
		lines++;
		if (ScriptListingOutput) ScriptListingOutput(line);
	}
};

const char* Or(const char* s) {
	return s ? s : "";
}
} // namespace

int Fonction::Log_Operations_et_Variables(bool readable) {
	Lister out;
	// readable mode shows coded texts with their references as numbers
	std::string converted[4];
	// Each text field has its own slot, so several converted texts can stand in one line; a result
	// lasts until its slot is used again.
	auto conv = [&](int slot, const char* text) -> const char* {
		if (!readable || !text[0]) return text;
		// cnv is given no size, so the buffer relies on one coded character growing to at most
		// eight.
		std::vector<char> buffer(8 * std::strlen(text) + 1);
		cnv(text, buffer.data());
		converted[slot] = buffer.data();
		return converted[slot].c_str();
	};
	out.Format("[%s]", Or(name));
	out.Emit();
	for (int k = 0; locals && k < localCount; k++) {
		const Variable& v = locals[k];
		const char* n = Or(v.name);
		switch (v.varType) {
			case VAR_INT_ARRAY:
				out.Format("V%d:TABLEAU ENTIER %s", k, n);
				break;
			case VAR_FLOAT_ARRAY:
				out.Format("V%d:TABLEAU FLOAT %s", k, n);
				break;
			case VAR_INT:
				out.Format("V%d:ENTIER %s=%d", k, n, v.initialValue.intValue);
				break;
			case VAR_FLOAT:
				out.Format("V%d:FLOTTANT %s=%f", k, n, (double)v.initialValue.floatValue);
				break;
			case VAR_STRING:
				out.Format("V%d:CHAINE %s=%.*s", k, n, (int)ScriptTextLength(v), Or(v.charData));
				break;
			case VAR_STRUCT: {
				// An index of -1 or one past the table lists an empty structure name.
				const char* s = structDefs && v.structIndex >= 0 && v.structIndex < SCRIPT_MAX_STRUCTURES
				                    ? Or(structDefs[v.structIndex].name)
				                    : "";
				out.Format("V%d:STRUCT %s %s", k, s, n);
				break;
			}
			case VAR_HASH:
				out.Format("HASH V%d %s", k, n);
				break;
			default:
				// Continues the loop rather than leaving the switch, so nothing is emitted. The
				// number printed is the table position, so a skipped local leaves a gap.
				continue;
		}
		out.Emit();
	}
	for (int k = 0; k < paramCount && k < SCRIPT_MAX_PARAMETERS; k++) {
		const char* n = Or(params[k].name);
		switch (params[k].varType) {
			case VAR_INT:
				out.Format("P%d:ENTIER %s", k, n);
				break;
			case VAR_STRING:
				out.Format("P%d:CHAINE %s", k, n);
				break;
			case VAR_FLOAT:
				out.Format("P%d:FLOTTANT %s", k, n);
				break;
			default:
				continue;
		}
		out.Emit();
	}
	// statements, indented two blanks per open block
	char prefix[2 * 256 + 1] = "";
	int level = 0;
	// Indentation stops at 256 levels, whose 512 blanks and terminator just fill the buffer. level
	// itself is not capped, so closing deeper blocks still comes back to the right depth.
	auto setPrefix = [&](int l) {
		if (l < 0) l = 0;
		if (l > 256) l = 256;
		std::memset(prefix, ' ', (size_t)l * 2);
		prefix[l * 2] = 0;
	};
	for (int k = 0; statements && k < statementCount; k++) {
		const OperationScaned& op = statements[k];
		const char* a = Or(op.destText);
		const char* b = Or(op.operatorText);
		const char* c = Or(op.valueText);
		const char* d = Or(op.conditionText);
		switch (op.statementKind) {
			case TYPE_OPERATION:
			case TYPE_OPERATIONOLD:
				a = conv(0, a);
				c = conv(2, c);
				break;
			case TYPE_ACTIONREC:
				break;
			case TYPE_FOR:
			case TYPE_FORFAST:
				c = conv(2, c);
				d = conv(3, d);
				break;
			default:
				b = conv(1, b);
				c = conv(2, c);
				break;
		}
		// The depth for the next statement is kept apart from the one this line is printed at. An
		// if at depth 0 sets 1 for its body, and its endif is printed at 0 and sets 0.
		int after = level;
		setPrefix(level);
		switch (op.statementKind) {
			case TYPE_OPERATION:
				out.Format("%s%s %s %s", prefix, a, b, c);
				break;
			case TYPE_OPERATIONOLD:
				out.Format("[OLD]%s%s %s %s", prefix, a, b, c);
				break;
			case TYPE_CONDITION:
			case TYPE_CONDITIONQ:
			case TYPE_CONDITIONQF:
				out.Format("%sif (%s)", prefix, b);
				after = level + 1;
				break;
			case TYPE_CONDITIONCODE:
				out.Format("[CODE]%sif (%s)", prefix, b);
				after = level + 1;
				break;
			case TYPE_ELSE:
				// An else lines up with its if but leaves the depth alone, since its own body is
				// as deep as the one before.
				setPrefix(level - 1);
				out.Format("%selse", prefix);
				break;
			case TYPE_FINCONDITION:
				setPrefix(level - 1);
				out.Format("%sendif", prefix);
				after = level - 1;
				break;
			case TYPE_RETOUR:
				out.Format("%sret %s", prefix, c);
				break;
			case TYPE_ACTION:
				out.Format("%sdo %s", prefix, b);
				break;
			case TYPE_ACTIONREC:
				out.Format("[REC]%sdo %s", prefix, b);
				break;
			case TYPE_ACTIONCODE:
			case TYPE_ACTIONCODEVOID:
			case TYPE_ACTIONCODELINK:
				out.Format("[ACTIONCODE]");
				break;
			case TYPE_OPGENERATED:
			case TYPE_MERGED:
				out.Format("[CODE]");
				break;
			case TYPE_FOR:
			case TYPE_FORFAST:
				// Prints start, condition and step; the step of a loop is held in destText, where
				// Compile reads it.
				out.Format("%sFor %s %s %s", prefix, c, d, a);
				after = level + 1;
				break;
			case TYPE_NEXT:
			case TYPE_NEXTFAST:
				setPrefix(level - 1);
				out.Format("%sNext %s", prefix, b);
				after = level - 1;
				break;
			case TYPE_SWITCH:
				out.Format("%sswitch %s", prefix, b);
				after = level + 1;
				break;
			case TYPE_CASE:
				out.Format("%scase %s", prefix, b);
				break;
			case TYPE_BREAK:
				out.Format("%sbreak", prefix);
				break;
			case TYPE_ENDSWITCH:
				setPrefix(level - 1);
				out.Format("%send switch", prefix);
				after = level - 1;
				break;
			case TYPE_WHILE:
			case TYPE_WHILEQ:
			case TYPE_WHILEQF:
				out.Format("%sWhile %s", prefix, b);
				after = level + 1;
				break;
			case TYPE_ENDWHILE:
			case TYPE_ENDWHILEQ:
			case TYPE_ENDWHILEQF:
				setPrefix(level - 1);
				out.Format("%sEndWhile", prefix);
				after = level - 1;
				break;
			default:
				// Kinds without a case produce no line and leave the depth unchanged.
				continue;
		}
		// A closing statement without its opening one cannot take the depth below 0.
		level = after < 0 ? 0 : after;
		out.Emit();
	}
	return out.lines;
}
