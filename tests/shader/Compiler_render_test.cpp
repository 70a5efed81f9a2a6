// Effects translated to GLSL and drawn by Mesa: random expressions checked against an evaluator
// that follows the language's grouping rules, a pass made from render states (texture times
// vertex colour), and whole effects compiled and linked.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "CompilerTestUtil.h"
#include "GlRender.h"
#include "GlTestContext.h"

namespace {

using V = std::array<double, 4>;

// ---- The independent evaluator. "+" and "-" split first, at the first top-level sign, and a chain
// of them combines from the left; otherwise the leftmost of * / | ^ splits, so those group to the
// right (a/b/c is a/(b/c)).
struct Evaluator {
	std::map<std::string, V> values;
	const double* matrix = nullptr; // M as declared, row by row

	static int find_additive(const std::string& s) {
		int depth = 0;
		for (size_t i = 0; i < s.size(); i++) {
			char c = s[i];
			if ((c == '+' || c == '-') && i > 0 && i + 1 < s.size() && depth == 0) return int(i);
			depth += c == '(' ? 1 : c == ')' ? -1 : 0;
		}
		return -1;
	}
	static int find_product(const std::string& s) {
		int depth = 0;
		for (size_t i = 0; i < s.size(); i++) {
			char c = s[i];
			if (strchr("*/|^", c) && i > 0 && depth == 0) return int(i);
			depth += c == '(' ? 1 : c == ')' ? -1 : 0;
		}
		return -1;
	}
	V eval(std::string s) const {
		// every enclosing pair goes
		while (s[0] == '(') {
			int depth = 0;
			size_t close = 0;
			for (size_t i = 0; i < s.size(); i++) {
				depth += s[i] == '(' ? 1 : s[i] == ')' ? -1 : 0;
				if (depth == 0) {
					close = i;
					break;
				}
			}
			if (close != s.size() - 1) break;
			s = s.substr(1, s.size() - 2);
		}
		int a = find_additive(s);
		if (a > 0) {
			V acc = eval(s.substr(0, size_t(a)));
			char sign = s[size_t(a)];
			std::string rest = s.substr(size_t(a) + 1);
			while (true) {
				int b = find_additive(rest);
				std::string term = b > 0 ? rest.substr(0, size_t(b)) : rest;
				V t = eval(term);
				for (int k = 0; k < 4; k++) acc[k] = sign == '-' ? acc[k] - t[k] : acc[k] + t[k];
				if (b <= 0) break;
				sign = rest[size_t(b)];
				rest = rest.substr(size_t(b) + 1);
			}
			return acc;
		}
		int m = find_product(s);
		if (m > 0) {
			V l = eval(s.substr(0, size_t(m)));
			char op = s[size_t(m)];
			if (op == '*' && s.substr(size_t(m) + 1) == "4M") {
				// the vector is a row: component i is the vector times column i of M
				V r{};
				for (int i = 0; i < 4; i++)
					for (int j = 0; j < 4; j++) r[i] += l[j] * matrix[4 * j + i];
				return r;
			}
			V r = eval(s.substr(size_t(m) + 1));
			V out{};
			if (op == '*')
				for (int k = 0; k < 4; k++) out[k] = l[k] * r[k];
			if (op == '/')
				for (int k = 0; k < 4; k++) out[k] = l[k] / r[k];
			if (op == '|') {
				double d = l[0] * r[0] + l[1] * r[1] + l[2] * r[2];
				out = {d, d, d, d};
			}
			if (op == '^') out = {l[1] * r[2] - l[2] * r[1], l[2] * r[0] - l[0] * r[2], l[0] * r[1] - l[1] * r[0], 0};
			return out;
		}
		auto found = values.find(s);
		if (found != values.end()) return found->second;
		double number = atof(s.c_str());
		return {number, number, number, number};
	}
};

// ---- Random expressions over the operators, shaped so that every operand has the width the
// operator expects: a divisor and the matrix are always plain, numbers only stand before "*".
struct Generator {
	std::mt19937 rng{20261215};
	int pick(int n) { return int(rng() % unsigned(n)); }
	std::string atom() { return "u" + std::to_string(pick(4)); }
	std::string factor(int depth) {
		if (depth > 0 && pick(4) == 0) return "(" + sum(depth - 1) + ")";
		return atom();
	}
	std::string product(int depth) {
		int n = 1 + pick(3);
		std::string s = pick(6) == 0 ? "2.5*" : "";
		s += factor(depth);
		static const char OPS[] = "*|^";
		for (int i = 1; i < n; i++) s += std::string(1, OPS[pick(3)]) + factor(depth);
		int tail = pick(6);
		if (tail == 0) s += "/" + atom();
		if (tail == 1) s += "*4M";
		return s;
	}
	std::string sum(int depth) {
		int n = 1 + pick(3);
		std::string s = product(depth);
		for (int i = 1; i < n; i++) s += std::string(1, pick(2) ? '+' : '-') + product(depth);
		return s;
	}
};

// The pixel matrix of the effects, row by row; every entry differs from the others and from its transpose's.
const double MATRIX[16] = {0.5, 0.25, -1, 2, 1, -0.5, 0.75, 0.125, -0.25, 1.5, 0.5, -1, 2, 0.375, -0.75, 1.25};

// The sixteen numbers in that order, each written with the given format.
std::string MatrixValues(const char* format = "%g") {
	std::string text;
	for (int k = 0; k < 16; k++) {
		char number[32];
		std::snprintf(number, sizeof number, format, MATRIX[k]);
		text += (k ? "," : "") + std::string(number);
	}
	return text;
}

std::string EffectFor(const std::string& expression) {
	return std::string("[VERTEXFORMAT]\nXYZ\n[DEFINES]\nPSVECTOR u0;\nPSVECTOR u1;\nPSVECTOR u2;\nPSVECTOR u3;\n") +
	       "PSMATRIX M = " + MatrixValues() + ";\n[TECHNIQUE]\nSHADERS\n[POSITION]\noPos = iPos;\n[SHADER]\nOut = " +
	       expression + ";\n[END]\n";
}

TEST(CompilerRender, RandomExpressionsMatchTheGroupingRules) {
	REQUIRE_GL();
	Generator gen;
	Evaluator eval;
	eval.matrix = MATRIX;
	// the declaration hands the sixteen numbers to GLSL's constructor in the order written, eight decimals each
	const std::string matrixLine = "mat4 M = mat4 ( " + MatrixValues("%.8f") + " );";
	std::vector<std::string> fragments;
	const float U[4][4] = {{0.5f, -1.25f, 1.5f, 0.75f}, {1.25f, 0.5f, -0.625f, 1.0f}, {-0.75f, 1.125f, 0.875f, -1.5f},
	                       {1.0f, 0.625f, -1.0f, 0.5f}};
	GlDrawInput input;
	for (int i = 0; i < 4; i++) {
		std::string name = "u" + std::to_string(i);
		eval.values[name] = {U[i][0], U[i][1], U[i][2], U[i][3]};
		input.vectors[name] = {U[i][0], U[i][1], U[i][2], U[i][3]};
	}
	input.quad = FullQuad(1, 1, 1, 1);
	int checked = 0, with_matrix = 0, with_parentheses = 0;
	// Deep expressions run out of the 32 registers (an error by design); these stay well inside.
	for (int n = 0; checked < 300 && n < 3000; n++) {
		std::string expression = gen.sum(2);
		if (expression.size() > 72) continue;
		SCOPED_TRACE(expression);
		auto vp = NewProgram();
		std::string effect = EffectFor(expression);
		ASSERT_TRUE(vp->read_shader(effect.c_str(), 0x43801))
		    << vp->errorStatement << " " << vp->unknownName << " syntax " << int(vp->syntaxError) << " modifiers "
		    << int(vp->modifierError);
		std::string vertex = Take(vp->get_string_vsh(0));
		std::string fragment = Take(vp->get_string_psh(0));
		ASSERT_NE(fragment.find(matrixLine), std::string::npos) << fragment;
		fragments.push_back(fragment);
		input.vertex = vertex.c_str();
		input.fragment = fragment.c_str();
		std::string error;
		std::vector<float> pixel = GlDraw(input, 1, 1, &error);
		ASSERT_EQ(pixel.size(), 4u) << error << "\n" << fragment;
		V expected = eval.eval(expression);
		for (int k = 0; k < 4; k++)
			EXPECT_NEAR(pixel[size_t(k)], expected[size_t(k)], 1e-5 * std::max(1.0, std::fabs(expected[size_t(k)])))
			    << "component " << k << "\n"
			    << fragment;
		checked++;
		with_matrix += expression.find("*4M") != std::string::npos;
		with_parentheses += expression.find('(') != std::string::npos;
	}
	GlCompileResult validated = GlslangValidateAll(fragments, "frag");
	EXPECT_TRUE(validated.ok) << validated.log;
	EXPECT_EQ(fragments.size(), 300u);
	// the sample must exercise the forms it claims to
	EXPECT_EQ(checked, 300);
	EXPECT_GT(with_matrix, 20);
	EXPECT_GT(with_parentheses, 40);
}

TEST(CompilerRender, DiffusePassModulatesTheTextureByTheVertexColour) {
	REQUIRE_GL();
	const char* effect = "[VERTEXFORMAT]\nXYZ DIFFUSE TEX0\n[DEFINES]\nTEXTURE Base;\n[TECHNIQUE]\nSHADERS\n"
	                     "[POSITION]\noPos = iPos;\n[DIFFUSE]\noDiffuse = iDiffuse;\n[MAPPING0]\n"
	                     "oTexture0.xy = iTexture0.xy;\n[RENDER_STATE]\nTEXTURE[0] Base\nCOLOROP[0] MODULATE\n"
	                     "COLORARG1[0] TEXTURE\nCOLORARG2[0] DIFFUSE\nALPHAOP[0] MODULATE\nALPHAARG1[0] TEXTURE\n"
	                     "ALPHAARG2[0] DIFFUSE\n[END]\n";
	auto vp = NewProgram();
	ASSERT_TRUE(vp->read_shader(effect, 0x43801)) << vp->errorStatement << " " << vp->renderStateErrorText;
	std::string vertex = Take(vp->get_string_vsh(0));
	std::string fragment = Take(vp->get_string_psh(0));
	ASSERT_TRUE(GlslangValidate(vertex.c_str(), "vert").ok) << vertex;
	ASSERT_TRUE(GlslangValidate(fragment.c_str(), "frag").ok) << fragment;
	// a 2x2 texture drawn into 2x2 pixels: each pixel samples its own texel
	GlDrawInput input;
	input.vertex = vertex.c_str();
	input.fragment = fragment.c_str();
	input.quad = FullQuad(0.5f, 0.25f, 1.0f, 0.8f);
	input.sampler = "Base";
	input.textureSize = 2;
	input.texels = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 128, 200, 100, 50, 255};
	std::string error;
	std::vector<float> pixels = GlDraw(input, 2, 2, &error);
	ASSERT_EQ(pixels.size(), 16u) << error << "\n" << fragment;
	const float colour[4] = {0.5f, 0.25f, 1.0f, 0.8f};
	for (int p = 0; p < 4; p++)
		for (int k = 0; k < 4; k++)
			EXPECT_NEAR(pixels[size_t(4 * p + k)], input.texels[size_t(4 * p + k)] / 255.0f * colour[k], 1.0 / 255)
			    << "pixel " << p << " component " << k << "\n"
			    << fragment;
}

