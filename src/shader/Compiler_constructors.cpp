// The constructor built-ins: vectors of two, three and four scalars, the 4x4 matrix of up to
// sixteen values and the scalar conversion. They exist in the high-level dialects only, except the
// scalar conversion, which writes its line on every target.
// Globals: takes texts from the shared pool strings/nstrings. Threads: main thread only.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/Strings.h"
#include "shader/VertexProgram.h"

namespace {

// The operand texts of a vector constructor: the first count-1 top-level commas cut, the rest is
// the last operand. False when a comma is missing.
bool split_vector(const char* arguments, int count, std::vector<std::string>* out) {
	std::string rest = arguments;
	for (int k = 0; k + 1 < count; k++) {
		int comma = rest.empty() ? -1 : str_char_prt(rest.c_str(), ',');
		if (comma < 0) return false;
		out->push_back(rest.substr(0, size_t(comma)));
		rest = rest.substr(size_t(comma) + 1);
	}
	out->push_back(rest);
	return true;
}

} // namespace

char* CVertexProgram::compile_constructors(const char* link, const char* arguments, char* D, CList<Code>* list,
                                           bool* taken) {
	*taken = true;
	bool glsl = api == 1 && model2;
	bool hlsl = api == 0 && model3;
	// Each compound operand is compiled into its own register, so every text is intact when the line is written.
	auto operand = [&](const std::string& text) -> std::string {
		if (str_simple(text.c_str())) return var(text.c_str(), 0);
		char* t = new_temporary("");
		return compile(text.c_str(), t, list);
	};

	int size = 0;
	if (!strcmp(link, "vec2") || !strcmp(link, "vector2")) size = 2;
	if (!strcmp(link, "vec3") || !strcmp(link, "vector3")) size = 3;
	if (!strcmp(link, "vec4") || !strcmp(link, "vector4")) size = 4;
	if (size) {
		std::vector<std::string> items;
		if (!split_vector(arguments, size, &items)) {
			syntaxError = 1;
			return scratch();
		}
		unsigned char keep = scalarTarget;
		scalarTarget = 1;
		std::vector<std::string> v;
		for (const std::string& item : items) v.push_back(operand(item));
		scalarTarget = keep;
		bool selected = strchr(D, '.') != nullptr;
		char* written = size == 4 || selected ? scratch_copy(D) : scratch_format(size == 2 ? "%s.xy" : "%s.xyz", D);
		if (size == 2) {
			if (glsl)
				put_line(list, "%s = vec2( %s, %s )", written, v[0].c_str(), v[1].c_str());
			else if (hlsl)
				put_line(list, "%s = float2( %s, %s )", written, v[0].c_str(), v[1].c_str());
		} else if (size == 3) {
			if (glsl)
				put_line(list, "%s = vec3( %s, %s, %s )", written, v[0].c_str(), v[1].c_str(), v[2].c_str());
			else if (hlsl)
				put_line(list, "%s = float3( %s, %s, %s )", written, v[0].c_str(), v[1].c_str(), v[2].c_str());
		} else {
			if (glsl)
				put_line(list, "%s = vec4( %s, %s, %s,%s )", written, v[0].c_str(), v[1].c_str(), v[2].c_str(),
				         v[3].c_str());
			else if (hlsl)
				put_line(list, "%s = float4( %s, %s, %s, %s )", written, v[0].c_str(), v[1].c_str(), v[2].c_str(),
				         v[3].c_str());
		}
		return written;
	}

	if (!strcmp(link, "mat4") || !strcmp(link, "matrix") || !strcmp(link, "matrix4")) {
		// Cut at the top-level commas only: a value such as f(x,y) stays one value.
		std::vector<std::string> items;
		if (arguments[0]) {
			std::string piece;
			int depth = 0;
			for (const char* p = arguments;; p++) {
				if (*p == '(') depth++;
				if (*p == ')') depth--;
				if (*p == 0 || (*p == ',' && depth == 0)) {
					if (piece.size() > 256) break;
					items.push_back(piece);
					piece.clear();
					if (*p == 0) break;
					continue;
				}
				piece += *p;
			}
		}
		std::vector<std::string> values;
		for (const std::string& item : items) values.push_back(operand(item));
		if (!glsl && !hlsl) return D;
		std::string line = std::string(glsl ? "mat4 " : "float4x4 ") + D + (glsl ? " = mat4(" : " = float4x4(");
		for (size_t k = 0; k < values.size(); k++) line += (k ? ", " : " ") + values[k];
		const char* zero = glsl ? "0.0" : "0.0f";
		for (size_t k = values.size(); k < 16; k++) line += std::string(k ? ", " : " ") + zero;
		line += " )";
		put_line(list, "%s", line.c_str());
		return D;
	}

	if (!strcmp(link, "float")) {
		std::string x = operand(arguments);
		// The statement that declares its scalar has already written the declaration: declaring it
		// again here would define the name twice.
		put_line(list, "%s = float( %s )", D, x.c_str());
		return D;
	}
	*taken = false;
	return nullptr;
}
