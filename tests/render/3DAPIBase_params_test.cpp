// Parameter codes against the GL state read back with glGet*, and the calls they make or avoid, counted
// through the dispatch table.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "GLTestContext.h"
#include "render/3DAPIBase.h"

namespace {

// Gives each test a new renderer and puts the GL state it relies on back to a known start. The
// renderer skips calls according to its own record of the state, so GL and that record have to
// agree before a test begins.
struct Params : ::testing::Test {
	std::unique_ptr<C3DAPIBASE> api;
	void SetUp() override {
		REQUIRE_GL();
		api = std::make_unique<C3DAPIBASE>();
		GLTable.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
		glDisable(GL_BLEND);
		glEnable(GL_DEPTH_TEST);
		glDepthMask(GL_TRUE);
		glDisable(GL_STENCIL_TEST);
		GLTable.ActiveTextureARB(GL_TEXTURE0_ARB);
		// Comes last so that nothing done during setup enters the counts the tests check.
		GLDispatchResetCounts();
	}
	// Only for queries that return a single value, since GL writes into one GLint; a viewport
	// query needs an array of four.
	static GLint Int(GLenum e) {
		GLint v = 0;
		glGetIntegerv(e, &v);
		return v;
	}
	static float Float(GLenum e) {
		GLfloat v = 0;
		glGetFloatv(e, &v);
		return v;
	}
	// Copies names and values in list order, so comparing two snapshots reveals a changed value,
	// an added or removed state, and a reordering.
	std::vector<std::pair<std::string, int>> Snapshot() {
		std::vector<std::pair<std::string, int>> s;
		for (CStateNode* n = api->States.head; n; n = n->next) s.push_back({n->state.name, n->state.value});
		return s;
	}
};

TEST_F(Params, BlendRepeatedMakesOneCallAndOneFlush) {
	// The count is faked: no quad was queued. A flush resets it to 0, which makes it a cheap sign
	// of whether SetParams flushed.
	api->QuadCount = 3;
	api->SetParams(6, 1);
	EXPECT_EQ(api->QuadCount, 0) << "applying a blend flushes the quad batch";
	api->QuadCount = 3;
	api->SetParams(6, 1);
	EXPECT_EQ(api->QuadCount, 3) << "repeating it does not";
	// Both counts cover the two identical calls together, so 1 means the second reached neither
	// glBlendFunc nor glEnable.
	EXPECT_EQ(GLCallCount[GLF_BlendFunc], 1u);
	EXPECT_EQ(GLCallCount[GLF_Enable], 1u);
	EXPECT_TRUE(glIsEnabled(GL_BLEND));
	EXPECT_EQ(Int(GL_BLEND_SRC), GL_SRC_ALPHA);
	EXPECT_EQ(Int(GL_BLEND_DST), GL_ONE_MINUS_SRC_ALPHA);
	// Clears the faked count so the renderer is not left with quads that were never queued.
	api->QuadCount = 0;
}

TEST_F(Params, EveryBlendValueSetsItsFunctionAndCode) {
	const struct {
		int value, code;
		GLenum src, dst;
	} cases[] = {
	    {1, 1, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA},
	    {18, 2, GL_SRC_ALPHA, GL_ONE},
	    {71, 3, GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA},
	    {62, 4, GL_DST_COLOR, GL_ZERO},
	    {104, 5, GL_ONE, GL_ONE},
	};
	for (const auto& c : cases) {
		api->SetParams(6, c.value);
		EXPECT_TRUE(glIsEnabled(GL_BLEND)) << c.value;
		EXPECT_EQ(Int(GL_BLEND_SRC), (GLint)c.src) << c.value;
		EXPECT_EQ(Int(GL_BLEND_DST), (GLint)c.dst) << c.value;
		// "N" stores a small code and not the parameter: value 18 is recorded as 2, value 104 as
		// 5.
		EXPECT_EQ(api->States.getState("N"), c.code);
	}
	api->SetParams(6, 0);
	EXPECT_FALSE(glIsEnabled(GL_BLEND));
	EXPECT_EQ(api->States.getState("N"), 0);
	// Blending is already off and recorded as such, so a repeated 0 is skipped, and the unknown
	// value 7 is ignored.
	GLDispatchResetCounts();
	api->SetParams(6, 0);
	api->SetParams(6, 7); // not a blend value
	EXPECT_EQ(GLDispatchTotalCalls(), 0u);
}

TEST_F(Params, AbsentBlendStateCountsAsDifferent) {
	// "N" is 0 by default, so blend 0 is skipped; without the state it must be applied
	api->SetParams(6, 0);
	EXPECT_EQ(GLCallCount[GLF_Disable], 0u);
	// After clear() there is no "N" to compare with. A missing state must not be read as 0, or the
	// disable would be skipped while GL's real state is unknown.
	api->States.clear();
	api->SetParams(6, 0);
	EXPECT_EQ(GLCallCount[GLF_Disable], 1u);
	EXPECT_EQ(api->States.getState("N"), 0);
}

TEST_F(Params, BlendToggleFlipsStateI) {
	api->SetParams(6, 106);
	EXPECT_EQ(api->States.getState("i"), 1);
	api->SetParams(6, 106);
	EXPECT_EQ(api->States.getState("i"), 0);
	// The new value is worked out from bit 0 alone and replaces the whole state: 6 becomes 1, not
	// 7.
	api->States["i"] = 6; // bit 0 clear: becomes 1
	api->SetParams(6, 106);
	EXPECT_EQ(api->States.getState("i"), 1);
	EXPECT_EQ(GLDispatchTotalCalls(), 0u);
}

TEST_F(Params, DepthSwitchesCallGLOnlyOnChange) {
	// Value 0 turns off both the depth test and depth writes, and mirrors that in DepthTest and
	// DepthWrite, which later calls consult before touching GL.
	api->SetParams(1, 0);
	EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
	EXPECT_EQ(Int(GL_DEPTH_WRITEMASK), GL_FALSE);
	EXPECT_EQ(api->DepthTest, 0);
	EXPECT_EQ(api->DepthWrite, 0);
	EXPECT_EQ(api->States.getState("Q"), 0);
	GLDispatchResetCounts();
	// 265 also asks for depth off, so no call is needed, but "Q" still records the latest value
	// requested.
	api->SetParams(1, 265);
	EXPECT_EQ(GLDispatchTotalCalls(), 0u);
	EXPECT_EQ(api->States.getState("Q"), 265);

	// depth test off but writes on: code 1 value 0 tests only DepthTest
	api->DepthWrite = 1;
	api->SetParams(1, 0);
	EXPECT_EQ(GLDispatchTotalCalls(), 0u);
	EXPECT_EQ(api->DepthWrite, 1);

	// DepthWrite claims writes are on while GL's mask is still off. Turning depth on must send
	// both calls because DepthTest is 0; trusting DepthWrite alone would leave the mask off.
	api->SetParams(1, 264);
	EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
	EXPECT_EQ(Int(GL_DEPTH_WRITEMASK), GL_TRUE);
	GLDispatchResetCounts();
	// Value 1 asks for the same as 264, and both flags already say on, so it makes no call.
	api->SetParams(1, 1);
	EXPECT_EQ(GLDispatchTotalCalls(), 0u);

	// 17 stops depth writes and keeps the test running.
	api->SetParams(1, 17);
	EXPECT_EQ(Int(GL_DEPTH_WRITEMASK), GL_FALSE);
	EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
	EXPECT_EQ(api->DepthWrite, 0);
	GLDispatchResetCounts();
	api->SetParams(1, 17);
	EXPECT_EQ(GLDispatchTotalCalls(), 0u);
	// Switching on looks at both flags: the test is already on, but DepthWrite is 0, so the call
	// goes through. Switching off looks at DepthTest alone.
	api->SetParams(1, 1); // writes off: switched back on
	EXPECT_EQ(Int(GL_DEPTH_WRITEMASK), GL_TRUE);
}

TEST_F(Params, DepthFunctions) {
	const int cases[][2] = {{256, GL_LESS},   {257, GL_GREATER}, {259, GL_LEQUAL},  {266, GL_LEQUAL},
	                        {260, GL_GEQUAL}, {261, GL_EQUAL},   {262, GL_NOTEQUAL}};
	for (const auto& c : cases) {
		// GL_ALWAYS is not among the expected results, so a value that set nothing would be
		// caught. 259 and 266 both lead to GL_LEQUAL.
		glDepthFunc(GL_ALWAYS);
		api->SetParams(1, c[0]);
		EXPECT_EQ(Int(GL_DEPTH_FUNC), c[1]) << c[0];
		EXPECT_EQ(api->States.getState("Q"), c[0]);
	}
	EXPECT_EQ(api->DepthTest, 1) << "depth functions leave the flags";
	// Returns to GL's default function, since the context outlives this test's renderer.
	glDepthFunc(GL_LESS);
}

TEST_F(Params, CullingAndWinding) {
	// Code 4 has two roles: values 5 and 4 choose the winding, values 1 and 0 switch culling on
	// and off. "P" remembers the winding so a repeat can be skipped.
	api->SetParams(4, 5);
	EXPECT_EQ(Int(GL_FRONT_FACE), GL_CW);
	EXPECT_EQ(api->States.getState("P"), 1);
	GLDispatchResetCounts();
	api->SetParams(4, 5);
	EXPECT_EQ(GLCallCount[GLF_FrontFace], 0u);
	api->SetParams(4, 4);
	EXPECT_EQ(Int(GL_FRONT_FACE), GL_CCW);
	EXPECT_EQ(GLCallCount[GLF_FrontFace], 1u);

	// Enabling culling sets "P" to -1, which matches no winding. The next winding request is
	// therefore sent to GL even if it asks for the one already in force.
	api->SetParams(4, 1);
	EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
	EXPECT_EQ(api->States.getState("P"), -1);
	EXPECT_EQ(Int(GL_FRONT_FACE), GL_CCW) << "culling leaves the winding";
	GLDispatchResetCounts();
	api->SetParams(4, 4); // "P" is -1: applied again
	EXPECT_EQ(GLCallCount[GLF_FrontFace], 1u);
	api->SetParams(4, 0);
	EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));

	// a flush happens for every code 4 call, even one that changes nothing
	api->QuadCount = 2;
	api->SetParams(4, 99);
	EXPECT_EQ(api->QuadCount, 0);
}

