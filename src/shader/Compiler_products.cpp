// The multiplicative operators of the expression compiler: multiply, divide, dot and cross
// products and the vector-by-matrix products, in each dialect.
// Globals: takes texts from the shared pool strings/nstrings. Threads: main thread only.
#include <cstdio>
#include <initializer_list>
#include <cstring>

#include "base/Strings.h"
#include "shader/CompilerTables.h"
#include "shader/VertexProgram.h"

namespace {

// Turns one multiplicative operator and its two operand texts into instruction lines, or into
// emulated instructions, for the dialect chosen by api, the model flags and metal. Operands are
// first reduced to a name or register, nested ones by compiling them into temporaries, so their
// lines precede the one that reads them. Multiply has its own path because it fits and checks
// component widths; the other operators share one evaluation of their operands. The result may sit
// in a narrowed destination or a fresh temporary, so the caller must go on with the returned text,
// not with the destination it passed.
bool has_selection(const char* text) {
	return str_last_char(text, '.') >= 0;
}

const char* selection(const char* text) {
	int dot = str_last_char(text, '.');
	return dot < 0 ? "" : text + dot + 1;
}

// A selection starting with v counts as four components whatever its length: indexed.v0 gives 4,
// not 2. A bare name gives 0.
int selection_length(const char* text) {
	const char* s = selection(text);
	return s[0] == 'v' ? 4 : int(strlen(s));
}

// Width 4 and widths out of range give no mask, which means the whole register.
const char* mask_of_width(int width) {
	static const char* const MASKS[] = {"", ".x", ".xy", ".xyz", ""};
	return (width >= 0 && width <= 4) ? MASKS[width] : "";
}

} // namespace

