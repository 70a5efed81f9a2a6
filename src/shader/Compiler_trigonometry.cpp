// The trigonometric built-ins of the expression compiler: atan2, atan, tan, asin, sin, acos, cos.
// The high-level dialects call their own functions; the assembly dialects evaluate polynomials
// with the built-in constants trigo_mod, trigo_cst, trigo_cst2, trigo_cst3 and trigo_cst4:
//   sin, cos   reduced into [-pi, pi), folded into [0, pi/2], degree 5; |error| < 5e-3
//   asin, acos folded into [0, 0.5] with asin x = pi/2 - 2 asin sqrt((1-x)/2), degree 7; |error| < 2e-4
//   atan       reduced with atan x = pi/2 - atan 1/x and a half-angle step into [0, 0.415], degree 7;
//              |error| < 1e-4
//   tan        reduced modulo pi, folded into [0, pi/4] with tan x = 1/tan(pi/2 - x), evaluated at half
//              the angle and doubled; relative error < 1e-4
// Every instruction of these sequences reads at most one constant, as the ARB vertex programs require.
// Globals: takes texts from the shared pool strings/nstrings. Threads: main thread only.
#include <cstdio>
#include <cstring>

#include "base/Strings.h"
#include "shader/CompilerLibrary.h"
#include "shader/CompilerTables.h"
#include "shader/VertexProgram.h"

namespace {

struct Trig {
	const char* name;
	const char* format; // high-level form
	int emulated;
};
const Trig TRIG[] = {
    {"atan", nullptr, EL_ATAN},        {"tan", "%s = tan( %s )", EL_TAN},    {"asin", "%s = asin( %s )", EL_ASIN},
    {"sin", "%s = sin( %s )", EL_SIN}, {"acos", "%s = acos( %s )", EL_ACOS}, {"cos", "%s = cos( %s )", EL_COS},
};

} // namespace