TEST_F(Params, PolygonOffsetRepeatMakesNoCall) {
	// The parameter is not the offset itself: value 5 sets both factor and units to -1.
	api->SetParams(11, 5);
	EXPECT_TRUE(glIsEnabled(GL_POLYGON_OFFSET_FILL));
	EXPECT_FLOAT_EQ(Float(GL_POLYGON_OFFSET_FACTOR), -1.0f);
	EXPECT_FLOAT_EQ(Float(GL_POLYGON_OFFSET_UNITS), -1.0f);
	GLDispatchResetCounts();
	api->SetParams(11, 5);
	EXPECT_EQ(GLDispatchTotalCalls(), 0u);
	api->SetParams(11, 0);
	EXPECT_FALSE(glIsEnabled(GL_POLYGON_OFFSET_FILL));
	EXPECT_EQ(api->PolygonOffset, 0);
}

// One read-back of the stencil test and its three operations. The mask is the one applied when
// comparing, not the write mask.
struct StencilRead {
	GLint func, ref, mask, fail, zfail, zpass;
};

static StencilRead ReadStencil() {
	StencilRead s{};
	glGetIntegerv(GL_STENCIL_FUNC, &s.func);
	glGetIntegerv(GL_STENCIL_REF, &s.ref);
	glGetIntegerv(GL_STENCIL_VALUE_MASK, &s.mask);
	glGetIntegerv(GL_STENCIL_FAIL, &s.fail);
	glGetIntegerv(GL_STENCIL_PASS_DEPTH_FAIL, &s.zfail);
	glGetIntegerv(GL_STENCIL_PASS_DEPTH_PASS, &s.zpass);
	return s;
}

