// The renderer's texture calls: texture states applied to flags and sizes, bump maps, slot queries,
// materials, stage selection and its flushes, and the stencil clear.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "GLTestContext.h"
#include "render/3DAPIBase.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Leaves the texture bound on the active unit, as does Level0, so a test that needs another
// binding afterwards has to bind it itself.
GLint TexParam(GLuint id, GLenum p) {
	GLint v = 0;
	glBindTexture(GL_TEXTURE_2D, id);
	glGetTexParameteriv(GL_TEXTURE_2D, p, &v);
	return v;
}

GLint Level0(GLuint id, GLenum p) {
	GLint v = 0;
	glBindTexture(GL_TEXTURE_2D, id);
	glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, p, &v);
	return v;
}

struct RenderTextures : ::testing::Test {
	std::unique_ptr<C3DAPIBASE> api;
	// Every byte is 77, so texels that an upload or a patch left alone can be recognised. The
	// largest picture passed, 512 x 512 RGBA, reads 1048576 of these bytes.
	Bytes px = Bytes(1024 * 1024 * 4, 77);
	void SetUp() override {
		REQUIRE_GL();
		api = std::make_unique<C3DAPIBASE>();
		GLTable.ActiveTextureARB(GL_TEXTURE0_ARB);
		// Zeroed last, so that calls made while setting up stay out of the counts the tests
		// compare.
		GLDispatchResetCounts();
	}
	void TearDown() override {
		// gtest runs TearDown even when SetUp stopped early, and then there is no renderer to
		// clean.
		if (api) api->TextureContainer->clean();
	}
	const char* P() const { return (const char*)px.data(); }
	// The slot must hold a texture, as the result of get is dereferenced directly.
	GLuint Name(int slot) { return api->TextureContainer->get(slot)->apiID; }
};

TEST_F(RenderTextures, InitialStatesLimitSizeTo256) {
	// The final 1 asks for alpha, hence GL_RGBA below; the tests that pass 0 get GL_RGB.
	ASSERT_TRUE(api->CreateTexture(3, 512, 512, P(), 512, 512, 1));
	EXPECT_EQ(api->GetWidthTexture(3), 256);
	EXPECT_EQ(api->GetHeightTexture(3), 256);
	EXPECT_EQ(Level0(Name(3), GL_TEXTURE_WIDTH), 256);
	EXPECT_EQ(Level0(Name(3), GL_TEXTURE_INTERNAL_FORMAT), GL_RGBA);
	EXPECT_EQ(TexParam(Name(3), GL_TEXTURE_MIN_FILTER), GL_LINEAR);
	EXPECT_EQ(TexParam(Name(3), GL_TEXTURE_WRAP_S), GL_REPEAT);
	api->States["D"] = 8192; // as after video start
	ASSERT_TRUE(api->CreateTexture(3, 512, 512, P(), 512, 512, 1));
	EXPECT_EQ(Level0(Name(3), GL_TEXTURE_WIDTH), 512);
	api->States["D"] = 256;
	// Each side is limited on its own: 1024 x 64 becomes 256 x 64, so the proportions are not
	// kept.
	ASSERT_TRUE(api->CreateTexture(4, 1024, 64, P(), 1024, 64, 0));
	EXPECT_EQ(api->GetWidthTexture(4), 256);
	EXPECT_EQ(api->GetHeightTexture(4), 64);
}

