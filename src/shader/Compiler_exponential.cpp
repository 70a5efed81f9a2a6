// The scalar-function built-ins of the expression compiler: logarithms, exponentials, absolute
// value, modulo, floor, truncation, rounding, angle units and (reciprocal) square roots. The
// assembly floor is x minus the fraction that the expp instruction delivers.
// Globals: takes texts from the shared pool strings/nstrings. Threads: main thread only.
#include <cstdio>
#include <cstring>

#include "base/Strings.h"
#include "shader/CompilerLibrary.h"
#include "shader/CompilerTables.h"
#include "shader/VertexProgram.h"

namespace {

struct OneLine {
	const char* name;
	const char* format; // high-level form
	int row;            // assembly row, -1 for none
	int emulated;       // emulated operation, -1 for none
};
const OneLine ONE_LINE[] = {
    {"log2", "%s = log2( %s )", I_LOG, EL_LOG}, {"exp2", "%s = exp2( %s )", I_EXP, EL_EXP},
    {"abs", "%s = abs( %s )", I_MAX, EL_ABS},   {"log", "%s = log( %s )", -1, -1},
    {"exp", "%s = exp( %s )", -1, -1},          {"trunc", "%s = trunc( %s )", -1, -1},
    {"round", "%s = round( %s )", -1, -1},      {"degrees", "%s = degrees( %s )", -1, -1},
    {"radians", "%s = radians( %s )", -1, -1},  {"sqrt", "%s = sqrt( %s )", -1, -1},
    {"rsqrt", "%s = rsqrt( %s )", -1, E_RSQ},   {"floor", "%s = floor( %s )", -1, EL_FLOOR},
};

// The component letters a text selects, "xyzw" without a selection; base receives the text before it.
const char* letters_of(const char* text, char* base, size_t size) {
	int dot = str_last_char(text, '.');
	snprintf(base, size, "%.*s", dot < 0 ? int(strlen(text)) : dot, text);
	if (dot < 0 || text[dot + 1] == 'v' || !text[dot + 1]) return "xyzw";
	return text + dot + 1;
}

} // namespace

char* CVertexProgram::compile_exponential(const char* link, const char* arguments, char* D, CList<Code>* list,
                                          bool* taken) {
	*taken = true;
	bool glsl = api == 1 && model2;
	bool hlsl = api == 0 && model3;
	bool high = glsl || hlsl;

	if (!strcmp(link, "mod")) {
		char* a = nullptr;
		char* b = nullptr;
		if (!builtin_two(arguments, D, true, list, &a, &b)) return scratch();
		if (glsl)
			put_line(list, "%s = mod( %s , %s )", D, a, b);
		else if (hlsl)
			put_line(list, "%s = fmod( %s , %s )", D, a, b);
		return D;
	}

	if (!strcmp(link, "rsq")) {
		char* x = masked_operand(arguments, D, list);
		char* t = new_temporary("");
		if (high) {
			char* field = scratch();
			outputfield1(field, t, x);
			put_line(list, glsl ? "%s = 1.0 / sqrt( %s )" : "%s = 1.0f / sqrt( %s )", field, x);
			return field;
		}
		if (api == 2) {
			emulate(E_RSQ, t, x, "");
		} else {
			// An operand that names its own component is used as it is: appending .w would give two selections.
			if (strchr(x, '.') || floating(x))
				put_line(list, "%s %s,%s", inst(I_RSQ), t, x);
			else
				put_line(list, "%s %s,%s.w", inst(I_RSQ), t, x);
		}
		return t;
	}

	const OneLine* form = nullptr;
	for (const OneLine& f : ONE_LINE)
		if (!strcmp(link, f.name)) form = &f;
	if (!form) {
		*taken = false;
		return nullptr;
	}
	char* x = masked_operand(arguments, D, list);
	if (high) {
		char* field = scratch();
		outputfield1(field, D, x);
		const char* format = form->format;
		// GLSL 1.10 has neither trunc nor round, and no rsqrt under that name.
		if (glsl && !strcmp(link, "trunc")) format = "%s = sign( %s ) * floor( abs( %s ) )";
		if (glsl && !strcmp(link, "round")) format = "%s = floor( %s + 0.5 )";
		if (glsl && !strcmp(link, "rsqrt")) format = "%s = 1.0 / sqrt( %s )";
		if (!strcmp(link, "trunc") && glsl)
			put_line(list, format, field, x, x);
		else
			put_line(list, format, field, x);
		return field;
	}
	if (api == 2) {
		if (form->emulated >= 0) emulate(form->emulated, D, x, "");
		return D;
	}
	if (!strcmp(link, "abs")) {
		put_line(list, "%s %s,%s,-%s", inst(I_MAX), D, x, x);
	} else if (form->row >= 0) {
		put_line(list, "%s %s,%s", inst(form->row), D, x);
	} else if (!strcmp(link, "floor")) {
		char* t = new_temporary("");
		const char* expp = inst(I_EXPP);
		const char* add = inst(I_ADD);
		char xbase[64], dbase[64];
		const char* xl = letters_of(x, xbase, sizeof xbase);
		const char* dl = letters_of(D, dbase, sizeof dbase);
		bool xs = strchr(x, '.') != nullptr, ds = strchr(D, '.') != nullptr;
		if (xs && strlen(xl) == 1) {
			// one component: its floor, spread over a destination that names none
			put_line(list, "%s %s.y,%s", expp, t, x);
			if (ds) {
				put_line(list, "%s %s,-%s.y,%s", add, D, t, x);
			} else {
				put_line(list, "%s %s.x,-%s.y,%s", add, D, t, x);
				put_line(list, "%s %s.yzw,%s.x", inst(I_MOV), D, D);
			}
		} else {
			// expp reads one component: every component written gets its own pair, the operand's
			// components taken in order (its last one repeated when it names fewer)
			size_t nx = strlen(xl);
			for (size_t i = 0; dl[i] && i < 4; i++) {
				char c = xl[i < nx ? i : nx - 1];
				put_line(list, "%s %s.y,%s.%c", expp, t, xbase, c);
				put_line(list, "%s %s.%c,-%s.y,%s.%c", add, dbase, dl[i], t, xbase, c);
			}
		}
	}
	return D;
}