TEST_F(Params, StencilTests) {
	// Stencil tests are ignored while this is false, as the end of the test shows.
	api->StencilOn = true;
	const int sentinel = -2; // "not set by this code": the op read back must be the reset value
	const struct {
		int value, U;
		GLint func, ref, mask, zfail, zpass;
	} cases[] = {
	    {1200, 0, GL_ALWAYS, 200, 0xff, GL_KEEP, GL_REPLACE},
	    {2000, 0, GL_ALWAYS, 255, 0xff, GL_KEEP, GL_REPLACE}, // GL clamps 1000 to the 8 stencil bits
	    {2200, 0, GL_EQUAL, 200, 0xff, sentinel, sentinel},
	    {1000, 1, GL_ALWAYS, 0, 0xff, GL_REPLACE, GL_REPLACE},
	    {2001, 0, GL_EQUAL, 1, 0xff, sentinel, sentinel},
	    {24, 0, GL_ALWAYS, 1, 1, GL_KEEP, GL_REPLACE},
	    {78, 1, GL_ALWAYS, 1, 1, GL_REPLACE, GL_REPLACE},
	    {22, 0, GL_ALWAYS, 1, 0xff, GL_KEEP, GL_INCR_WRAP},
	    {23, 1, GL_ALWAYS, 1, 0xff, GL_REPLACE, GL_DECR_WRAP},
	    {32, 0, GL_ALWAYS, 1, 0xff, GL_KEEP, GL_INCR},
	    {33, 0, GL_ALWAYS, 1, 0xff, GL_KEEP, GL_DECR},
	    {25, 0, GL_EQUAL, 0, 0xff, sentinel, sentinel},
	    {26, 0, GL_EQUAL, 1, 0xff, sentinel, sentinel},
	    {28, 0, GL_NOTEQUAL, 1, 0xff, sentinel, sentinel},
	    {29, 0, GL_NOTEQUAL, 0, 0xff, GL_KEEP, GL_KEEP},
	    {30, 0, GL_LEQUAL, 1, 0xff, sentinel, sentinel},
	    {31, 0, GL_GEQUAL, 1, 0xff, sentinel, sentinel},
	    {90, 1, GL_NOTEQUAL, 0, 0xff, GL_KEEP, GL_REPLACE},
	    {91, 1, GL_EQUAL, 0, 0xff, GL_KEEP, GL_REPLACE},
	    {258, 0, GL_ALWAYS, 1, 0xff, sentinel, sentinel},
	};
	for (const auto& c : cases) {
		// None of these presets is an expected result: GL_NEVER, 77 and 0x0f for the test, GL_ZERO
		// and GL_INVERT for the operations. Whatever a value leaves alone is thus recognisable
		// afterwards.
		glStencilFunc(GL_NEVER, 77, 0x0f);
		glStencilOp(GL_ZERO, GL_INVERT, GL_INVERT);
		// "U" picks the depth-fail operation for the values that write the stencil: 0 keeps, 1
		// replaces, as in the rows for 1000, 78 and 23. Values 90 and 91 keep even with "U" at 1.
		api->States["U"] = c.U;
		// Large values carry the reference: 1200 gives GL_ALWAYS with 1200 - 1000 = 200, and 2200
		// gives GL_EQUAL with 2200 - 2000 = 200. The value 2000 still belongs to the first group
		// and 2001 starts the second.
		api->SetParams(12, c.value);
		const StencilRead s = ReadStencil();
		EXPECT_EQ(s.func, c.func) << c.value;
		EXPECT_EQ(s.ref, c.ref) << c.value;
		// Only the low eight bits are compared, the depth of the stencil buffer, because the mask
		// can read back with higher bits set.
		EXPECT_EQ(s.mask & 0xff, c.mask) << c.value;
		const bool opSet = c.zpass != sentinel;
		EXPECT_EQ(s.fail, opSet ? GL_KEEP : GL_ZERO) << c.value;
		EXPECT_EQ(s.zfail, opSet ? c.zfail : GL_INVERT) << c.value;
		EXPECT_EQ(s.zpass, opSet ? c.zpass : GL_INVERT) << c.value;
	}
	GLDispatchResetCounts();
	api->SetParams(12, 27); // not in the table
	api->SetParams(12, 999);
	EXPECT_EQ(GLDispatchTotalCalls(), 0u);
	api->StencilOn = false;
	api->SetParams(12, 2001);
	EXPECT_EQ(GLDispatchTotalCalls(), 0u) << "stencil tests need StencilOn";
}

