// The 3D text manager on the render tests' pbuffer renderer: "Hi" seen along the extrusion axis against
// FreeType's rendering of the same outlines at the same scale, the two effect texts compiled by the engine's
// translator, the textured and edge buffers, string placement, cached glyphs and the string mesh's capacity.
// Each test puts back the renderer state it changes (matrices, blending and depth through normal drawing).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fonts/Font3DManager.h"
#include "mesh/Object3D.h"

#include <freetype/ftbitmap.h>
#include <freetype/ftoutln.h>

#include "DrawTestUtil.h"

namespace {

const char* const DEJAVU = ENGINE_TEST_FONT;

struct Restore {
	C3DAPIBASE* r;
	CMatrix proj;
	explicit Restore(C3DAPIBASE* api) : r(api), proj(api->ProjMatrixGL) {}
	~Restore() {
		r->ProjMatrixGL = proj;
		r->LoadWorldMatrixId();
		r->LoadViewMatrix(CMatrix());
		r->SetParams(9, 20);
	}
};

// Glyph space (X right, Z down, Y the extrusion) to clip space at S pixels per em, the origin at pixel
// (ox, oy) of the 64 x 64 target (y downwards), through identity view and a projection that negates z.
CMatrix GlyphToClip(float S, float ox, float oy) {
	CMatrix w;
	w.Id();
	w.m[0] = S / 32;
	w.m[5] = 0;
	w.m[6] = -0.5f; // depth from Y
	w.m[9] = -S / 32; // clip y from Z: the glyph's up is -Z
	w.m[10] = 0;
	w.m[12] = ox / 32 - 1;
	w.m[13] = 1 - oy / 32;
	return w;
}

// The manager on the renderer with DejaVu Sans open.
bool Open(CFont3DManager* f, C3DAPIBASE* r) {
	f->init(0);
	f->set(r);
	return f->load(DEJAVU);
}

void SetClipCamera(C3DAPIBASE* r) {
	r->LoadViewMatrix(CMatrix());
	CMatrix flip;
	flip.m[5] = flip.m[10] = -1.0f;
	r->ProjMatrixGL = flip;
}

} // namespace

TEST(Font3DRender, HiSeenAlongTheExtrusionMatchesFreeType) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	Restore restore(r);
	CFont3DManager f;
	ASSERT_TRUE(Open(&f, r));
	f.setParams(6, 50);
	f.setParams(11, 6);
	// the faces take texture 0, the manager's default: white, so that the silhouette shows in the vertex colour
	unsigned char white[4] = {255, 255, 255, 255};
	ASSERT_TRUE(r->CreateTexture(0, 1, reinterpret_cast<const char*>(white), 1, 1));
	const float S = 40, ox = 6, oy = 46;
	const bool begun = r->BEGIN();
	if (begun) {
		r->ClearVideoAndZBuffer(0, 0, 0, 0);
		SetClipCamera(r);
		r->SetParams(4, 0); // no culling: caps and walls all count for the silhouette
		f.drawString("Hi", GlyphToClip(S, ox, oy));
		r->END();
	}
	r->FreeTexture(0);
	ASSERT_TRUE(begun);
	const std::vector<unsigned char> px = ReadRGBA(64, 64);

	// the same outlines from FreeType at 128 pixels per em, moved and scaled as the meshes are, rasterised
	FT_Library lib;
	FT_Face face;
	ASSERT_EQ(FT_Init_FreeType(&lib), 0);
	ASSERT_EQ(FT_New_Face(lib, DEJAVU, 0, &face), 0);
	ASSERT_EQ(FT_Set_Char_Size(face, 8192, 0, 0, 0), 0);
	std::vector<unsigned char> ref(64 * 64, 0);
	FT_Bitmap target;
	FT_Bitmap_Init(&target);
	target.rows = 64;
	target.width = 64;
	target.pitch = 64;
	target.buffer = ref.data();
	target.num_grays = 256;
	target.pixel_mode = FT_PIXEL_MODE_GRAY;
	float pen = 0;
	for (char c : std::string("Hi")) {
		ASSERT_EQ(FT_Load_Glyph(face, FT_Get_Char_Index(face, (unsigned char)c), FT_LOAD_NO_BITMAP), 0);
		FT_Outline& o = face->glyph->outline;
		long xMin = 100000, yMax = -100000;
		for (int i = 0; i < o.n_points; i++) xMin = std::min(xMin, o.points[i].x), yMax = std::max(yMax, o.points[i].y);
		const float bearing = std::floor(face->glyph->metrics.horiBearingY / 64.0f);
		// pixel x = (x - xMin) / 8192 S + ox + pen S; pixel y (down) = ((yMax / 64 - bearing) - y / 64) / 128 S + oy
		FT_Matrix scale = {(FT_Fixed)(S / 128 * 65536), 0, 0, (FT_Fixed)(S / 128 * 65536)};
		FT_Outline_Transform(&o, &scale);
		const double dx = (ox + pen * S) * 64 - xMin * S / 128.0;
		const double dy = (64 - oy) * 64 - (yMax / 64.0 - bearing) * S / 2;
		FT_Outline_Translate(&o, (FT_Pos)std::lround(dx), (FT_Pos)std::lround(dy));
		std::vector<unsigned char> one(64 * 64, 0);
		target.buffer = one.data();
		ASSERT_EQ(FT_Outline_Get_Bitmap(lib, &o, &target), 0);
		for (size_t i = 0; i < one.size(); i++) ref[i] = std::max(ref[i], one[i]);
		pen += f.advance[(unsigned char)c];
	}
	FT_Done_Face(face);
	FT_Done_FreeType(lib);
	// FreeType's rows run from the top; GL's read-back from the bottom
	int both = 0, either = 0;
	for (int y = 0; y < 64; y++)
		for (int x = 0; x < 64; x++) {
			const bool mesh = px[((size_t)(63 - y) * 64 + x) * 4] > 127;
			const bool ft = ref[(size_t)y * 64 + x] > 127;
			both += mesh && ft;
			either += mesh || ft;
		}
	ASSERT_GT(either, 150);
	EXPECT_GE((double)both / either, 0.95) << both << " of " << either;
}

