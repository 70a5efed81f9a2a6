// Drawing a vertex buffer: pixels of a textured quad, the program, parameter and attribute caches counted
// through the dispatch table, grouped draws with their selectors, classes and blending, lines, the restores.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DrawTestUtil.h"
#include "render/ContextEffectParameters.h"
#include "render/GLDispatch.h"

namespace {

// The effect matrices as identities in clip space: the renderer's GL view and projection both negate y and z.
void ClipSpaceMatrices(C3DAPIBASE* r) {
	r->LoadWorldMatrixId();
	r->LoadViewMatrix(CMatrix());
	CMatrix flip;
	flip.m[5] = flip.m[10] = -1.0f;
	r->ProjMatrixGL = flip;
}

// A 2 x 2 RGBA texture in slot, sampled nearest so each quarter of a quad shows one texel.
GLuint Texture2x2(C3DAPIBASE* r, int slot, const unsigned char* texels) {
	if (!r->CreateTexture(slot, 2, 2, reinterpret_cast<const char*>(texels), 2, 2, 1)) return 0;
	const GLuint name = r->TextureContainer->get(slot)->getApiID();
	glBindTexture(GL_TEXTURE_2D, name);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
	return name;
}

const unsigned char TEXELS[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 0, 255};

// The quad over [-0.5, 0.5] covers pixels 16..47 of the 64 x 64 target: one texel per quarter, clear outside.
void ExpectTexturedQuad(const std::vector<unsigned char>& px, const unsigned char clear[4]) {
	auto at = [&px](int x, int y) { return &px[(size_t)(y * 64 + x) * 4]; };
	const int probes[4][2] = {{20, 20}, {43, 20}, {20, 43}, {43, 43}};
	for (int t = 0; t < 4; t++)
		for (int k = 0; k < 4; k++)
			EXPECT_EQ(at(probes[t][0], probes[t][1])[k], TEXELS[4 * t + k]) << "texel " << t << " component " << k;
	for (const auto& p : {std::pair<int, int>{4, 4}, {60, 30}, {30, 60}, {8, 50}})
		for (int k = 0; k < 3; k++) EXPECT_EQ(at(p.first, p.second)[k], clear[k]) << p.first << "," << p.second;
}

struct Recorded {
	GLenum mode;
	GLuint start, end;
	GLsizei count;
	GLenum type;
	const void* indices;
	bool blend;
	GLint src, dst;
};
std::vector<Recorded> drawn;
void GLAPIENTRY RecordRange(GLenum mode, GLuint start, GLuint end, GLsizei count, GLenum type, const GLvoid* idx) {
	GLint src = 0, dst = 0;
	glGetIntegerv(GL_BLEND_SRC, &src);
	glGetIntegerv(GL_BLEND_DST, &dst);
	drawn.push_back({mode, start, end, count, type, idx, glIsEnabled(GL_BLEND) == GL_TRUE, src, dst});
}
std::vector<std::vector<GLint>> arrays;
void GLAPIENTRY RecordArrays(GLenum mode, GLint first, GLsizei count) {
	arrays.push_back({(GLint)mode, first, count});
}

// Swaps the recorders into the dispatch table for the life of the object.
struct Recording {
	decltype(GLTable.DrawRangeElements) range = GLTable.DrawRangeElements;
	decltype(GLTable.DrawArrays) lines = GLTable.DrawArrays;
	Recording() {
		drawn.clear();
		arrays.clear();
		GLTable.DrawRangeElements = RecordRange;
		GLTable.DrawArrays = RecordArrays;
	}
	~Recording() {
		GLTable.DrawRangeElements = range;
		GLTable.DrawArrays = lines;
	}
};

CIndicesSE* AddGroup(CVertexBuffer* vb, int first, int end, int minV, int maxV, int blend, int selector) {
	CIndicesSE* g = vb->Groups.InsertLast();
	g->firstIndex = first;
	g->endIndex = end;
	g->minVertex = minV;
	g->maxVertex = maxV;
	g->blend = (int16_t)blend;
	g->selector = selector;
	return g;
}

} // namespace

TEST(Draw, TexturedQuadShowsItsTexelsInsideAndTheClearColourOutside) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	ASSERT_NE(Texture2x2(r, 50, TEXELS), 0u);
	CVertexBuffer fx;
	fx.API = r;
	ASSERT_EQ(fx.SetVertexProgram(TexturedEffect()), nullptr);
	const unsigned char clear[4] = {51, 102, 153, 0};
	for (bool glBuffers : {false, true}) {
		SCOPED_TRACE(glBuffers);
		CVertexBuffer quad;
		MakeQuad(&quad, r, -0.5f, 0.5f, glBuffers);
		EXPECT_EQ(quad.UseGLBuffers, glBuffers ? 1 : 0);
		ASSERT_TRUE(r->BEGIN());
		r->ClearVideoAndZBuffer(0.2f, 0.4f, 0.6f);
		ClipSpaceMatrices(r);
		fx.setMatrixWorld("WORLD");
		fx.setMatrixViewProj("VIEWPROJ");
		fx.setTexture("Tex", 50);
		r->SetEffect(&fx);
		r->SetVertexBuffer(&quad);
		r->DrawVertexBuffer();
		r->END();
		ExpectTexturedQuad(ReadRGBA(64, 64), clear);
		r->SetEffect(nullptr);
		r->SetVertexBuffer(nullptr);
		quad.Release();
	}
	fx.Release();
	r->FreeTexture(50);
}

TEST(Draw, DiffuseBuiltInDrawsTheStageTexture) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	// DIFFUSE is compiled at video start; the default effect draws with it
	ASSERT_NE(effect_hll_diffuse.Flags & VB_PROGRAM, 0u) << "DIFFUSE did not compile at video start";
	ASSERT_NE(Texture2x2(r, 51, TEXELS), 0u);
	const unsigned char clear[4] = {0, 0, 0, 0};
	for (bool glBuffers : {false, true}) {
		CVertexBuffer quad;
		MakeQuad(&quad, r, -0.5f, 0.5f, glBuffers);
		ASSERT_TRUE(r->BEGIN());
		r->ClearVideoAndZBuffer();
		ClipSpaceMatrices(r);
		r->SetParams(4, 0); // no culling, whatever the quad's winding
		r->SetTexture(51);
		r->SetEffect(nullptr);
		r->SetVertexBuffer(&quad);
		r->DrawVertexBuffer();
		r->END();
		ExpectTexturedQuad(ReadRGBA(64, 64), clear);
		quad.Release();
	}
	r->SetVertexBuffer(nullptr);
	r->FreeTexture(51);
}

TEST(Draw, OnePassEffectIsBoundOnceAndUnchangedParametersSentOnce) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	CVertexBuffer fx;
	fx.API = r;
	ASSERT_EQ(fx.SetVertexProgram(TintEffect()), nullptr);
	CVertexBuffer quad;
	MakeQuad(&quad, r, -0.5f, 0.5f, true);
	ASSERT_TRUE(r->BEGIN());
	fx.setMatrix("MODEL", CMatrix());
	fx.setVector4("TINT", CVector4{0.25f, 0.5f, 0.75f, 1.0f});
	r->SetEffect(&fx);
	r->SetVertexBuffer(&quad);
	GLDispatchResetCounts();
	for (int i = 0; i < 100; i++) r->DrawVertexBuffer();
	EXPECT_EQ(GLCallCount[GLF_UseProgramObjectARB], 1u);
	EXPECT_EQ(GLCallCount[GLF_Uniform4fARB], 1u);
	EXPECT_EQ(GLCallCount[GLF_UniformMatrix4fvARB], 1u);
	EXPECT_EQ(GLCallCount[GLF_DrawElements], 100u);
	EXPECT_EQ(r->FrameCounters[3], 100);
	EXPECT_EQ(r->FrameCounters[0], 400);
	EXPECT_EQ(r->FrameCounters[1], 200);
	// the value reached the program
	auto getUniform = GLProc<PFNGLGETUNIFORMFVARBPROC>("glGetUniformfvARB");
	auto location = GLProc<PFNGLGETUNIFORMLOCATIONARBPROC>("glGetUniformLocationARB");
	GLfloat tint[4] = {};
	getUniform(fx.GLProgram[0], location(fx.GLProgram[0], "TINT"), tint);
	EXPECT_FLOAT_EQ(tint[2], 0.75f);
	// a changed value goes again, once
	fx.setVector4("TINT", CVector4{1, 1, 1, 1});
	GLDispatchResetCounts();
	r->DrawVertexBuffer();
	r->DrawVertexBuffer();
	EXPECT_EQ(GLCallCount[GLF_Uniform4fARB], 1u);
	EXPECT_EQ(GLCallCount[GLF_UseProgramObjectARB], 0u);
	// BEGIN forgets the bound program
	r->END();
	ASSERT_TRUE(r->BEGIN());
	GLDispatchResetCounts();
	r->DrawVertexBuffer();
	EXPECT_EQ(GLCallCount[GLF_UseProgramObjectARB], 1u);
	r->END();
	r->SetEffect(nullptr);
	r->SetVertexBuffer(nullptr);
	quad.Release();
	fx.Release();
}