// What reaches the driver, for references the stencil buffer cannot hold: the dispatch entry is swapped
// for a recorder.
static GLint RecordedRef[8];
// Kept at file scope because the dispatch table takes a plain function pointer, which cannot carry
// captured variables. A test has to reset it before recording.
static int Recorded = 0;
static void GLAPIENTRY RecordStencilFunc(GLenum func, GLint ref, GLuint) {
	// Packs function and reference into one number: 1 for GL_ALWAYS and 2 for another function,
	// times 100000, plus the reference. This stays unambiguous for references from 0 to 99999.
	// Calls past the eighth are dropped.
	if (Recorded < 8) RecordedRef[Recorded++] = (func == GL_ALWAYS ? 1 : 2) * 100000 + ref;
}

TEST_F(Params, StencilReferencesReachTheDriverUnclamped) {
	api->StencilOn = true;
	auto real = GLTable.StencilFunc;
	GLTable.StencilFunc = RecordStencilFunc;
	Recorded = 0;
	api->SetParams(12, 2000);
	api->SetParams(12, 2001);
	api->SetParams(12, 3000);
	// The real entry goes back before the assertion, since a failing ASSERT_EQ returns at once and
	// would leave the recorder in the shared table.
	GLTable.StencilFunc = real;
	ASSERT_EQ(Recorded, 3);
	// 2000 - 1000 = 1000 must arrive whole. Reading it back from GL would show 255, which is why
	// this test listens at the dispatch table.
	EXPECT_EQ(RecordedRef[0], 100000 + 1000);
	EXPECT_EQ(RecordedRef[1], 200000 + 1);
	EXPECT_EQ(RecordedRef[2], 200000 + 1000);
}