char* CVertexProgram::compile_product(char op, int matrix, const char* left, const char* right, char* destination,
                                      CList<Code>* list) {
	bool high = (api == 1 && model2) || (api == 0 && model3);
	bool emulated = api == 2;
	bool arb_pixel = api == 1 && !model2 && inPixelProgram;
	bool glsl = api == 1 && model2;
	bool is_metal = api == 0 && metal == 1;
	char* D = destination;

	if (op == '*' && !matrix) {
		// Temporaries for nested operands take the destination's own selection: with r0.yz they
		// are named like r3.yz.
		char mask[64] = "";
		if (has_selection(D)) snprintf(mask, sizeof mask, ".%s", selection(D));
		char *A, *B;
		if (str_simple(left)) {
			B = str_simple(right) ? var(right, 0) : compile(right, new_temporary(mask), list);
			A = var(left, 0);
		} else {
			A = compile(left, new_temporary(mask), list);
			B = str_simple(right) ? var(right, 0) : compile(right, new_temporary(mask), list);
		}
		bool a_masked = has_selection(A), b_masked = has_selection(B), d_masked = has_selection(D);
		bool a_number = numb(A), b_number = numb(B);
		int longer = selection_length(A) > selection_length(B) ? selection_length(A) : selection_length(B);
		// Two single components written to a bare destination, as r1.x * r2.y into r0: one product
		// that has to fill the register.
		bool broadcast = a_masked && b_masked && !d_masked && longer == 1;
		if (emulated) {
			emulate(E_MUL, D, A, B);
			return D;
		}
		const char* first = A;
		const char* second = B;
		char* R = D;
		int kind;
		// A literal such as 0.5 contains a dot and so looks masked; the number tests keep it from
		// being taken for a selection.
		if ((!a_masked || a_number) && (!b_masked || b_number)) {
			kind = 0;
		} else if (a_masked && b_masked && !d_masked) {
			kind = 1;
			if (a_number && b_number) {
				R = D;
			} else if (a_number) {
				// A literal has no width of its own, so the other operand decides: 0.5 * r1.xy
				// into r0 writes r0.xy.
				R = scratch_format("%s%s", D, mask_of_width(numberswz(B)));
			} else if (b_number) {
				R = scratch_format("%s%s", D, mask_of_width(numberswz(A)));
			} else if (broadcast) {
				R = scratch_format("%s.x", D);
			} else if (selection_length(A) == selection_length(B)) {
				R = D;
			} else if (selection_length(A) > 4) {
				R = D;
			} else {
				// The longer selection names the components written: r1.xyz * r2.x into r0 writes
				// r0.xyz.
				R = scratch_format("%s.%s", D, selection_length(A) > selection_length(B) ? selection(A) : selection(B));
			}
		} else {
			kind = 2;
			if (high) {
				// swizzle edits its text in place, so it works on copies; the width checks below
				// still need A and B as they were. With r0.xyz as destination, r2.x becomes
				// r2.xxx.
				char* fitted_a = scratch_copy(A);
				char* fitted_b = scratch_copy(B);
				if (!floating(fitted_a)) swizzle(D, fitted_a);
				if (!floating(fitted_b)) swizzle(D, fitted_b);
				first = fitted_a;
				second = fitted_b;
			}
		}
		if (high)
			put_line(list, "%s = %s * %s", R, first, second);
		else if (arb_pixel && A[0] != 'c')
			put_line(list, "%s_SAT %s,%s,%s", "MUL", R, first, second);
		else
			put_line(list, "%s %s,%s,%s", inst(I_MUL), R, first, second);
		int wa = numberswz(A), wb = numberswz(B);
		// Width 1 combines with any width; otherwise both must agree, so r1.xyz * r2.xy is an
		// error.
		if (wa != wb && wa != 1 && wb != 1) modifierError = 1;
		if (kind > 0) {
			if (wa != 1 && wb == 1 && wa != numberswz(R)) modifierError = 1;
			// Testing B is enough when neither width is 1, since unequal widths were already
			// flagged above.
			if (wb != 1 && wb != numberswz(R)) modifierError = 1;
		}
		if (broadcast && !a_number && !b_number) {
			// Only x was computed; copying it to all four components lets the bare register be
			// read at full width.
			if (high) put_line(list, "%s = %s.xxxx", D, D);
			return D;
		}
		return R;
	}

	// The other operators: both parts evaluated first.
	char* lv;
	if (str_simple(left))
		lv = var(left, 0);
	else
		lv = compile(left, op == '/' ? temporary_for_width(D) : new_temporary(""), list);
	char* sv;
	// A matrix operand is always taken as a name and never compiled as an expression.
	if (matrix || str_simple(right))
		sv = var(right, 0);
	else
		sv = compile(right, new_temporary(op == '/' && high ? ".x" : ""), list);

	if (op == '/') {
		if (high) {
			put_line(list, "%s = %s / %s", D, lv, sv);
		} else if (emulated) {
			// These machines have no divide instruction: a / b becomes a * (1 / b), with the
			// reciprocal held in a fresh register.
			char* t = new_temporary("");
			emulate(E_RCP, t, sv, nullptr);
			emulate(E_MUL, D, lv, t);
		} else {
			char* t = new_temporary("");
			put_line(list, "%s %s,%s.w", inst(I_RCP), t, sv);
			put_line(list, "%s %s,%s,%s", inst(I_MUL), D, lv, t);
		}
		return D;
	}

	if (op == '|') {
		if (high) {
			if (has_selection(D)) {
				put_line(list, "%s = dot(%s.xyz,%s.xyz)", D, lv, sv);
			} else {
				// dot yields one scalar here, so a bare destination needs it spread explicitly;
				// the DP3 instruction fills every written component by itself.
				char* t = new_temporary("");
				put_line(list, "%s.x = dot(%s.xyz,%s.xyz)", t, lv, sv);
				put_line(list, "%s = %s.xxxx", D, t);
			}
		} else if (emulated) {
			emulate(E_DP3, D, lv, sv);
		} else if (arb_pixel) {
			put_line(list, "%s_SAT %s,%s,%s", "DP3", D, lv, sv);
		} else {
			put_line(list, "%s %s,%s,%s", inst(I_DP3), D, lv, sv);
		}
		return D;
	}

	if (op == '^') {
		char* t = new_temporary("");
		char* R = (!strcmp(D, lv) || !strcmp(D, sv)) ? new_temporary("") : D;
		if (high) {
			put_line(list, "%s.xyz = cross( %s.xyz , %s.xyz )", D, lv, sv);
			// A cross product defines three components only; w is set so that it doesn't keep an
			// old value.
			put_line(list, "%s.w = 0.0", D);
			return D;
		}
		if (emulated) {
			emulate(E_CROSS, D, lv, sv);
			return D;
		}
		// The first product minus the swapped one: for (1,0,0) and (0,1,0), t is (0,0,1), the
		// second product is zero, and the result is (0,0,1). In w both products are equal and
		// cancel to 0.
		put_line(list, "%s %s,%s.yzxw,%s.zxyw", inst(I_MUL), t, lv, sv);
		put_line(list, "%s %s,-%s.zxyw,%s.yzxw,%s", inst(I_MAD), R, lv, sv, t);
		return R;
	}

	// Vector by matrix: written into a fresh temporary when the vector is the destination itself.
	char* R = strcmp(D, lv) ? D : new_temporary("");
	const char* M = sv;
	// Writes one component per row, each row reading the whole vector again; if R were the vector,
	// the second row would read an x already overwritten. A matrix at c[4] splits into the head c[
	// and 4, so four rows use c[4] to c[7].
	auto arb_rows = [&](const char* mnemonic, int rows) {
		char head[600];
		int first_row = 0;
		if (strlen(M) + 8 > sizeof head || !str_translate_format(M, head, &first_row)) {
			fail_capacity(M);
			return;
		}
		static const char COMPONENTS[] = "xyzw";
		for (int k = 0; k < rows; k++)
			put_line(list, "%s %s.%c,%s,%s%d]", mnemonic, R, COMPONENTS[k], lv, head, first_row + k);
	};
	if (matrix == 4) {
		if (glsl)
			put_line(list, "%s = %s * %s", R, M, lv);
		else if (is_metal && !strcmp(lv, "indexed.v0"))
			put_line(list, "%s = %s * float4(%s, 1.0)", R, M, lv);
		else if (is_metal)
			put_line(list, "%s = %s * %s", R, M, lv);
		else if (high)
			put_line(list, "%s = mul(%s,%s)", R, lv, M);
		else if (emulated)
			emulate(E_M4X4, R, lv, M);
		else if (api == 1)
			arb_rows("DP4", 4);
		else
			put_line(list, "m4x4 %s,%s,%s", R, lv, M);
		return R;
	}
	if (matrix == 3) {
		if (glsl) {
			// With w at 0 the fourth part of the matrix, such as a translation, adds nothing. The
			// product can still leave something in w, hence the second clearing.
			put_line(list, "%s = vec4(%s.xyz,0.0)", R, lv);
			put_line(list, "%s = %s  * %s", R, M, R);
			put_line(list, "%s.w = 0.0", R);
		} else if (high) {
			put_line(list, "%s = float4( %s.xyz , 0.0f)", R, lv);
			if (is_metal)
				put_line(list, "%s = %s * %s", R, M, R);
			else
				put_line(list, "%s = mul(%s,%s)", R, R, M);
			put_line(list, "%s.w = 0.0f", R);
		} else if (emulated) {
			emulate(E_M3X3, R, lv, M);
		} else if (api == 1) {
			// The three rows reach x, y and z only, so w needs a move of its own.
			arb_rows("DP3", 3);
			put_line(list, "MOV %s.w,%s.x", R, var("trigo_cst", 0));
		} else {
			put_line(list, "m3x3 %s.xyz,%s,%s", R, lv, M);
			put_line(list, "mov %s.w,%s.x", R, var("trigo_cst", 0));
		}
		return R;
	}
	// matrix == 2
	if (glsl) {
		put_line(list, "%s.xy = %s.xy", R, lv);
		put_line(list, "%s.zw = vec2(0.0,0.0)", R);
		put_line(list, "%s = %s  * %s", R, M, R);
		put_line(list, "%s.zw = vec2(0.0,0.0)", R);
	} else if (high) {
		// The vector is widened in a temporary, with zw at zero so that only its xy contributes;
		// zw is cleared again after the product.
		char* t = new_temporary("");
		put_line(list, "%s.xy = %s.xy", t, lv);
		put_line(list, "%s.zw = float2(0.0f,0.0f)", t);
		if (is_metal)
			put_line(list, "%s = %s * %s", R, M, t);
		else
			put_line(list, "%s = mul(%s,%s)", R, t, M);
		put_line(list, "%s.zw = float2(0.0f,0.0f)", R);
	} else {
		// The assembly and emulated machines have no two-row product; leaving the destination
		// unwritten would pass for success.
		no_form("*2");
	}
	return R;
}