TEST(Draw, TwoPassEffectBindsEveryPassAndEachPassGetsTheParameters) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	const char* twoPass = "[VERTEXFORMAT]\nXYZ DIFFUSE\n[DEFINES]\nMATRIX MODEL;\nPSVECTOR TINT;\n[TECHNIQUE]\n"
	                      "[PASS0]\n[POSITION]\noPos = iPos *4 MODEL;\n[DIFFUSE]\noDiffuse = iDiffuse;\n[SHADER]\n"
	                      "Out = Diffuse * TINT;\n[PASS1]\n[POSITION]\noPos = iPos *4 MODEL;\n[DIFFUSE]\n"
	                      "oDiffuse = iDiffuse;\n[SHADER]\nOut = TINT;\n[END]\n";
	CVertexBuffer fx;
	fx.API = r;
	ASSERT_EQ(fx.SetVertexProgram(twoPass), nullptr);
	ASSERT_EQ(fx.Program->get_pass_count(), 2);
	CVertexBuffer quad;
	MakeQuad(&quad, r, -0.5f, 0.5f, false);
	ASSERT_TRUE(r->BEGIN());
	fx.setMatrix("MODEL", CMatrix());
	fx.setVector4("TINT", CVector4{0.5f, 0.25f, 0.125f, 1.0f});
	r->SetEffect(&fx);
	r->SetVertexBuffer(&quad);
	GLDispatchResetCounts();
	r->DrawVertexBuffer();
	r->DrawVertexBuffer();
	EXPECT_EQ(GLCallCount[GLF_UseProgramObjectARB], 4u);
	EXPECT_EQ(GLCallCount[GLF_DrawElements], 4u);
	auto getUniform = GLProc<PFNGLGETUNIFORMFVARBPROC>("glGetUniformfvARB");
	auto location = GLProc<PFNGLGETUNIFORMLOCATIONARBPROC>("glGetUniformLocationARB");
	for (int p = 0; p < 2; p++) {
		GLfloat tint[4] = {};
		getUniform(fx.GLProgram[p], location(fx.GLProgram[p], "TINT"), tint);
		EXPECT_FLOAT_EQ(tint[0], 0.5f) << "pass " << p;
	}
	r->END();
	r->SetEffect(nullptr);
	r->SetVertexBuffer(nullptr);
	quad.Release();
	fx.Release();
}

TEST(Draw, CurrentEffectWinsOverTheBuffersOwn) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	CVertexBuffer own, current;
	MakeQuad(&own, r, -0.5f, 0.5f, false);
	current.API = r;
	ASSERT_EQ(own.SetVertexProgram(TintEffect()), nullptr);
	ASSERT_EQ(current.SetVertexProgram(TintEffect()), nullptr);
	ASSERT_TRUE(r->BEGIN());
	r->SetEffect(&current);
	r->SetVertexBuffer(&own);
	r->DrawVertexBuffer();
	GLint bound = 0;
	glGetIntegerv(GL_CURRENT_PROGRAM, &bound);
	EXPECT_EQ((GLuint)bound, current.GLProgram[0]);
	EXPECT_EQ(r->LastProgramBuffer, &current);
	r->SetEffect(nullptr);
	r->DrawVertexBuffer();
	glGetIntegerv(GL_CURRENT_PROGRAM, &bound);
	EXPECT_EQ((GLuint)bound, own.GLProgram[0]);
	r->END();
	r->SetVertexBuffer(nullptr);
	own.Release();
	current.Release();
}

TEST(Draw, GroupedDrawsBySelectorClassAndBlend) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	CVertexBuffer fx;
	fx.API = r;
	ASSERT_EQ(fx.SetVertexProgram(TintEffect()), nullptr);
	CVertexBuffer vb;
	vb.Flags = 0x3;
	vb.API = r;
	vb.Init(8, 24);
	vb.DrawSwitch = 1;
	AddGroup(&vb, 0, 6, 0, 4, 0, 7);   // opaque
	AddGroup(&vb, 6, 12, 3, 8, 1, 7);  // alpha blended
	AddGroup(&vb, 12, 18, 1, 5, 2, 7); // additive
	AddGroup(&vb, 18, 18, 0, 8, 0, 7); // empty: textures bound, no draw call
	AddGroup(&vb, 18, 24, 0, 8, 3, 7); // blend 3: never drawn
	AddGroup(&vb, 0, 24, 0, 8, 0, 9);  // another selector
	const struct {
		int d;      // NO_ENTRY: missing
		int option; // DrawOption
		std::vector<int> firsts;
	} cases[] = {
	    {NO_ENTRY, 1, {0}}, {1, 0, {0}}, {1, 1, {0, 6, 12}}, {2, 0, {6, 12}}, {2, 1, {6, 12}}, {5, 1, {0}},
	};
	r->SetFlag(7);
	r->SetEffect(&fx);
	r->SetVertexBuffer(&vb);
	for (const auto& c : cases) {
		SCOPED_TRACE(c.d * 10 + c.option);
		r->States["d"] = c.d;
		r->States["N"] = 0;
		vb.DrawOption = (uint8_t)c.option;
		Recording rec;
		r->DrawVertexBuffer();
		ASSERT_EQ(drawn.size(), c.firsts.size());
		for (size_t i = 0; i < drawn.size(); i++) {
			const int first = c.firsts[i];
			const int blend = first / 6;
			const Recorded& d = drawn[i];
			EXPECT_EQ(d.mode, (GLenum)GL_TRIANGLES);
			EXPECT_EQ(d.count, 6);
			EXPECT_EQ(d.type, (GLenum)GL_UNSIGNED_INT);
			EXPECT_EQ(d.indices, (const void*)(vb.Indices + first));
			const GLuint minV[3] = {0, 3, 1}, maxV[3] = {4, 8, 5};
			EXPECT_EQ(d.start, minV[blend]);
			EXPECT_EQ(d.end, maxV[blend] - 1) << "GL's end is the highest vertex itself";
			EXPECT_EQ(d.blend, blend != 0);
			if (blend == 1) {
				EXPECT_EQ(d.src, GL_SRC_ALPHA);
				EXPECT_EQ(d.dst, GL_ONE_MINUS_SRC_ALPHA);
			}
			if (blend == 2) {
				EXPECT_EQ(d.src, GL_ONE);
				EXPECT_EQ(d.dst, GL_ONE);
			}
		}
	}
	// "N" above 2 keeps the caller's blending for every class
	r->States["d"] = 1;
	r->States["N"] = 3;
	vb.DrawOption = 1;
	glEnable(GL_BLEND);
	glBlendFunc(GL_DST_COLOR, GL_ZERO);
	{
		Recording rec;
		r->DrawVertexBuffer();
		ASSERT_EQ(drawn.size(), 3u);
		for (const Recorded& d : drawn) EXPECT_TRUE(d.blend && d.src == GL_DST_COLOR && d.dst == GL_ZERO);
	}
	// no group of the current selector: nothing at all happens
	r->SetFlag(8);
	int counters[4];
	std::memcpy(counters, r->FrameCounters, sizeof counters);
	GLDispatchResetCounts();
	r->DrawVertexBuffer();
	EXPECT_EQ(GLDispatchTotalCalls(), 0u);
	EXPECT_EQ(std::memcmp(counters, r->FrameCounters, sizeof counters), 0);
	r->SetFlag(-1);
	r->States["d"] = 0;
	r->States["N"] = 0;
	r->SetEffect(nullptr);
	r->SetVertexBuffer(nullptr);
	vb.Release();
	fx.Release();
}

