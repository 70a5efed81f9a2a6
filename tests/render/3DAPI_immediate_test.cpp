// Immediate triangles and quads of the render extensions on the pbuffer: blended pixels of a textured 3D quad
// against its own projection, the state every operation leaves (buffer, effect, index count, nothing at all
// while drawing is switched off), the flips and mirrors of texture coordinates and positions, the colours of
// SetVertexBufferAlpha, and the depth quads of the batch with the draws they make, counted through the
// dispatch table. A renderer of this file's own is started, so the shared one keeps its state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "mesh/Object3D.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include "ExtensionTestUtil.h"
#include "GLTestContext.h"
#include "base/Color.h"
#include "render/3DAPIBase.h"
#include "render/BuiltinEffects.h"
#include "render/GLDispatch.h"

namespace {

// Each test starts from here with an empty batch and no quad decals, so quads that an earlier test
// left queued, for instance by returning at a failed assertion, are neither counted nor drawn.
// Null means no renderer, which the callers assert against.
C3DAPI* Api() {
	C3DAPI* r = ExtensionRenderer();
	if (!r) return nullptr;
	r->SetQuadDecals(0, 0);
	r->QuadCount = 0;
	r->QuadsDepth = 0;
	return r;
}

// The identity in clip space: the renderer's GL view and projection each negate y and z.
void ClipSpace(C3DAPIBASE* r) {
	r->LoadWorldMatrixId();
	r->LoadViewMatrix(CMatrix());
	CMatrix flip;
	flip.m[5] = flip.m[10] = -1.0f;
	r->ProjMatrixGL = flip;
}

// p (w = 1) times a row-major matrix, divided by w.
CVector Project(const CVector& p, const CMatrix& m) {
	// The point is a row vector, so a translation sits in elements 12 to 14: with m[12] = 0.125
	// and w = 1, x grows by 0.125. A matrix that gives w = 0 has no projection here.
	const float v[4] = {p.x, p.y, p.z, 1.0f};
	float o[4] = {};
	for (int c = 0; c < 4; c++)
		for (int k = 0; k < 4; k++) o[c] += v[k] * m.m[4 * k + c];
	return CVector{o[0] / o[3], o[1] / o[3], o[2] / o[3]};
}

// Two by two texels of four bytes each, row after row: component k of the texel at column c and
// row r is at 4 * (c + 2 * r) + k. The blend test indexes the table in this order.
const unsigned char TEXELS[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 0, 255};

// Nearest filtering makes a pixel take exactly one texel; a linear filter would mix neighbours and
// break the comparison by quadrant. The caller asserts the result and frees the slot at its end.
bool Texture(C3DAPIBASE* r, int slot, int size, const unsigned char* texels) {
	if (!r->CreateTexture(slot, size, size, reinterpret_cast<const char*>(texels), size, size, 1)) return false;
	glBindTexture(GL_TEXTURE_2D, r->TextureContainer->get(slot)->getApiID());
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
	return true;
}

// Rows come back in GL order, the bottom one first, so pixel (x, y) starts at byte 4 * (y * w +
// x).
std::vector<unsigned char> Read(int w, int h) {
	std::vector<unsigned char> px((size_t)w * h * 4);
	// Keeps the rows w * 4 bytes apart whatever alignment was set before, as the buffer has no
	// room for padding.
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
	return px;
}

// A mesh of one face over three vertices, its rest and calculated positions apart.
struct OneFace {
	CObject3D mesh;
	OneFace() {
		mesh.Init(3, 1);
		const CVector rest[3] = {{-0.5f, 0.1f, 0.0f}, {0.5f, 0.1f, 0.0f}, {-0.5f, 0.8f, 0.0f}};
		for (int i = 0; i < 3; i++) {
			CVertex& v = mesh.Vertices[i];
			v.Stok = rest[i];
			// The calculated position lies 0.05 above the rest position, so the two can be told
			// apart in what an operation writes.
			v.Calc = rest[i] + CVector{0.0f, 0.05f, 0.0f};
			v.Map = CVector2{0.1f * i, 0.2f * i};
			v.SetDiffuse(1.0f, 0.0f, 0.0f, 0.5f);
		}
		CFace& f = mesh.Faces[0];
		f.Init(0, 1, 2);
		// The pointers are set by hand beside the indices. They point into the mesh's own
		// vertices, so the face must not be used after Free.
		f.p0 = &mesh.Vertices[0];
		f.p1 = &mesh.Vertices[1];
		f.p2 = &mesh.Vertices[2];
		// These differ from the vertices' own mappings: v is 0.2, 0.4, 0.6 here and 0, 0.2, 0.4
		// there, which shows which of the two an operation reads.
		f.Map[0] = CVector2{0.1f, 0.2f};
		f.Map[1] = CVector2{0.3f, 0.4f};
		f.Map[2] = CVector2{0.5f, 0.6f};
		f.SetDiffuse(1.0f, 0.0f, 0.0f, 0.5f);
	}
	~OneFace() { mesh.Free(); }
};

struct Call {
	GLsizei count;
	bool depthTest;
};
// Global because the dispatch table holds a plain function pointer, which cannot carry an object
// along.
std::vector<Call> calls;
// Takes the place of the GL entry and draws nothing. The depth test is sampled inside the call,
// since the renderer may change it again before the test can look.
void GLAPIENTRY RecordElements(GLenum, GLsizei count, GLenum, const GLvoid*) {
	calls.push_back({count, glIsEnabled(GL_DEPTH_TEST) == GL_TRUE});
}
// The member initialiser saves the table entry before the constructor body replaces it, and the
// destructor puts it back even when an ASSERT leaves the test early. Each new recording starts
// with an empty list.
struct Recording {
	decltype(GLTable.DrawElements) kept = GLTable.DrawElements;
	Recording() {
		calls.clear();
		GLTable.DrawElements = RecordElements;
	}
	~Recording() { GLTable.DrawElements = kept; }
};

} // namespace

