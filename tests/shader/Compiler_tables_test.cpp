// The 4x4 table built-ins and the normal frame built-ins: their blocks per target, and the values
// Mesa computes from the GLSL forms against references written from their definitions.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "LibraryTestUtil.h"

namespace {

using Strings = std::vector<std::string>;
using Row = std::array<double, 4>;

// Rows of the test table: u0..u3, entry (row, column) = 10 row + column + a curve, so that no
// two entries are equal and a wrong pick or blend shows.
const Row TABLE[4] = {
    {0.0, 1.0, 2.5, 3.0}, {10.0, 11.5, 12.0, 13.25}, {20.5, 21.0, 22.0, 23.5}, {30.0, 31.0, 32.75, 33.0}};

std::map<std::string, std::vector<float>> TableUniforms(float s, float u) {
	std::map<std::string, std::vector<float>> m;
	for (int r = 0; r < 4; r++)
		m["u" + std::to_string(r)] = {float(TABLE[r][0]), float(TABLE[r][1]), float(TABLE[r][2]), float(TABLE[r][3])};
	m["u4"] = {s, u, 0, 0};
	return m;
}

// The entry of the quarter in which s (column) and u (row) fall.
double QuarterReference(double s, double u) {
	auto quarter = [](double c) { return c < 0.25 ? 0 : c < 0.5 ? 1 : c < 0.75 ? 2 : 3; };
	return TABLE[quarter(u)][quarter(s)];
}

// Bilinear interpolation over three intervals [0, 0.333), [0.333, 0.666), [0.666, ...) with the
// widths 0.333, 0.333 and 0.334.
double QuarterInterpolateReference(double s, double u) {
	auto interval = [](double c, double* fraction) {
		if (c < 0.333) {
			*fraction = c / 0.333;
			return 0;
		}
		if (c < 0.666) {
			*fraction = (c - 0.333) / 0.333;
			return 1;
		}
		*fraction = (c - 0.666) / 0.334;
		return 2;
	};
	double fy = 0, fx = 0;
	int k = interval(u, &fy);
	int j = interval(s, &fx);
	const Row& P = TABLE[k];
	const Row& Q = TABLE[k + 1];
	double z = P[size_t(j)] + fy * (Q[size_t(j)] - P[size_t(j)]);
	double w = P[size_t(j) + 1] + fy * (Q[size_t(j) + 1] - P[size_t(j) + 1]);
	return z + fx * (w - z);
}

TEST(CompilerTables, QuarterBlocks) {
	Compiled q = CompileFor(Target::Glsl, "r0.x", "Quarter(u4.x,u4.y,u0,u1,u2,u3)");
	ASSERT_EQ(q.lines.size(), 76u);
	EXPECT_EQ(Strings(q.lines.begin(), q.lines.begin() + 7),
	          (Strings{"if (u4.y < 0.25)", "{", "if (u4.x < 0.25)", "{", "r0.x = u0.x", "}",
	                   "if ((u4.x >= 0.25)&&(u4.x < 0.5))"}));
	EXPECT_EQ(q.lines[38], "if ((u4.y >= 0.5)&&(u4.y < 0.75))");
	EXPECT_EQ(q.lines[75], "}");
	Compiled h = CompileFor(Target::Hlsl3, "r0.x", "Quarter(u4.x,u4.y,u0,u1,u2,u3)");
	ASSERT_EQ(h.lines.size(), 76u);
	EXPECT_EQ(h.lines[0], "if (u4.y < 0.25f)");
	EXPECT_EQ(h.lines[57], "if (u4.y >= 0.75f)");
	EXPECT_EQ(h.lines[71], "if (u4.x >= 0.75f)");
	EXPECT_EQ(h.lines[73], "r0.x = u3.w");
	GlCompileResult checked = ValidateHlsl(h.lines);
	EXPECT_TRUE(checked.ok) << checked.log;

	Compiled qi = CompileFor(Target::Glsl, "r0.x", "QuarterInterpolate(u4.x,u4.y,u0,u1,u2,u3)");
	ASSERT_EQ(qi.lines.size(), 75u);
	EXPECT_EQ(Strings(qi.lines.begin(), qi.lines.begin() + 11),
	          (Strings{"if (u4.y < 0.333)", "{", "r3.y = (u4.y)/0.333", "if (u4.x < 0.333)", "{", "r3.x = (u4.x)/0.333",
	                   "r3.z = u0.x + r3.y*(u1.x - u0.x)", "r3.w = u0.y + r3.y*(u1.y - u0.y)",
	                   "r0.x = r3.z + r3.x*(r3.w - r3.z)", "}", "if ((u4.x >= 0.333)&&(u4.x < 0.666))"}));
	EXPECT_EQ(qi.lines[50], "if (u4.y >= 0.666)");
	EXPECT_EQ(qi.lines[52], "r3.y = (u4.y-0.666)/0.334");
	EXPECT_EQ(qi.lines[71], "r3.w = u2.w + r3.y*(u3.w - u2.w)");
	Compiled hi = CompileFor(Target::Metal, "r0.x", "QuarterInterpolate(u4.x,u4.y,u0,u1,u2,u3)");
	ASSERT_EQ(hi.lines.size(), 75u);
	EXPECT_EQ(hi.lines[27], "r3.y = (u4.y-0.333f)/0.333f");
	checked = ValidateHlsl(CompileFor(Target::Hlsl3, "r0.x", "QuarterInterpolate(u4.x,u4.y,u0,u1,u2,u3)").lines);
	EXPECT_TRUE(checked.ok) << checked.log;

	// nothing into a whole register, nor on the assembly and emulated targets; no error either
	for (Target t : {Target::Glsl, Target::Arb, Target::D3dAsm, Target::Emulated}) {
		auto vp = ProgramFor(t);
		const char* destination = t == Target::Glsl ? "r0" : "r0.x";
		Compiled r = CompileFor(*vp, destination, "Quarter(r4.x,r4.y,r5,r6,r7,r8)");
		EXPECT_TRUE(r.lines.empty());
		EXPECT_FALSE(r.error);
		EXPECT_EQ(r.value, destination);
	}
	auto bad = ProgramFor(Target::Glsl);
	Compiled r = CompileFor(*bad, "r0.x", "QuarterInterpolate(u4.x,u4.y,u0,u1,u2)");
	EXPECT_EQ(r.value, "");
	EXPECT_TRUE(bad->parameterError);
}

TEST(CompilerTables, TableValuesInMesa) {
	REQUIRE_GL();
	// corners, the interval bounds themselves, interior points and coordinates outside [0, 1]
	const std::array<float, 2> points[] = {{0, 0},       {1, 1},           {0.25f, 0.5f}, {0.5f, 0.25f}, {0.75f, 0.1f},
	                                       {0.2f, 0.9f}, {0.333f, 0.666f}, {0.45f, 0.7f}, {1.2f, -0.1f}};
	for (const auto& p : points) {
		SCOPED_TRACE(std::to_string(p[0]) + "," + std::to_string(p[1]));
		Compiled q = CompileFor(Target::Glsl, "r0.x", "Quarter(u4.x,u4.y,u0,u1,u2,u3)");
		Compiled qi = CompileFor(Target::Glsl, "r0.y", "QuarterInterpolate(u4.x,u4.y,u0,u1,u2,u3)");
		Strings lines = q.lines;
		lines.insert(lines.end(), qi.lines.begin(), qi.lines.end());
		std::string error;
		std::vector<float> pixel = DrawGlsl(lines, TableUniforms(p[0], p[1]), &error);
		ASSERT_EQ(pixel.size(), 4u) << error;
		EXPECT_NEAR(pixel[0], QuarterReference(p[0], p[1]), 1e-6);
		EXPECT_NEAR(pixel[1], QuarterInterpolateReference(p[0], p[1]), 1e-4);
	}
	// the corners of QuarterInterpolate are the corner entries of the table
	EXPECT_NEAR(QuarterInterpolateReference(0, 0), TABLE[0][0], 1e-9);
	EXPECT_NEAR(QuarterInterpolateReference(1, 1), TABLE[3][3], 1e-9);
}

TEST(CompilerTables, NormalFrameInMesa) {
	struct Case {
		std::array<float, 4> n;
		std::array<double, 4> expected; // v = (0.3, 0.5, 0.7, 0) in the frame of n
	} cases[] = {
	    // tangent (1, 0, 0) from the second candidate, second axis n x B = (0, 0, -1)
	    {{0, 1, 0, 0}, {0.3, -0.7, 0.5, 0}},
	    // the first candidate unless the second is strictly longer
	    {{0, 0, 1, 0}, {0.3, 0.5, 0.7, 0}},
	    // equal lengths keep the first, (0, 0, -1)
	    {{1, 0, 0, 0}, {-0.7, 0.5, 0.3, 0}},
	    {{0.6f, 0, 0.8f, 0}, {0.24 - 0.42, 0.5, 0.18 + 0.56, 0}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(std::to_string(c.n[0]) + "," + std::to_string(c.n[1]) + "," + std::to_string(c.n[2]));
		Compiled h = CompileFor(Target::Hlsl3, "r0", "RelativeToNormal(u0,u1)");
		GlCompileResult checked = ValidateHlsl(h.lines);
		EXPECT_TRUE(checked.ok) << checked.log;
		REQUIRE_GL();
		Compiled r = CompileFor(Target::Glsl, "r0", "RelativeToNormal(u0,u1)");
		ASSERT_EQ(r.lines.size(), 14u);
		std::string error;
		std::vector<float> pixel =
		    DrawGlsl(r.lines, {{"u0", {0.3f, 0.5f, 0.7f, 0}}, {"u1", {c.n.begin(), c.n.end()}}}, &error);
		ASSERT_EQ(pixel.size(), 4u) << error;
		for (int k = 0; k < 4; k++) EXPECT_NEAR(pixel[size_t(k)], c.expected[size_t(k)], 1e-5) << k;
	}
	// normalize(2c - normalize(b - a))
	Compiled h = CompileFor(Target::Hlsl4, "r0", "NormalReflection(u0,u1,u2)");
	EXPECT_EQ(h.lines, (Strings{"r0 = normalize( u1 - u0 )", "r0 = normalize( 2.0f * u2 - r0 )"}));
	EXPECT_TRUE(ValidateHlsl(h.lines).ok);
	Compiled none = CompileFor(Target::Arb, "r0", "NormalReflection(r4,r5,r6)");
	EXPECT_TRUE(none.lines.empty());
	REQUIRE_GL();
	Compiled r = CompileFor(Target::Glsl, "r0", "NormalReflection(u0,u1,u2)");
	std::string error;
	std::vector<float> pixel =
	    DrawGlsl(r.lines, {{"u0", {1, 1, 0, 0}}, {"u1", {1, 4, 4, 0}}, {"u2", {0.5f, 0, 0, 0}}}, &error);
	ASSERT_EQ(pixel.size(), 4u) << error;
	// b - a = (0, 3, 4), normalised (0, 0.6, 0.8); 2c minus it = (1, -0.6, -0.8), of length sqrt(2)
	const double l = std::sqrt(2.0);
	const double expected[4] = {1 / l, -0.6 / l, -0.8 / l, 0};
	for (int k = 0; k < 4; k++) EXPECT_NEAR(pixel[size_t(k)], expected[k], 1e-5) << k;
}

} // namespace