TEST(Draw, GroupedAttributesAreLookedUpOnceAndKeptBetweenDraws) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	CVertexBuffer fx;
	fx.API = r;
	ASSERT_EQ(fx.SetVertexProgram(TintEffect()), nullptr);
	CVertexBuffer vb;
	MakeQuad(&vb, r, -0.5f, 0.5f, true);
	vb.DrawSwitch = 1;
	AddGroup(&vb, 0, 6, 0, 4, 0, -1);
	r->SetEffect(&fx);
	r->SetVertexBuffer(&vb);
	r->LastProgramBuffer = nullptr;
	GLDispatchResetCounts();
	r->DrawVertexBuffer();
	EXPECT_EQ(GLCallCount[GLF_GetAttribLocationARB], 2u); // position and colour
	EXPECT_EQ(GLCallCount[GLF_EnableVertexAttribArrayARB], 2u);
	EXPECT_GE(fx.Program->attribute_locations[0][0], 0);
	GLDispatchResetCounts();
	r->DrawVertexBuffer();
	EXPECT_EQ(GLCallCount[GLF_GetAttribLocationARB], 0u);
	EXPECT_EQ(GLCallCount[GLF_EnableVertexAttribArrayARB], 0u);
	EXPECT_EQ(GLCallCount[GLF_DisableVertexAttribArrayARB], 0u);
	EXPECT_EQ(GLCallCount[GLF_VertexAttribPointerARB], 2u);
	EXPECT_EQ(GLCallCount[GLF_DrawRangeElements], 1u);
	r->SetEffect(nullptr);
	r->SetVertexBuffer(nullptr);
	vb.Release();
	// a released holder is forgotten as the last program, so the next grouped draw never reads its cache
	EXPECT_EQ(r->LastProgramBuffer, &fx);
	fx.Release();
	EXPECT_EQ(r->LastProgramBuffer, nullptr);
}

// An effect first drawn with a buffer that lacks an array (here the normals) still gets it from a later buffer that
// has it: the colour this effect takes from the normal shows, as when that buffer is drawn first.
TEST(Draw, AGroupedEffectTakesTheNormalsOfALaterBufferThatHasThem) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	CVertexBuffer fx;
	fx.API = r;
	ASSERT_EQ(fx.SetVertexProgram("[VERTEXFORMAT]\nXYZ NORMAL DIFFUSE\n[DEFINES]\nMATRIX MODEL;\n[TECHNIQUE]\n"
	                              "[PASS0]\n[POSITION]\noPos = iPos *4 MODEL;\n[DIFFUSE]\noDiffuse = iNorm;\n"
	                              "[SHADER]\nOut = Diffuse;\n[RENDER_STATE]\nCULL NONE\n[END]\n"),
	          nullptr);
	fx.setMatrix("MODEL", CMatrix());
	CVertexBuffer plain, normals;
	MakeQuad(&plain, r, -0.5f, 0.5f, true);
	normals.Flags = VB_POSITIONS | VB_COLORS | VB_NORMALS | VB_GLBUFFERS;
	normals.API = r;
	normals.Init(4, 6);
	normals.LockVertices();
	const float xs[4] = {-0.5f, 0.5f, 0.5f, -0.5f}, ys[4] = {-0.5f, -0.5f, 0.5f, 0.5f};
	for (int i = 0; i < 4; i++) {
		normals.SetVertex(i, xs[i], ys[i], 0.0f);
		normals.SetColor(i, 1.0f, 1.0f, 1.0f, 1.0f);
		normals.SetNormal(i, 1.0f, 0.0f, 0.0f);
	}
	normals.UnlockVertices();
	normals.LockIndices();
	normals.SetIndices(0, 0, 1, 2);
	normals.SetIndices(1, 0, 2, 3);
	normals.UnlockIndices();
	for (CVertexBuffer* vb : {&plain, &normals}) {
		vb->DrawSwitch = 1;
		AddGroup(vb, 0, 6, 0, 4, 0, -1);
	}
	r->SetEffect(&fx);
	for (CVertexBuffer* vb : {&plain, &normals}) {
		ASSERT_TRUE(r->BEGIN());
		r->ClearVideoAndZBuffer(0.0f, 0.0f, 1.0f);
		r->SetVertexBuffer(vb);
		r->DrawVertexBuffer();
		r->END();
	}
	const std::vector<unsigned char> px = ReadRGBA(64, 64);
	const unsigned char* centre = &px[4 * (32 * 64 + 32)];
	EXPECT_EQ(centre[0], 255) << "the normal (1, 0, 0) as the colour";
	EXPECT_EQ(centre[1], 0);
	EXPECT_EQ(centre[2], 0);
	r->SetEffect(nullptr);
	r->SetVertexBuffer(nullptr);
	plain.Release();
	normals.Release();
	fx.Release();
}

// The renderer forgets a released effect as the last program, and with it the arrays its grouped draws leave on
// for the next draw: the release turns them off, or the next program reads them for attributes its buffer lacks.
TEST(Draw, ReleasingTheLastGroupedEffectTurnsItsArraysOff) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	CVertexBuffer fx;
	fx.API = r;
	ASSERT_EQ(fx.SetVertexProgram(TintEffect()), nullptr);
	fx.setMatrix("MODEL", CMatrix());
	CVertexBuffer vb;
	MakeQuad(&vb, r, -0.5f, 0.5f, true);
	vb.DrawSwitch = 1;
	AddGroup(&vb, 0, 6, 0, 4, 0, -1);
	// none on before the draw, whatever an earlier test's own GL calls left
	GLint attributes = 0;
	glGetIntegerv(GL_MAX_VERTEX_ATTRIBS, &attributes);
	auto disable = GLProc<PFNGLDISABLEVERTEXATTRIBARRAYPROC>("glDisableVertexAttribArray");
	for (GLint a = 0; a < attributes; a++) disable((GLuint)a);
	ForgetAttribArrays(); // turned off behind the renderer's back
	r->LastProgramBuffer = nullptr;
	r->SetEffect(&fx);
	r->SetVertexBuffer(&vb);
	r->DrawVertexBuffer();
	r->SetEffect(nullptr);
	r->SetVertexBuffer(nullptr);
	auto enabled = EnabledAttribArrays;
	EXPECT_EQ(enabled(), 2) << "position and colour, left on for the next draw with the effect";
	ASSERT_EQ(r->LastProgramBuffer, &fx);
	fx.Release();
	EXPECT_EQ(r->LastProgramBuffer, nullptr);
	EXPECT_EQ(enabled(), 0);
	vb.Release();
}

