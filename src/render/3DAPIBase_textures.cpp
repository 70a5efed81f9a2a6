// The renderer's texture calls on the current texture container: creation under the texture states
// ("X" mipmaps, "Y" clamp, "D" size limit), bump maps, slot queries, clones, materials and the texture
// number chosen for each stage. Globals: the GL table. Main thread only.

#include <new>

#include "render/3DAPIBase.h"
#include "render/GLDispatch.h"

// The states switch flags on; or-ing keeps a flag the caller already gave (adding would carry it into the
// next bit and switch it off again).
void C3DAPIBASE::ApplyTextureStates(int& flags, int& width, int& height) {
	if (States.getState("X") != 0) flags |= 16;
	if (States.getState("Y") != 0) flags |= 4;
	// Each side is limited on its own, so the proportions can change: with a limit of 256, 1024 x
	// 128 becomes 256 x 128.
	const int d = States.getState("D");
	if (d < width) width = d;
	if (d < height) height = d;
}

bool C3DAPIBASE::CreateTexture(int slot, int width, int height, const char* pixels, int srcWidth, int srcHeight,
                               int flags) {
	if (!TextureContainer) return false;
	// Only the size of the texture to be made is limited. The source size goes on unchanged, since
	// it describes how the pixels lie in memory.
	ApplyTextureStates(flags, width, height);
	return TextureContainer->create(slot, width, height, pixels, srcWidth, srcHeight, flags);
}

bool C3DAPIBASE::CreateTexture(int slot, int size, const char* pixels, int srcSize, int flags) {
	return CreateTexture(slot, size, size, pixels, srcSize, srcSize, flags);
}

int C3DAPIBASE::AddTexture(int width, int height, const char* pixels, int srcWidth, int srcHeight, int flags) {
	// Slot numbers start at 0, so -1 tells the caller that nothing was added.
	if (!TextureContainer) return -1;
	ApplyTextureStates(flags, width, height);
	return TextureContainer->add(width, height, pixels, srcWidth, srcHeight, flags);
}

int C3DAPIBASE::AddTexture(int size, const char* pixels, int srcSize, int flags) {
	return AddTexture(size, size, pixels, srcSize, srcSize, flags);
}

// Normal map of the renderer's bump calls: slopes times +scale/255, z = 1, normalised; four bytes per texel.
static unsigned char* RendererNormalMap(const char* heights, int width, int height, float scale) {
	if (!heights || width < 1 || height < 1) return nullptr;
	// The callers below release the map with delete[] once the texture call has returned.
	unsigned char* map = new (std::nothrow) unsigned char[(size_t)width * (size_t)height * 4];
	if (!map) return nullptr;
	// Heights are read as unsigned bytes; where char is signed, those above 127 would otherwise
	// turn negative and produce false slopes.
	const unsigned char* h = reinterpret_cast<const unsigned char*>(heights);
	const float s = scale * 0.003921569f;
	for (int y = 0; y < height; y++) {
		// The last row and column take their neighbour from the opposite edge, so the normals
		// continue across the seam when the texture repeats.
		const int y1 = (y + 1 == height) ? 0 : y + 1;
		for (int x = 0; x < width; x++) {
			const int x1 = (x + 1 == width) ? 0 : x + 1;
			const float c = (float)h[y * width + x];
			CVector v;
			// The slope is the step to the right-hand and to the next row's neighbour. With scale
			// 5, a height of 100 beside 151 gives 51 * 5 / 255 = 1, so the vector (1, 0, 1) is
			// normalised to about (0.707, 0, 0.707) and stored as 217, 128, 217. The fixed z of 1
			// keeps the length above zero even on flat ground.
			v.Init(((float)h[y * width + x1] - c) * s, ((float)h[y1 * width + x] - c) * s, 1.0f);
			v.Normalise();
			unsigned char* t = map + ((size_t)y * width + x) * 4;
			// This maps -1 to 1 and +1 to 255, which always fits a byte; a flat texel is stored as
			// 128, 128, 255.
			t[0] = (unsigned char)(int)(v.x * 127.0f + 128.0f);
			t[1] = (unsigned char)(int)(v.y * 127.0f + 128.0f);
			t[2] = (unsigned char)(int)(v.z * 127.0f + 128.0f);
			t[3] = 255;
		}
	}
	return map;
}

bool C3DAPIBASE::CreateBumpMap(int slot, const char* heights, int width, int height, float scale) {
	unsigned char* map = RendererNormalMap(heights, width, height, scale);
	if (!map) return false;
	// Going through CreateTexture makes the texture states apply to normal maps as well: the flags
	// passed are 0, and "X", "Y" and "D" may still change flags and size.
	const bool ok = CreateTexture(slot, width, height, reinterpret_cast<char*>(map), width, height, 0);
	delete[] map;
	return ok;
}

