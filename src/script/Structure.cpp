// Structure definitions: reading "struct" blocks of a program text into UDStructure records, and the
// field accessors of the compiler.
//
// No globals. Thread that reads and compiles only (the rs_str_ cleaning scratch).
#include "script/DebugLog.h"
#include "script/Program.h"
#include "script/ScriptStrings.h"
#include "script/TextFile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
constexpr const char* MSG_FIELD_SYNTAX = "field syntax error...";
constexpr int LINE = 256; // a definition line holds at most 255 characters

// a '#' starts a comment; of the '/' only the line's first is tested
void RemoveComment(char* line) {
	char* hash = std::strchr(line, '#');
	if (hash) *hash = 0;
	char* slash = std::strchr(line, '/');
	if (slash && slash[1] == '/') *slash = 0;
}
} // namespace

bool isentier(const char* text) {
	for (; *text; text++)
		if (*text < '0' || *text > '9') return false;
	return true;
}

int UDStructure::GetType(const char* fieldName) const {
	const int k = GetPtr(fieldName);
	return k < 0 ? -1 : fieldKinds[k];
}

int UDStructure::GetPtr(const char* fieldName) const {
	for (int k = 0; k < fieldCount && k < SCRIPT_MAX_FIELDS; k++)
		if (fieldNames[k] && std::strcmp(fieldNames[k], fieldName) == 0) return k;
	return -1;
}

bool UDStructure::NewData(char* fieldName, int type, int count) {
	long long grow = 0;
	if (type == VAR_INT || type == VAR_FLOAT)
		grow = 4;
	else if (type == VAR_INT_ARRAY || type == VAR_FLOAT_ARRAY)
		grow = 4LL * count;
	if (fieldCount >= SCRIPT_MAX_FIELDS) {
		AddDebug2(MSG_MAX_FIELDS, fieldName);
		std::free(fieldName);
		return false;
	}
	if (count < 0 || structSize + grow > SCRIPT_MAX_STRUCT_BYTES) {
		std::free(fieldName);
		return false;
	}
	fieldNames[fieldCount] = fieldName;
	fieldKinds[fieldCount] = (uint8_t)type;
	fieldCounts[fieldCount] = count;
	fieldOffsets[fieldCount] = structSize / 4;
	fieldCount++;
	structSize += (int32_t)grow;
	return true;
}

bool UDStructure::NewDataStruct(char* fieldName, int structure, int count) {
	if (fieldCount >= SCRIPT_MAX_FIELDS) {
		AddDebug2(MSG_MAX_FIELDS, fieldName);
		std::free(fieldName);
		return false;
	}
	fieldNames[fieldCount] = fieldName;
	fieldKinds[fieldCount] = (uint8_t)(structure + 128);
	fieldCounts[fieldCount] = count;
	fieldOffsets[fieldCount] = structSize / 4;
	fieldCount++;
	return true;
}

void UDStructure::Free() {
	std::free(name);
	name = nullptr;
	for (int k = 0; k < fieldCount && k < SCRIPT_MAX_FIELDS; k++) {
		std::free(fieldNames[k]);
		fieldNames[k] = nullptr;
	}
	fieldCount = 0;
	structSize = 0;
	program = nullptr;
}

