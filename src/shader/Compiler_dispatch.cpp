// The built-in chain of the expression compiler: the names tried in order after the operator
// search, the comparison selects sge and slt, and the exits shared by the built-ins. Built-ins
// whose forms are not written yet stop with an error naming them, never silently.
// Globals: takes texts from the shared pool strings/nstrings and str_sname. Threads: main thread only.
#include <cstdio>
#include <initializer_list>
#include <cstring>

#include "base/Strings.h"
#include "shader/CompilerTables.h"
#include "shader/VertexProgram.h"

namespace {

// Order of the chain; the three prefix links are marked with a leading '='.
const char* const CHAIN[] = {
    "vec2", "vector2", "vec3", "vector3", "vec4", "vector4", "mat4", "matrix", "matrix4", "float", "=phase",
    "sample", "=sample.", "sampleLOD", "samplehalf", "sampleVS", "sample", "mul_x2", "reciprocal", "rcp", "mul_x4",
    "mul_sat", "mul", "dot_sat", "dotofbx2", "dotbx2", "dot4", "dot", "scale", "HalfScale", "HalfScaleNormalize",
    "HalfScaleNorm", "FallOffRangeNorm", "FallOffRangeValue", "FallOffRange", "CompleteFallOffRangeValue",
    "CompleteFallOffRange", "load", "frc", "fractionnal", "frac", "fract", "cmp", "compare", "refract", "mix_sat",
    "lerp_sat", "mix", "lerp", "smoothstep", "coord", "normalise", "normalize", "norme", "norm", "normecarree", "inv",
    "lit", "bx2", "log2", "log", "exp2", "exp", "abs", "tgt", "tangent", "reflect", "mod", "iter", "floor", "trunc",
    "round", "degrees", "radians", "rsq", "rsqrt", "sqrt", "atan2", "atan", "tan", "asin", "sin", "acos", "cos",
    "normal_interpolation", "interpolation", "normal_interpolate_base", "normal_interpolate", "interpolate_base",
    "interpolate", "clamp", "sat", "saturate", "ValueToRGB", "RGBToValue", "ConvertClipZ", "QuarterInterpolate",
    "Quarter", "RelativeToNormal", "NormalReflection", "ProcessShadowCoord", "CalculateShadowMappingIntegrate",
    "CalculateShadowMapping", "BoundsViewIntegrate", "BoundsViewAffect", "BoundsView", "ScaleToSecondary",
    "=SecondarySign", "max", "equation", "plane", "min", "pow", "sge", "slt",
};

bool has_selection(const char* text) {
	return str_last_char(text, '.') >= 0;
}

} // namespace

char* CVertexProgram::compile_select(bool greater, const char* arguments, char* destination, CList<Code>* list) {
	char copy[4096];
	snprintf(copy, sizeof copy, "%s", arguments);
	int comma = arguments[0] ? str_char_prt(copy, ',') : -1;
	if (comma < 0) {
		syntaxError = 1;
		return scratch();
	}
	copy[comma] = 0;
	const char* first = copy;
	const char* second = copy + comma + 1;
	char* D = destination;
	// Each compound operand is computed in a register of its own: computed in the destination, one
	// would overwrite the other, or a value the second still reads.
	char* a = builtin_operand(first, D, true, list);
	char* b = builtin_operand(second, D, true, list);
	bool high = (api == 1 && model2) || (api == 0 && model3);
	const char* op = greater ? ">=" : "<";
	if (api == 2) {
		emulate(greater ? E_SGE : E_SLT, D, a, b);
	} else if (high) {
		const char* one = api == 1 ? "1.0" : "1.0f";
		const char* zero = api == 1 ? "0.0" : "0.0f";
		bool spread = (api == 1 || metal == 1) && !has_selection(a) && !has_selection(b);
		if (spread) {
			for (char c : {'x', 'y', 'z', 'w'})
				put_line(list, "%s.%c = ( %s.%c %s %s.%c ) ? %s : %s", D, c, a, c, op, b, c, one, zero);
		} else {
			put_line(list, "%s = ( %s %s %s ) ? %s : %s", D, a, op, b, one, zero);
		}
	} else {
		put_line(list, "%s %s,%s,%s", inst(greater ? I_SGE : I_SLT), D, a, b);
	}
	return D;
}

char* CVertexProgram::compile_builtin(const char* expression, char* destination, CList<Code>* list) {
	size_t length = strlen(expression);
	for (size_t index = 0; index < sizeof CHAIN / sizeof CHAIN[0]; index++) {
		const char* link = CHAIN[index];
		bool prefix = link[0] == '=';
		// The link's name opens the expression, followed by its parenthesis unless the link is a prefix.
		const char* name = prefix ? link + 1 : link;
		const size_t n = strlen(name);
		if (length < n + (prefix ? 0 : 1) || strncmp(expression, name, n) != 0 || (!prefix && expression[n] != '('))
			continue;
		if (!strcmp(link, "=phase")) {
			// the phase marker is written once and the chain goes on
			if (api == 0 && !model2 && !model3) {
				put_line(list, "%s", "phase");
				phaseSeen = 1;
			}
			continue;
		}
		// the first sample link only serves the dialects without model 2
		if (index == 11 && model2) continue;

		// The argument text: up to the parenthesis that closes the first one.
		const char* open = strchr(expression, '(');
		char arguments[4096] = "";
		if (open) {
			int depth = 1;
			const char* p = open + 1;
			for (; *p; p++) {
				if (*p == '(') depth++;
				if (*p == ')' && --depth == 0) break;
			}
			if (*p == ')') {
				size_t a = size_t(p - open - 1);
				if (a >= sizeof arguments) {
					fail_capacity(expression);
					return scratch();
				}
				memcpy(arguments, open + 1, a);
				arguments[a] = 0;
			}
		}
		if (!strcmp(link, "sge")) return compile_select(true, arguments, destination, list);
		if (!strcmp(link, "slt")) return compile_select(false, arguments, destination, list);
		if (index >= 17 && index <= 28) {
			bool taken = false;
			char* value = compile_arithmetic(link, arguments, destination, list, &taken);
			if (taken) return value;
			continue;
		}
		{
			bool taken = false;
			char* value = compile_vectors(link, arguments, destination, list, &taken);
			if (taken) return value;
		}

		{
			bool taken = false;
			char* value = compile_forms(link, expression, arguments, destination, list, &taken);
			if (taken) return value;
		}
		{
			bool taken = false;
			char* value = compile_library(link, expression, arguments, destination, list, &taken);
			if (taken) return value;
		}

		// Forms written with the next set of built-ins; until then a use is an error naming it.
		no_form(prefix ? link + 1 : link);
		return scratch();
	}
	return nullptr;
}
