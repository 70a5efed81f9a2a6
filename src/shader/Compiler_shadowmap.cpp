// The shadow-map built-ins of the pixel programs: projected position to shadow-map coordinates,
// the depth test against the depth packed in the map's colour, and the view-bounds tests that
// force a fixed answer outside the map.
// Globals: takes texts from the shared pool strings/nstrings. Threads: main thread only.
#include <cstdio>
#include <cstring>

#include "base/Strings.h"
#include "shader/VertexProgram.h"

namespace {

// The five tests of a point outside the bounds, in their order, up to their bound.
const char* const TESTS[5] = {"if (%s.x < %s", "if (%s.y < %s", "if (%s.x > %s", "if (%s.y > %s", "if (%s.z < %s"};
const char* const BOUNDS[5] = {"0.001", "0.001", "0.999", "0.999", "0.001"};

} // namespace

char* CVertexProgram::compile_shadowmap(const char* link, const char* expression, const char* arguments, char* D,
                                        CList<Code>* list, bool* taken) {
	*taken = true;
	bool glsl = api == 1 && model2;
	bool hlsl = api == 0 && model3;
	bool high = glsl || hlsl;
	bool shadow = !strcmp(link, "CalculateShadowMapping") || !strcmp(link, "CalculateShadowMappingIntegrate");
	bool bounds =
	    !strcmp(link, "BoundsViewIntegrate") || !strcmp(link, "BoundsViewAffect") || !strcmp(link, "BoundsView");
	if (!shadow && !bounds && strcmp(link, "ProcessShadowCoord") != 0) {
		*taken = false;
		return nullptr;
	}
	if (!arguments[0]) return empty_argument(expression);

	if (!strcmp(link, "ProcessShadowCoord")) {
		char* items[16] = {};
		if (multiple_argument_parse_virg(arguments, items) != 1) return empty_argument(expression);
		char* p = scratch_copy(var(items[0], 0));
		char* T = new_temporary("");
		if (!high) return D;
		put_line(list, glsl ? "%s.w = 1.0 / %s.w" : "%s.w = 1.0f / %s.w", T, p);
		put_line(list, "%s.xy = %s.xy * %s.ww", D, p, T);
		put_line(list,
		         glsl ? "%s.xy = vec2(0.5,0.5) + vec2(0.5,0.5) * %s.xy"
		              : "%s.xy = float2(0.5f,0.5f) + float2(0.5f,-0.5f) * %s.xy",
		         D, D);
		return D;
	}

	if (shadow) {
		char* items[16] = {};
		if (multiple_argument_parse_virg(arguments, items) != 3) return empty_argument(expression);
		char* p = scratch_copy(var(items[0], 0));
		char* z = scratch_copy(var(items[1], 0));
		const char* k = items[2];
		char* T = new_temporary("");
		if (!high) return D;
		bool integrate = !strcmp(link, "CalculateShadowMappingIntegrate");
		int mark = temporaryMark;
		// Only the temporaries the nested translations take are given back: those of the statement
		// around this call, T among them, stay taken.
		int before[VP_MAX_REGISTERS];
		memcpy(before, temporaryInUse, sizeof before);
		auto release = [&]() {
			temporaryMark = mark;
			for (int r = 0; r < VP_MAX_REGISTERS; r++)
				if (temporaryInUse[r] == 1 && before[r] != 1) temporaryInUse[r] = 0;
		};
		char nested[256];
		snprintf(nested, sizeof nested, "sample(%s,%s.xy)", k, p);
		char* value = compile(nested, T, list);
		if (value && value[0] && strcmp(value, T) != 0) put_line(list, "%s = %s", T, value);
		release();
		if (glsl)
			put_line(list, "%s.x = dot(%s , vec4(1.0/(256.0*256.0*256.0), 1.0/(256.0*256.0), 1.0/256.0, 1.0))", T, T);
		else
			put_line(list,
			         "%s.x = dot(%s , float4(1.0f/(256.0f*256.0f*256.0f), 1.0f/(256.0f*256.0f), 1.0f/256.0f, 1.0f))", T,
			         T);
		if (glsl)
			put_line(list, integrate ? "%s.x = ( %s >= %s.x ) ? 0.0 : 1.0" : "%s.x = ( %s >= %s.x ) ? 1.0 : 0.0", T, z,
			         T);
		else
			put_line(list, integrate ? "%s.x = ( %s >= %s.x ) ? 0.0f : 1.0f" : "%s.x = ( %s >= %s.x ) ? 1.0f : 0.0f", T,
			         z, T);
		snprintf(nested, sizeof nested, integrate ? "BoundsViewIntegrate(%s)" : "BoundsViewAffect(%s)", p);
		char* Tx = scratch_format("%s.x", T);
		compile(nested, Tx, list);
		release();
		put_line(list, strchr(D, '.') ? "%s = %s.x" : "%s.x = %s.x", D, T);
		return D;
	}

	// the view-bounds tests
	char operand[4096];
	snprintf(operand, sizeof operand, "%s", arguments);
	char* p =
	    str_simple(operand) ? scratch_copy(var(operand, 0)) : scratch_copy(compile(operand, new_temporary(""), list));
	if (!high) return D;
	bool selected = strchr(D, '.') != nullptr;
	const char* fill = nullptr; // the value set outside the bounds
	const char* target = D;
	if (!strcmp(link, "BoundsView")) {
		if (selected) {
			put_line(list, glsl ? "%s = 1.0" : "%s = 1.0f", D);
		} else {
			target = scratch_format("%s.w", D);
			put_line(list, glsl ? "%s = 1.0" : "%s = 1.0f", target);
		}
		fill = glsl ? "0.0" : "0.0f";
	} else {
		if (!selected) return D;
		bool integrate = !strcmp(link, "BoundsViewIntegrate");
		fill = glsl ? (integrate ? "1.0" : "0.0") : (integrate ? "1.0f" : "0.0f");
	}
	for (int i = 0; i < 5; i++) {
		char condition[128];
		snprintf(condition, sizeof condition, TESTS[i], p, BOUNDS[i]);
		if (glsl) {
			put_line(list, "%s)", condition);
			put_line(list, "%s", "{");
			put_line(list, "%s = %s", target, fill);
			put_line(list, "%s", "}");
		} else {
			put_line(list, "%sf) %s = %s", condition, target, fill);
		}
	}
	return D;
}
