// Parameter lists of function heads: the text between the parentheses becomes the function's
// parameter slots and its parameter-name pool.
//
// No globals. Thread that reads and compiles only.
#include "script/DebugLog.h"
#include "script/Program.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct ParamType {
	int kind = 0; // 0: not recognised
	int structure = -1;
	int size = 0;
};

// A type word counts where it starts a word: as a plain substring "int " would also be found in
// "struct Point p".
bool HasWord(const std::string& item, const std::string& word) {
	for (size_t at = item.find(word); at != std::string::npos; at = item.find(word, at + 1))
		if (at == 0 || item[at - 1] == ' ' || item[at - 1] == '\t') return true;
	return false;
}

ParamType TypeOf(const Fonction* f, const std::string& item) {
	if (HasWord(item, "int ")) return {VAR_INT, -1, 0};
	for (const char* w : {"string ", "char* ", "char * ", "char *", "char*"})
		if (HasWord(item, w)) return {VAR_STRING, -1, 0};
	if (HasWord(item, "float ")) return {VAR_FLOAT, -1, 0};
	if (HasWord(item, "vector ")) return {VAR_STRUCT, 0, 12};
	if (HasWord(item, "pixel ")) return {VAR_STRUCT, 2, 8};
	if (HasWord(item, "matrix ")) return {VAR_STRUCT, 1, 64};
	const Program* p = f->program;
	if (p && p->structCount > 3) {
		for (int k = 3; k < p->structCount && k < SCRIPT_MAX_STRUCTURES; k++) {
			if (!p->structDefs[k].name) continue;
			const std::string word = "struct " + std::string(p->structDefs[k].name) + " ";
			if (HasWord(item, word)) return {VAR_STRUCT, k, (int)(int16_t)p->structDefs[k].structSize};
		}
	}
	return {};
}

// the text after the item's last blank, without the '*' of "char *name", which is no part of it
std::string NameOf(const std::string& item) {
	const size_t blank = item.rfind(' ');
	std::string name = blank == std::string::npos ? item : item.substr(blank + 1);
	const size_t first = name.find_first_not_of('*');
	return first == std::string::npos ? std::string() : name.substr(first);
}

} // namespace

bool TraitementDefinitionDeParametres(Fonction* f, const char* list) {
	std::vector<std::string> items;
	for (const char* p = list;;) {
		const char* comma = std::strchr(p, ',');
		items.emplace_back(p, comma ? (size_t)(comma - p) : std::strlen(p));
		if (!comma) break;
		p = comma + 1;
	}
	// sizing pass
	size_t poolBytes = 0;
	bool all = true;
	for (const std::string& item : items) {
		if (!TypeOf(f, item).kind) {
			all = false;
			break;
		}
		poolBytes += NameOf(item).size() + 1;
	}
	// The slots already filled keep their names: the old pool moves into the new one.
	char* pool = static_cast<char*>(std::malloc((size_t)f->paramPoolUsed + poolBytes + 1));
	if (f->paramNamePool) {
		std::memcpy(pool, f->paramNamePool, (size_t)f->paramPoolUsed);
		for (int k = 0; k < f->paramCount && k < SCRIPT_MAX_PARAMETERS; k++)
			if (f->params[k].name >= f->paramNamePool && f->params[k].name < f->paramNamePool + f->paramPoolUsed)
				f->params[k].name = pool + (f->params[k].name - f->paramNamePool);
		std::free(f->paramNamePool);
	}
	f->paramNamePool = pool;
	// filling pass
	for (const std::string& item : items) {
		const ParamType t = TypeOf(f, item);
		if (!t.kind) break;
		if (f->paramCount >= SCRIPT_MAX_PARAMETERS) {
			all = false;
			break;
		}
		Variable& slot = f->params[f->paramCount];
		slot.varType = t.kind;
		if (t.kind == VAR_STRUCT) {
			slot.structIndex = t.structure;
			slot.dim1 = (int16_t)t.size;
		}
		slot.name = f->NewStringP(NameOf(item).c_str());
		slot.charData = nullptr;
		slot.intData = slot.floatData = slot.initialData = nullptr;
		slot.ownsData = 0;
		f->paramCount++;
	}
	for (int a = 0; a < f->paramCount && a < SCRIPT_MAX_PARAMETERS; a++) {
		const char* n = f->params[a].name;
		if (!n) continue;
		for (int b = 0; f->locals && b < f->localCount; b++)
			if (f->locals[b].name && std::strcmp(f->locals[b].name, n) == 0)
				AddDebug("redefinition of variable in parameters", n);
	}
	return all;
}