TEST(Immediate, QuadMappingStokBlendsThreePercentOfItsTexelsWhereItsCornersProject) {
	REQUIRE_GL();
	C3DAPI* r = Api();
	ASSERT_TRUE(r);
	ASSERT_TRUE(Texture(r, 60, 2, TEXELS));
	ASSERT_TRUE(r->BEGIN());
	r->ClearVideoAndZBuffer(0.2f, 0.4f, 0.6f, 1.0f);
	ClipSpace(r);
	CMatrix shift;
	shift.m[12] = 0.125f; // the world matrix moves the quad right by 4 pixels
	r->LoadWorldMatrix(shift);
	r->SetParams(4, 0);
	r->SetParams(6, 1);
	r->SetTexture(60);
	CVertex c[4];
	const float xy[4][2] = {{-0.5f, -0.25f}, {0.25f, -0.25f}, {0.25f, 0.5f}, {-0.5f, 0.5f}};
	const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
	for (int i = 0; i < 4; i++) {
		c[i].Stok = CVector{xy[i][0], xy[i][1], 0.0f};
		c[i].Calc = CVector{5.0f, 5.0f, 0.0f}; // the rest positions count, not these
		c[i].Map = CVector2{uv[i][0], uv[i][1]};
	}
	r->Quad_MappingStok(&c[0], &c[1], &c[2], &c[3], 1.0f, 1.0f, 1.0f, 0.03f);
	r->END();
	// Taken before the world matrix goes back to the identity two lines below; afterwards the
	// product would lack the shift of 0.125. With row vectors the world matrix comes first.
	const CMatrix mvp = r->WorldMatrixGL * r->ViewMatrixGL * r->ProjMatrixGL;
	r->SetParams(6, 0);
	r->LoadWorldMatrixId();
	const std::vector<unsigned char> px = Read(64, 64);
	// Two opposite corners are enough, because the projected quad stays parallel to the axes.
	const CVector lo = Project(c[0].Stok, mvp), hi = Project(c[2].Stok, mvp);
	// pixel bounds of the projected quad: x = (ndc + 1) * 32
	const float x0 = (lo.x + 1) * 32, x1 = (hi.x + 1) * 32, y0 = (lo.y + 1) * 32, y1 = (hi.y + 1) * 32;
	// The left edge is -0.5 + 0.125 = -0.375, and 0.625 * 32 = 20; the right edge is 0.375, and
	// 1.375 * 32 = 44.
	EXPECT_FLOAT_EQ(x0, 20.0f);
	EXPECT_FLOAT_EQ(x1, 44.0f);
	// The clear colour in bytes: 0.2, 0.4 and 0.6 times 255.
	const unsigned char dst[3] = {51, 102, 153};
	int inside = 0;
	for (int y = 0; y < 64; y++)
		for (int x = 0; x < 64; x++) {
			const float cx = x + 0.5f, cy = y + 0.5f;
			const unsigned char* p = &px[(size_t)(y * 64 + x) * 4];
			// The half pixel of margin leaves out the pixel on either side of an edge, where
			// rounding decides coverage. For x0 = 20 the centres 19.5 and 20.5 are both skipped,
			// and 21.5 is the first one inside.
			const bool in = cx > x0 + 0.5f && cx < x1 - 0.5f && cy > y0 + 0.5f && cy < y1 - 0.5f;
			const bool out = cx < x0 - 0.5f || cx > x1 + 0.5f || cy < y0 - 0.5f || cy > y1 + 0.5f;
			if (!in && !out) continue; // on an edge
			// The quad's centre splits it into quadrants, one per texel: right adds 1 and up adds
			// 2, matching corner 0 at the lower left with mapping (0, 0).
			const int t = (cx - x0 < (x1 - x0) / 2 ? 0 : 1) + (cy - y0 < (y1 - y0) / 2 ? 0 : 2);
			for (int k = 0; k < 3; k++) {
				// A texel component of 255 over 51 gives 51 + 0.03 * 204 = 57.12. The tolerance of
				// one allows for rounding to bytes.
				const float want = in ? dst[k] + 0.03f * (TEXELS[4 * t + k] - dst[k]) : dst[k];
				ASSERT_NEAR(p[k], want, 1.0) << "pixel " << x << "," << y << " component " << k;
			}
			inside += in;
		}
	// Guards against a loop that compared only background. Centres 21.5 to 42.5 across and 25.5 to
	// 46.5 up give 22 * 22 = 484 pixels.
	EXPECT_GT(inside, 400);
	r->FreeTexture(60);
}

