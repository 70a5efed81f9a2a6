// Pixel semantics of built-in texts, drawn through the renderer: the alpha-test threshold of DIFFUSEAT, the
// arithmetic of MULTI10, per-vertex lighting of TNL against a CPU evaluation, and the glow loop against a
// CPU implementation, horizontal and vertical offsets both. Each test fails when its text does not compile.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "DrawTestUtil.h"

namespace {

// World and view become identity, and the projection negates y and z. The probes still read
// position y straight up the image, so the rest of the draw path has to cancel the y sign. Call it
// after DrawRenderer(), which turns culling back on; SetParams(4, 0) here turns it off again.
void ClipSpace(C3DAPIBASE* r) {
	r->LoadWorldMatrixId();
	r->LoadViewMatrix(CMatrix());
	CMatrix flip;
	flip.m[5] = flip.m[10] = -1.0f;
	r->ProjMatrixGL = flip;
	r->SetParams(4, 0);
}

// Gives the GL name of the new texture, or 0 when the slot could not be filled. Filter and wrap
// are stored in the texture object, so they still hold when the renderer binds it later. Without
// the edge clamp, linear filtering would blend in texels from the opposite side.
GLuint Texture(C3DAPIBASE* r, int slot, int w, int h, const unsigned char* texels, GLint filter) {
	if (!r->CreateTexture(slot, w, h, reinterpret_cast<const char*>(texels), w, h, 1)) return 0;
	const GLuint name = r->TextureContainer->get(slot)->getApiID();
	glBindTexture(GL_TEXTURE_2D, name);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
	return name;
}

// Row 0 is the bottom row and the width is fixed at 64, so Pixel(px, 20, 5) points at byte (5 * 64
// + 20) * 4 = 1360. The pointer lasts only as long as px.
const unsigned char* Pixel(const std::vector<unsigned char>& px, int x, int y) {
	return &px[(size_t)(y * 64 + x) * 4];
}

// A null effect leaves the choice of built-in text to the renderer's state. The clear to zero,
// alpha included, is what a discarded pixel reads back as. The assertion leaves only this
// function, so a caller carries on after a failed BEGIN. Effect and buffer are deselected because
// the quads are locals of the tests.
void Draw(C3DAPIBASE* r, CVertexBuffer* vb, CVertexBuffer* effect) {
	ASSERT_TRUE(r->BEGIN());
	r->ClearVideoAndZBuffer(0.0f, 0.0f, 0.0f, 0.0f);
	r->SetEffect(effect);
	r->SetVertexBuffer(vb);
	r->DrawVertexBuffer();
	r->END();
	r->SetEffect(nullptr);
	r->SetVertexBuffer(nullptr);
}

} // namespace

TEST(BuiltinTexts, DiffuseAlphaTestDiscardsBelowOneSixteenthWhateverTheReference) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	REQUIRE_COMPILED(effect_hll_diffuse_alphatest, shader_hll_diffuse_alphatest);
	// alphas 15 and 17 of 255 lie either side of 0.0625
	const unsigned char texels[16] = {200, 0, 0, 15, 0, 200, 0, 17, 0, 0, 200, 15, 200, 200, 0, 17};
	ASSERT_NE(Texture(r, 70, 2, 2, texels, GL_NEAREST), 0u);
	CVertexBuffer quad;
	MakeQuad(&quad, r, -0.5f, 0.5f, false);
	ClipSpace(r);
	r->AlphaTest = 1;
	// Alpha 17 is about 0.067, far below this reference, so those texels survive only if the text
	// compares with its own constant.
	r->AlphaRef = 0.9f;
	r->SetTexture(70);
	Draw(r, &quad, nullptr);
	const std::vector<unsigned char> px = ReadRGBA(64, 64);
	// The quad covers pixels 16 to 47 on both axes, 16 pixels to a texel, so 20 and 43 lie well
	// inside. The probes run in texel order, bottom row first.
	const int probes[4][2] = {{20, 20}, {43, 20}, {20, 43}, {43, 43}};
	for (int t = 0; t < 4; t++) {
		const unsigned char* p = Pixel(px, probes[t][0], probes[t][1]);
		const bool kept = texels[4 * t + 3] == 17;
		for (int k = 0; k < 3; k++) EXPECT_EQ(p[k], kept ? texels[4 * t + k] : 0) << "texel " << t << " " << k;
	}
	r->AlphaTest = 0;
	quad.Release();
	r->FreeTexture(70);
}