namespace {

// [SECTION] Which arrays each grouped draw runs with

// Effects that each read a different set of attributes and show one of them as the colour.
const char* const NORMAL_AS_COLOUR =
    "[VERTEXFORMAT]\nXYZ NORMAL DIFFUSE\n[DEFINES]\nMATRIX MODEL;\n[TECHNIQUE]\n[PASS0]\n[POSITION]\n"
    "oPos = iPos *4 MODEL;\n[DIFFUSE]\noDiffuse = iNorm;\n[SHADER]\nOut = Diffuse;\n[RENDER_STATE]\nCULL NONE\n[END]\n";
const char* const POSITIONS_ONLY = "[VERTEXFORMAT]\nXYZ\n[DEFINES]\nMATRIX MODEL;\nPSVECTOR TINT;\n[TECHNIQUE]\n[PASS0]\n"
                                   "[POSITION]\noPos = iPos *4 MODEL;\n[SHADER]\nOut = TINT;\n[RENDER_STATE]\nCULL NONE\n[END]\n";
const char* const SECOND_SET_AS_COLOUR =
    "[VERTEXFORMAT]\nXYZ TEX1\n[DEFINES]\nMATRIX MODEL;\n[TECHNIQUE]\n[PASS0]\n[POSITION]\noPos = iPos *4 MODEL;\n"
    "[DIFFUSE]\noDiffuse = iTexture1.xyxy;\n[SHADER]\nOut = Diffuse;\n[RENDER_STATE]\nTextureCoordinate[1] TexCoo1\n"
    "CULL NONE\n[END]\n";
// Placed by morph key B alone, coloured by key B's normal.
const char* const MORPH_KEY_B =
    "[VERTEXFORMAT]\nMORPH\n[DEFINES]\nMATRIX MODEL;\n[TECHNIQUE]\n[PASS0]\n[POSITION]\noPos = iPos2 *4 MODEL;\n"
    "[DIFFUSE]\noDiffuse = iNorm2;\n[SHADER]\nOut = Diffuse;\n[RENDER_STATE]\nCULL NONE\n[END]\n";
// Placed by the palette entry of each vertex's first bone, blue.
const char* const SKINNED_BLUE =
    "[VERTEXFORMAT]\nXYZ NORMAL BLEND\n[DEFINES]\nMATRIX PALETTE[2];\n[TECHNIQUE]\n[PASS0]\n[POSITION]\n"
    "oPos = iPos*4PALETTE[iWIndices.x];\n[SHADER]\nOut = vector4(0.0,0.0,1.0,1.0);\n[RENDER_STATE]\nCULL NONE\n[END]\n";
// The normal as colour, then green added by a pass that reads only positions.
const char* const NORMAL_THEN_GREEN =
    "[VERTEXFORMAT]\nXYZ NORMAL\n[DEFINES]\nMATRIX MODEL;\nCONST green=0.0,1.0,0.0,1.0;\n[TECHNIQUE]\n[PASS0]\n"
    "[POSITION]\noPos = iPos *4 MODEL;\n[DIFFUSE]\noDiffuse = iNorm;\n[SHADER]\nOut = Diffuse;\n[RENDER_STATE]\n"
    "CULL NONE\n[PASS1]\n[POSITION]\noPos = iPos;\n[DIFFUSE]\noDiffuse = green;\n[SHADER]\nOut = Diffuse;\n"
    "[RENDER_STATE]\nBLEND TRUE\nSRCBLEND ONE\nDSTBLEND ONE\nCULL NONE\n[END]\n";

enum Effect { FX_NORMAL, FX_POSITIONS, FX_SECOND_SET, FX_MORPH, FX_SKINNED, FX_TWO_PASS, FX_COUNT };
const char* const EFFECT_TEXTS[FX_COUNT] = {NORMAL_AS_COLOUR, POSITIONS_ONLY, SECOND_SET_AS_COLOUR,
                                            MORPH_KEY_B,      SKINNED_BLUE,   NORMAL_THEN_GREEN};

// Buffers of one quad: positions and colours; positions and the normal (1, 0, 0); positions and colours in 16
// vertices, the quad on the last four (past the end of a 4-vertex buffer's arrays); positions, colours and two
// coordinate sets, the second (0, 1); two morph keys, B placing the quad with the normal (0, 0, 1), A all at one
// point with the normal (1, 0, 0); positions and colours drawn whole, without groups; positions and normals
// skinned to bone 1 alone.
enum Kind { PLAIN, NORMALS, LARGER, SECOND_SET, MORPH, UNGROUPED, SKINNED };

// The attributes each kind supplies, by the names the programs read them under.
std::vector<const char*> Supplied(Kind kind) {
	switch (kind) {
		case NORMALS:
			return {"VertexPosition", "VertexNormal"};
		case SECOND_SET:
			return {"VertexPosition", "VertexColor", "MultiTexCoord1"};
		case MORPH:
			return {"VertexPosition", "VertexPosition2", "VertexNormal", "VertexNormal2"};
		case SKINNED:
			return {"VertexPosition", "VertexNormal", "IWeights"};
		default:
			return {"VertexPosition", "VertexColor"};
	}
}

// A buffer of kind, grouped but for UNGROUPED, whose quad covers column `column` of four across the target
// (pixels 16 c + 3 to 16 c + 13, rows 16 to 48).
void MakeColumnQuad(CVertexBuffer* vb, C3DAPIBASE* r, Kind kind, int column, bool glBuffers) {
	const uint32_t flags[7] = {VB_POSITIONS | VB_COLORS,
	                           VB_POSITIONS | VB_NORMALS,
	                           VB_POSITIONS | VB_COLORS,
	                           VB_POSITIONS | VB_COLORS | VB_UV0 | VB_UV1,
	                           VB_POSITIONS | VB_NORMALS | VB_MORPH,
	                           VB_POSITIONS | VB_COLORS,
	                           VB_POSITIONS | VB_NORMALS | VB_SKINNING};
	vb->Flags = flags[kind] | (glBuffers && kind != MORPH && kind != SKINNED ? VB_GLBUFFERS : 0u);
	vb->API = r;
	const int n = kind == LARGER ? 16 : 4, first = n - 4;
	vb->Init(n, 6, kind == MORPH ? 2 : 0);
	const float x0 = -1.0f + 0.5f * column + 0.1f, x1 = x0 + 0.3f;
	const float xs[4] = {x0, x1, x1, x0}, ys[4] = {-0.5f, -0.5f, 0.5f, 0.5f};
	vb->LockVertices();
	for (int i = 0; i < n; i++) {
		vb->SetVertex(i, xs[i % 4], ys[i % 4], 0.0f);
		vb->SetColor(i, 1.0f, 1.0f, 1.0f, 1.0f);
		vb->SetNormal(i, 1.0f, 0.0f, 0.0f);
		vb->SetTexCoo(i, 1.0f, 1.0f);
		vb->SetTexCoo2(i, 0.0f, 1.0f);
		vb->SetMatrixIndex(i, 0, 1);
		vb->SetWeights(i, 0, 1.0f);
	}
	vb->UnlockVertices();
	for (int k = 0; k < (kind == MORPH ? 2 : 0); k++) {
		vb->LockStream(k);
		for (int i = 0; i < n; i++) {
			vb->SetVertex(i, k ? xs[i] : 0.9f, k ? ys[i] : 0.9f, 0.0f);
			vb->SetNormal(i, k ? 0.0f : 1.0f, 0.0f, k ? 1.0f : 0.0f);
		}
		vb->UnlockStream();
	}
	if (kind == MORPH) {
		vb->Flags |= VB_MORPH_DRAW;
		vb->MorphKeyA = 0;
		vb->MorphKeyB = 1;
	}
	vb->LockIndices();
	vb->SetIndices(0, first, first + 1, first + 2);
	vb->SetIndices(1, first, first + 2, first + 3);
	vb->UnlockIndices();
	if (kind == UNGROUPED) return;
	vb->DrawSwitch = 1;
	AddGroup(vb, 0, 6, first, n, 0, -1);
}

GLint MaxAttributes() {
	GLint n = 0;
	glGetIntegerv(GL_MAX_VERTEX_ATTRIBS, &n);
	return n;
}

// GL's own record of the arrays turned on, bit i for location i.
uint64_t EnabledArrays() {
	static auto get = GLProc<PFNGLGETVERTEXATTRIBIVPROC>("glGetVertexAttribiv");
	uint64_t on = 0;
	for (GLint i = 0; i < MaxAttributes() && i < 64; i++) {
		GLint enabled = 0;
		get((GLuint)i, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
		if (enabled) on |= uint64_t(1) << i;
	}
	return on;
}

std::string Locations(uint64_t mask) {
	std::string s;
	for (int i = 0; i < 64; i++)
		if (mask >> i & 1) s += (s.empty() ? "" : " ") + std::to_string(i);
	return "{" + s + "}";
}

// The program bound and the arrays on at each draw call (grouped draws call the range draw, plain ones the
// other), which then goes to the driver.
struct AtDraw {
	GLuint program;
	uint64_t arrays;
};
std::vector<AtDraw> atDraws;
void RecordArrays() {
	GLint program = 0;
	glGetIntegerv(GL_CURRENT_PROGRAM, &program);
	atDraws.push_back({(GLuint)program, EnabledArrays()});
}
decltype(GLTable.DrawRangeElements) drawRange = nullptr;
decltype(GLTable.DrawElements) drawWhole = nullptr;
void GLAPIENTRY RecordArraysAndDrawRange(GLenum mode, GLuint start, GLuint end, GLsizei count, GLenum type,
                                         const GLvoid* idx) {
	RecordArrays();
	drawRange(mode, start, end, count, type, idx);
}
void GLAPIENTRY RecordArraysAndDraw(GLenum mode, GLsizei count, GLenum type, const GLvoid* idx) {
	RecordArrays();
	drawWhole(mode, count, type, idx);
}
struct RecordingArrays {
	RecordingArrays() {
		atDraws.clear();
		drawRange = GLTable.DrawRangeElements;
		drawWhole = GLTable.DrawElements;
		GLTable.DrawRangeElements = RecordArraysAndDrawRange;
		GLTable.DrawElements = RecordArraysAndDraw;
	}
	~RecordingArrays() {
		GLTable.DrawRangeElements = drawRange;
		GLTable.DrawElements = drawWhole;
	}
};

struct Rgb {
	int r, g, b;
};
const Rgb BLACK{0, 0, 0}, RED{255, 0, 0}, GREEN{0, 255, 0}, BLUE{0, 0, 255}, YELLOW{255, 255, 0};

struct Step {
	Effect effect;
	Kind kind;
	Rgb colour; // of the quad, in the step's column
};

// The arrays a pass's program reads among those the buffer supplies, asked of GL by name.
uint64_t Expected(GLuint program, Kind kind) {
	static auto location = GLProc<PFNGLGETATTRIBLOCATIONARBPROC>("glGetAttribLocationARB");
	uint64_t want = 0;
	for (const char* name : Supplied(kind)) {
		const GLint l = location(program, name);
		if (l >= 0 && l < 64) want |= uint64_t(1) << l;
	}
	return want;
}

} // namespace

// Every draw runs with exactly the arrays its pass's program reads and its buffer supplies turned on,
// whatever was drawn before it in the frame or in the frames before: an array left off leaves the attribute at
// its constant value (a later buffer's normals unseen), one left on reads another buffer's array (past its end
// when this buffer has more vertices), one turned on for a set the buffer lacks reads from address 0. Each
// sequence is drawn for three frames; GL's state of every location is asked at each draw call, and the kept
// record must match GL after each draw.
TEST(Draw, EachDrawRunsWithExactlyTheArraysItsProgramReadsAndItsBufferSupplies) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	CVertexBuffer fx[FX_COUNT];
	for (int e = 0; e < FX_COUNT; e++) {
		fx[e].API = r;
		ASSERT_EQ(fx[e].SetVertexProgram(EFFECT_TEXTS[e]), nullptr) << EFFECT_TEXTS[e];
	}
	ASSERT_EQ(fx[FX_TWO_PASS].Program->get_pass_count(), 2);
	ASSERT_LE(MaxAttributes(), 64);
	const struct {
		const char* what;
		bool glBuffers;
		std::vector<Step> frame;
	} cases[] = {
	    {"normals after a buffer without them",
	     true,
	     {{FX_NORMAL, PLAIN, BLACK}, {FX_NORMAL, NORMALS, RED}, {FX_POSITIONS, PLAIN, GREEN}}},
	    {"no normals after a buffer with them, the later buffer larger",
	     false,
	     {{FX_NORMAL, NORMALS, RED}, {FX_NORMAL, LARGER, BLACK}, {FX_POSITIONS, PLAIN, GREEN}}},
	    {"a second coordinate set after a buffer without one",
	     true,
	     {{FX_SECOND_SET, PLAIN, BLACK}, {FX_SECOND_SET, SECOND_SET, GREEN}, {FX_POSITIONS, PLAIN, GREEN}}},
	    {"no second coordinate set after a buffer with one",
	     true,
	     {{FX_SECOND_SET, SECOND_SET, GREEN}, {FX_POSITIONS, PLAIN, GREEN}, {FX_SECOND_SET, LARGER, BLACK},
	      {FX_SECOND_SET, SECOND_SET, GREEN}}},
	    {"two effects of different attributes alternating",
	     false,
	     {{FX_NORMAL, NORMALS, RED}, {FX_SECOND_SET, SECOND_SET, GREEN}, {FX_NORMAL, PLAIN, BLACK},
	      {FX_SECOND_SET, NORMALS, BLACK}}},
	    {"a morph draw between",
	     false,
	     {{FX_NORMAL, NORMALS, RED}, {FX_MORPH, MORPH, BLUE}, {FX_NORMAL, LARGER, BLACK}, {FX_NORMAL, NORMALS, RED}}},
	    {"a skinned draw between",
	     false,
	     {{FX_NORMAL, NORMALS, RED}, {FX_SKINNED, SKINNED, BLUE}, {FX_NORMAL, PLAIN, BLACK}, {FX_SKINNED, SKINNED, BLUE}}},
	    {"plain draws between grouped ones",
	     false,
	     {{FX_NORMAL, NORMALS, RED}, {FX_NORMAL, UNGROUPED, BLACK}, {FX_NORMAL, NORMALS, RED},
	      {FX_SECOND_SET, UNGROUPED, BLACK}}},
	    {"a two-pass effect",
	     false,
	     {{FX_TWO_PASS, NORMALS, YELLOW}, {FX_TWO_PASS, PLAIN, GREEN}, {FX_NORMAL, NORMALS, RED},
	      {FX_TWO_PASS, LARGER, GREEN}}},
	};
	for (CVertexBuffer& e : fx) e.setMatrix("MODEL", CMatrix());
	CMatrix collapse;
	for (float& m : collapse.m) m = 0.0f;
	fx[FX_SKINNED].setMatrixArrayElement("PALETTE", 0, collapse); // where a vertex without its weights goes
	fx[FX_SKINNED].setMatrixArrayElement("PALETTE", 1, CMatrix());
	fx[FX_POSITIONS].setVector4("TINT", CVector4{0, 1, 0, 1});
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		std::vector<CVertexBuffer> buffers(c.frame.size());
		for (size_t i = 0; i < c.frame.size(); i++) MakeColumnQuad(&buffers[i], r, c.frame[i].kind, (int)i, c.glBuffers);
		for (int frame = 0; frame < 3; frame++) {
			SCOPED_TRACE("frame " + std::to_string(frame));
			ASSERT_TRUE(r->BEGIN());
			r->ClearVideoAndZBuffer(0.0f, 0.0f, 0.0f);
			for (size_t i = 0; i < c.frame.size(); i++) {
				SCOPED_TRACE("draw " + std::to_string(i));
				CVertexBuffer& E = fx[c.frame[i].effect];
				RecordingArrays recording;
				r->SetEffect(&E);
				r->SetVertexBuffer(&buffers[i]);
				r->DrawVertexBuffer();
				const int passes = E.Program->get_pass_count();
				ASSERT_EQ(atDraws.size(), (size_t)passes);
				for (int p = 0; p < passes; p++) {
					EXPECT_EQ(atDraws[p].program, E.GLProgram[p]) << "pass " << p;
					EXPECT_EQ(Locations(atDraws[p].arrays), Locations(Expected(E.GLProgram[p], c.frame[i].kind)))
					    << "pass " << p;
				}
				EXPECT_EQ(Locations(EnabledArrays()), Locations(AttribArraysOn())) << "the kept record is GL's";
			}
			r->END();
			const std::vector<unsigned char> px = ReadRGBA(64, 64);
			for (size_t i = 0; i < c.frame.size(); i++) {
				const unsigned char* p = &px[(size_t)(32 * 64 + 16 * i + 8) * 4];
				const Rgb want = c.frame[i].colour;
				EXPECT_NEAR(p[0], want.r, 2) << "quad " << i;
				EXPECT_NEAR(p[1], want.g, 2) << "quad " << i;
				EXPECT_NEAR(p[2], want.b, 2) << "quad " << i;
			}
		}
		r->SetEffect(nullptr);
		r->SetVertexBuffer(nullptr);
		for (CVertexBuffer& b : buffers) b.Release();
	}
	for (CVertexBuffer& e : fx) e.Release();
	EXPECT_EQ(EnabledArrays(), 0u) << "the last effect's release turned its arrays off";
}