TEST(Font3DRender, EffectTextsCompileAndTheTexturedAndEdgeBuffersDraw) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	Restore restore(r);
	for (const char* text : {CFont3DManager::ENVIRONMENT_EFFECT, CFont3DManager::EDGE_EFFECT}) {
		CVertexBuffer vb;
		vb.BasicEffect();
		const char* error = vb.SetVertexProgram(text);
		EXPECT_EQ(error, nullptr) << (error ? error : "");
		vb.Release();
	}
	CFont3DManager f;
	ASSERT_TRUE(Open(&f, r));
	f.setParams(6, 50);
	f.setParams(3, 2); // the sides environment-mapped with texture 0
	unsigned char white[4] = {255, 255, 255, 255};
	ASSERT_TRUE(r->CreateTexture(0, 1, reinterpret_cast<const char*>(white), 1, 1));
	ASSERT_TRUE(r->BEGIN());
	r->ClearVideoAndZBuffer(0, 0, 0, 0);
	SetClipCamera(r);
	r->SetParams(4, 0);
	CMatrix side = GlyphToClip(40, 10, 50);
	// turned a little about X so that the side walls face the target too
	side.m[5] = 0.3f;
	f.drawChar('A', side);
	r->END();
	ASSERT_NE(f.glyphBuffers['A'].plain, nullptr);
	ASSERT_NE(f.glyphBuffers['A'].textured, nullptr);
	ASSERT_NE(f.glyphEffect, nullptr);
	EXPECT_TRUE(f.glyphEffect->Flags & VB_PROGRAM);
	EXPECT_TRUE(f.glyphBuffers['A'].textured->Flags & VB_PROGRAM);
	const CObject3D* g = f.glyphs['A'];
	int sides = 0;
	for (int i = 0; i < g->nFaces; i++) sides += g->Faces[i].tag;
	EXPECT_EQ(f.glyphBuffers['A'].textured->nIndices, 3 * sides);
	EXPECT_EQ(f.glyphBuffers['A'].plain->nIndices, 3 * (g->nFaces - sides));
	std::vector<unsigned char> px = ReadRGBA(64, 64);
	int lit = 0;
	for (size_t i = 0; i < px.size(); i += 4) lit += px[i] > 0;
	EXPECT_GT(lit, 100);
	EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);

	// the merged string with its buffers and its edge buffer, which the caller stretches from a light
	f.buildDrawBuffers = 1;
	EXPECT_EQ(f.getEdgesPrecalc(), nullptr);
	EXPECT_TRUE(f.genString("AV"));
	ASSERT_NE(f.stringBuffer, nullptr);
	ASSERT_NE(f.stringTexturedBuffer, nullptr);
	CVertexBuffer* edges = f.getEdgesPrecalc();
	ASSERT_EQ(edges, f.stringEdges);
	ASSERT_NE(edges, nullptr);
	EXPECT_TRUE(edges->Flags & VB_PROGRAM);
	EXPECT_GT(edges->nIndices, 0);
	ASSERT_TRUE(r->BEGIN());
	r->ClearVideoAndZBuffer(0, 0, 0, 0);
	SetClipCamera(r);
	r->LoadWorldMatrix(side);
	f.drawPrecalc();
	edges->setVector("longueur", CVector{0.2f, 0.2f, 0.2f});
	edges->setVector("light", CVector{0.0f, 5.0f, 0.0f});
	r->SetVertexBuffer(edges);
	r->DrawVertexBuffer();
	r->END();
	px = ReadRGBA(64, 64);
	lit = 0;
	for (size_t i = 0; i < px.size(); i += 4) lit += px[i] > 0;
	EXPECT_GT(lit, 100);
	EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
	// without drawing buffers the edge buffer has no program and takes no parameters
	f.buildDrawBuffers = 0;
	EXPECT_TRUE(f.genString("A"));
	EXPECT_EQ(f.stringBuffer, nullptr);
	EXPECT_EQ(f.stringTexturedBuffer, nullptr);
	ASSERT_NE(f.getEdgesPrecalc(), nullptr);
	EXPECT_FALSE(f.stringEdges->Flags & VB_PROGRAM);
	r->FreeTexture(0);
}