TEST_F(RenderTextures, MipmapAndClampStates) {
	api->SetParams(7, 15); // X: mipmaps
	api->SetParams(7, 8);  // Y: clamp
	const int slot = api->AddTexture(256, P(), 256, 0);
	ASSERT_EQ(slot, 0);
	EXPECT_EQ(Level0(Name(slot), GL_TEXTURE_INTERNAL_FORMAT), GL_RGB);
	EXPECT_EQ(TexParam(Name(slot), GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_LINEAR);
	EXPECT_EQ(TexParam(Name(slot), GL_TEXTURE_WRAP_T), GL_CLAMP_TO_EDGE);
	// Has to be checked before the next AddTexture, which asks for mipmaps as well and could raise
	// the count.
	EXPECT_EQ(GLCallCount[GLF_Build2DMipmaps], 1u);
	// a caller that already asks for mipmaps and clamping keeps them under the states
	const int both = api->AddTexture(64, P(), 64, 16 | 4);
	EXPECT_EQ(TexParam(Name(both), GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_LINEAR);
	EXPECT_EQ(TexParam(Name(both), GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
	// absent states count as on
	api->States.clear();
	// Clearing dropped the size limit too; it is put back so that only the other states are
	// absent.
	api->States["D"] = 256;
	const int absent = api->AddTexture(64, P(), 64, 0);
	EXPECT_EQ(TexParam(Name(absent), GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
}

TEST_F(RenderTextures, BumpMapsOfTheRenderer) {
	// Equal heights have no slope, so each normal is (0, 0, 1), stored as 0 * 127 + 128 = 128 and
	// 1 * 127 + 128 = 255.
	std::vector<char> flat(64 * 32, 40);
	const int slot = api->AddBumpMap(flat.data(), 64, 32, 1.0f);
	ASSERT_GE(slot, 0);
	EXPECT_EQ(api->GetWidthTexture(slot), 64);
	EXPECT_EQ(api->GetHeightTexture(slot), 32);
	Bytes got(64 * 32 * 3);
	glBindTexture(GL_TEXTURE_2D, Name(slot));
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, got.data());
	for (size_t i = 0; i < got.size(); i += 3) {
		ASSERT_EQ(got[i], 128);
		ASSERT_EQ(got[i + 1], 128);
		ASSERT_EQ(got[i + 2], 255);
	}
	// one step, slopes +1 and -1 in x with scale 1 (signs opposite to the container's builder)
	const unsigned char step[4] = {0, 0, 255, 255};
	ASSERT_TRUE(api->CreateBumpMap(9, (const char*)step, 4, 1, 1.0f));
	Bytes s(12);
	glBindTexture(GL_TEXTURE_2D, Name(9));
	glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, s.data());
	const double c = 1.0 / std::sqrt(2.0);
	const int hi = (int)(c * 127 + 128), lo = (int)(-c * 127 + 128);
	// Each texel is compared with its right neighbour, and the last one wraps to the first:
	// differences 0, +1, 0, -1. A slope of 1 gives a normal with components of 0.707, so hi is 217
	// and lo is 38.
	const int want[4][3] = {{128, 128, 255}, {hi, 128, hi}, {128, 128, 255}, {lo, 128, hi}};
	for (int x = 0; x < 4; x++)
		for (int k = 0; k < 3; k++) EXPECT_EQ(s[x * 3 + k], want[x][k]) << x << "," << k;
}

TEST_F(RenderTextures, QueriesClonesAndMaterials) {
	EXPECT_EQ(api->Material(0), nullptr);
	EXPECT_FALSE(api->TextureContainer->is(0)) << "Material on an empty slot makes nothing";
	ASSERT_TRUE(api->CreateTexture(0, 16, P(), 16, 1));
	EXPECT_TRUE(api->IsActiveTexture(0));
	EXPECT_FALSE(api->IsActiveTexture(-1));
	EXPECT_FALSE(api->IsActiveTexture(1));
	EXPECT_FALSE(api->IsActiveTexture(5000));
	EXPECT_EQ(api->GetWidthTexture(1), 0);
	CMaterial* m = api->Material(0);
	ASSERT_NE(m, nullptr);
	// The same object must come back, or the values set through m below would be lost.
	EXPECT_EQ(api->Material(0), m);
	EXPECT_FLOAT_EQ(m->diffuse[3], 1.0f);
	EXPECT_FLOAT_EQ(m->specular[0], 1.0f);
	EXPECT_EQ(m->power, 20);
	m->setPower(7);
	m->setAmbient(0.1f, 0.2f, 0.3f, 0.4f);
	EXPECT_FLOAT_EQ(api->Material(0)->ambient[2], 0.3f);

	CTextureAPI* d = api->DuplicateTexture(7, 0);
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(d->apiID, Name(0));
	const int k = api->CloneTexture(0);
	EXPECT_EQ(k, 1);
	api->FreeTexture(7);
	// Slots 0 and 7 share one GL name, so freeing slot 7 must not delete the texture while slot 0
	// still uses it.
	EXPECT_TRUE(glIsTexture(Name(0)));
	EXPECT_FALSE(api->IsActiveTexture(7));
	EXPECT_FALSE(api->CreateTexture(4096, 16, P(), 16, 1));
	api->FreeTexture(-3);

	const unsigned char rgb[3] = {1, 2, 3};
	api->ModifyTextureFromMem_RGB(0, 5, 5, 1, 1, (const char*)rgb);
	unsigned char back[4] = {};
	Bytes all(16 * 16 * 4);
	glBindTexture(GL_TEXTURE_2D, Name(0));
	glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, all.data());
	// Texel (5, 5) of a 16 wide RGBA picture starts at byte (5 * 16 + 5) * 4 = 340.
	memcpy(back, &all[(5 * 16 + 5) * 4], 4);
	EXPECT_EQ(back[0], 1);
	EXPECT_EQ(back[2], 3);
	EXPECT_EQ(back[3], 255) << "GL completes an RGB patch with opaque alpha";
	EXPECT_EQ(all[(5 * 16 + 6) * 4], 77) << "texels outside the patch stay";
	api->ModifyTextureFromMem_RGB(3, 0, 0, 1, 1, (const char*)rgb); // empty: nothing

	static const char G[] = "scene";
	api->SetTextureGroup(G);
	api->CreateTexture(2, 16, P(), 16, 1);
	// Frees the current group only: slot 2 was made under G and goes, slot 0 was made before the
	// group was set and stays until the group is null again.
	api->FreeAllTextures();
	EXPECT_FALSE(api->IsActiveTexture(2));
	EXPECT_TRUE(api->IsActiveTexture(0));
	api->SetTextureGroup(nullptr);
	api->FreeAllTextures();
	EXPECT_FALSE(api->IsActiveTexture(0));
}

TEST_F(RenderTextures, StageSelectionFlushesOnlyOnChange) {
	// Stands for a quad waiting in the batch; a flush shows as the count falling to 0.
	api->QuadCount = 1;
	api->SetTexture(5);
	EXPECT_EQ(api->QuadCount, 0);
	EXPECT_EQ(api->StageTexture[0], 5);
	// -666 marks the stage as having no known binding.
	EXPECT_EQ(api->BoundTexture[0], -666);
	api->QuadCount = 1;
	api->BoundTexture[0] = 5;
	api->SetTexture(5);
	EXPECT_EQ(api->QuadCount, 1) << "the same texture again: no flush";
	EXPECT_EQ(api->BoundTexture[0], -666) << "but it is bound again";
	api->SetTexture(4);
	api->QuadCount = 1;
	api->SetTexture(5);
	EXPECT_EQ(api->QuadCount, 0);

	api->BoundTexture[1] = 9;
	api->QuadCount = 1;
	api->SetTexture2(-3);
	EXPECT_EQ(api->StageTexture[1], -3);
	EXPECT_EQ(api->BoundTexture[1], 9) << "a surface texture without surfaces is not re-bound";
	EXPECT_EQ(api->QuadCount, 0);
	// With surfaces in use, even an unchanged negative texture drops the recorded binding.
	api->UseSecondary = true;
	api->SetTexture2(-3);
	EXPECT_EQ(api->BoundTexture[1], -666);
	// Without multitexturing the second stage only records its number: no flush, and the binding
	// stays.
	api->Multitexture = false;
	api->QuadCount = 1;
	api->BoundTexture[1] = 9;
	api->SetTexture2(2);
	EXPECT_EQ(api->StageTexture[1], 2);
	EXPECT_EQ(api->QuadCount, 1);
	EXPECT_EQ(api->BoundTexture[1], 9);
	api->QuadCount = 0;

	api->SetTexture3(30);
	api->SetTexture8(80);
	api->SetTexture(6, 60);
	// Stages run from 0 to 7, so 8 and -1 must be ignored; the 80 in the last stage has to survive
	// them.
	api->SetTexture(8, 1);
	api->SetTexture(-1, 1);
	EXPECT_EQ(api->StageTexture[2], 30);
	EXPECT_EQ(api->StageTexture[7], 80);
	EXPECT_EQ(api->StageTexture[6], 60);
	// Covers the whole test: selecting textures changes only the renderer's own records and makes
	// no counted GL call.
	EXPECT_EQ(GLDispatchTotalCalls(), 0u);
}

TEST_F(RenderTextures, ClearStencilBufferOnlyWithStencil) {
	api->ClearStencilBuffer();
	EXPECT_EQ(GLDispatchTotalCalls(), 0u);
	// The buffer is filled with 9 and that clear value left set, so reading 0 proves that the
	// renderer sets its own.
	glClearStencil(9);
	glClear(GL_STENCIL_BUFFER_BIT);
	glStencilMask(0x0f);
	api->StencilOn = true;
	api->ClearStencilBuffer();
	GLubyte s = 99;
	glReadPixels(3, 3, 1, 1, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, &s);
	EXPECT_EQ(s, 0);
	GLint mask = 0;
	glGetIntegerv(GL_STENCIL_WRITEMASK, &mask);
	// The value 9 fits in the 0x0f mask, so the pixel alone would not show whether the mask was
	// opened; it is checked separately, on the low eight bits.
	EXPECT_EQ(mask & 0xff, 0xff);
}

} // namespace
