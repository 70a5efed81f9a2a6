// Render states at draw time: blocks applied to GL and read back, the redundancy of a second application,
// the two-sided shadow-volume set-up, and the multitexture path.
#include <gtest/gtest.h>

#include "DrawTestUtil.h"
#include "render/GLDispatch.h"
#include "shader/RenderState.h"

namespace {

// Applies render-state blocks to a real GL context through glSetRenderState, then checks them by
// reading GL state back or by counting the calls that pass through the dispatch table. Block
// supplies a freshly reset block, so a test sets just the fields it is about. The tests share one
// renderer, and its States, StencilOn and stencil pass outlive a test, so the stencil tests put
// "U" back to 0 or end the pass before they finish.
vpRenderState Block() {
	vpRenderState b;
	RS_Reset(&b);
	return b;
}

// A query GL rejects leaves v untouched and so reads as 0, which is also GL_FALSE.
GLint Get(GLenum what) {
	GLint v = 0;
	glGetIntegerv(what, &v);
	return v;
}

} // namespace

TEST(RenderStates, BlocksReachGLAndRepeatNothing) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	r->Stating();
	vpRenderState off = Block();
	off.AlphaBlendEnable = RS_FALSE;
	off.SrcBlend = off.DestBlend = 518;
	glSetRenderState(&off, r);
	EXPECT_FALSE(glIsEnabled(GL_BLEND));
	vpRenderState on = off;
	on.AlphaBlendEnable = RS_TRUE;
	on.Zbias = 552;    // OFFSET_3
	on.CullMode = 516; // CCW
	glSetRenderState(&on, r);
	EXPECT_EQ(r->BlendSignature, RS_TRUE + 518 + 518);
	EXPECT_TRUE(glIsEnabled(GL_BLEND));
	EXPECT_EQ(Get(GL_BLEND_SRC), GL_ONE);
	EXPECT_EQ(Get(GL_BLEND_DST), GL_ONE);
	EXPECT_TRUE(glIsEnabled(GL_POLYGON_OFFSET_FILL));
	GLfloat factor = 0, units = 0;
	glGetFloatv(GL_POLYGON_OFFSET_FACTOR, &factor);
	glGetFloatv(GL_POLYGON_OFFSET_UNITS, &units);
	// Code 552 lies three above 549, the code for no offset, and sends -0.6 as both factor and
	// units.
	EXPECT_FLOAT_EQ(factor, -0.6f);
	EXPECT_FLOAT_EQ(units, -0.6f);
	EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
	// Culling direction shows in the front face: while GL culls back faces, its default, a
	// clockwise front discards counter-clockwise triangles.
	EXPECT_EQ(Get(GL_FRONT_FACE), GL_CW);

	GLDispatchResetCounts();
	glSetRenderState(&on, r);
	EXPECT_EQ(GLDispatchTotalCalls(), 0u);

	vpRenderState next = on;
	next.Zbias = 549;    // OFFSET_0
	next.CullMode = 515; // CW
	next.ZEnable = RS_FALSE;
	glSetRenderState(&next, r);
	EXPECT_FALSE(glIsEnabled(GL_POLYGON_OFFSET_FILL));
	EXPECT_EQ(Get(GL_FRONT_FACE), GL_CCW);
	EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
	// The test sets no depth-write field, yet with ZEnable off the mask must read GL_FALSE too.
	EXPECT_EQ(Get(GL_DEPTH_WRITEMASK), GL_FALSE);
	// the stencil pass is the one field sent on every application
	next.RenderTarget = RS_RENDER;
	glSetRenderState(&next, r);
	// The first application enters the stencil pass; resetting the counts after it leaves the
	// repeat alone to be measured.
	GLDispatchResetCounts();
	glSetRenderState(&next, r);
	EXPECT_GT(GLDispatchTotalCalls(), 0u);
	r->SetParams(9, 20); // the stencil pass ends
	r->SetParams(9, 13);
	glSetRenderState(nullptr, r);
}