namespace {

// [SECTION] Arrays a buffer holds beside its GL buffer's layout

// One effect per array, each showing that array as its colour, placed by its MODEL matrix.
enum Shown { SHOW_COLOUR, SHOW_NORMAL, SHOW_UV0, SHOW_UV1, SHOW_UV2, SHOW_UV3, SHOW_COUNT };
std::string ShowingEffect(Shown s) {
	std::string format = "XYZ DIFFUSE", shown = "iDiffuse", states;
	if (s == SHOW_NORMAL) format = "XYZ NORMAL", shown = "vector4(iNorm.x,iNorm.y,iNorm.z,1.0)";
	if (s >= SHOW_UV0) {
		const std::string set = std::to_string(s - SHOW_UV0);
		format = "XYZ TEX" + set;
		shown = "iTexture" + set + ".xyxy";
		states = "TextureCoordinate[" + set + "] TexCoo" + set + "\n";
	}
	return "[VERTEXFORMAT]\n" + format + "\n[DEFINES]\nMATRIX MODEL;\n[TECHNIQUE]\n[PASS0]\n[POSITION]\n" +
	       "oPos = iPos *4 MODEL;\n[DIFFUSE]\noDiffuse = " + shown + ";\n[SHADER]\nOut = Diffuse;\n[RENDER_STATE]\n" +
	       states + "CULL NONE\n[END]\n";
}

// What each array holds at every vertex, and so the colour its effect draws: colour (1, 0.5, 0.25), normal
// (0.25, 1, 0.5), and the four coordinate sets, each shown as (u, v, u).
const Rgb HELD[SHOW_COUNT] = {{255, 128, 64},  {64, 255, 128}, {128, 64, 128},
                              {191, 128, 191}, {64, 191, 64},  {255, 64, 255}};
const float SETS[4][2] = {{0.5f, 0.25f}, {0.75f, 0.5f}, {0.25f, 0.75f}, {1.0f, 0.25f}};

// A small quad in the lower left corner (pixels 1 to 9 across, 1 to 14 up), every array filled with its value
// (the morph keys too: key A places it).
void MakeHeldQuad(CVertexBuffer* vb, C3DAPIBASE* r, uint32_t flags) {
	vb->Flags = flags;
	vb->API = r;
	const bool morph = (flags & VB_MORPH) != 0;
	vb->Init(4, 6, morph ? 2 : 0);
	const float xs[4] = {-0.95f, -0.72f, -0.72f, -0.95f}, ys[4] = {-0.95f, -0.95f, -0.55f, -0.55f};
	vb->LockVertices();
	for (int i = 0; i < 4; i++) {
		vb->SetVertex(i, xs[i], ys[i], 0.0f);
		vb->SetColor(i, 1.0f, 0.5f, 0.25f, 1.0f);
		vb->SetNormal(i, 0.25f, 1.0f, 0.5f);
		vb->SetTexCoo(i, SETS[0][0], SETS[0][1]);
		vb->SetTexCoo2(i, SETS[1][0], SETS[1][1]);
		vb->SetTexCoo3(i, SETS[2][0], SETS[2][1]);
		vb->SetTexCoo4(i, SETS[3][0], SETS[3][1]);
	}
	vb->UnlockVertices();
	for (int k = 0; k < (morph ? 2 : 0); k++) {
		vb->LockStream(k);
		for (int i = 0; i < 4; i++) {
			vb->SetVertex(i, xs[i], ys[i], 0.0f);
			vb->SetNormal(i, 0.25f, 1.0f, 0.5f);
		}
		vb->UnlockStream();
	}
	if (morph) {
		vb->Flags |= VB_MORPH_DRAW;
		vb->MorphKeyA = 0;
		vb->MorphKeyB = 1;
	}
	vb->LockIndices();
	vb->SetIndices(0, 0, 1, 2);
	vb->SetIndices(1, 0, 2, 3);
	vb->UnlockIndices();
	AddGroup(vb, 0, 6, 0, 4, 0, -1);
}

} // namespace

