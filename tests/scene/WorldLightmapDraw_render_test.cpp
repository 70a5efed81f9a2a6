// A scene lit step by step, saved with its light maps and loaded again, drawn on the started renderer of the
// draw tests: the loaded world buffers, multiplied over a white frame by twice their light maps, show at each
// sampled pixel twice the texel that the bake made for that face, read at the face's own light-map coordinates;
// drawn without an effect (the renderer's two-texture built-in), that texel once.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "SceneTestUtil.h"
#include "StructureTestUtil.h"
#include "mesh/LightmapSize.h"
#include "render/Lightmap.h"
#include "scene/ZEB.h"

#include "DrawTestUtil.h"

namespace {

// The light-map layer over the frame: the sampler the two-texture grouped draw gives a group's page ("Tex1"),
// read at the light-map coordinates, times the vertex colour, blended source x frame + frame x source (twice
// the light map over a white frame). The caller picks the winding to cull.
std::string LayerEffect(const char* cull) {
	return std::string("[VERTEXFORMAT]\nXYZ DIFFUSE TEX0 TEX1\n[DEFINES]\nTEXTURE Tex1;\nMATRIX MODEL;\n[TECHNIQUE]\n"
	                   "[PASS0]\n[POSITION]\noPos = iPos *4 MODEL;\n[DIFFUSE]\noDiffuse = iDiffuse;\n[MAPPING0]\n"
	                   "oTexture0.xy = iTexture0.xy;\n[SHADER]\nOut = sample(0,Tex0);\nOut = Out * Diffuse;\n"
	                   "[RENDER_STATE]\nTexture[0] Tex1\nTextureCoordinate[0] TexCoo1\nBlend True\n"
	                   "SrcBlend DstColor\nDstBlend SrcColor\nZBufferWrite False\nCULL ") +
	       cull + "\n[END]\n";
}

struct Tile {
	int side = 0;
	std::vector<unsigned char> rgba;
};

// A scene on the shared renderer whose buffers, precalc meshes, shadow trees and light maps go with it.
struct DrawWorld : World {
	C3DAPIBASE* r = nullptr;
	explicit DrawWorld(C3DAPIBASE* api) : r(api) { s->Renderer = api; }
	~DrawWorld() {
		s->Clean();
		r->ReleaseLightmaps();
		r->NbLights = 0;
		s->Renderer = nullptr;
		SIZE_LIGHTMAPS = 16;
	}
	// Light map n's pixels as the bake patched them.
	Tile Kept(int n) const {
		Tile t;
		CLightmap* lm = CList<CLightmap>::ValueOf(r->LightmapList->GetElement(n));
		if (!lm || !lm->backup) return t;
		t.side = lm->cells[0] * SIZE_LIGHTMAPS / 4;
		t.rgba.assign(lm->backup, lm->backup + lm->backupBytes);
		return t;
	}
};

// Bilinear read of a tile at local coordinates (u, v) in [0, 1], texel centres at (k + 0.5) / side, rows along v;
// the light-map coordinates stay half a texel inside, so no texel of a neighbour is read.
CVector Bilinear(const Tile& t, float u, float v) {
	const float x = u * t.side - 0.5f, y = v * t.side - 0.5f;
	const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
	const float fx = x - x0, fy = y - y0;
	auto at = [&t](int cx, int cy, int c) {
		cx = std::clamp(cx, 0, t.side - 1);
		cy = std::clamp(cy, 0, t.side - 1);
		return static_cast<float>(t.rgba[(cy * t.side + cx) * 4 + c]);
	};
	float out[3];
	for (int c = 0; c < 3; c++)
		out[c] = (at(x0, y0, c) * (1 - fx) + at(x0 + 1, y0, c) * fx) * (1 - fy) +
		         (at(x0, y0 + 1, c) * (1 - fx) + at(x0 + 1, y0 + 1, c) * fx) * fy;
	return CVector{out[0], out[1], out[2]};
}

// Window position (64 x 64 target, y up) of a mesh point under the layer's MODEL: x and y scaled by 0.2.
void OnScreen(const CVector& p, float& x, float& y) {
	x = (p.x * 0.2f + 1.0f) * 32.0f;
	y = (p.y * 0.2f + 1.0f) * 32.0f;
}

} // namespace