TEST(Immediate, OperationsKeepTheCurrentBufferAndEffectAndDoNothingWhileDrawingIsOff) {
	REQUIRE_GL();
	C3DAPI* r = Api();
	ASSERT_TRUE(r);
	ASSERT_TRUE(Texture(r, 61, 2, TEXELS));
	r->SetTexture(61);
	ClipSpace(r);
	OneFace face;
	CFace* f = &face.mesh.Faces[0];
	CVertex* v = face.mesh.Vertices;
	const CVector p[4] = {{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}, {-0.5f, 0.5f, 0}};
	const CRGBA red{1, 0, 0, 1};
	CVertexBuffer shaded;
	shaded.Flags = 0x3;
	shaded.Init(3, 3);
	const struct {
		const char* name;
		std::function<void()> call;
		// The QuadZ and QuadRotZ forms expect 0 because they only queue a quad in the batch;
		// Tri_Flat0 expects no draw either.
		int draws; // immediate draws made at once
	} ops[] = {
	    {"Tri_GouraudMapping", [&] { r->Tri_GouraudMapping(f); }, 1},
	    {"Tri_Mapping", [&] { r->Tri_Mapping(f); }, 1},
	    {"Tri_MappingStokF", [&] { r->Tri_MappingStokF(f); }, 1},
	    {"Tri_MappingStok", [&] { r->Tri_MappingStok(f); }, 1},
	    {"Triv_Mapping", [&] { r->Triv_Mapping(f); }, 1},
	    {"Triv_GouraudMapping", [&] { r->Triv_GouraudMapping(f); }, 1},
	    {"Triv_GouraudMappingStok", [&] { r->Triv_GouraudMappingStok(f); }, 1},
	    {"Tri_Gouraud", [&] { r->Tri_Gouraud(f); }, 1},
	    {"Tri_GouraudStok", [&] { r->Tri_GouraudStok(f); }, 1},
	    {"Tri_Flat(face)", [&] { r->Tri_Flat(f); }, 1},
	    {"Tri_Flat", [&] { r->Tri_Flat(p[0], p[1], p[2], 1, 0, 0); }, 1},
	    {"Tri_Flat alpha", [&] { r->Tri_Flat(p[0], p[1], p[2], 1, 0, 0, 0.5f); }, 1},
	    {"Quad_Flat", [&] { r->Quad_Flat(p[0], p[1], p[2], p[3], 0, 1, 0); }, 1},
	    {"Quad_MappingStok", [&] { r->Quad_MappingStok(&v[0], &v[1], &v[2], &v[0], 1, 1, 1, 1); }, 1},
	    {"Tri_Gouraud2D", [&] { r->Tri_Gouraud2D(1, 1, 30, 1, 1, 30, red, red, red); }, 1},
	    {"TriMC", [&] { r->TriMC(1, 1, 30, 1, 1, 30, 0, 0, 1, 0, 0, 1, 1, 1, 1, 1); }, 1},
	    {"Tri_Flat0", [&] { r->Tri_Flat0(1, 2, 3, 4, 5, 6); }, 0},
	    {"Quad0", [&] { r->Quad0(2, 2, 10, 10, 0, 0, 1, 1, 1, 1, 1); }, 1},
	    {"QuadZ", [&] { r->QuadZ(0.5f, 0, 2, 2, 10, 10, 0, 0, 1, 1, 1, 1, 1); }, 0},
	    {"QuadZ alpha", [&] { r->QuadZ(0.5f, 0, 2, 2, 10, 10, 0, 0, 1, 1, 1, 1, 1, 0.5f); }, 0},
	    {"QuadRotZ", [&] { r->QuadRotZ(0.5f, 0, 20, 20, 5, 5, 30, 0, 0, 1, 1, 1, 1, 1, 1); }, 0},
	};
	CVertexBuffer keptBuffer, keptEffect; // never drawn: they only have to come back
	ASSERT_TRUE(r->BEGIN());
	for (const auto& op : ops) {
		SCOPED_TRACE(op.name);
		// Set again for every operation, so that one that fails to restore them does not spoil the
		// checks of the next.
		r->CurrentVertexBuffer = &keptBuffer;
		r->CurrentEffect = &keptEffect;
		GLDispatchResetCounts();
		op.call();
		EXPECT_EQ(r->CurrentVertexBuffer, &keptBuffer);
		EXPECT_EQ(r->CurrentEffect, &keptEffect);
		// Six indices make the two triangles of a quad. A count left at a triangle's three would
		// cut the next quad drawn from this buffer in half.
		EXPECT_EQ(r->QuadBuffer1.nIndicesDrawn, 6);
		EXPECT_FALSE(r->InFlush);
		EXPECT_EQ(GLCallCount[GLF_DrawElements] + GLCallCount[GLF_DrawRangeElements], (unsigned)op.draws);
	}
	// Drops the depth quads that the last operations queued, so the part below starts with an
	// empty batch and can expect both counts to stay 0.
	r->QuadCount = 0;
	r->QuadsDepth = 0;

	// switched off: no GL call, and nothing the operations write changes
	r->DrawingSwitch = 0;
	// SetVertexBufferAlpha does nothing without a current buffer, so the colour check below would
	// prove nothing if none were set.
	r->CurrentVertexBuffer = &shaded;
	// Twelve floats are the four xyz corners of a quad, or the RGBA colours of the three vertices
	// in the shaded buffer.
	const std::vector<float> textured(r->QuadBuffer1.Vertices, r->QuadBuffer1.Vertices + 12),
	    flat(r->QuadBuffer2.Vertices, r->QuadBuffer2.Vertices + 12), colours(shaded.Colors, shaded.Colors + 12);
	for (const auto& op : ops) {
		SCOPED_TRACE(op.name);
		GLDispatchResetCounts();
		op.call();
		r->Quad(2, 2, 10, 10, 0, 0, 1, 1, 1, 1, 1);
		r->SetVertexBufferAlpha(0.5f, &face.mesh, CMatrix());
		r->Flush();
		r->DrawVertexBuffer();
		EXPECT_EQ(GLDispatchTotalCalls(), 0u);
		EXPECT_EQ(r->QuadCount, 0);
		EXPECT_EQ(r->QuadsDepth, 0);
		EXPECT_FALSE(r->InFlush);
		EXPECT_EQ(r->CurrentVertexBuffer, &shaded);
		EXPECT_TRUE(std::equal(textured.begin(), textured.end(), r->QuadBuffer1.Vertices));
		EXPECT_TRUE(std::equal(flat.begin(), flat.end(), r->QuadBuffer2.Vertices));
		EXPECT_TRUE(std::equal(colours.begin(), colours.end(), shaded.Colors));
	}
	r->DrawingSwitch = 1;
	// The buffers and the effect are locals of this test, so the renderer must let go of them
	// before they are released or go out of scope.
	r->CurrentVertexBuffer = nullptr;
	r->CurrentEffect = nullptr;
	r->END();
	shaded.Release();
	r->FreeTexture(61);
}