TEST_F(Params, StencilPassesWithoutStencil) {
	api->StencilOn = false;
	// Sets the mask directly on GL so the test starts from known writes; it does not show up in
	// the zero total checked below.
	glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
	api->SetParams(9, 19);
	EXPECT_EQ(api->States.getState("h"), 20) << "value 19 needs StencilOn, \"h\" included";
	api->SetParams(9, 34);
	EXPECT_EQ(api->States.getState("h"), 20);
	EXPECT_EQ(GLDispatchTotalCalls(), 0u);
	// Value 21 works without a stencil buffer: it closes all four colour channels and records
	// itself in "h". Value 20 opens them again, and neither touches the stencil operations.
	api->SetParams(9, 21);
	EXPECT_EQ(api->States.getState("h"), 21);
	GLboolean mask[4];
	glGetBooleanv(GL_COLOR_WRITEMASK, mask);
	EXPECT_FALSE(mask[0] || mask[1] || mask[2] || mask[3]);
	EXPECT_EQ(GLCallCount[GLF_StencilOp], 0u);
	api->SetParams(9, 20);
	glGetBooleanv(GL_COLOR_WRITEMASK, mask);
	EXPECT_TRUE(mask[0] && mask[1] && mask[2] && mask[3]);
	EXPECT_EQ(GLCallCount[GLF_StencilOp], 0u);
}

TEST_F(Params, StencilPassesWithStencil) {
	api->StencilOn = true;
	// The flags say depth is off although GL has it on, so the test can tell a pass that changes
	// GL's depth mask from one that also rewrites the flags.
	api->DepthTest = api->DepthWrite = 0;
	// Value 19 opens a stencil-writing pass: flat shading, depth writes off, and reference 1
	// written where the depth test passes.
	api->SetParams(9, 19);
	StencilRead s = ReadStencil();
	EXPECT_EQ(api->States.getState("h"), 19);
	EXPECT_EQ(api->States.getState("U"), 0);
	EXPECT_TRUE(glIsEnabled(GL_STENCIL_TEST));
	EXPECT_EQ(Int(GL_SHADE_MODEL), GL_FLAT);
	EXPECT_EQ(Int(GL_DEPTH_WRITEMASK), GL_FALSE);
	EXPECT_EQ(s.func, GL_ALWAYS);
	EXPECT_EQ(s.ref, 1);
	EXPECT_EQ(s.zpass, GL_REPLACE);
	EXPECT_EQ(s.zfail, GL_KEEP);
	EXPECT_EQ(Int(GL_STENCIL_WRITEMASK) & 0xff, 0xff);

	// 34 differs from 19 in setting "U" to 1, so pixels that fail the depth test are written too,
	// and in comparing through mask 1.
	api->SetParams(9, 34);
	s = ReadStencil();
	EXPECT_EQ(api->States.getState("U"), 1);
	EXPECT_EQ(s.mask & 0xff, 1);
	EXPECT_EQ(s.zfail, GL_REPLACE);
	EXPECT_EQ(s.zpass, GL_REPLACE);

	// 70 goes back to smooth shading and depth writes, while the stencil is still written where
	// depth passes.
	api->SetParams(9, 70);
	s = ReadStencil();
	EXPECT_EQ(Int(GL_SHADE_MODEL), GL_SMOOTH);
	EXPECT_EQ(Int(GL_DEPTH_WRITEMASK), GL_TRUE);
	EXPECT_EQ(s.zpass, GL_REPLACE);
	EXPECT_EQ(s.zfail, GL_KEEP);

	// 20 ends the passes: stencil test off, pass operation back to keep, and blending recorded as
	// off in "N".
	api->SetParams(9, 20);
	s = ReadStencil();
	EXPECT_FALSE(glIsEnabled(GL_STENCIL_TEST));
	EXPECT_EQ(s.zpass, GL_KEEP);
	EXPECT_EQ(api->States.getState("N"), 0);
	EXPECT_EQ(api->DepthTest, 0) << "stencil passes leave the depth flags";
	EXPECT_EQ(api->DepthWrite, 0);
	api->StencilOn = false;
}