TEST(CompilerRender, EffectsWithLoopsConditionsAndMatricesLinkInMesa) {
	REQUIRE_GL();
	const char* const effects[] = {
	    "[VERTEXFORMAT]\nXYZ NORMAL DIFFUSE TEX0\n[DEFINES]\nMATRIX WorldViewProj;\nVECTOR Light;\nVECTOR Bones[3];\n"
	    "[TECHNIQUE]\nSHADERS\n[POSITION]\np = iPos*4WorldViewProj;\nn = iNorm*3WorldViewProj;\noPos = p;\n"
	    "[DIFFUSE]\nd = n|Light;\nc = Bones[1] + Light;\nrep(3);\nc = c*d;\nendrep;\noDiffuse = c*iDiffuse;\n"
	    "[MAPPING0]\noTexture0.xy = iTexture0.xy;\n[SHADER]\nt = Diffuse*Tex0;\nOut = t - Diffuse;\n[END]\n",
	    "[VERTEXFORMAT]\nXYZ\n[DEFINES]\nVECTOR a;\nVECTOR b;\n[TECHNIQUE]\nSHADERS\n[POSITION]\nx = a;\n"
	    "while(x.x<b.x);\nx = x + a;\nendwhile;\noPos = x;\n[SHADER]\nOut = Diffuse;\n[RENDER_STATE]\nALPHATEST TRUE\n"
	    "ALPHAFUNC GREATER\n[END]\n",
	};
	for (const char* effect : effects) {
		auto vp = NewProgram();
		ASSERT_TRUE(vp->read_shader(effect, 0x43801))
		    << vp->errorStatement << " unknown " << vp->unknownName << " " << int(vp->syntaxError)
		    << int(vp->modifierError) << int(vp->undefinedName) << int(vp->loopError);
		std::string vertex = Take(vp->get_string_vsh(0));
		std::string fragment = Take(vp->get_string_psh(0));
		GlCompileResult v = GlslangValidate(vertex.c_str(), "vert");
		EXPECT_TRUE(v.ok) << v.log << "\n" << vertex;
		GlCompileResult f = GlslangValidate(fragment.c_str(), "frag");
		EXPECT_TRUE(f.ok) << f.log << "\n" << fragment;
		GlCompileResult linked = GlCompileAndLink(vertex.c_str(), fragment.c_str());
		EXPECT_TRUE(linked.ok) << linked.log << "\n" << vertex << "\n" << fragment;
	}
}

} // namespace