// Each pass of a grouped draw has its own program, which holds its own values: the second pass must get the
// changed parameters as the first does, on the first draw and after a later change, and an unchanged value is
// sent to no pass again. The first pass draws FIRST, the second adds SECOND; plain and grouped draws alike.
TEST(Draw, EveryPassOfATwoPassEffectDrawsWithItsChangedParameters) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	const char* twoPass = "[VERTEXFORMAT]\nXYZ\n[DEFINES]\nMATRIX MODEL;\nPSVECTOR FIRST;\nPSVECTOR SECOND;\n"
	                      "[TECHNIQUE]\n[PASS0]\n[POSITION]\noPos = iPos *4 MODEL;\n[SHADER]\nOut = FIRST;\n"
	                      "[RENDER_STATE]\nCULL NONE\n[PASS1]\n[POSITION]\noPos = iPos *4 MODEL;\n[SHADER]\n"
	                      "Out = SECOND;\n[RENDER_STATE]\nBLEND TRUE\nSRCBLEND ONE\nDSTBLEND ONE\nCULL NONE\n[END]\n";
	CVertexBuffer fx;
	fx.API = r;
	ASSERT_EQ(fx.SetVertexProgram(twoPass), nullptr);
	ASSERT_EQ(fx.Program->get_pass_count(), 2);
	fx.setMatrix("MODEL", CMatrix());
	const struct {
		const char* what;
		bool changeFirst, changeSecond;
		CVector4 first, second;
		Rgb colour;
		unsigned sends; // of the two vectors, over both passes
	} frames[] = {
	    {"the first draw", true, true, {0.5f, 0, 0, 1}, {0, 0.5f, 0, 1}, {128, 128, 0}, 4},
	    {"the second pass's value changed", false, true, {0.5f, 0, 0, 1}, {0, 0, 0.5f, 1}, {128, 0, 128}, 2},
	    {"nothing changed", false, false, {0.5f, 0, 0, 1}, {0, 0, 0.5f, 1}, {128, 0, 128}, 0},
	    {"the first pass's value changed", true, false, {0, 0.5f, 0, 1}, {0, 0, 0.5f, 1}, {0, 128, 128}, 2},
	};
	for (bool grouped : {true, false}) {
		SCOPED_TRACE(grouped ? "grouped" : "plain");
		CVertexBuffer quad;
		MakeQuad(&quad, r, -0.5f, 0.5f, true);
		if (grouped) {
			quad.DrawSwitch = 1;
			AddGroup(&quad, 0, 6, 0, 4, 0, -1);
		}
		for (const auto& f : frames) {
			SCOPED_TRACE(f.what);
			if (f.changeFirst) fx.setVector4("FIRST", f.first);
			if (f.changeSecond) fx.setVector4("SECOND", f.second);
			ASSERT_TRUE(r->BEGIN());
			r->ClearVideoAndZBuffer(0.0f, 0.0f, 0.0f);
			r->SetEffect(&fx);
			r->SetVertexBuffer(&quad);
			GLDispatchResetCounts();
			r->DrawVertexBuffer();
			EXPECT_EQ(GLCallCount[GLF_Uniform4fARB], f.sends);
			r->END();
			const std::vector<unsigned char> px = ReadRGBA(64, 64);
			const unsigned char* p = &px[(size_t)(32 * 64 + 32) * 4];
			EXPECT_NEAR(p[0], f.colour.r, 2);
			EXPECT_NEAR(p[1], f.colour.g, 2);
			EXPECT_NEAR(p[2], f.colour.b, 2);
		}
		r->SetEffect(nullptr);
		r->SetVertexBuffer(nullptr);
		quad.Release();
	}
	fx.Release();
}