TEST_F(Params, TargetsScreenAndSurface) {
	GLuint fbo = 0, tex = 0;
	GLTable.GenFramebuffersEXT(1, &fbo);
	glGenTextures(1, &tex);
	// The surface needs a real texture attached to its framebuffer. It is 32 x 16, different from
	// the 64 x 48 screen in both directions, so mixed-up sizes show in the viewport and the
	// matrices.
	glBindTexture(GL_TEXTURE_2D, tex);
	glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 32, 16, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
	GLTable.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, fbo);
	GLTable.FramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, tex, 0);
	GLTable.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);

	api->ScreenWidth = 64;
	api->ScreenHeight = 48;
	api->UseSecondary = true;
	api->SecondaryFBO[2] = fbo;
	api->WidthSecondary[2] = 32;
	api->HeightSecondary[2] = 16;
	api->SetParams(9, SURFACE_CODE + 2);
	EXPECT_EQ(Int(GL_FRAMEBUFFER_BINDING_EXT), (GLint)fbo);
	GLint vp[4];
	glGetIntegerv(GL_VIEWPORT, vp);
	EXPECT_EQ(vp[2], 32);
	EXPECT_EQ(vp[3], 16);
	EXPECT_EQ(api->SurfaceActive, 2);
	EXPECT_EQ(api->States.getState("J"), SURFACE_CODE + 2);
	// The 2D scale is 2 over the target size, for coordinates counted from its centre: 16 * 2/32 =
	// 1 at the right edge.
	EXPECT_FLOAT_EQ(api->Matrix2D.m[0], 2.0f / 32);
	EXPECT_FLOAT_EQ(api->Matrix2D.m[5], 2.0f / 16) << "a surface mirrors y";
	// The viewport matrix moves the origin to the middle of the target, half of 32 and half of 16.
	EXPECT_FLOAT_EQ(api->ViewportMatrix.m[12], 16.0f);
	EXPECT_FLOAT_EQ(api->ViewportMatrix.m[13], 8.0f);

	api->SetParams(9, SCREEN_CODE);
	EXPECT_EQ(Int(GL_FRAMEBUFFER_BINDING_EXT), 0);
	glGetIntegerv(GL_VIEWPORT, vp);
	EXPECT_EQ(vp[2], 64);
	EXPECT_EQ(vp[3], 48);
	EXPECT_EQ(api->SurfaceActive, -1);
	EXPECT_FLOAT_EQ(api->Matrix2D.m[5], -2.0f / 48);
	// With the -1 in m[14] this maps depth 0..1 to -1..1, so a 2D z of 0.5 lands at 2 * 0.5 - 1 =
	// 0.
	EXPECT_FLOAT_EQ(api->Matrix2D.m[10], 2.0f);
	EXPECT_FLOAT_EQ(api->Matrix2D.m[14], -1.0f);
	EXPECT_FLOAT_EQ(api->Matrix2D.m[15], 1.0f);
	EXPECT_FLOAT_EQ(api->ViewportMatrix.m[0], 32.0f);
	EXPECT_FLOAT_EQ(api->ViewportMatrix.m[5], 24.0f);

	// surface current, surfaces off: the viewport stays, the matrices follow the screen
	api->UseSecondary = false;
	api->SetParams(9, SURFACE_CODE + 2);
	EXPECT_EQ(Int(GL_FRAMEBUFFER_BINDING_EXT), 0) << "no framebuffer bound without UseSecondary";
	// An odd viewport that no target would produce, so it can only survive if SetParams leaves the
	// viewport alone.
	glViewport(1, 2, 3, 4);
	GLDispatchResetCounts();
	api->SetParams(9, SCREEN_CODE);
	glGetIntegerv(GL_VIEWPORT, vp);
	EXPECT_EQ(vp[0], 1);
	EXPECT_EQ(vp[3], 4);
	EXPECT_EQ(GLCallCount[GLF_Viewport], 0u);
	EXPECT_FLOAT_EQ(api->Matrix2D.m[5], -2.0f / 48);
	EXPECT_FLOAT_EQ(api->ViewportMatrix.m[13], 24.0f);
	EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));

	GLTable.DeleteFramebuffersEXT(1, &fbo);
	glDeleteTextures(1, &tex);
	// Replaces the odd viewport left by the check above, as the context outlives this test.
	glViewport(0, 0, 64, 64);
}