TEST(Font3DRender, PlacementCachingAndCapacity) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	Restore restore(r);
	CFont3DManager f;
	ASSERT_TRUE(Open(&f, r));
	f.setParams(6, 100);
	f.setParams(11, 3);
	CMatrix id;
	id.Id();
	// "ab" centred: "a" at -(adv a + adv b) / 2, "b" after it; the last world matrix loaded is b's
	f.drawString_c("ab", id);
	const float a = f.advance['a'], b = f.advance['b'];
	EXPECT_GT(a, 0.3f);
	EXPECT_FLOAT_EQ(r->WorldMatrix.m[12], a - (a + b) / 2);
	f.drawString_c("a", id);
	EXPECT_FLOAT_EQ(r->WorldMatrix.m[12], -a / 2);
	// spaces: no mesh, but every one advances
	f.drawString("   ", id);
	EXPECT_EQ(f.glyphs[' '], nullptr);
	EXPECT_GT(f.advance[' '], 0.2f);
	EXPECT_FLOAT_EQ(r->WorldMatrix.m[12], 2 * f.advance[' ']);
	// a changed depth shows on "A" only once the cache is emptied
	f.drawChar('A', id);
	auto depthOf = [&]() {
		float y = 0;
		for (int i = 0; i < f.glyphs['A']->nVertices; i++) y = std::max(y, f.glyphs['A']->Vertices[i].Stok.y);
		return y;
	};
	EXPECT_FLOAT_EQ(depthOf(), 0.1f);
	f.setParams(6, 300);
	f.drawChar('A', id);
	EXPECT_FLOAT_EQ(depthOf(), 0.1f);
	f.clean();
	EXPECT_EQ(f.glyphs['A'], nullptr);
	f.drawChar('A', id);
	EXPECT_FLOAT_EQ(depthOf(), 0.3f);

	// 2,000 bevelled "O": whole glyphs up to the capacity, the rest left out and reported
	f.clean();
	f.setParams(9, 1);
	f.setParams(7, 20);
	f.setParams(10, 800);
	ASSERT_NE(f.getChar('O'), nullptr);
	const int nv = f.glyphs['O']->nVertices, nf = f.glyphs['O']->nFaces;
	bool whole = true;
	CObject3D* merged = f.genStringMesh(std::string(2000, 'O').c_str(), &whole);
	EXPECT_FALSE(whole);
	const int fit = std::min(FONT3D_STRING_VERTICES / nv, FONT3D_STRING_FACES / nf);
	EXPECT_EQ(merged->nVertices, fit * nv);
	EXPECT_EQ(merged->nFaces, fit * nf);
	DeleteMesh(merged);
	// a string of 2,000 characters through genString (its edge buffer costs grow fast with the faces: spaced out)
	std::string spaced(2000, ' ');
	for (size_t i = 0; i < spaced.size(); i += 400) spaced[i] = 'O';
	EXPECT_TRUE(f.genString(spaced.c_str()));
	ASSERT_NE(f.stringMesh, nullptr);
	EXPECT_EQ(f.stringMesh->nVertices, 5 * nv);
	ASSERT_NE(f.stringEdges, nullptr);
	EXPECT_GT(f.stringEdges->nIndices, 0);
}