// A buffer may hold arrays in memory that its GL buffer's layout leaves out (the colours of a kind-5 buffer, the
// second set of one of kind 3, every array of a kind without vertex data, a skinned or morphing buffer's
// colours); such an array is drawn from its memory, as the arrays of a buffer without GL buffers are, in plain
// and grouped draws alike. Each array a buffer supplies shows its own values; one it does not supply is off
// (black, GL's constant attribute). Every layout, with and without GL buffers, and every optional array: one
// frame per flag set, a column per array and a row per kind of draw (plain or grouped, GL buffers or memory).
TEST(Draw, EveryArrayABufferSuppliesIsDrawnFromItsOwnDataWhateverItsLayoutHolds) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	CVertexBuffer fx[SHOW_COUNT];
	for (int s = 0; s < SHOW_COUNT; s++) {
		fx[s].API = r;
		const std::string text = ShowingEffect(Shown(s));
		ASSERT_EQ(fx[s].SetVertexProgram(text.c_str()), nullptr) << text;
	}
	const uint32_t P = VB_POSITIONS, C = VB_COLORS, N = VB_NORMALS, T0 = VB_UV0, T1 = VB_UV1, T2 = VB_UV2, T3 = VB_UV3;
	const struct {
		uint32_t flags;
		int layout; // as Init lays it out
	} cases[] = {
	    {P, 0},
	    {P | T3, 0},
	    {P | VB_UV1_COLORS, 0},
	    {P | T0, 1},
	    {P | T0 | T3, 1},
	    {P | C, 2},
	    {P | C | T0, 3},
	    {P | C | T0 | VB_UV1_COLORS, 3},
	    {P | T1, 4},
	    {P | C | T0 | T1 | T3, 4},
	    {P | N, 5},
	    {P | C | N, 5},
	    {P | C | N | T0 | T1 | T3, 5},
	    {P | C | N | T0 | VB_UV1_LAYOUT6, 6},
	    {P | C | N | T0 | T1 | T2, 7},
	    {P | T2 | T3, 7},
	    {P | C | N | T0 | T1 | T2 | T3, 9},
	    {P | N | VB_ALL_MEMORY, 10},
	    {P | C | N | T0 | VB_SKINNING, 5},
	    {P | C | T0 | VB_SKINNING, 3},
	    {P | C | N | T0 | T1 | VB_MORPH, 5},
	    {P | C | T0 | VB_MORPH, 3},
	};
	const struct { bool glBuffers, grouped; } rows[4] = {{true, false}, {true, true}, {false, false}, {false, true}};
	for (const auto& c : cases) {
		SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << c.flags << std::dec << ", layout " << c.layout);
		CVertexBuffer vb[2];
		for (int m = 0; m < 2; m++) {
			MakeHeldQuad(&vb[m], r, c.flags | (m == 0 ? VB_GLBUFFERS : 0u));
			ASSERT_EQ(vb[m].Layout, c.layout);
		}
		ASSERT_TRUE(r->BEGIN());
		r->ClearVideoAndZBuffer(0.2f, 0.2f, 0.2f);
		for (int k = 0; k < 4; k++) {
			CVertexBuffer& b = vb[rows[k].glBuffers ? 0 : 1];
			b.DrawSwitch = rows[k].grouped ? 1 : 0;
			for (int s = 0; s < SHOW_COUNT; s++) {
				CMatrix model;
				model.m[12] = 2.0f / 6.0f * (float)s;
				model.m[13] = 0.5f * (float)k;
				fx[s].setMatrix("MODEL", model);
				r->SetEffect(&fx[s]);
				r->SetVertexBuffer(&b);
				r->DrawVertexBuffer();
			}
		}
		r->END();
		GLint bound = -1;
		glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
		EXPECT_EQ(bound, 0) << "no GL buffer left bound";
		const std::vector<unsigned char> px = ReadRGBA(64, 64);
		const float* sets[4] = {vb[0].TexCoo, vb[0].TexCoo2, vb[0].TexCoo3, vb[0].TexCoo4};
		for (int k = 0; k < 4; k++)
			for (int s = 0; s < SHOW_COUNT; s++) {
				bool supplied = false;
				if (s == SHOW_COLOUR)
					supplied = (c.flags & C) || (!rows[k].grouped && (c.flags & VB_ALL_MEMORY));
				else if (s == SHOW_NORMAL)
					supplied = (c.flags & N) != 0;
				else
					supplied = sets[s - SHOW_UV0] != nullptr;
				const Rgb want = supplied ? HELD[s] : BLACK;
				for (const int x : {3, 7})
					for (const int y : {4, 11}) {
						const unsigned char* p = &px[(size_t)((16 * k + y) * 64 + 32 * s / 3 + x) * 4];
						EXPECT_TRUE(std::abs(p[0] - want.r) <= 2 && std::abs(p[1] - want.g) <= 2 &&
						            std::abs(p[2] - want.b) <= 2)
						    << (rows[k].glBuffers ? "GL buffers, " : "memory, ")
						    << (rows[k].grouped ? "grouped" : "plain") << ": array " << s
						    << (supplied ? ", supplied," : ", not supplied,") << " at " << x << "," << y << " shows "
						    << int(p[0]) << " " << int(p[1]) << " " << int(p[2]) << ", not " << want.r << " " << want.g
						    << " " << want.b;
					}
			}
		r->SetEffect(nullptr);
		r->SetVertexBuffer(nullptr);
		for (CVertexBuffer& b : vb) b.Release();
	}
	for (CVertexBuffer& e : fx) e.Release();
}

// A video start is where the renderer meets a context that is new (a window opened since) or renewed: the arrays
// it kept as on belong to the context of the draws before. A new context has none on, whatever was kept, and one
// drawn in before still has its own on; a draw after either start turns on exactly its own. Two contexts that
// share their objects on the one pbuffer stand for the two windows. As a window closes, its context's hook frees
// the renderer's objects (FreeVideo) with that context current: no array is left on there either.
TEST(Draw, AfterAStartOnAnotherContextADrawTurnsOnExactlyItsOwnArrays) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	GLTestOtherContext second(true);
	ASSERT_TRUE(second.Made());
	CVertexBuffer fx;
	fx.API = r;
	ASSERT_EQ(fx.SetVertexProgram(NORMAL_AS_COLOUR), nullptr);
	fx.setMatrix("MODEL", CMatrix());
	CVertexBuffer normals, plain;
	MakeColumnQuad(&normals, r, NORMALS, 0, false);
	MakeColumnQuad(&plain, r, PLAIN, 1, false);
	auto draw = [&](CVertexBuffer* vb, Kind kind, int column, Rgb colour) {
		SCOPED_TRACE(column);
		ASSERT_TRUE(r->BEGIN());
		r->ClearVideoAndZBuffer(0.0f, 0.0f, 0.0f);
		RecordingArrays recording;
		r->SetEffect(&fx);
		r->SetVertexBuffer(vb);
		r->DrawVertexBuffer();
		r->END();
		ASSERT_EQ(atDraws.size(), 1u);
		EXPECT_EQ(Locations(atDraws[0].arrays), Locations(Expected(fx.GLProgram[0], kind)));
		EXPECT_EQ(Locations(EnabledArrays()), Locations(AttribArraysOn()));
		const std::vector<unsigned char> px = ReadRGBA(64, 64);
		const unsigned char* p = &px[(size_t)(32 * 64 + 16 * column + 8) * 4];
		EXPECT_NEAR(p[0], colour.r, 2);
		EXPECT_NEAR(p[1], colour.g, 2);
		EXPECT_NEAR(p[2], colour.b, 2);
	};
	draw(&normals, NORMALS, 0, RED);
	r->FreeVideo();
	EXPECT_EQ(Locations(EnabledArrays()), "{}") << "arrays left on after the renderer's objects were freed";
	ASSERT_EQ(r->InitVideoWindowed(64, 64, 0), 1);
	for (BuiltinRecord* b = BUILTIN; b->Effect; b++) b->Effect->API = r;
	draw(&normals, NORMALS, 0, RED); // the first context keeps its normals array on
	ASSERT_TRUE(second.Use());
	EXPECT_EQ(r->InitVideoWindowed(64, 64, 0), 1);
	draw(&normals, NORMALS, 0, RED);
	draw(&plain, PLAIN, 1, BLACK);
	ASSERT_TRUE(second.Back());
	EXPECT_EQ(r->InitVideoWindowed(64, 64, 0), 1);
	draw(&plain, PLAIN, 1, BLACK);
	r->SetEffect(nullptr);
	r->SetVertexBuffer(nullptr);
	normals.Release();
	plain.Release();
	fx.Release();
}

TEST(Draw, LinesRestoresAndLowerDetail) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	CVertexBuffer fx;
	fx.API = r;
	ASSERT_EQ(fx.SetVertexProgram(TintEffect()), nullptr);
	CVertexBuffer quad;
	MakeQuad(&quad, r, -0.5f, 0.5f, false);
	r->SetEffect(&fx);
	r->SetVertexBuffer(&quad);
	{
		Recording rec;
		r->LinesMode = 1;
		GLDispatchResetCounts();
		r->DrawVertexBuffer();
		r->LinesMode = 0;
		ASSERT_EQ(arrays.size(), 1u);
		EXPECT_EQ(arrays[0], (std::vector<GLint>{GL_LINES, 0, 4}));
		EXPECT_EQ(GLCallCount[GLF_DrawElements], 0u);
	}
	// the winding and culling come back as "P" had them, and the blend code is issued again
	for (int p : {1, 0}) {
		SCOPED_TRACE(p);
		r->States["P"] = p;
		r->SetParams(6, 1);
		glDisable(GL_CULL_FACE);
		glDisable(GL_BLEND);
		r->DrawVertexBuffer();
		EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
		GLint front = 0;
		glGetIntegerv(GL_FRONT_FACE, &front);
		EXPECT_EQ(front, p == 1 ? GL_CW : GL_CCW);
		EXPECT_TRUE(glIsEnabled(GL_BLEND));
		EXPECT_EQ(r->States.getState("N"), 1);
	}
	r->SetParams(6, 0);
	// with lower detail on, the buffer's lower-detail buffer is what gets drawn
	CVertexBuffer* lower = new CVertexBuffer;
	quad.LOD = lower;
	r->SetLOD(true);
	r->SetVertexBuffer(&quad);
	EXPECT_EQ(r->CurrentVertexBuffer, lower);
	CVertexBuffer plain;
	r->SetVertexBuffer(&plain);
	EXPECT_EQ(r->CurrentVertexBuffer, &plain);
	r->SetVertexBuffer(nullptr);
	EXPECT_EQ(r->CurrentVertexBuffer, nullptr);
	r->SetLOD(false);
	r->SetVertexBuffer(&quad);
	EXPECT_EQ(r->CurrentVertexBuffer, &quad);
	r->SetEffect(nullptr);
	r->SetVertexBuffer(nullptr);
	quad.Release();
	fx.Release();
}