TEST_F(Params, TextureStagesAndEnvironment) {
	// Code 5 addresses texture unit 0 and code 14 unit 1. Enabling is per unit in GL, so each unit
	// has to be selected before it is read.
	api->SetParams(5, 1);
	api->SetParams(14, 1);
	GLTable.ActiveTextureARB(GL_TEXTURE0_ARB);
	EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
	GLTable.ActiveTextureARB(GL_TEXTURE1_ARB);
	EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));

	// The read-back follows without selecting a unit, so it relies on unit 1 still being active
	// after this call.
	api->SetParams(14, 96);
	GLint mode = 0;
	glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &mode);
	EXPECT_EQ(mode, GL_ADD);
	EXPECT_EQ(api->StageEnvMode[1], GL_ADD);

	// The colour has to be set before value 7, which then sends it to unit 0 as the environment
	// colour together with GL_BLEND.
	api->SetColorBlend(0.25f, 0.5f, 0.75f, 1.0f);
	api->SetParams(5, 7);
	EXPECT_EQ(Int(GL_ACTIVE_TEXTURE_ARB), GL_TEXTURE0_ARB);
	glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &mode);
	EXPECT_EQ(mode, GL_BLEND);
	GLfloat color[4];
	glGetTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, color);
	EXPECT_FLOAT_EQ(color[1], 0.5f);
	EXPECT_FLOAT_EQ(color[2], 0.75f);
	EXPECT_TRUE(glIsEnabled(GL_BLEND));

	// 6 undoes 7 in two places: the environment returns to modulate, and the blending that 7
	// enabled is switched off.
	api->SetParams(5, 6);
	glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &mode);
	EXPECT_EQ(mode, GL_MODULATE);
	EXPECT_FALSE(glIsEnabled(GL_BLEND));

	// value 0 also switches off units 1 and up to the stages used
	GLTable.ActiveTextureARB(GL_TEXTURE2_ARB);
	glEnable(GL_TEXTURE_2D);
	// A count of 3 makes value 0 cover units 1 and 2 besides unit 0. Unit 2 was enabled by hand
	// just above, so it must be found disabled afterwards.
	api->NbStagesUsed = 3;
	api->SetParams(5, 0);
	EXPECT_EQ(api->NbStagesUsed, 0);
	for (GLenum u : {GL_TEXTURE0_ARB, GL_TEXTURE1_ARB, GL_TEXTURE2_ARB}) {
		GLTable.ActiveTextureARB(u);
		EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D)) << u - GL_TEXTURE0_ARB;
	}

	// without multitexture no unit is selected
	api->Multitexture = false;
	GLDispatchResetCounts();
	api->SetParams(5, 1);
	EXPECT_EQ(GLCallCount[GLF_ActiveTextureARB], 0u);
	// The loop above ended on unit 2 and no unit was selected since, so value 1 enabled texturing
	// there. It is switched off on that unit first, then on unit 0.
	glDisable(GL_TEXTURE_2D);
	GLTable.ActiveTextureARB(GL_TEXTURE0_ARB);
	glDisable(GL_TEXTURE_2D);
}

TEST_F(Params, CodesThatOnlyRecordAState) {
	const struct {
		int code, value;
		const char* state;
		int want;
	} cases[] = {
	    {7, 8, "Y", 1},    {7, 9, "Y", 0},   {7, 11, "Z", 1},   {7, 12, "Z", 0},  {7, 15, "X", 1},  {7, 16, "X", 0},
	    {7, 80, "W", 1},   {7, 79, "W", 0},  {8, 36, "M", 1},   {8, 37, "M", 0},  {16, 64, "K", 1}, {16, 63, "K", 0},
	    {17, 65, "E", 1},  {17, 66, "E", 0}, {18, 65, "d", 1},  {18, 67, "d", 2}, {18, 66, "d", 0}, {19, 68, "e", 1},
	    {19, 5, "e", 0},   {22, 1, "R", 1},  {22, 0, "R", 0},   {24, 76, "F", 1}, {24, 77, "F", 2}, {24, 88, "F", 0},
	    {24, 105, "F", 0}, {24, 94, "H", 1}, {24, 95, "H", 0},  {28, 81, "L", 1}, {28, 82, "L", 0}, {28, 83, "L", 2},
	    {28, 84, "L", 3},  {29, 86, "V", 1}, {29, 87, "V", 0},  {30, 1, "g", 1},  {30, 0, "g", 0},  {33, 92, "I", 1},
	    {33, 93, "I", 0},  {35, 8, "B", 8},  {35, 15, "B", 15}, {35, 16, "B", 1}, {35, 0, "B", 1},  {36, 264, "f", 1},
	    {36, 265, "f", 0},
	};
	// A value means something only together with its code: 65 sets "E" under code 17 and "d" under
	// code 18. Under code 35 the values 8 and 15 are stored unchanged, while 16 and 0 both become
	// 1.
	for (const auto& c : cases) {
		// 55 is not a wanted result, so a pair that left its state untouched would fail even where
		// 0 is expected.
		api->States[c.state] = 55;
		api->SetParams(c.code, c.value);
		EXPECT_EQ(api->States.getState(c.state), c.want) << c.code << "," << c.value;
	}
	EXPECT_EQ(GLDispatchTotalCalls(), 0u);
}