bool C3DAPIBASE::CreateBumpMap(int slot, const char* heights, int size, float scale) {
	return CreateBumpMap(slot, heights, size, size, scale);
}

int C3DAPIBASE::AddBumpMap(const char* heights, int width, int height, float scale) {
	unsigned char* map = RendererNormalMap(heights, width, height, scale);
	if (!map) return -1;
	const int slot = AddTexture(width, height, reinterpret_cast<char*>(map), width, height, 0);
	delete[] map;
	return slot;
}

int C3DAPIBASE::AddBumpMap(const char* heights, int size, float scale) {
	return AddBumpMap(heights, size, size, scale);
}

// [SECTION] Slots

void C3DAPIBASE::FreeTexture(int slot) {
	if (TextureContainer) TextureContainer->del(slot);
}

bool C3DAPIBASE::IsActiveTexture(int slot) {
	// Negative numbers stand for surfaces on a stage, not for slots, so they are never active
	// textures.
	if (slot < 0 || !TextureContainer) return false;
	return TextureContainer->is(slot);
}

int C3DAPIBASE::GetWidthTexture(int slot) {
	// An empty slot and an absent container both give a size of 0.
	CTextureAPI* t = TextureContainer ? TextureContainer->get(slot) : nullptr;
	return t ? t->width : 0;
}

int C3DAPIBASE::GetHeightTexture(int slot) {
	CTextureAPI* t = TextureContainer ? TextureContainer->get(slot) : nullptr;
	return t ? t->height : 0;
}

CTextureAPI* C3DAPIBASE::DuplicateTexture(int slot, int source) {
	return TextureContainer ? TextureContainer->clone(slot, source) : nullptr;
}

int C3DAPIBASE::CloneTexture(int source) {
	return TextureContainer ? TextureContainer->addclone(source) : -1;
}

CMaterial* C3DAPIBASE::Material(int slot) {
	CTextureAPI* t = TextureContainer ? TextureContainer->get(slot) : nullptr;
	if (!t) return nullptr;
	// The material is made on first request, white in all its colours, and kept on the texture, so
	// later calls return the same object with whatever changes were made to it. Null means there
	// is no texture in the slot or no memory.
	if (!t->material) {
		CMaterial* m = new (std::nothrow) CMaterial;
		if (!m) return nullptr;
		m->setAmbient(1.0f, 1.0f, 1.0f, 1.0f);
		m->setDiffuse(1.0f, 1.0f, 1.0f, 1.0f);
		m->setSpecular(1.0f, 1.0f, 1.0f, 1.0f);
		m->setPower(20);
		t->material = m;
	}
	return t->material;
}

void C3DAPIBASE::ModifyTextureFromMem_RGB(int slot, int x, int y, int w, int h, const char* pixels) {
	if (TextureContainer) TextureContainer->modifyRGB(slot, x, y, w, h, pixels);
}

void C3DAPIBASE::ModifyTextureFromMem4_RGB(int slot, int x, int y, int w, int h, const char* pixels) {
	// Despite the ending of the method's name, these pixels go to the RGBA path, whereas
	// ModifyTextureFromMem_RGB uses the RGB one.
	if (TextureContainer) TextureContainer->modifyRGBA(slot, x, y, w, h, pixels);
}

void C3DAPIBASE::FreeAllTextures() {
	if (TextureContainer) TextureContainer->delAll();
}

// [SECTION] Stages

void C3DAPIBASE::SetTexture(int t) {
	// queued quads were meant to be drawn with the old texture
	if (t != StageTexture[0]) Flush();
	// Flush prefers a light map bound to stage 0 over StageTexture[0], so the binding has to be
	// dropped for the new number to take effect.
	BoundTexture[0] = NO_ENTRY;
	StageTexture[0] = t;
}

void C3DAPIBASE::SetTexture2(int t) {
	// Without multitexturing the number is merely remembered. With it, queued quads are drawn
	// before a change, and a negative number drops the bound light map only while UseSecondary is
	// set.
	if (Multitexture) {
		if (t != StageTexture[1]) Flush();
		if (t >= 0 || UseSecondary) BoundTexture[1] = NO_ENTRY;
	}
	StageTexture[1] = t;
}

void C3DAPIBASE::SetTexture(int stage, int t) {
	// This form only stores the number: it neither flushes nor drops a bound light map. The batch
	// reads stage 0 when it is flushed, so a caller with quads queued must flush before changing
	// that stage. Stages outside 0 to 7 are ignored.
	if (stage >= 0 && stage < 8) StageTexture[stage] = t;
}

void C3DAPIBASE::ClearStencilBuffer() {
	if (!StencilOn) return;
	GLD::ClearStencil(0);
	GLD::Clear(GL_STENCIL_BUFFER_BIT);
	GLD::StencilMask(~0u);
}