TEST(Draw, AnEffectWithoutCullingDrawsItsBackFacesOnEveryDraw) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	CVertexBuffer fx;
	fx.API = r;
	ASSERT_EQ(fx.SetVertexProgram(TintEffect()), nullptr); // "CULL NONE"
	CVertexBuffer quad;
	MakeQuad(&quad, r, -0.5f, 0.5f, false); // counter-clockwise: a back face while clockwise faces are front
	r->States["P"] = 1;
	r->SetEffect(&fx);
	r->SetVertexBuffer(&quad);
	fx.setMatrix("MODEL", CMatrix());
	for (int draw = 0; draw < 3; draw++) {
		SCOPED_TRACE(draw);
		ASSERT_TRUE(r->BEGIN());
		r->ClearVideoAndZBuffer();
		fx.setVector4("TINT", CVector4{0, 1, 0, 1});
		r->DrawVertexBuffer();
		r->END();
		// the restore turned culling back on after the draw before; the block must turn it off again
		EXPECT_EQ(ReadRGBA(64, 64)[(32 * 64 + 32) * 4 + 1], 255);
	}
	r->SetEffect(nullptr);
	r->SetVertexBuffer(nullptr);
	quad.Release();
	fx.Release();
}

namespace {
bool SkipTextureFive(CVertexBuffer*, int a, int, int) {
	return a != 5;
}
void TintByTexture(CVertexBuffer* vb, char* name, int a) {
	vb->setVector4(name, CVector4{(float)a, 0, 0, 1});
}
int DrawEvenLevels(int, int, int, int, int level) {
	return level % 2 == 0;
}
char tintName[] = "TINT";
} // namespace

TEST(Draw, GroupHooksDecideWhichGroupsAreDrawn) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	CVertexBuffer fx;
	fx.API = r;
	ASSERT_EQ(fx.SetVertexProgram(TintEffect()), nullptr);
	CVertexBuffer vb;
	vb.Flags = 0x3;
	vb.API = r;
	vb.Init(4, 18);
	vb.DrawSwitch = 1;
	for (int g = 0; g < 3; g++) {
		CIndicesSE* group = AddGroup(&vb, 6 * g, 6 * g + 6, 0, 4, 0, -1);
		group->texture = (int16_t)(4 + g);
		group->level = (int16_t)g;
	}
	r->SetEffect(&fx);
	r->SetVertexBuffer(&vb);
	r->States["d"] = 0;
	// an effect context: its answer decides, and its callbacks set the group's parameters before the draw
	CContextEffectParameters ctx;
	ctx.reset();
	ctx.registerName(tintName);
	ctx.setTextureFunction(TintByTexture);
	ctx.setContextFunction(SkipTextureFive);
	r->SetEffectContext(&ctx);
	{
		Recording rec;
		GLDispatchResetCounts();
		r->DrawVertexBuffer();
		ASSERT_EQ(drawn.size(), 2u);
		EXPECT_EQ(drawn[0].indices, (const void*)(vb.Indices + 0));
		EXPECT_EQ(drawn[1].indices, (const void*)(vb.Indices + 12));
		// each drawn group's value went to the program before its draw (the skipped one's too, unused)
		EXPECT_EQ(GLCallCount[GLF_Uniform4fARB], 3u);
		EXPECT_FLOAT_EQ(fx.FindParameter("TINT")->Vector[0], 6.0f);
	}
	r->SetEffectContext(nullptr);
	// the bump layouts ask the slot -1 callback instead
	vb.Layout = 7;
	r->SetFixedContextParameters(-1, DrawEvenLevels);
	r->States["h"] = 19; // the stencil pass sets no bump textures
	{
		Recording rec;
		r->DrawVertexBuffer();
		ASSERT_EQ(drawn.size(), 2u);
		EXPECT_EQ(drawn[0].indices, (const void*)(vb.Indices + 0));
		EXPECT_EQ(drawn[1].indices, (const void*)(vb.Indices + 12));
	}
	r->SetFixedContextParameters(-1, nullptr);
	r->States["h"] = 0;
	r->SetEffect(nullptr);
	r->SetVertexBuffer(nullptr);
	vb.Release();
	fx.Release();
}

namespace {

int PageTwentyOne(int, int, int, int, int) {
	return 21;
}

} // namespace

// A light-mapped buffer (second coordinate set placed in the atlas) drawn with no effect takes the two-texture
// built-in: each group's page reaches "Tex1" and its texture "Tex2", group by group; a slot-0 hook names the page
// instead.
TEST(Draw, GroupedLightMapBufferTakesEachGroupsPageAndTexture) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	ASSERT_TRUE(r->CreateTextureLightmapCache(20, 1.0f, 0.5f, 0.25f));
	ASSERT_TRUE(r->CreateTextureLightmapCache(21, 0.25f, 1.0f, 0.75f));
	const unsigned char white[16] = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
	const unsigned char teal[16] = {0, 200, 255, 255, 0, 200, 255, 255, 0, 200, 255, 255, 0, 200, 255, 255};
	ASSERT_NE(Texture2x2(r, 70, white), 0u);
	ASSERT_NE(Texture2x2(r, 71, teal), 0u);
	CVertexBuffer vb;
	vb.Flags = 0x287;
	vb.API = r;
	vb.Init(8, 12);
	ASSERT_EQ(vb.Layout, 6);
	FillTwoQuads(&vb, [&vb](int i) {
		vb.SetTexCoo(i, 0.25f, 0.25f);
		vb.SetTexCoo2(i, 0.5f, 0.5f);
	});
	vb.DrawSwitch = 1;
	CIndicesSE* left = AddGroup(&vb, 0, 6, 0, 4, 0, -1);
	left->texture = 70;
	left->lightmapPage = 20;
	CIndicesSE* right = AddGroup(&vb, 6, 12, 3, 8, 0, -1);
	right->texture = 71;
	right->lightmapPage = 21;

	struct Colour {
		int r, g, b;
	};
	const Colour page20{255, 127, 63}, page21{63, 255, 191}, tex70{255, 255, 255}, tex71{0, 200, 255};
	auto times = [](Colour a, Colour b) {
		return Colour{a.r * b.r / 255, a.g * b.g / 255, a.b * b.b / 255};
	};
	const struct {
		const char* what;
		FixedContextCallback slot0;
		Colour left, right;
	} cases[] = {
	    {"each group's own page", nullptr, times(page20, tex70), times(page21, tex71)},
	    {"the slot-0 hook's page", PageTwentyOne, times(page21, tex70), times(page21, tex71)},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		r->SetFixedContextParameters(0, c.slot0);
		ASSERT_TRUE(r->BEGIN());
		r->ClearVideoAndZBuffer(0.0f, 0.0f, 0.0f);
		ClipSpaceMatrices(r);
		glDisable(GL_CULL_FACE);
		r->SetEffect(nullptr);
		r->SetVertexBuffer(&vb);
		r->DrawVertexBuffer();
		r->END();
		const std::vector<unsigned char> px = ReadRGBA(64, 64);
		for (const auto& probe : {std::pair<int, Colour>{12, c.left}, {51, c.right}}) {
			const unsigned char* p = &px[(size_t)(32 * 64 + probe.first) * 4];
			EXPECT_NEAR(p[0], probe.second.r, 2) << "x " << probe.first;
			EXPECT_NEAR(p[1], probe.second.g, 2) << "x " << probe.first;
			EXPECT_NEAR(p[2], probe.second.b, 2) << "x " << probe.first;
		}
	}
	r->SetFixedContextParameters(0, nullptr);
	r->SetVertexBuffer(nullptr);
	vb.Release();
	r->FreeTexture(70);
	r->FreeTexture(71);
	r->LightmapContainer->del(20);
	r->LightmapContainer->del(21);
}