TEST(BuiltinTexts, Multi10AddsTheColourThenModulates) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	REQUIRE_COMPILED(effect_hll_multi10, shader_hll_multitexture_add_mod);
	// Red gives (0.2 + 0.3) * 0.502 = 0.25, while modulating before adding would give 0.40. Alpha
	// is added too: (0.502 + 0.25) * 1 = 0.75, where fixed-function GL_ADD would multiply it.
	const unsigned char a[4] = {51, 102, 26, 128}, b[4] = {128, 255, 204, 255};
	const unsigned char ta[16] = {a[0], a[1], a[2], a[3], a[0], a[1], a[2], a[3],
	                              a[0], a[1], a[2], a[3], a[0], a[1], a[2], a[3]};
	const unsigned char tb[16] = {b[0], b[1], b[2], b[3], b[0], b[1], b[2], b[3],
	                              b[0], b[1], b[2], b[3], b[0], b[1], b[2], b[3]};
	ASSERT_NE(Texture(r, 71, 2, 2, ta, GL_NEAREST), 0u);
	ASSERT_NE(Texture(r, 72, 2, 2, tb, GL_NEAREST), 0u);
	const float c[4] = {0.3f, 0.2f, 0.6f, 0.25f};
	CVertexBuffer quad;
	quad.Flags = 0x47;
	quad.API = r;
	quad.Init(4, 6);
	ASSERT_EQ(quad.Layout, 4);
	const float xs[4] = {-0.5f, 0.5f, 0.5f, -0.5f}, ys[4] = {-0.5f, -0.5f, 0.5f, 0.5f};
	quad.LockVertices();
	for (int i = 0; i < 4; i++) {
		quad.SetVertex(i, xs[i], ys[i], 0);
		quad.SetColor(i, c[0], c[1], c[2], c[3]);
		quad.SetTexCoo(i, 0.5f, 0.5f);
		quad.SetTexCoo2(i, 0.5f, 0.5f);
	}
	quad.UnlockVertices();
	quad.SetIndices(0, 0, 1, 2);
	quad.SetIndices(1, 0, 2, 3);
	quad.UnlockIndices();
	ClipSpace(r);
	r->StageEnvMode[0] = GL_ADD;
	r->StageEnvMode[1] = GL_MODULATE;
	// The helpers bind textures with plain GL calls, so the renderer's record of the bound ones is
	// cleared before the stages are pointed at slots 71 and 72.
	r->BoundTexture[0] = r->BoundTexture[1] = NO_ENTRY;
	r->StageTexture[0] = 71;
	r->StageTexture[1] = 72;
	Draw(r, &quad, nullptr);
	const std::vector<unsigned char> px = ReadRGBA(64, 64);
	const unsigned char* p = Pixel(px, 32, 32);
	for (int k = 0; k < 4; k++) {
		const float expected = std::min(1.0f, (a[k] / 255.0f + c[k]) * (b[k] / 255.0f));
		EXPECT_NEAR(p[k] / 255.0f, expected, 2.0f / 255) << k;
	}
	// The renderer is shared by every test that calls DrawRenderer(), which does not reset these
	// fields, so each test puts back what it changed.
	r->StageEnvMode[0] = r->StageEnvMode[1] = GL_MODULATE;
	r->StageTexture[0] = r->StageTexture[1] = -555;
	quad.Release();
	r->FreeTexture(71);
	r->FreeTexture(72);
}