TEST(Immediate, SurfaceTexturesFlipVExceptInTriMCAndQuadRotZAndGouraudMappingMirrorsY) {
	REQUIRE_GL();
	C3DAPI* r = Api();
	ASSERT_TRUE(r);
	ClipSpace(r);
	OneFace face;
	CFace* f = &face.mesh.Faces[0];
	// The immediate operations write their mapping here and leave it after the draw, so one
	// pointer serves all the checks of uv below.
	const float* uv = r->QuadBuffer1.TexCoo;
	for (int stage : {61, -1}) {
		SCOPED_TRACE(stage);
		// Written directly, without loading a texture: a negative stage stands for a surface and
		// turns v into 1 - v, so 0.2 becomes 0.8.
		r->StageTexture[0] = stage;
		const bool flip = stage < 0;
		r->Tri_Mapping(f);
		for (int i = 0; i < 3; i++) {
			EXPECT_FLOAT_EQ(uv[2 * i], f->Map[i].x);
			EXPECT_FLOAT_EQ(uv[2 * i + 1], flip ? 1.0f - f->Map[i].y : f->Map[i].y);
		}
		r->Triv_Mapping(f);
		for (int i = 0; i < 3; i++) {
			const float vy = face.mesh.Vertices[i].Map.y;
			EXPECT_FLOAT_EQ(uv[2 * i + 1], flip ? 1.0f - vy : vy);
		}
		r->TriMC(1, 1, 30, 1, 1, 30, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 1, 1, 1, 1);
		// The same values are expected for both stages, as this form takes its coordinates
		// unturned; index 5 is the v of the third corner.
		EXPECT_FLOAT_EQ(uv[1], 0.2f);
		EXPECT_FLOAT_EQ(uv[5], 0.6f);
		r->QuadRotZ(0.5f, 0, 20, 20, 5, 5, 0, 0.1f, 0.2f, 0.3f, 0.4f, 1, 1, 1, 1);
		EXPECT_FLOAT_EQ(r->QuadBatch.TexCoo[1], 0.2f);
		EXPECT_FLOAT_EQ(r->QuadBatch.TexCoo[5], 0.4f);
		// Puts the next quad at the start of the batch, where the check after it looks, and
		// discards the one just read.
		r->QuadCount = 0;
		r->QuadZ(0.5f, 0, 2, 2, 10, 10, 0.1f, 0.2f, 0.3f, 0.4f, 1, 1, 1);
		EXPECT_FLOAT_EQ(r->QuadBatch.TexCoo[1], flip ? 0.8f : 0.2f);
		r->QuadCount = 0;
		r->QuadsDepth = 0;
	}

	// the same face drawn both ways, in red on black, shows mirrored about the middle row
	unsigned char white[4] = {255, 255, 255, 255};
	ASSERT_TRUE(Texture(r, 62, 1, white));
	r->SetTexture(62);
	std::vector<unsigned char> shown[2];
	for (int k = 0; k < 2; k++) {
		ASSERT_TRUE(r->BEGIN());
		r->ClearVideoAndZBuffer();
		r->SetParams(4, 0); // the mirror turns the winding; every draw puts culling back on
		if (k == 0)
			r->Tri_Mapping(f);
		else
			r->Tri_GouraudMapping(f);
		r->END();
		shown[k] = Read(64, 64);
	}
	int lit = 0;
	for (int y = 0; y < 64; y++)
		for (int x = 0; x < 64; x++) {
			const unsigned char* a = &shown[0][(size_t)(y * 64 + x) * 4];
			// Row y of the first image is compared with row 63 - y of the second, so row 40
			// answers to row 23.
			const unsigned char* b = &shown[1][(size_t)((63 - y) * 64 + x) * 4];
			ASSERT_EQ(a[0], b[0]) << x << "," << y;
			lit += a[0] == 255;
		}
	// Two black images would also match, so some of the face must have been drawn. The pixel test
	// after it fixes which of the two images is the upright one.
	EXPECT_GT(lit, 100);
	EXPECT_EQ(shown[0][(size_t)(40 * 64 + 20) * 4], 255) << "the calculated face lies in the upper half";
	r->FreeTexture(62);
}