TEST(RenderStates, StencilTestByCodeAndTheUState) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	ASSERT_TRUE(r->StencilOn);
	// Row order matters: NOT_ZERO sets all operations to GL_KEEP and EQUAL_ONE inherits them.
	// Placed right after SET_ONE, EQUAL_ONE would still read GL_REPLACE for zpass.
	const struct {
		int code;
		int u; // NO_ENTRY: the state is missing
		GLenum func, ref, fail, zfail, zpass;
	} cases[] = {
	    {RS_INCREMENT, 0, GL_ALWAYS, 1, GL_KEEP, GL_KEEP, GL_INCR_WRAP},
	    {RS_DECREMENT, 1, GL_ALWAYS, 1, GL_KEEP, GL_REPLACE, GL_DECR_WRAP},
	    {RS_SET_ONE, 0, GL_ALWAYS, 1, GL_KEEP, GL_KEEP, GL_REPLACE},
	    {RS_NOT_ZERO, 1, GL_NOTEQUAL, 0, GL_KEEP, GL_KEEP, GL_KEEP},
	    {RS_EQUAL_ONE, 0, GL_EQUAL, 1, GL_KEEP, GL_KEEP, GL_KEEP}, // operations kept from the row before
	    {RS_GEQUAL_ONE, 0, GL_GEQUAL, 1, GL_KEEP, GL_KEEP, GL_KEEP},
	};
	r->Stating();
	for (const auto& c : cases) {
		SCOPED_TRACE(c.code);
		r->States["U"] = c.u;
		vpRenderState b = Block();
		b.Stencil = c.code;
		glSetRenderState(&b, r);
		EXPECT_EQ(Get(GL_STENCIL_FUNC), (GLint)c.func);
		EXPECT_EQ(Get(GL_STENCIL_REF), (GLint)c.ref);
		EXPECT_EQ(Get(GL_STENCIL_FAIL), (GLint)c.fail);
		EXPECT_EQ(Get(GL_STENCIL_PASS_DEPTH_FAIL), (GLint)c.zfail);
		EXPECT_EQ(Get(GL_STENCIL_PASS_DEPTH_PASS), (GLint)c.zpass);
	}
	// recorded but not sent while the stencil is unavailable
	r->StencilOn = false;
	vpRenderState b = Block();
	// The last row applied GEQUAL_ONE, so INCREMENT is a real change, and zero calls cannot be put
	// down to the redundancy check.
	b.Stencil = RS_INCREMENT;
	GLDispatchResetCounts();
	glSetRenderState(&b, r);
	EXPECT_EQ(GLCallCount[GLF_StencilOp] + GLCallCount[GLF_StencilFunc], 0u);
	EXPECT_EQ(r->AppliedStates[AS_STENCIL], RS_INCREMENT);
	r->StencilOn = true;
	r->States["U"] = 0;
}