namespace {

// The names part: between the last blank, '*' or '=' before the line's last ';' and that ';'.
// False when the line has no ';'.
bool NamesPart(const char* line, char* out, size_t cap) {
	const char* semi = std::strrchr(line, ';');
	if (!semi) return false;
	const char* start = line;
	for (const char* p = line; p < semi; p++)
		if (*p == ' ' || *p == '*' || *p == '=') start = p + 1;
	const size_t n = (size_t)(semi - start);
	if (n >= cap) return false;
	std::memcpy(out, start, n);
	out[n] = 0;
	return true;
}

// a structure field: its header, then a copy of every data field of the inner structure
bool AddStructField(UDStructure* s, const UDStructure& inner, int index, const char* fieldName) {
	if (!s->NewDataStruct(ScriptStrDup(fieldName), index, inner.fieldCount)) return false;
	for (int k = 0; k < inner.fieldCount; k++) {
		const int t = inner.fieldKinds[k];
		if (t != VAR_INT && t != VAR_FLOAT && t != VAR_INT_ARRAY && t != VAR_FLOAT_ARRAY) continue;
		const size_t n = std::strlen(fieldName) + std::strlen(inner.fieldNames[k]) + 2;
		char* full = static_cast<char*>(std::malloc(n));
		std::snprintf(full, n, "%s.%s", fieldName, inner.fieldNames[k]);
		if (!s->NewData(full, t, inner.fieldCounts[k])) return false;
	}
	return true;
}

// The comma-separated names of a scalar or structure field line; an empty name is an error.
template <class Add> bool EachName(const char* names, Add add) {
	const char* p = names;
	for (;;) {
		const char* comma = std::strchr(p, ',');
		const size_t n = comma ? (size_t)(comma - p) : std::strlen(p);
		if (n == 0) return false;
		char field[LINE];
		std::memcpy(field, p, n);
		field[n] = 0;
		if (!add(field)) return false;
		if (!comma) return true;
		p = comma + 1;
	}
}

enum class Line { Nothing, Added, Failed, TooMany };

// a failed add on a full structure has logged its own message
Line AddFailed(const UDStructure* s) {
	return s->fieldCount >= SCRIPT_MAX_FIELDS ? Line::TooMany : Line::Failed;
}

Line ReadFieldLine(UDStructure* s, Program* program, const char* line) {
	char names[LINE];
	// structures of the program first, the built-in ones included
	const int structures = program ? program->structCount : 0;
	for (int k = 0; k < structures && k < SCRIPT_MAX_STRUCTURES; k++) {
		const UDStructure& inner = program->structDefs[k];
		if (!inner.name || &inner == s) continue;
		char word[LINE + 2];
		std::snprintf(word, sizeof word, "%s ", inner.name);
		if (!rs_str_match(line, word)) continue;
		if (!NamesPart(line, names, sizeof names)) return Line::Failed;
		const bool ok = EachName(names, [&](const char* n) { return AddStructField(s, inner, k, n); });
		return ok ? Line::Added : AddFailed(s);
	}
	int type = 0;
	if (rs_str_match(line, "float "))
		type = VAR_FLOAT;
	else if (rs_str_match(line, "int "))
		type = VAR_INT;
	else
		return Line::Nothing;
	if (!NamesPart(line, names, sizeof names)) return Line::Failed;
	char* open = std::strchr(names, '[');
	if (open) {
		// one array field: the name before '[', its length up to the first ']'
		const char* close = std::strchr(open, ']');
		int count = 0;
		char tail;
		if (!close || std::sscanf(open + 1, "%d%c", &count, &tail) != 2 || tail != ']' || count < 1 ||
		    count > SCRIPT_MAX_DIMENSION)
			return Line::Failed;
		*open = 0;
		if (!names[0]) return Line::Failed;
		const int arrayType = type == VAR_FLOAT ? VAR_FLOAT_ARRAY : VAR_INT_ARRAY;
		return s->NewData(ScriptStrDup(names), arrayType, count) ? Line::Added : AddFailed(s);
	}
	const bool ok = EachName(names, [&](const char* n) { return s->NewData(ScriptStrDup(n), type, 1); });
	return ok ? Line::Added : AddFailed(s);
}

} // namespace

bool UDStructure::ReadStructureFromFile(const char* structName, VirtualTextFile* file, Program* prog) {
	std::free(name);
	for (int k = 0; k < fieldCount && k < SCRIPT_MAX_FIELDS; k++) std::free(fieldNames[k]);
	std::memset(static_cast<void*>(this), 0, sizeof *this);
	name = ScriptStrDup(structName);
	program = prog;
	char line[LINE];
	// up to and including the line that opens the definition
	for (;;) {
		position_in_script_debug = file->lineCounter + 1;
		if (!file->GetS(line, LINE)) return true;
		if (rs_str_is_begin(line)) break;
	}
	for (;;) {
		position_in_script_debug = file->lineCounter + 1;
		if (!file->GetS(line, LINE)) return true;
		RemoveComment(line);
		const bool last = rs_str_is_end(line);
		const Line r = ReadFieldLine(this, prog, line);
		if (r == Line::Failed) AddDebug2(MSG_FIELD_SYNTAX, line);
		if (r == Line::Failed || r == Line::TooMany) return false;
		if (last) return true;
	}
}
