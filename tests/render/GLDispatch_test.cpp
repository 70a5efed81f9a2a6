// The GL dispatch table: loading reports missing entry points, the counters count, and the error check
// names the failing call.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "GLTestContext.h"

TEST(GLDispatch, CountsEveryCallByEntry) {
	REQUIRE_GL();
	EXPECT_TRUE(GLDispatchReady());
	GLDispatchResetCounts();
	GLD::Enable(GL_BLEND);
	GLD::Disable(GL_BLEND);
	GLD::Disable(GL_BLEND);
	GLint v = 1;
	GLD::GetIntegerv(GL_BLEND, &v);
	EXPECT_EQ(v, 0) << "the call reached the driver";
	EXPECT_EQ(GLCallCount[GLF_Enable], 1u);
	EXPECT_EQ(GLCallCount[GLF_Disable], 2u);
	EXPECT_EQ(GLDispatchTotalCalls(), 4u);
	EXPECT_STREQ(GLDispatchName(GLF_BlendFunc), "glBlendFunc");
	EXPECT_STREQ(GLDispatchName(GLF_ActiveTextureARB), "glActiveTextureARB");
	EXPECT_STREQ(GLDispatchName(GLF_Build2DMipmaps), "gluBuild2DMipmaps");
	EXPECT_STREQ(GLDispatchName(-1), "?");
	EXPECT_STREQ(GLDispatchName(GLF_COUNT), "?");
	GLDispatchResetCounts();
	EXPECT_EQ(GLDispatchTotalCalls(), 0u);
}

TEST(GLDispatch, ErrorCheckNamesTheCall) {
	REQUIRE_GL();
	while (glGetError() != GL_NO_ERROR) {
	}
	GLCheckErrors = true;
	testing::internal::CaptureStderr();
	GLD::Enable(0x1234); // not a capability: GL_INVALID_ENUM
	GLD::Enable(GL_BLEND);
	GLCheckErrors = false;
	const std::string err = testing::internal::GetCapturedStderr();
	EXPECT_NE(err.find("glEnable failed with GL error 0x0500"), std::string::npos) << err;
	EXPECT_EQ(err.find("glEnable", err.find("0x0500") + 1), std::string::npos) << "only the failing call is named";
	GLD::Disable(GL_BLEND);
}

static const char* Refused = "glStencilFunc";
static void* FakeGetProc(const char* name) {
	if (strcmp(name, Refused) == 0) return nullptr;
	return PlatformGetProcAddress(name);
}

TEST(GLDispatch, LoadReportsMissingEntryPoints) {
	REQUIRE_GL();
	const CGLDispatch saved = GLTable;
	EXPECT_EQ(GLDispatchLoad(FakeGetProc), 1);
	EXPECT_FALSE(GLDispatchReady());
	EXPECT_EQ(GLTable.StencilFunc, &GLStub::StencilFunc) << "a missing entry point does nothing when called";
	EXPECT_NE(GLTable.StencilOp, &GLStub::StencilOp);
	glStencilFunc(GL_NEVER, 3, 0xff);
	GLD::StencilFunc(GL_ALWAYS, 5, 0xff);
	GLint func = 0;
	glGetIntegerv(GL_STENCIL_FUNC, &func);
	EXPECT_EQ(func, GL_NEVER);
	EXPECT_EQ(GLDispatchLoad(nullptr), (int)GLF_COUNT);
	GLTable = saved;
	EXPECT_EQ(GLDispatchLoadPlatform(), 0);
	EXPECT_TRUE(GLDispatchReady());
}

// Before any load (a scene read for its data only, in a process with no context) every entry is a stand-in:
// a texture upload is lost instead of jumping to null.
TEST(GLDispatch, AnUnloadedTableCallsNothing) {
	const CGLDispatch fresh;
	EXPECT_EQ(fresh.StencilFunc, &GLStub::StencilFunc);
	ASSERT_NE(fresh.Build2DMipmaps, nullptr);
	const unsigned char texel[4] = {1, 2, 3, 4};
	EXPECT_EQ(fresh.Build2DMipmaps(GL_TEXTURE_2D, GL_RGBA, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, texel), 0);
}

// The tests' own context: its drawable takes a flush and a finish without an X error. Mesa's software path puts a
// single-buffered pbuffer's front buffer into the server at every flush with an image the server refuses
// (BadMatch), and the error, read only at the next round trip, ends whichever test of the process comes next.
TEST(TestContext, FlushesPutNothingTheServerRefuses) {
	REQUIRE_GL();
	GLboolean doubled = GL_FALSE;
	glGetBooleanv(GL_DOUBLEBUFFER, &doubled);
	EXPECT_TRUE(doubled);
	const int errors = GLTestServerErrors([] {
		glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
		glClear(GL_COLOR_BUFFER_BIT);
		glFlush();
		glFinish();
	});
	EXPECT_EQ(errors, 0);
}
