// Comment removal and the expansion of the vertex-input calls.
#include <gtest/gtest.h>

#include "EffectTestUtil.h"

namespace {

std::string Strip(const char* text, int kind) {
	return Own(DeleteCommentsAndWarps(text, kind));
}

TEST(EffectComments, LineCommentsEndAtTheLineOrTheText) {
	EXPECT_EQ(Strip("a = b; // note\nc = d;", -1), "a = b; \nc = d;");
	EXPECT_EQ(Strip("x = y / z; # hash\r\nw", -1), "x = y / z; \r\nw");
	EXPECT_EQ(Strip("last line // no line end", -1), "last line ");
	EXPECT_EQ(Strip("// [SHADER]\n[END]", -1), "\n[END]");
	EXPECT_EQ(Strip("", -1), "");
}

struct Expansion {
	const char* call;
	int kind;
	const char* expected;
};

TEST(EffectComments, VertexInputCallsExpandByteExactForEachVertexKind) {
	const Expansion cases[] = {
	    {"GetPositionMatrix(p,World);", -1, "p = iPos *4 World;\n"},
	    {"GetPositionMatrix(p,World);", 0, "p = iPos *4 World;\n"},
	    {"GetPositionMatrix(p,World);", 1, "p = interpolate(iPos,iPos2,Interpolant,World);\n"},
	    {"GetPositionMatrix(p,World);", 2,
	     "p = iWeights.xxxx*iPos*4PALETTE[iWIndices.x] + iWeights.yyyy*iPos*4PALETTE[iWIndices.y];\n"},
	    {"GetNormalMatrix(n,World);", -1, "n = iNorm *3 World;\n"},
	    {"GetNormalMatrix(n,World);", 1,
	     "n = normal_interpolate(iNorm,iNorm2,Interpolant,World);\n\tn = normalise(n);\n"},
	    {"GetNormalMatrix(n,World);", 2,
	     "n = iWeights.xxxx*iNorm*3PALETTE[iWIndices.x]  + iWeights.yyyy*iNorm*3PALETTE[iWIndices.y];\n\tn = "
	     "normalise(n);\n"},
	    {"GetPosition(p);", -1, "p.xyz = iPos.xyz;\n\tp.w=1.0;\n"},
	    {"GetPosition(p);", 1, "p = interpolate_base(iPos,iPos2,Interpolant);\n"},
	    {"GetPosition(p);", 2,
	     "p = iWeights.xxxx*iPos*4PALETTE[iWIndices.x] + iWeights.yyyy*iPos*4PALETTE[iWIndices.y];\n"},
	    {"GetNormal(n);", 0, "n.xyz = iNorm.xyz;\n\tn.w=0.0;\n"},
	    {"GetNormal(n);", 1, "n = normal_interpolate_base(iNorm,iNorm2,Interpolant);\n\tn = normalise(n);\n"},
	    {"GetNormal(n);", 2,
	     "n = iWeights.xxxx*iNorm*3PALETTE[iWIndices.x]  + iWeights.yyyy*iNorm*3PALETTE[iWIndices.y];\n\tn = "
	     "normalise(n);\n"},
	};
	for (const Expansion& c : cases) EXPECT_EQ(Strip(c.call, c.kind), c.expected) << c.call << " kind " << c.kind;
}

TEST(EffectComments, CallArgumentsAndTheRestOfTheLine) {
	// The destination keeps its own parenthesised comma; the split is at the first top-level comma.
	EXPECT_EQ(Strip("GetPositionMatrix(v(a,b),World);", -1), "v(a,b) = iPos *4 World;\n");
	// What follows the call on its line is kept, and the line end still follows.
	EXPECT_EQ(Strip("\tGetPosition(p); q = p;\nr = s;", -1), "\tp.xyz = iPos.xyz;\n\tp.w=1.0;\n q = p;\nr = s;");
	// A name that only ends in the call's name is left alone.
	EXPECT_EQ(Strip("myGetNormal(n);", 0), "myGetNormal(n);");
	// A call inside a comment is no call.
	EXPECT_EQ(Strip("// GetNormal()\nx;", 0), "\nx;");
}

TEST(EffectComments, MalformedCallsRejectTheEffect) {
	const char* bad[] = {
	    "GetPosition;\n",   "GetNormal();", "GetPosition(p;\n", "GetPositionMatrix(p);", "GetNormalMatrix(n World);",
	    "GetPosition\n(p);"};
	for (const char* text : bad) EXPECT_EQ(DeleteCommentsAndWarps(text, -1), nullptr) << text;
}

TEST(EffectComments, LongTextsAreExpandedWhole) {
	// Far past the old fixed work buffers: nothing is cut.
	std::string text;
	for (int k = 0; k < 20000; k++) text += "GetNormal(n);\n";
	std::string out = Strip(text.c_str(), -1);
	std::string one = "n.xyz = iNorm.xyz;\n\tn.w=0.0;\n\n";
	ASSERT_EQ(out.size(), one.size() * 20000);
	EXPECT_EQ(out.substr(out.size() - one.size()), one);
}

} // namespace