TEST(Immediate, SetVertexBufferAlphaShadesByTheTransformedNormal) {
	REQUIRE_GL();
	C3DAPI* r = Api();
	ASSERT_TRUE(r);
	CObject3D mesh;
	mesh.Init(3, 0);
	const float z[3] = {0.2f, 2.0f, 0.5f};
	for (int i = 0; i < 3; i++) mesh.Vertices[i].Norm = CVector{0.3f, 0.1f, z[i]};
	CVertexBuffer vb;
	vb.Flags = 0x3;
	vb.Init(4, 6); // one vertex more than the mesh: it keeps its colour
	r->SetVertexBuffer(&vb);
	CMatrix m;
	m.m[14] = 0.1f; // applied as to a point: the translation counts
	r->SetVertexBufferAlpha(0.25f, &mesh, m);
	// The transformed z values are 0.3, 2.1 and 0.6: the first is raised to 0.4, the second capped
	// at 1 and the third used as it is.
	const float grey[3] = {0.4f, 1.0f, 0.6f};
	for (int i = 0; i < 3; i++) {
		for (int k = 0; k < 3; k++) EXPECT_FLOAT_EQ(vb.Colors[4 * i + k], grey[i]) << i;
		EXPECT_FLOAT_EQ(vb.Colors[4 * i + 3], 0.25f);
		EXPECT_FLOAT_EQ(mesh.Vertices[i].NormCalc.z, z[i] + 0.1f);
		EXPECT_FLOAT_EQ(mesh.Vertices[i].NormCalc.x, 0.3f);
	}
	EXPECT_FLOAT_EQ(vb.Colors[12], 1.0f) << "white from Init";
	// Detached before Release, so the renderer does not keep a pointer to a freed buffer; the call
	// below also needs it to be null.
	r->SetVertexBuffer(nullptr);
	r->SetVertexBufferAlpha(0.25f, &mesh, m); // no buffer: nothing
	vb.Release();
	mesh.Free();
}

