// Effect context hooks: callbacks per registered name in registration order, the context callback's answer.
#include "render/ContextEffectParameters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
// Shared log of the hooks, which are plain functions without a state of their own. Clear it before
// each update whose calls are compared.
std::vector<std::string> calls;
void Record(const char* which, char* name, int v) {
	calls.push_back(std::string(which) + ":" + name + "=" + std::to_string(v));
}
void Tex1(CVertexBuffer*, char* n, int v) {
	Record("T1", n, v);
}
void Tex2(CVertexBuffer*, char* n, int v) {
	Record("T2", n, v);
}
void Vec1(CVertexBuffer*, char* n, int v) {
	Record("V1", n, v);
}
void Vec2(CVertexBuffer*, char* n, int v) {
	Record("V2", n, v);
}
// Its false is what update() must hand back; the log entry shows that it receives all three
// numbers.
bool Refuse(CVertexBuffer*, int a, int b, int c) {
	calls.push_back("C:" + std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c));
	return false;
}
char nameA[] = "Alpha";
char nameB[] = "Beta";
} // namespace

TEST(ContextEffectParameters, UpdateRoutesTheGroupNumbers) {
	CContextEffectParameters ctx;
	ctx.reset();
	calls.clear();
	EXPECT_TRUE(ctx.update(nullptr, 1, 2, 3));
	EXPECT_TRUE(calls.empty());

	EXPECT_EQ(ctx.registerName(nameA), 0);
	EXPECT_EQ(ctx.registerName(nameB), 1);
	ctx.setVectorFunction2(Vec2);
	// Hooks that are not set are skipped, and the second vector hook receives the second number.
	EXPECT_TRUE(ctx.update(nullptr, 3, 7, 0));
	EXPECT_EQ(calls, (std::vector<std::string>{"V2:Alpha=7", "V2:Beta=7"}));

	calls.clear();
	ctx.setTextureFunction(Tex1);
	ctx.setTextureFunction2(Tex2);
	ctx.setVectorFunction(Vec1);
	ctx.setContextFunction(Refuse);
	EXPECT_FALSE(ctx.update(nullptr, 4, 5, 6));
	// Names form the outer loop and the four hooks the inner one, with the context hook once at
	// the end. The third number reaches that hook alone.
	EXPECT_EQ(calls, (std::vector<std::string>{"T1:Alpha=4", "T2:Alpha=5", "V1:Alpha=4", "V2:Alpha=5", "T1:Beta=4",
	                                           "T2:Beta=5", "V1:Beta=4", "V2:Beta=5", "C:4,5,6"}));

	// Reset drops names and hooks alike: numbering restarts at 0 and Refuse no longer answers.
	ctx.reset();
	calls.clear();
	EXPECT_EQ(ctx.registerName(nameB), 0);
	EXPECT_TRUE(ctx.update(nullptr, 1, 1, 1));
	EXPECT_TRUE(calls.empty());
	// Starts at 1 because nameB holds slot 0. A repeated name takes a new slot each time, so this
	// fills the table; the next registration gets -1 and leaves Count alone.
	for (int i = 1; i < CONTEXT_MAX_NAMES; i++) ctx.registerName(nameA);
	EXPECT_EQ(ctx.registerName(nameA), -1);
	EXPECT_EQ(ctx.Count, CONTEXT_MAX_NAMES);
}