TEST(BuiltinTexts, LitEffectMatchesACpuEvaluation) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	REQUIRE_COMPILED(effect_hll_TNL, shader_hll_lighting_8);
	const unsigned char white[16] = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
	ASSERT_NE(Texture(r, 73, 2, 2, white, GL_NEAREST), 0u);
	CVertexBuffer quad;
	quad.Flags = 0xd; // positions, UV0, normals
	quad.API = r;
	quad.Init(4, 6);
	ASSERT_EQ(quad.Layout, 5);
	const float xs[4] = {-0.5f, 0.5f, 0.5f, -0.5f}, ys[4] = {-0.5f, -0.5f, 0.5f, 0.5f};
	// Unit vectors facing the lights on the negative z side, different at each corner so that the
	// colour varies across the quad.
	const CVector normals[4] = {{0, 0, -1}, {0.6f, 0, -0.8f}, {0, 0.6f, -0.8f}, {-0.6f, 0, -0.8f}};
	quad.LockVertices();
	for (int i = 0; i < 4; i++) {
		quad.SetVertex(i, xs[i], ys[i], 0);
		quad.SetNormal(i, normals[i]);
		quad.SetTexCoo(i, 0.5f, 0.5f);
	}
	quad.UnlockVertices();
	quad.SetIndices(0, 0, 1, 2);
	quad.SetIndices(1, 0, 2, 3);
	quad.UnlockIndices();
	ClipSpace(r);
	r->Lighting = true;
	r->ProgramHint = false;
	r->AlphaTest = 0;
	// The CPU sum knows only lights 0 and 1; one left on by another test would brighten the drawn
	// pixels alone.
	for (int i = 0; i < MAX_LIGHTS; i++) r->Lights[i].on = 0;
	const CVector lightPos[2] = {{0.3f, 0.2f, -2.0f}, {-1.0f, 0.5f, -1.0f}};
	const float colour[2][3] = {{0.8f, 0.6f, 0.4f}, {0.2f, 0.3f, 0.1f}};
	for (int l = 0; l < 2; l++) {
		CLightRecord& rec = r->Lights[l];
		rec.on = 1;
		rec.directional = 0;
		rec.position = lightPos[l];
		for (int k = 0; k < 3; k++) rec.color[k] = colour[l][k];
	}
	r->SetAmbient(0.1f, 0.05f, 0.2f);
	r->StageTexture[0] = 73;
	Draw(r, &quad, nullptr);
	const std::vector<unsigned char> px = ReadRGBA(64, 64);
	// CPU: per vertex, sum over lights of max(colour x (u . N), 0), at least the ambient; the pixel then
	// interpolates the vertex colours of its triangle
	auto vertexColour = [&](int i, int k) {
		const CVector P{xs[i], ys[i], 0};
		float lit = 0;
		for (int l = 0; l < 2; l++) {
			CVector u = lightPos[l] - P;
			u.Normalise();
			const float d = u.x * normals[i].x + u.y * normals[i].y + u.z * normals[i].z;
			// Each light is clamped before it is added, so one behind the surface takes nothing
			// away: at vertex 1 the second light has d of about -0.05. Vertex 0 in red sums 0.8 *
			// 0.883 + 0.2 * 0.667 = 0.84.
			lit += std::max(colour[l][k] * d, 0.0f);
		}
		// The ambient is a floor and not a term of the sum: red at vertex 0 stays 0.84 and does
		// not become 0.94.
		return std::min(1.0f, std::max(lit, r->Ambient[k]));
	};
	// One probe below the diagonal, one above it, and one just below it near the centre.
	const int probes[3][2] = {{40, 24}, {24, 40}, {33, 31}};
	for (const auto& pr : probes) {
		const float x = (pr[0] + 0.5f) / 32.0f - 1.0f, y = (pr[1] + 0.5f) / 32.0f - 1.0f;
		// triangle 0-1-2 below the diagonal, 0-2-3 above it
		const bool lower = x - (-0.5f) >= y - (-0.5f);
		const int t[3] = {0, lower ? 1 : 2, lower ? 2 : 3};
		const float x0 = xs[t[0]], y0 = ys[t[0]], x1 = xs[t[1]], y1 = ys[t[1]], x2 = xs[t[2]], y2 = ys[t[2]];
		// Barycentric weights of the pixel centre; det is 1 for both triangles. Pixel (40, 24)
		// lies at (0.266, -0.234) and gets weights 0.234, 0.5 and 0.266 for vertices 0, 1 and 2.
		const float det = (y1 - y2) * (x0 - x2) + (x2 - x1) * (y0 - y2);
		const float w0 = ((y1 - y2) * (x - x2) + (x2 - x1) * (y - y2)) / det;
		const float w1 = ((y2 - y0) * (x - x2) + (x0 - x2) * (y - y2)) / det;
		const float w2 = 1 - w0 - w1;
		for (int k = 0; k < 3; k++) {
			const float expected = w0 * vertexColour(t[0], k) + w1 * vertexColour(t[1], k) + w2 * vertexColour(t[2], k);
			EXPECT_NEAR(Pixel(px, pr[0], pr[1])[k] / 255.0f, expected, 2.0f / 255) << pr[0] << "," << pr[1] << " " << k;
		}
	}
	r->Lighting = false;
	r->ProgramHint = true;
	r->StageTexture[0] = -555;
	for (int l = 0; l < 2; l++) r->Lights[l].on = 0;
	r->SetAmbient(0, 0, 0);
	quad.Release();
	r->FreeTexture(73);
}