TEST(Immediate, DepthQuadsShareTheBatchOneKindAtATime) {
	REQUIRE_GL();
	C3DAPI* r = Api();
	ASSERT_TRUE(r);
	unsigned char white[4] = {255, 255, 255, 255};
	ASSERT_TRUE(Texture(r, 63, 1, white));
	ASSERT_TRUE(r->BEGIN());
	r->SetTexture(63);
	{
		Recording rec;
		// The batch takes 128 quads: the 129th sends out 128 * 6 = 768 indices, and Flush draws
		// the one left with 6. The modulo keeps x below 60, since quads off the screen would be
		// dropped.
		for (int i = 0; i < 129; i++) r->QuadZ(0.0f, 0, (float)(i % 60), 2, 1, 1, 0, 0, 1, 1, 1, 1, 1);
		r->Flush();
		ASSERT_EQ(calls.size(), 2u);
		EXPECT_EQ(calls[0].count, 768);
		EXPECT_EQ(calls[1].count, 6);
		EXPECT_TRUE(calls[0].depthTest) << "depth quads keep the depth test as set";
	}
	{
		Recording rec;
		r->Quad(2, 2, 4, 4, 0, 0, 1, 1, 1, 1, 1);
		r->Quad(8, 2, 4, 4, 0, 0, 1, 1, 1, 1, 1);
		// A depth quad cannot join queued plain ones, so it first sends them out, 2 * 6 = 12
		// indices, and is then alone in the batch.
		r->QuadZ(0.0f, 0, 2, 10, 4, 4, 0, 0, 1, 1, 1, 1, 1);
		ASSERT_EQ(calls.size(), 1u) << "the plain quads go first";
		EXPECT_EQ(calls[0].count, 12);
		EXPECT_FALSE(calls[0].depthTest) << "drawn as plain quads";
		EXPECT_EQ(r->QuadCount, 1);
		EXPECT_EQ(r->QuadsDepth, 1);
		// Done while the recorder still stands in, so the remaining quad reaches no pixel and the
		// next block starts with an empty batch.
		r->Flush();
	}
	{
		Recording rec;
		r->Quad(2, 2, 4, 4, 0, 0, 1, 1, 1, 1, 1);
		r->Quad(8, 2, 4, 4, 0, 0, 1, 1, 1, 1, 1);
		// This form does join the queued plain quads and draws at once: the whole batch of 3 * 6 =
		// 18 indices goes out as depth quads.
		r->Quad0(0, 0, 64, 64, 0, 0, 1, 1, 0, 0, 0);
		ASSERT_EQ(calls.size(), 1u) << "one draw of the three";
		EXPECT_EQ(calls[0].count, 18);
		EXPECT_TRUE(calls[0].depthTest) << "drawn as depth quads";
		EXPECT_EQ(r->QuadCount, 0);
		EXPECT_EQ(r->QuadsDepth, 0);
		// A quad takes 12 floats, so this is the z of the first corner of the third quad, the one
		// Quad0 added.
		EXPECT_FLOAT_EQ(r->QuadBatch.Vertices[2 * 12 + 2], 0.999f);
	}
	// culling and sizes: the opaque form drops only an exact 0, the alpha form anything under one pixel
	const struct {
		// For the horizontal limits, x = -4 with width 4 ends exactly at 0 and is still queued,
		// while -5 ends at -1 and is dropped, as is 65 beyond the 64 pixels.
		float x, w, h;
		bool alpha;
		int queued;
	} cases[] = {
	    {2, 0.5f, 4, false, 1}, {2, 0.5f, 4, true, 0}, {2, 0, 4, false, 0},
	    {2, 0, 4, true, 0},     {-4, 4, 4, false, 1},  {-4, 4, 4, true, 1},
	    {-5, 4, 4, false, 0},   {65, 4, 4, false, 0},  {2, 4, 0.5f, true, 0},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(testing::Message() << c.x << " " << c.w << " " << c.h << " " << c.alpha);
		// Leaves 0 or 1 as the only possible counts after the call, whatever the case before
		// queued.
		r->QuadCount = 0;
		if (c.alpha)
			r->QuadZ(0.0f, 0, c.x, 2, c.w, c.h, 0, 0, 1, 1, 1, 1, 1, 0.5f);
		else
			r->QuadZ(0.0f, 0, c.x, 2, c.w, c.h, 0, 0, 1, 1, 1, 1, 1);
		EXPECT_EQ(r->QuadCount, c.queued);
	}
	r->QuadCount = 0;
	r->QuadsDepth = 0;

	// on a surface, a quad at y = 0 of height 4 covers the four rows that the screen shows at the top
	for (int target : {SURFACE_CODE, SCREEN_CODE}) {
		SCOPED_TRACE(target);
		r->SetParams(9, target);
		// Asked only after the target is chosen, as the size belongs to the target; the viewport
		// and the read both rely on it.
		const int w = r->GetWidth(), h = r->GetHeight();
		r->SetViewport(0, 0, w, h);
		r->ClearVideoAndZBuffer();
		r->QuadZ(0.0f, 0, 0, 0, (float)w, 4, 0, 0, 1, 1, 1, 1, 1);
		r->Flush();
		const std::vector<unsigned char> px = Read(w, h);
		for (int y = 0; y < h; y++) {
			// GL counts rows from the bottom, so the top four are h - 4 to h - 1, for 64 rows 60
			// to 63.
			const bool covered = y >= h - 4;
			EXPECT_EQ(px[(size_t)(y * w + w / 2) * 4], covered ? 255 : 0) << "GL row " << y << " of " << h;
		}
		// Back to the screen at the end of each turn, so END and later tests do not run with the
		// surface as target.
		r->SetParams(9, SCREEN_CODE);
	}
	r->END();
	r->FreeTexture(63);
}