TEST(WorldLightmapDraw, SteppedBakeSavedAndLoadedShowsTwiceItsTexels) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r) << "no GLX context: run under xvfb-run";
	const std::string path = testing::TempDir() + "worlddraw_" + std::to_string(getpid()) + ".zeb";

	// Two rooms, each 8 units wide around its own centre; one light before the near side (-z) of the first,
	// out of the second's reach.
	DrawWorld a(r);
	a.s->LightmapSize = 8;
	a.s->RandomShadow = 0;
	a.s->LightReach = 20.0f;
	a.s->Ambient = CRGBA{0.2f, 0.3f, 0.4f, 1.0f};
	const int rooms[2] = {a.Add(MakeBox({0, 0, 0}, {8, 8, 8})), a.Add(MakeBox({60, 0, 0}, {68, 8, 8}))};
	for (int i : rooms) a.s->WorldSwitch[i] = 0;
	r->SetLightPoint(0, CVector{4.0f, 5.0f, -3.0f}, 0.3f, 0.2f, 0.1f, 0.15f, 12.0f);
	r->NbLights = 1;
	a.s->lightingMode = 1;
	a.s->Init_CalculateLighting();
	int steps = 0;
	while (steps < 32 && !a.s->Do_CalculateLighting()) steps++;
	ASSERT_LT(steps, 32) << "the stepwise lighting ends";

	// What each near-side face was baked with: its corners and its tile, kept before the load resets the atlas.
	struct Face {
		CVector p[3], colour[3];
		CVector2 uv[3];
		int nL;
		Tile tile;
	};
	std::vector<Face> near[2];
	for (int k = 0; k < 2; k++) {
		const CObject3D* P = a.s->WorldCompanion[0][rooms[k]];
		ASSERT_NE(P, nullptr);
		for (int f = 0; f < P->nFaces; f++) {
			const CFace& F = P->Faces[f];
			const CVertex* v[3] = {&P->Vertices[F.i0], &P->Vertices[F.i1], &P->Vertices[F.i2]};
			if (v[0]->Stok.z > -3.99f || v[1]->Stok.z > -3.99f || v[2]->Stok.z > -3.99f) continue;
			Face face;
			for (int c = 0; c < 3; c++) {
				face.p[c] = v[c]->Stok;
				face.uv[c] = v[c]->Map2;
				face.colour[c] = CVector{v[c]->Diffuse.r, v[c]->Diffuse.g, v[c]->Diffuse.b};
			}
			face.nL = F.nL;
			face.tile = a.Kept(F.nL);
			ASSERT_GT(face.tile.side, 0) << "light map " << F.nL << " keeps its pixels";
			near[k].push_back(face);
		}
		ASSERT_EQ(near[k].size(), 2u) << "room " << k;
	}
	EXPECT_GE(near[0][0].nL, 8) << "the light reaches the first room's near side";
	EXPECT_EQ(near[1][0].nL, 0) << "no light reaches the second room";
	ASSERT_TRUE(a.s->Save(path.c_str(), true, 0, false, 0));

	DrawWorld b(r);
	b.s->dayLightPlantMode = 1;
	ASSERT_EQ(b.s->Load(path.c_str(), 0x400 | 0x4), 1u) << (b.s->LoadFailure ? b.s->LoadFailure : "");
	std::remove(path.c_str());

	struct Layer {
		CVertexBuffer fx;
		~Layer() { fx.Release(); }
	} layer;
	CVertexBuffer& fx = layer.fx;
	fx.API = r;
	// cull the winding of the far side: the near side's triangles turn the other way on the screen
	float x[3], y[3];
	for (int c = 0; c < 3; c++) OnScreen(near[0][0].p[c], x[c], y[c]);
	const bool nearTurnsLeft = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]) > 0;
	const std::string text = LayerEffect(nearTurnsLeft ? "CW" : "CCW");
	ASSERT_EQ(fx.SetVertexProgram(text.c_str()), nullptr);
	CMatrix model;
	model.m[0] = model.m[5] = 0.2f;
	model.m[10] = 0.1f;
	fx.setMatrix("MODEL", model);
	r->SetFlag(-1);
	r->States["d"] = 0;
	// without an effect the renderer's two-texture built-in draws the buffer opaque: the page read at the light-map
	// coordinates times the texture (white) times the vertex colour
	constexpr int WHITE = 0; // the rooms' texture slot
	const char white[16] = {(char)255, (char)255, (char)255, (char)255, (char)255, (char)255, (char)255, (char)255,
	                        (char)255, (char)255, (char)255, (char)255, (char)255, (char)255, (char)255, (char)255};
	ASSERT_TRUE(r->CreateTexture(WHITE, 2, 2, white, 2, 2, 1));
	// what the built-in's draws set, put back after them
	const CMatrix world = r->WorldMatrix, view = r->ViewMatrix, projection = r->ProjMatrixGL;
	const GLboolean culling = glIsEnabled(GL_CULL_FACE);
	GLint cullFace = GL_BACK, frontFace = GL_CCW;
	glGetIntegerv(GL_CULL_FACE_MODE, &cullFace);
	glGetIntegerv(GL_FRONT_FACE, &frontFace);
	const struct Pass {
		const char* what;
		CVertexBuffer* effect;
		float factor; // of the texel times the colour
	} PASSES[] = {{"the light-map layer", &fx, 2.0f}, {"no effect", nullptr, 1.0f}};
	for (const Pass& pass : PASSES)
		for (int k = 0; k < 2; k++) {
			SCOPED_TRACE(pass.what);
			SCOPED_TRACE(k ? "the room no light reaches" : "the lit room");
			CVertexBuffer* vb = b.s->WorldVB[rooms[k]];
			ASSERT_NE(vb, nullptr);
			ASSERT_EQ(vb->Layout, 6) << "light-map coordinates in the second set";
			ASSERT_TRUE(r->BEGIN());
			r->ClearVideoAndZBuffer(1.0f, 1.0f, 1.0f);
			// the built-in takes the renderer's matrices, here the layer's MODEL (the renderer's GL view and
			// projection both negate y and z), and its culling: the far side's winding culled as the layer's states do
			r->LoadWorldMatrix(model);
			r->LoadViewMatrix(CMatrix());
			CMatrix flip;
			flip.m[5] = flip.m[10] = -1.0f;
			r->ProjMatrixGL = flip;
			glEnable(GL_CULL_FACE);
			glCullFace(GL_BACK);
			glFrontFace(nearTurnsLeft ? GL_CCW : GL_CW);
			r->SetEffect(pass.effect);
			r->SetVertexBuffer(vb);
			r->DrawVertexBuffer();
			r->SetEffect(nullptr);
			r->SetVertexBuffer(nullptr);
			r->END();
			const std::vector<unsigned char> px = ReadRGBA(64, 64);
			int sampled = 0, clamped = 0, differing = 0;
			for (int j = 0; j < 64; j++)
				for (int i = 0; i < 64; i++) {
					const unsigned char* got = &px[(size_t)(j * 64 + i) * 4];
					const float cx = i + 0.5f, cy = j + 0.5f;
					bool inside = false;
					for (const Face& f : near[k]) {
						for (int c = 0; c < 3; c++) OnScreen(f.p[c], x[c], y[c]);
						const float area = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
						float w[3];
						w[0] = ((x[1] - cx) * (y[2] - cy) - (x[2] - cx) * (y[1] - cy)) / area;
						w[1] = ((x[2] - cx) * (y[0] - cy) - (x[0] - cx) * (y[2] - cy)) / area;
						w[2] = 1.0f - w[0] - w[1];
						// at least a pixel inside every edge: no rasterisation rule decides the sample
						bool clear = true;
						for (int c = 0; c < 3; c++) {
							const float ex = x[(c + 2) % 3] - x[(c + 1) % 3], ey = y[(c + 2) % 3] - y[(c + 1) % 3];
							if (w[c] * std::fabs(area) / std::sqrt(ex * ex + ey * ey) < 1.0f) clear = false;
						}
						const float least = std::min({w[0], w[1], w[2]});
						if (least >= -0.01f) inside = true; // the shared diagonal is inside, whatever the rounding
						if (!clear || least < 0.0f) continue;
						const float u = w[0] * f.uv[0].x + w[1] * f.uv[1].x + w[2] * f.uv[2].x;
						const float v = w[0] * f.uv[0].y + w[1] * f.uv[1].y + w[2] * f.uv[2].y;
						const CVector texel = Bilinear(f.tile, u, v);
						const CVector colour = f.colour[0] * w[0] + f.colour[1] * w[1] + f.colour[2] * w[2];
						const float f2 = pass.factor;
						const float want[3] = {f2 * texel.x * colour.x, f2 * texel.y * colour.y,
						                       f2 * texel.z * colour.z};
						sampled++;
						if (std::max({want[0], want[1], want[2]}) > 255.0f) clamped++;
						// the filtered read is good to about a level, which the layer doubles
						bool same = true;
						for (int c = 0; c < 3; c++)
							if (std::fabs(got[c] - std::min(want[c], 255.0f)) > 3.0f) same = false;
						if (!same && differing++ < 5)
							ADD_FAILURE()
							    << "pixel " << i << "," << j << ": " << int(got[0]) << " " << int(got[1]) << " "
							    << int(got[2]) << ", expected " << want[0] << " " << want[1] << " " << want[2];
						break;
					}
					if (!inside) {
						ASSERT_TRUE(got[0] == 255 && got[1] == 255 && got[2] == 255)
						    << "white outside, " << i << "," << j;
					}
				}
			EXPECT_EQ(differing, 0) << "of " << sampled << " sampled pixels";
			EXPECT_GT(sampled, 600) << "most of the near side is sampled";
			if (k == 0) {
				if (pass.effect) {
					EXPECT_GT(clamped, 0) << "some of the layer is brighter than the frame holds";
				}
				EXPECT_GT(sampled - clamped, 100) << "and most is not";
			} else {
				// the ambient tile: (0.2, 0.3, 0.4) in bytes by the factor, wherever the room shows
				const unsigned char* mid = &px[(size_t)(32 * 64 + 32) * 4];
				EXPECT_NEAR(mid[0], 51 * pass.factor, 2);
				EXPECT_NEAR(mid[1], 76.5f * pass.factor, 2);
				EXPECT_NEAR(mid[2], 102 * pass.factor, 2);
			}
		}
	r->FreeTexture(WHITE);
	r->LoadWorldMatrix(world);
	r->LoadViewMatrix(view);
	r->ProjMatrixGL = projection;
	if (!culling) glDisable(GL_CULL_FACE);
	glCullFace((GLenum)cullFace);
	glFrontFace((GLenum)frontFace);
}