TEST(BuiltinTexts, GlowLoopMatchesACpuImplementation) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	REQUIRE_COMPILED(effect_hll_quadglow, shader_hll_quadglow);
	// 2 x 2 texels, linear, different along both axes: the colour runs bilinearly between the texel centres
	// (rows bottom first), clamped to the edge beyond them
	const unsigned char texels[16] = {255, 40, 0, 255, 0, 200, 120, 255, 30, 90, 250, 255, 220, 10, 60, 255};
	ASSERT_NE(Texture(r, 74, 2, 2, texels, GL_LINEAR), 0u);
	auto fetch = [&texels](float u, float v, int k) {
		// Texel centres lie at 0.25 and 0.75, so u = 0.5 mixes both halves equally and anything
		// past 0.75 takes the second texel alone.
		const float s = std::min(1.0f, std::max(0.0f, (u - 0.25f) / 0.5f));
		const float t = std::min(1.0f, std::max(0.0f, (v - 0.25f) / 0.5f));
		const float bottom = texels[k] * (1 - s) + texels[4 + k] * s;
		const float top = texels[8 + k] * (1 - s) + texels[12 + k] * s;
		return (bottom * (1 - t) + top * t) / 255.0f;
	};
	CVertexBuffer quad;
	// The quad fills the viewport, so a pixel centre divided by 64 is its texture coordinate.
	MakeQuad(&quad, r, -1.0f, 1.0f, false);
	effect_hll_quadglow.setMatrix("PROJ", CMatrix());
	// the vertical step is half the horizontal one, so the two offsets differ in every pass of the loop
	const float coef[4] = {0.1f, 0.25f, 0.1f, 0.5f};
	effect_hll_quadglow.setVector4("PARAM", CVector4{coef[0], coef[1], coef[2], coef[3]});
	effect_hll_quadglow.setTexture("Tex", 74);
	r->SetParams(4, 0);
	Draw(r, &quad, &effect_hll_quadglow);
	const std::vector<unsigned char> px = ReadRGBA(64, 64);
	const int probes[6][2] = {{3, 17}, {20, 5}, {31, 31}, {47, 40}, {60, 58}, {12, 50}};
	for (const auto& pr : probes) {
		const int x = pr[0], y = pr[1];
		const float m[2] = {(x + 0.5f) / 64.0f, (y + 0.5f) / 64.0f};
		float col[3] = {};
		float vx = 0, vz = 0;
		// Four passes, with vx at 0, 0.25, 0.5 and 0.75, all exact in binary. The weights 0.1,
		// 0.075, 0.05 and 0.025 over four fetches each add up to 1, so a uniform texture would
		// keep its brightness.
		while (vx < 1.0f) {
			const float vw = vz * coef[3];
			// Shrinking the coordinate by the offset keeps both d and d plus the offset within 0
			// to 1: m = 0.5 with vz = 0.2 samples at 0.4 and 0.6.
			const float d[2] = {m[0] * (1 - vz), m[1] * (1 - vw)};
			const float weight = coef[2] * (1 - vx);
			for (int k = 0; k < 3; k++) {
				const float q = fetch(d[0] + vz, d[1] + vw, k) + fetch(d[0], d[1] + vw, k) + fetch(d[0] + vz, d[1], k) +
				                fetch(d[0], d[1], k);
				col[k] += q * weight;
			}
			vx += coef[1];
			vz += coef[0];
		}
		for (int k = 0; k < 3; k++)
			EXPECT_NEAR(Pixel(px, x, y)[k] / 255.0f, std::min(1.0f, col[k]), 2.0f / 255) << x << "," << y << " " << k;
		// The clear left alpha at 0, so 255 also shows that the quad covered the probe.
		EXPECT_EQ(Pixel(px, x, y)[3], 255);
	}
	quad.Release();
	r->FreeTexture(74);
}
