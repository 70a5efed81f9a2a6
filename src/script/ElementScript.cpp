// The element-script reader.
//
// Globals: the settings and the text-copy list of ElementScript.h. Thread that reads the program only.
#include "script/ElementScript.h"
#include "script/Program.h"
#include "script/ScriptStrings.h"
#include "script/TextFile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int REMAPPAGEX = 0;
int REMAPPAGEY = 0;
float SIZE_TEXTURE = 1.0f;
int LONGUEUR_DE_LISTE_MAX = 32;
Program* ActualProgram = nullptr;
char* list_chaine_readscript[READSCRIPT_TEXTS];
int nlist_chaine_readscript = 0;

namespace {

constexpr int LINE = 512; // words and lines are cut at 511 characters

// the keywords of the elements at the indices, longest first (equal lengths keep table order)
std::vector<int> LongestFirst(const els* table, std::vector<int> indices) {
	std::stable_sort(indices.begin(), indices.end(),
	                 [&](int a, int b) { return std::strlen(table[a].keyword) > std::strlen(table[b].keyword); });
	return indices;
}

void CutAtHash(char* line) {
	char* h = std::strchr(line, '#');
	if (h) *h = 0;
}

// up to and including the line that opens the block
void SkipToOpening(VirtualTextFile* file) {
	char line[LINE];
	while (file->GetS(line, sizeof line))
		if (rs_str_is_begin(line)) return;
}

void Store(const els& e, int number, const char* value) {
	switch (e.type) {
		case ELS_TEXT: {
			const char* a = std::strchr(value, '"');
			const char* b = a ? std::strchr(a + 1, '"') : nullptr;
			if (!b || !e.strings) return;
			char* copy = static_cast<char*>(std::malloc((size_t)(b - a)));
			std::memcpy(copy, a + 1, (size_t)(b - a - 1));
			copy[b - a - 1] = 0;
			if (nlist_chaine_readscript >= READSCRIPT_TEXTS) {
				std::free(copy);
				return;
			}
			list_chaine_readscript[nlist_chaine_readscript++] = copy;
			e.strings[number] = copy;
			return;
		}
		case ELS_INT:
			if (e.ints) std::sscanf(value, "%d", &e.ints[number]);
			return;
		case ELS_RECTANGLE: {
			if (!e.records) return;
			ElsRecord& r = e.records[number];
			std::sscanf(value, " (%f,%f),(%f,%f)", &r.rect[0], &r.rect[1], &r.rect[2], &r.rect[3]);
			r.rect[2] -= (float)REMAPPAGEX;
			r.rect[3] -= (float)REMAPPAGEY;
			for (float& c : r.rect) c /= SIZE_TEXTURE;
			r.set = 1;
			return;
		}
		case ELS_COLOUR:
			if (e.colours) {
				float* c = e.colours + 4 * number;
				std::sscanf(value, " (%f,%f,%f,%f)", &c[0], &c[1], &c[2], &c[3]);
			}
			return;
		case ELS_RECORD_COLOUR:
			if (e.records) {
				float* c = e.records[number].colour;
				std::sscanf(value, " (%f,%f,%f,%f)", &c[0], &c[1], &c[2], &c[3]);
			}
			return;
		case ELS_INT_LIST: {
			if (!e.ints || !std::strchr(value, ',')) return;
			const int width = LONGUEUR_DE_LISTE_MAX > 1 ? LONGUEUR_DE_LISTE_MAX : 32;
			int* list = e.ints + (size_t)width * number;
			// at most width - 1 values, then the -1
			int n = 0;
			const char* p = value;
			for (; n < width - 1; n++) {
				list[n] = 0;
				std::sscanf(p, "%d", &list[n]);
				const char* comma = std::strchr(p, ',');
				if (!comma) {
					n++;
					break;
				}
				p = comma + 1;
			}
			list[n < width ? n : width - 1] = -1;
			return;
		}
		default:
			return;
	}
}

// the field elements of a group or sub-group that starts at index
std::vector<int> Fields(const els* table, int index, bool group) {
	std::vector<int> fields;
	for (int k = index + 1; table[k].type != ELS_END; k++) {
		const uint8_t t = table[k].type;
		if (t == (group ? ELS_GROUP_END : ELS_SUBGROUP_END)) break;
		if (group && t == ELS_SUBGROUP) {
			while (table[k].type != ELS_END && table[k].type != ELS_SUBGROUP_END) k++;
			if (table[k].type == ELS_END) break;
			continue;
		}
		if (t == ELS_TEXT || t == ELS_INT || (t >= ELS_RECTANGLE && t <= ELS_INT_LIST)) fields.push_back(k);
	}
	return fields;
}

std::vector<int> SubGroups(const els* table, int index) {
	std::vector<int> subs;
	for (int k = index + 1; table[k].type != ELS_END && table[k].type != ELS_GROUP_END; k++)
		if (table[k].type == ELS_SUBGROUP) subs.push_back(k);
	return subs;
}

// the value after the first '=' of the line when the line, without blanks, begins with one of the
// fields' keywords; the field chosen
int MatchField(const els* table, const std::vector<int>& fields, const char* line) {
	if (!std::strchr(line, '=')) return -1;
	for (int k : fields)
		if (table[k].keyword && rs_str_matching(line, table[k].keyword)) return k;
	return -1;
}

} // namespace