TEST(RenderStates, TwoSidedShadowVolumeSetUp) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	// The set-up starts with the stencil pass of code 9, which sets "U" to 0, so the operations that follow
	// are those of "U" = 0 whatever "U" was before.
	const struct {
		// With "F" at 1 the volume counts where the depth test fails, and with 0 or no entry where
		// it passes. Front faces increment and back faces decrement; wrapping keeps the sum right
		// in whatever order they are drawn.
		int f, u;
		GLenum frontFail, frontPass, backFail, backPass;
	} cases[] = {
	    {1, 0, GL_INCR_WRAP, GL_KEEP, GL_DECR_WRAP, GL_KEEP},
	    {1, 1, GL_INCR_WRAP, GL_KEEP, GL_DECR_WRAP, GL_KEEP},
	    {0, 0, GL_KEEP, GL_INCR_WRAP, GL_KEEP, GL_DECR_WRAP},
	    {NO_ENTRY, 1, GL_KEEP, GL_INCR_WRAP, GL_KEEP, GL_DECR_WRAP},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.f * 10 + c.u);
		r->States["F"] = c.f;
		r->States["U"] = c.u;
		vpRenderState b = Block();
		b.RenderTarget = RS_TWOSIDED;
		// Cleared for each row so that neither value carries over from the row before; the set-up
		// itself must turn depth testing on.
		r->DepthTest = r->DepthWrite = 0;
		glSetRenderState(&b, r);
		EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
		EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
		EXPECT_EQ(Get(GL_DEPTH_WRITEMASK), GL_FALSE);
		EXPECT_EQ(Get(GL_STENCIL_FUNC), GL_ALWAYS);
		EXPECT_EQ(Get(GL_STENCIL_BACK_FUNC), GL_ALWAYS);
		EXPECT_EQ(Get(GL_STENCIL_WRITEMASK), 255);
		EXPECT_EQ(Get(GL_STENCIL_PASS_DEPTH_FAIL), (GLint)c.frontFail);
		EXPECT_EQ(Get(GL_STENCIL_PASS_DEPTH_PASS), (GLint)c.frontPass);
		EXPECT_EQ(Get(GL_STENCIL_BACK_PASS_DEPTH_FAIL), (GLint)c.backFail);
		EXPECT_EQ(Get(GL_STENCIL_BACK_PASS_DEPTH_PASS), (GLint)c.backPass);
	}
	r->SetParams(9, 20); // the stencil pass ends
	r->SetParams(9, 13);
	r->States["U"] = 0;
}

TEST(RenderStates, MultitexturePathOfAnEnvironmentGroup) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	// Sixteen bytes make 2 x 2 texels of four bytes; their content is irrelevant because only
	// texture names are compared.
	static const char pixels[16] = {};
	ASSERT_TRUE(r->CreateTexture(40, 2, 2, pixels, 2, 2, 1));
	ASSERT_TRUE(r->CreateTexture(41, 2, 2, pixels, 2, 2, 1));
	const GLuint t40 = r->TextureContainer->get(40)->getApiID(), t41 = r->TextureContainer->get(41)->getApiID();
	CVertexBuffer vb;
	vb.Flags = VB_UV1_COLORS;
	r->SetVertexBuffer(&vb);
	CIndicesSE group;
	group.texture = 40;
	group.texture2 = 41;
	for (int e : {1, 0}) {
		SCOPED_TRACE(e);
		// A new effect each round keeps an "Env" set in one round from being found in another.
		CVertexBuffer fx;
		fx.API = r;
		ASSERT_EQ(fx.SetVertexProgram(TintEffect()), nullptr);
		r->States["e"] = e;
		r->MultiTextureShaders(&group, &fx);
		ASSERT_NE(fx.FindParameter("Tex"), nullptr);
		EXPECT_EQ((GLuint)fx.FindParameter("Tex")->Texture, t40);
		if (e == 1) {
			EXPECT_EQ(fx.FindParameter("Env"), nullptr);
		} else {
			ASSERT_NE(fx.FindParameter("Env"), nullptr);
			EXPECT_EQ((GLuint)fx.FindParameter("Env")->Texture, t41);
		}
		fx.Release();
	}
	// a two-texture group without its second texture stops before Tex2
	vb.Flags = 0;
	vb.Layout = 4;
	// This test puts no texture in slot 42, so the call returns 0 with Tex1 already set.
	group.texture2 = 42;
	CVertexBuffer fx;
	fx.API = r;
	ASSERT_EQ(fx.SetVertexProgram(TintEffect()), nullptr);
	EXPECT_EQ(r->MultiTextureShaders(&group, &fx), 0);
	EXPECT_EQ((GLuint)fx.FindParameter("Tex1")->Texture, t40);
	EXPECT_EQ(fx.FindParameter("Tex2"), nullptr);
	fx.Release();
	// Unbound before vb goes out of scope, so the shared renderer does not keep a pointer to a
	// dead local.
	r->SetVertexBuffer(nullptr);
	r->FreeTexture(40);
	r->FreeTexture(41);
}