TEST_F(Params, CodesAndValuesOutsideTheTablesChangeNothing) {
	const int cases[][2] = {{2, 1},          {3, 1},    {13, 1},   {23, 1},   {25, 1}, {26, 1}, {27, 1},  {31, 1},
	                        {32, 1},         {34, 1},   {0, 1},    {37, 1},   {-1, 0}, {7, 10}, {16, 65}, {17, 1},
	                        {18, 64},        {22, 2},   {24, 78},  {28, 85},  {29, 1}, {30, 2}, {33, 1},  {36, 1},
	                        {8, 50038 + 24}, {21, 300}, {21, 256}, {21, 263}, {15, 2}, {5, 2},  {14, 7}};
	// The snapshot is compared as a whole, so a state created by an unknown code counts as a
	// change too.
	const auto before = Snapshot();
	for (const auto& c : cases) api->SetParams(c[0], c[1]);
	EXPECT_EQ(Snapshot(), before);
	EXPECT_EQ(GLDispatchTotalCalls(), 0u);
	// These settings live in fields and not in the state list, so the snapshot cannot cover them.
	// Codes 21, 15 and 8 appear above with values just outside what they accept.
	EXPECT_EQ(api->AlphaTest, 0);
	EXPECT_FLOAT_EQ(api->AlphaRef, 0.0f);
	EXPECT_TRUE(api->ProgramHint);
	EXPECT_FALSE(api->UseSecondary);
}

TEST_F(Params, DrawSwitchesAndSurfaceRequests) {
	// For code 21 a value such as 255 is an alpha reference in byte steps, scaled to about 1.0.
	// 264 and 265 are switches instead, and switching off also returns the reference to 0.
	api->SetParams(21, 255);
	EXPECT_FLOAT_EQ(api->AlphaRef, 255 * 0.003921569f);
	api->SetParams(21, 264);
	EXPECT_EQ(api->AlphaTest, 1);
	api->SetParams(21, 265);
	EXPECT_EQ(api->AlphaTest, 0);
	EXPECT_FLOAT_EQ(api->AlphaRef, 0.0f);

	api->SetParams(10, 1);
	EXPECT_TRUE(api->Lighting);
	api->SetParams(10, 2);
	EXPECT_FALSE(api->Lighting);
	api->SetParams(15, 0);
	EXPECT_FALSE(api->ProgramHint);
	api->SetParams(15, 67);
	EXPECT_TRUE(api->ProgramHint);
	// Lighting was switched off by code 10 above, so code 15 has turned it on again along with
	// ProgramHint.
	EXPECT_TRUE(api->Lighting);
	api->SetParams(20, -4);
	EXPECT_EQ(api->PassParam, -4);

	// The value names the highest surface index, so index 2 asks for 3 surfaces. Only the request
	// is recorded: no GL call is made.
	api->SetParams(8, SURFACE_CODE + 2);
	EXPECT_EQ(api->NbSecondary, 3);
	EXPECT_TRUE(api->UseSecondary);
	// Switching surfaces off keeps the count. Value 1 below then sets it to a single surface.
	api->SetParams(8, 0);
	EXPECT_FALSE(api->UseSecondary);
	EXPECT_EQ(api->NbSecondary, 3);
	api->SetParams(8, 1);
	EXPECT_EQ(api->NbSecondary, 1);
	EXPECT_EQ(GLDispatchTotalCalls(), 0u);
}

} // namespace