// A block ends after the first line holding '}' outside quotes, a '}' in the line's comment included: the
// comment is cut only for the keywords and values.
void ReadSousGroup(VirtualTextFile* file, els* table, int index, const char*, int number) {
	const bool store = number >= 0 && number < table[index].elementCount;
	const std::vector<int> fields = Fields(table, index, false);
	char line[LINE];
	while (file->GetS(line, sizeof line)) {
		const bool last = rs_str_is_end(line);
		CutAtHash(line);
		const int k = MatchField(table, fields, line);
		if (k >= 0 && store) Store(table[k], number, std::strchr(line, '=') + 1);
		if (last) return;
	}
}

void ReadGroup(VirtualTextFile* file, els* table, int index, const char*) {
	SkipToOpening(file);
	const std::vector<int> fields = LongestFirst(table, Fields(table, index, true));
	const std::vector<int> subs = LongestFirst(table, SubGroups(table, index));
	char line[LINE];
	while (file->GetS(line, sizeof line)) {
		const bool last = rs_str_is_end(line);
		CutAtHash(line);
		int sub = -1;
		for (int k : subs)
			if (table[k].keyword && std::strstr(line, table[k].keyword)) {
				sub = k;
				break;
			}
		if (sub >= 0) {
			int number = 0;
			const char* colon = std::strchr(line, ':');
			if (colon) std::sscanf(colon + 1, "%d", &number);
			// a sub-group's '{' is looked for from the line after its keyword's, a '{' beside the keyword
			// does not open it
			SkipToOpening(file);
			ReadSousGroup(file, table, sub, line, number);
			if (last) return;
			continue;
		}
		const int k = MatchField(table, LongestFirst(table, fields), line);
		if (k >= 0) Store(table[k], 0, std::strchr(line, '=') + 1);
		if (last) return;
	}
}

void ReadScriptFile(els* table, VirtualTextFile* file) {
	nlist_chaine_readscript = 0;
	std::vector<int> top;
	for (int k = 0; table[k].type != ELS_END; k++) {
		if (table[k].type == ELS_GROUP || table[k].type == ELS_PROGRAM) top.push_back(k);
		if (table[k].type == ELS_GROUP)
			while (table[k + 1].type != ELS_END && table[k].type != ELS_GROUP_END) k++;
	}
	top = LongestFirst(table, top);
	char word[LINE];
	while (file->Scan("%s", word, sizeof word)) {
		char* hash = std::strchr(word, '#');
		if (hash) {
			*hash = 0;
			char rest[LINE];
			file->GetS(rest, sizeof rest);
		}
		int found = -1;
		for (int k : top)
			if (table[k].keyword && word[0] && std::strstr(word, table[k].keyword)) {
				found = k;
				break;
			}
		if (found < 0 || file->position >= file->length) continue;
		if (table[found].type == ELS_GROUP)
			ReadGroup(file, table, found, word);
		else if (ActualProgram)
			ActualProgram->ReadProgramFromFile(file);
	}
}

void ReadScript(els* table, const char* path) {
	VirtualTextFile file;
	if (!file.Open(path)) return;
	ReadScriptFile(table, &file);
}

void FreeScript() {
	for (int k = 0; k < nlist_chaine_readscript && k < READSCRIPT_TEXTS; k++) {
		std::free(list_chaine_readscript[k]);
		list_chaine_readscript[k] = nullptr;
	}
	nlist_chaine_readscript = 0;
}