char* CVertexProgram::compile_trigonometry(const char* link, const char* arguments, char* D, CList<Code>* list,
                                           bool* taken) {
	*taken = true;
	bool glsl = api == 1 && model2;
	bool hlsl = api == 0 && model3;
	bool high = glsl || hlsl;

	if (!strcmp(link, "atan2")) {
		char* a = nullptr;
		char* b = nullptr;
		if (!builtin_two(arguments, D, true, list, &a, &b)) return scratch();
		if (glsl)
			put_line(list, "%s = atan( %s , %s )", D, a, b);
		else if (hlsl)
			put_line(list, "%s = atan2( %s, %s )", D, a, b);
		return D;
	}
	const Trig* form = nullptr;
	for (const Trig& f : TRIG)
		if (!strcmp(link, f.name)) form = &f;
	if (!form) {
		*taken = false;
		return nullptr;
	}
	char* x = masked_operand(arguments, D, list);
	bool sine = !strcmp(link, "sin") || !strcmp(link, "cos");

	if (high) {
		char* field = scratch();
		outputfield1(field, D, x);
		if (!strcmp(link, "atan")) {
			if (glsl) {
				put_line(list, "%s = atan( %s , 1.0 )", field, x);
				return field;
			}
			put_line(list, "%s = atan( %s )", D, x);
			return D;
		}
		put_line(list, form->format, field, x);
		return field;
	}
	if (api == 2) {
		emulate(form->emulated, D, x, "");
		return D;
	}

	const char* MOV = inst(I_MOV);
	const char* ADD = inst(I_ADD);
	const char* MUL = inst(I_MUL);
	const char* MAD = inst(I_MAD);
	const char* SGE = inst(I_SGE);
	const char* SLT = inst(I_SLT);
	const char* MAX = inst(I_MAX);
	const char* MIN = inst(I_MIN);
	const char* RCP = inst(I_RCP);
	const char* RSQ = inst(I_RSQ);
	const char* EXPP = inst(I_EXPP);
	char* M = scratch_copy(var("trigo_mod", 0));
	char* C = scratch_copy(var("trigo_cst", 0));
	char* C2 = scratch_copy(var("trigo_cst2", 0));
	bool selected = strchr(D, '.') != nullptr;
	// x's first component when it names none
	char* xs = scratch_format(strchr(x, '.') ? "%s" : "%s.x", x);
	// The last line: a scalar into the destination, spread over a whole register.
	auto finish = [&](const char* format, const char* op, const char* a, const char* b, const char* c) {
		if (selected) {
			put_line(list, format, op, D, a, b, c);
		} else {
			char* Dx = scratch_format("%s.x", D);
			put_line(list, format, op, Dx, a, b, c);
			put_line(list, "%s %s.yzw,%s.x", MOV, D, D);
		}
	};

	if (sine && api == 0 && model2 && inPixelProgram) {
		char* t = new_temporary("");
		const char* sc1 = var("sc1", 0);
		char* s1 = scratch_copy(sc1);
		const char* sc2 = var("sc2", 0);
		char c = link[0] == 's' ? 'y' : 'x';
		put_line(list, "sincos %s.%c,%s,%s,%s", t, c, xs, s1, sc2);
		put_line(list, "%s %s,%s.%c", MOV, D, t, c);
		return D;
	}

	if (sine) {
		char* a = new_temporary("");
		char* b = new_temporary("");
		put_line(list, "%s %s.x,%s,%s.%c", ADD, b, xs, M, link[0] == 's' ? 'x' : 'w');
		put_line(list, "%s %s.x,%s.x,%s.y", MUL, b, b, M);
		put_line(list, "%s %s.y,%s.x", EXPP, a, b);
		put_line(list, "%s %s.w,%s.y,%s.z,-%s.x", MAD, b, a, M, M);
		put_line(list, "%s %s.x,%s.w,%s.x", SGE, b, b, C);
		put_line(list, "%s %s.y,%s.z,-%s.x", ADD, a, C, b);
		put_line(list, "%s %s.x,%s.w,%s.x", MUL, a, b, b);
		put_line(list, "%s %s.x,-%s.w,%s.y,%s.x", MAD, a, b, a, a);
		put_line(list, "%s %s.y,%s.x,%s.y", SGE, a, a, C);
		put_line(list, "%s %s.z,%s.w,-%s.x", ADD, a, C, a);
		put_line(list, "%s %s.w,%s.z,-%s.y", ADD, a, C, a);
		put_line(list, "%s %s.y,%s.x,%s.w", MUL, b, a, a);
		put_line(list, "%s %s.y,%s.z,%s.y,%s.y", MAD, b, a, a, b);
		put_line(list, "%s %s.z,%s.w,%s.x", SLT, b, b, C);
		put_line(list, "%s %s.x,%s.x,-%s.z", ADD, b, b, b);
		put_line(list, "%s %s.x,%s.y,%s.y", MUL, a, b, b);
		put_line(list, "%s %s.y,%s.x,%s.y", MUL, a, a, b);
		put_line(list, "%s %s.z,%s.x,%s.y", MUL, a, a, a);
		put_line(list, "%s %s.x,-%s.y,%s.x,%s.y", MAD, a, a, C2, b);
		put_line(list, "%s %s.x,%s.z,%s.y,%s.x", MAD, a, a, C2, a);
		if (selected) {
			put_line(list, "%s %s,%s.x,%s.x", MUL, D, b, a);
		} else {
			put_line(list, "%s %s.x,%s.x,%s.x", MUL, D, b, a);
			put_line(list, "%s %s.yzw,%s.x", MOV, D, D);
		}
		return D;
	}

	char* t = new_temporary("");
	char* u = new_temporary("");
	put_line(list, "%s %s.x,%s", MOV, t, xs);

	if (!strcmp(link, "atan")) {
		char* C4 = scratch_copy(var("trigo_cst4", 0));
		put_line(list, "%s %s.y,%s.x,%s.x", SLT, u, t, C);  // u.y = x < 0
		put_line(list, "%s %s.x,%s.x,-%s.x", MAX, t, t, t); // a = |x|
		put_line(list, "%s %s.x,%s.z,%s.x", SLT, u, C, t);  // u.x = a > 1
		put_line(list, "%s %s.y,%s.x", RCP, t, t);
		put_line(list, "%s %s.x,%s.x,%s.y", MIN, t, t, t); // v = min(a, 1/a)
		put_line(list, "%s %s.y,%s.x,%s.x,%s.z", MAD, t, t, t, C);
		put_line(list, "%s %s.z,%s.y", RSQ, t, t);
		put_line(list, "%s %s.y,%s.y,%s.z", MUL, t, t, t); // sqrt(1 + v^2)
		put_line(list, "%s %s.y,%s.y,%s.z", ADD, t, t, C);
		put_line(list, "%s %s.y,%s.y", RCP, t, t);
		put_line(list, "%s %s.x,%s.x,%s.y", MUL, t, t, t); // w = v / (1 + sqrt(1 + v^2)), atan v = 2 atan w
		put_line(list, "%s %s.y,%s.x,%s.x", MUL, t, t, t);
		put_line(list, "%s %s.z,%s.y,%s.x", MUL, t, t, t);
		put_line(list, "%s %s.w,%s.z,%s.y", MUL, t, t, t);
		put_line(list, "%s %s.y,%s.w,%s.y", MUL, t, t, t);
		put_line(list, "%s %s.x,%s.x,%s.z,%s.x", MAD, t, C4, t, t);
		put_line(list, "%s %s.x,%s.y,%s.w,%s.x", MAD, t, C4, t, t);
		put_line(list, "%s %s.x,%s.z,%s.y,%s.x", MAD, t, C4, t, t);
		put_line(list, "%s %s.x,%s.x,%s.x", ADD, t, t, t); // atan v
		put_line(list, "%s %s.y,%s.x,%s.x", ADD, t, t, t);
		put_line(list, "%s %s.y,%s.y,-%s.y", ADD, t, C, t); // pi/2 - 2 atan v
		put_line(list, "%s %s.x,%s.x,%s.y,%s.x", MAD, t, u, t, t);
		put_line(list, "%s %s.y,-%s.y,%s.x,%s.x", MAD, t, u, t, t);
		finish("%s %s,-%s.y,%s.x,%s.y", MAD, u, t, t);
		return D;
	}

	if (!strcmp(link, "tan")) {
		char* C3 = scratch_copy(var("trigo_cst3", 0));
		put_line(list, "%s %s.x,%s.x,%s.y", ADD, t, t, C); // x + pi/2
		put_line(list, "%s %s.x,%s.x,%s.y", MUL, t, t, M);
		put_line(list, "%s %s.x,%s.x,%s.x", ADD, t, t, t); // (x + pi/2) / pi
		put_line(list, "%s %s.y,%s.x", EXPP, t, t);
		put_line(list, "%s %s.x,%s.y,%s.w,-%s.y", MAD, t, t, C, C); // r in [-pi/2, pi/2)
		put_line(list, "%s %s.y,%s.x,%s.x", SLT, u, t, C);          // u.y = r < 0
		put_line(list, "%s %s.z,%s.x,-%s.x", MAX, t, t, t);         // a = |r|
		put_line(list, "%s %s.w,%s.z,%s.z", ADD, t, t, t);
		put_line(list, "%s %s.x,%s.w,%s.y", SGE, u, t, C); // u.x = a >= pi/4
		put_line(list, "%s %s.w,%s.y,-%s.w", ADD, t, C, t);
		put_line(list, "%s %s.z,%s.x,%s.w,%s.z", MAD, t, u, t, t); // a' = u.x ? pi/2 - a : a
		put_line(list, "%s %s.x,%s.z,%s.w", MUL, t, t, C2);        // h = a'/2
		put_line(list, "%s %s.y,%s.x,%s.x", MUL, t, t, t);
		put_line(list, "%s %s.z,%s.y,%s.x", MUL, t, t, t);
		put_line(list, "%s %s.w,%s.z,%s.y", MUL, t, t, t);
		put_line(list, "%s %s.y,%s.w,%s.y", MUL, t, t, t);
		put_line(list, "%s %s.x,%s.x,%s.z,%s.x", MAD, t, C3, t, t);
		put_line(list, "%s %s.x,%s.y,%s.w,%s.x", MAD, t, C3, t, t);
		put_line(list, "%s %s.x,%s.z,%s.y,%s.x", MAD, t, C3, t, t); // p = tan h
		put_line(list, "%s %s.y,%s.x,%s.x", ADD, t, t, t);          // 2p
		put_line(list, "%s %s.z,-%s.x,%s.x,%s.z", MAD, t, t, t, C); // 1 - p^2
		put_line(list, "%s %s.w,%s.z,-%s.y", ADD, t, t, t);
		put_line(list, "%s %s.x,%s.x,%s.w,%s.y", MAD, t, u, t, t); // numerator
		put_line(list, "%s %s.w,%s.y,-%s.z", ADD, t, t, t);
		put_line(list, "%s %s.z,%s.x,%s.w,%s.z", MAD, t, u, t, t); // denominator
		put_line(list, "%s %s.z,%s.z", RCP, t, t);
		put_line(list, "%s %s.x,%s.x,%s.z", MUL, t, t, t); // tan a
		put_line(list, "%s %s.y,-%s.y,%s.x,%s.x", MAD, t, u, t, t);
		finish("%s %s,-%s.y,%s.x,%s.y", MAD, u, t, t);
		return D;
	}

	// asin and acos
	char* C3 = scratch_copy(var("trigo_cst3", 0));
	char* C4 = scratch_copy(var("trigo_cst4", 0));
	put_line(list, "%s %s.y,%s.x,%s.x", SLT, u, t, C);  // u.y = x < 0
	put_line(list, "%s %s.x,%s.x,-%s.x", MAX, t, t, t); // a = |x|
	put_line(list, "%s %s.x,%s.x,%s.w", SGE, u, t, C2); // u.x = a >= 0.5
	put_line(list, "%s %s.y,%s.z,-%s.x", ADD, t, C, t);
	put_line(list, "%s %s.y,%s.y,%s.w", MUL, t, t, C2); // (1 - a) / 2
	put_line(list, "%s %s.z,%s.y", RSQ, t, t);
	put_line(list, "%s %s.y,%s.z", RCP, t, t); // its root, 0 at a = 1
	put_line(list, "%s %s.z,%s.y,-%s.x", ADD, t, t, t);
	put_line(list, "%s %s.x,%s.x,%s.z,%s.x", MAD, t, u, t, t); // z in [0, 0.5]
	// the coefficients 3/40 and 5/112 from 1/4, 1/10 and -1/7
	put_line(list, "%s %s.z,%s.w", MOV, u, C4);
	put_line(list, "%s %s.w,%s.z,%s.z", ADD, u, u, C);
	put_line(list, "%s %s.w,%s.w,%s.z", MUL, u, u, u);
	put_line(list, "%s %s.w,%s.w,-%s.z", MUL, u, u, C4);
	put_line(list, "%s %s.z,%s.z,-%s.z", ADD, u, C, u);
	put_line(list, "%s %s.z,%s.z,%s.w", MUL, u, u, C3);
	put_line(list, "%s %s.y,%s.x,%s.x", MUL, t, t, t);
	put_line(list, "%s %s.z,%s.y,%s.x", MUL, t, t, t);
	put_line(list, "%s %s.w,%s.z,%s.y", MUL, t, t, t);
	put_line(list, "%s %s.y,%s.w,%s.y", MUL, t, t, t);
	put_line(list, "%s %s.x,%s.x,%s.z,%s.x", MAD, t, C2, t, t);
	put_line(list, "%s %s.x,%s.z,%s.w,%s.x", MAD, t, u, t, t);
	put_line(list, "%s %s.x,%s.w,%s.y,%s.x", MAD, t, u, t, t); // asin z
	put_line(list, "%s %s.y,%s.x,%s.x", ADD, t, t, t);
	put_line(list, "%s %s.y,%s.y,-%s.y", ADD, t, C, t);
	put_line(list, "%s %s.y,%s.y,-%s.x", ADD, t, t, t); // pi/2 - 3 asin z
	put_line(list, "%s %s.x,%s.x,%s.y,%s.x", MAD, t, u, t, t);
	put_line(list, "%s %s.y,-%s.y,%s.x,%s.x", MAD, t, u, t, t);
	if (!strcmp(link, "asin")) {
		finish("%s %s,-%s.y,%s.x,%s.y", MAD, u, t, t);
		return D;
	}
	put_line(list, "%s %s.x,-%s.y,%s.x,%s.y", MAD, t, u, t, t); // asin x
	if (selected) {
		put_line(list, "%s %s,%s.y,-%s.x", ADD, D, C, t);
	} else {
		put_line(list, "%s %s.x,%s.y,-%s.x", ADD, D, C, t);
		put_line(list, "%s %s.yzw,%s.x", MOV, D, D);
	}
	return D;
}
