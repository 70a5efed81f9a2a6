// The copy, fraction, compare, texture-coordinate and loop-counter built-ins: load, frc and its
// other names, cmp/compare (a select on the sign of the first operand), coord and iter.
// Globals: takes texts from the shared pool strings/nstrings. Threads: main thread only.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "base/Strings.h"
#include "shader/VertexProgram.h"

char* CVertexProgram::compile_copies(const char* link, const char* arguments, char* D, CList<Code>* list, bool* taken) {
	*taken = true;
	bool glsl = api == 1 && model2;
	bool hlsl = api == 0 && model3;
	bool assembly_d3d = api == 0 && !model3;
	bool selected = strchr(D, '.') != nullptr;

	if (!strcmp(link, "load")) {
		if (!str_simple(arguments) || selected) {
			*taken = false;
			return nullptr;
		}
		put_line(list, "%s.xyz = %s.xyz", D, var(arguments, 0));
		put_line(list, "%s.w = %s", D, api == 1 ? "1.0" : "1.0f");
		return D;
	}

	// frc is the same fraction as fract: the effects read its value as a fraction on every target.
	if (!strcmp(link, "frc") || !strcmp(link, "fractionnal") || !strcmp(link, "frac") || !strcmp(link, "fract")) {
		// A compound operand is computed at the destination's width: a whole register would give
		// the fraction of four components to a destination of fewer.
		char* x = masked_operand(arguments, D, list);
		if (glsl || hlsl) {
			char* field = scratch();
			outputfield1(field, D, x);
			put_line(list, glsl || metal == 1 ? "%s = fract( %s )" : "%s = frac( %s )", field, x);
			return field;
		}
		put_line(list, assembly_d3d ? "frc %s,%s" : "FRC %s,%s", D, x);
		return D;
	}

	if (!strcmp(link, "cmp") || !strcmp(link, "compare")) {
		char *a1 = nullptr, *a2 = nullptr, *a3 = nullptr;
		if (!builtin_three(arguments, D, list, &a1, &a2, &a3)) return scratch();
		if (glsl || (hlsl && metal == 1)) {
			const char* zero = glsl ? "0.0" : "0.0f";
			if (strchr(a1, '.')) {
				put_line(list, "%s = ( %s >= %s ) ? %s : %s", D, a1, zero, a2, a3);
			} else {
				for (char c : {'x', 'y', 'z', 'w'})
					put_line(list, "%s.%c = ( %s.%c >= %s ) ? %s.%c : %s.%c", D, c, a1, c, zero, a2, c, a3, c);
			}
		} else if (hlsl) {
			put_line(list, "%s = ( %s >= 0.0f ) ? %s : %s", D, a1, a2, a3);
		} else {
			put_line(list, assembly_d3d ? "cmp %s,%s,%s,%s" : "CMP %s,%s,%s,%s", D, a1, a2, a3);
		}
		return D;
	}

	if (!strcmp(link, "coord")) {
		char* t = var(scratch_copy(arguments), 0);
		if (glsl || hlsl)
			put_line(list, "%s = %s", D, t);
		else if (!assembly_d3d)
			put_line(list, "MOV %s,%s", D, t);
		else if (model2)
			put_line(list, "mov %s,%s", D, t);
		else
			put_line(list, selected ? "texcrd %s,%s" : "texcrd %s.rgb,%s", D, t);
		return D;
	}

	if (!strcmp(link, "iter")) {
		// Counters exist for the four loop depths a0, b1, c2 and d3 only.
		if (!(glsl || hlsl) || !str_int(arguments) || strlen(arguments) > 1 || arguments[0] == '-' ||
		    atoi(arguments) > 3) {
			*taken = false;
			return nullptr;
		}
		int n = atoi(arguments);
		char* target = selected ? scratch_copy(D) : scratch_format("%s.x", D);
		put_line(list, glsl ? "%s = float(%c%d)" : "%s = (float) %c%d", target, "abcd"[n], n);
		return target;
	}
	*taken = false;
	return nullptr;
}
