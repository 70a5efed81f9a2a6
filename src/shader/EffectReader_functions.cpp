// Function records of the [FUNCTIONS] and [PSFUNCTIONS] sections: reading each head (result type,
// name, typed parameters) and body into the program's function tables.
// Globals: none. Threads: main thread only (the program under translation).
#include <cstdio>
#include <cstring>
#include <string>

#include "base/Strings.h"
#include "shader/EffectReader.h"
#include "shader/VertexProgram.h"

namespace {

bool has(const char* text, const char* word) {
	return strstr(text, word) != nullptr;
}

struct KindWord {
	const char* word;
	int value;
};

// The order matters: every match overwrites the earlier one, so longer words come after the words
// they contain.
const KindWord START_WORDS[] = {
    {"float", 5},     {"float2", 6},    {"float3", 6},   {"float4", 6},   {"vector2", 7},
    {"vector3", 7},   {"vector4", 7},   {"vec2", 4},     {"vec3", 4},     {"vec4", 4},
    {"iofloat", 7},   {"iofloat2", 8},  {"iofloat3", 8}, {"iofloat4", 8}, {"iovector2", 9},
    {"iovector3", 9}, {"iovector4", 9}, {"iovec2", 6},   {"iovec3", 6},   {"iovec4", 6},
};

const KindWord RETURN_WORDS[] = {
    {"float", 1}, {"vector2", 2}, {"vector3", 3}, {"float2", 2}, {"float3", 3}, {"float4", 4}, {"vec2", 2}, {"vec3", 3},
};

const KindWord PARAMETER_WORDS[] = {
    {"float", 1},     {"vector2", 2},   {"vector3", 3},  {"vector4", 4},  {"float2", 2},
    {"float3", 3},    {"float4", 4},    {"vec2", 2},     {"vec3", 3},     {"vec4", 4},
    {"iofloat", 5},   {"iofloat2", 6},  {"iofloat3", 7}, {"iofloat4", 8}, {"iovector2", 6},
    {"iovector3", 7}, {"iovector4", 8}, {"iovec2", 6},   {"iovec3", 7},   {"iovec4", 8},
};

template <size_t N> int last_match(const char* text, const KindWord (&table)[N], int none) {
	int result = none;
	for (const KindWord& w : table)
		if (has(text, w.word)) result = w.value;
	return result;
}

bool copy_field(char* field, size_t size, const std::string& value) {
	if (value.size() >= size) return false;
	memcpy(field, value.c_str(), value.size() + 1);
	return true;
}

} // namespace

int startname(const char* text) {
	return text ? last_match(text, START_WORDS, 0) : 0;
}

bool CVP_CnvRet(Macro* record, char* head) {
	record->returnKind = 4;
	if (!head || !head[0]) return true;
	record->returnKind = last_match(head, RETURN_WORDS, 4);
	int skip = startname(head);
	size_t length = strlen(head);
	if (size_t(skip) > length) skip = int(length);
	memmove(head, head + skip, length - skip + 1);
	return length - skip < sizeof record->name;
}

bool CVP_CnvDef(Macro* record, char* parameters) {
	if (!parameters) return true;
	std::string names;
	const char* p = parameters;
	int index = 0;
	bool ok = true;
	while (*p) {
		const char* comma = strchr(p, ',');
		size_t length = comma ? size_t(comma - p) : strlen(p);
		if (length > size_t(EFFECT_STATEMENT_MAX) || index >= 4) {
			ok = false;
			break;
		}
		std::string item(p, length);
		int kind = last_match(item.c_str(), PARAMETER_WORDS, -1);
		if (kind >= 0) record->parameterKinds[index] = kind;
		if (index) names += ',';
		names += item.substr(size_t(startname(item.c_str())));
		index++;
		p += length;
		if (*p == ',') p++;
	}
	// The joined names are never longer than the text they came from.
	memcpy(parameters, names.c_str(), names.size() + 1);
	return ok;
}

namespace {

// Reads every function of a processed functions text into records handed out by take. A record the
// table cannot hold, or a field too long for its record, fails the translation.
template <class Take> void parse_functions(CVertexProgram* program, const char* text, Take take) {
	if (!text) return;
	int depth = 0;
	size_t start = 0;
	size_t length = strlen(text);
	Macro* record = nullptr;
	auto refuse = [&](const std::string& what) {
		program->syntaxError = 1;
		snprintf(program->errorStatement, sizeof program->errorStatement, "%s", what.c_str());
	};
	for (size_t i = 0; i < length; i++) {
		char c = text[i];
		if (c == '{') {
			if (depth++ > 0) continue;
			// The rewriting steps leave line ends between functions; they are no part of a head.
			std::string head(text + start, i - start);
			str_clean(head.data());
			head.resize(strlen(head.c_str()));
			record = take();
			if (!record) return refuse(head); // the table's own check has raised the error
			if (!copy_field(record->signature, sizeof record->signature, head)) return refuse(head);
			size_t open = head.find('(');
			std::string type_name = head.substr(0, open);
			std::string params;
			if (open != std::string::npos) {
				size_t close = head.find(')', open + 1);
				params = head.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
			}
			if (!CVP_CnvRet(record, type_name.data())) return refuse(head);
			if (!copy_field(record->name, sizeof record->name, type_name.c_str())) return refuse(head);
			if (!CVP_CnvDef(record, params.data())) return refuse(head);
			if (!copy_field(record->parameters, sizeof record->parameters, params.c_str())) return refuse(head);
			start = i + 1;
		} else if (c == '}') {
			if (depth > 1) {
				depth--;
				continue;
			}
			if (depth == 0) continue;
			depth = 0;
			std::string body(text + start, i - start);
			for (char& b : body)
				if (b == ';') b = '\n';
			if (!copy_field(record->body, sizeof record->body, body)) return refuse(record->signature);
			// Only the ";" of "};" is skipped: a head that follows the brace directly keeps its first letter.
			if (i + 1 < length && text[i + 1] == ';') i++;
			start = i + 1;
		}
	}
}

} // namespace

void CVertexProgram::parse_script_vs_functions(const char* text) {
	parse_functions(this, text, [this] { return new_vertex_function(); });
}

void CVertexProgram::parse_script_ps_functions(const char* text) {
	parse_functions(this, text, [this] { return new_pixel_function(); });
}
