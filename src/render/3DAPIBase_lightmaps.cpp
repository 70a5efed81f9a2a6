// The light-map atlas: page textures in the light-map container, one occupancy grid per page, one or more
// page chains, light-map records with their pixel backups, patching and binding of pages.
// Globals read: SIZE_LIGHTMAPS, TILE_LIGHTMAPS; the GL table. Main thread only.

#include <cstring>
#include <new>

#include "base/EngineLog.h"
#include "render/3DAPIBase.h"
#include "render/GLDispatch.h"

static bool SlotOk(int slot) {
	return slot >= 0 && slot < TEXTURE_SLOTS;
}

// Number of page chains from state "B", kept to 1..15 whatever was written into the table.
static int ChainCount(C3DAPIBASE* api) {
	const int b = api->States.getState("B");
	return (b >= 1 && b <= MAX_LIGHTMAP_CHAINS) ? b : 1;
}

bool C3DAPIBASE::CreateTextureLightmap(int slot) {
	if (!SlotOk(slot) || !LightmapContainer) return false;
	unsigned char* grid = NewLightmapGrid();
	if (!grid) return false;
	// null pixels: the container uploads a black page
	if (!LightmapContainer->create(slot, TILE_LIGHTMAPS, TILE_LIGHTMAPS, nullptr, TILE_LIGHTMAPS, TILE_LIGHTMAPS, 0)) {
		delete[] grid;
		return false;
	}
	delete[] LMG[slot];
	LMG[slot] = grid;
	return true;
}

bool C3DAPIBASE::CreateTextureLightmapCache(int slot, float r, float g, float b) {
	if (!SlotOk(slot) || !LightmapContainer) return false;
	unsigned char pixels[16 * 16 * 4];
	// The colours come from scene files: a value no int holds (or not a number) gives 0 or 255 instead of a
	// conversion without a defined result; every other value converts as before.
	auto channel = [](float v) -> unsigned char {
		const float x = v * 255.0f;
		if (x > -2147483648.0f && x < 2147483648.0f) return (unsigned char)(int)x;
		return x > 0.0f ? 255 : 0;
	};
	const unsigned char cr = channel(r), cg = channel(g), cb = channel(b);
	for (int i = 0; i < 16 * 16; i++) {
		pixels[i * 4 + 0] = cr;
		pixels[i * 4 + 1] = cg;
		pixels[i * 4 + 2] = cb;
		pixels[i * 4 + 3] = 255;
	}
	return LightmapContainer->create(slot, 16, 16, reinterpret_cast<char*>(pixels), 16, 16, 0);
}

void C3DAPIBASE::BeginAtlas(int first) {
	for (unsigned char*& g : LMG) {
		delete[] g;
		g = nullptr;
	}
	const int chains = ChainCount(this);
	if (!LightmapList) return;
	for (int k = 0; k < chains; k++) {
		LMChainPage[k] = first + k;
		if (!CreateTextureLightmap(first + k)) return;
	}
	setLMG(LMG[first], 0, 0, 4, 0);
	CLightmap* lm = LightmapList->InsertLast();
	lm->page = first;
	lm->cells[0] = lm->cells[1] = 4;
	LMChainCursor = 1 % chains;
}

void C3DAPIBASE::BeginLightmaps() {
	BeginAtlas(0);
}

void C3DAPIBASE::BeginLightmapsCache(float r, float g, float b) {
	CreateTextureLightmapCache(0, r, g, b);
	BeginAtlas(1);
}

void C3DAPIBASE::BeginLightmapsCache3(float r0, float g0, float b0, float r1, float g1, float b1, float r2, float g2,
                                      float b2) {
	for (unsigned char*& g : LMG) {
		delete[] g;
		g = nullptr;
	}
	CreateTextureLightmapCache(0, r0, g0, b0);
	CreateTextureLightmapCache(1, r1, g1, b1);
	CreateTextureLightmapCache(2, 1.0f, 1.0f, 1.0f);
	CreateTextureLightmapCache(3, r2, g2, b2);
	for (int i = 4; i < 8; i++) CreateTextureLightmapCache(i, 1.0f, 1.0f, 1.0f);
	BeginAtlas(8);
}

int C3DAPIBASE::CreateNewLightmap() {
	return CreateNewLightmap(4);
}

int C3DAPIBASE::CreateNewLightmap(int cells) {
	if ((cells != 1 && cells != 2 && cells != 4) || !LightmapList) return -1;
	const int chains = ChainCount(this);
	int page = -1;
	int k = 0;
	if (chains == 1) {
		for (int s = TEXTURE_SLOTS - 1; s >= 0; s--)
			if (LMG[s]) {
				page = s;
				break;
			}
	} else {
		k = LMChainCursor;
		if (k < 0 || k >= chains) k = 0;
		page = LMChainPage[k];
	}
	if (!SlotOk(page) || !LMG[page]) return -1; // no atlas begun

	int pos = seekLMGBlock(LMG[page], cells);
	if (pos < 0) {
		const int next = page + (chains == 1 ? 1 : chains);
		if (!CreateTextureLightmap(next)) { // past the last slot, or out of memory
			if (LOGING) EngineLog("RENDER: no light-map page in slot", next);
			return -1;
		}
		page = next;
		if (chains > 1) LMChainPage[k] = next;
		pos = 0;
	}
	LMChainCursor = (LMChainCursor + 1) % chains;

	const int col = pos & 0xffff, row = pos >> 16;
	setLMG(LMG[page], col, row, cells, 0);
	CLightmap* lm = LightmapList->InsertLast();
	lm->page = page;
	lm->x = col / 4;
	lm->y = row / 4;
	lm->cellX = col % 4;
	lm->cellY = row % 4;
	lm->cells[0] = lm->cells[1] = cells;
	return LightmapList->Length() - 1;
}

// [SECTION] Patching and binding

// The RGB of texels RGBA texels, three stores a texel rather than a three-byte copy. Every scene reset patches
// eight pages this way; the loop has no branch worth a fuzzer's coverage, so it is left out of that
// instrumentation (the address checks stay).
#if defined(__clang__)
__attribute__((no_sanitize("coverage")))
#endif
static void DropAlpha(unsigned char* rgb, const unsigned char* rgba, size_t texels) {
	for (size_t i = 0; i < texels; i++) {
		rgb[i * 3] = rgba[i * 4];
		rgb[i * 3 + 1] = rgba[i * 4 + 1];
		rgb[i * 3 + 2] = rgba[i * 4 + 2];
	}
}

void C3DAPIBASE::PatchLightmapTexels(int n, const unsigned char* pixels, int bpp) {
	if (!pixels || !LightmapList || LightmapList->Length() < 1 || !LightmapContainer) return;
	CLightmap* lm = CList<CLightmap>::ValueOf(LightmapList->GetElement(n));
	const int side = lm->TexelSide();
	if (side < 1) return;
	const size_t texels = (size_t)side * (size_t)side;
	if (States.getState("V") != 0) {
		if (!lm->backup || lm->backupBytes < texels * 4) {
			unsigned char* b = new (std::nothrow) unsigned char[texels * 4];
			if (b) {
				memset(b, 0, texels * 4);
				delete[] lm->backup;
				lm->backup = b;
				lm->backupBytes = texels * 4;
			}
		}
		if (lm->backup) {
			for (size_t i = 0; i < texels; i++) memcpy(lm->backup + i * 4, pixels + i * bpp, bpp);
		}
	}
	if (bpp == 3) {
		LightmapContainer->modifyRGB(lm->page, lm->TexelX(), lm->TexelY(), side, side,
		                             reinterpret_cast<const char*>(pixels));
		return;
	}
	unsigned char* rgb = new (std::nothrow) unsigned char[texels * 3];
	if (!rgb) return;
	DropAlpha(rgb, pixels, texels);
	LightmapContainer->modifyRGB(lm->page, lm->TexelX(), lm->TexelY(), side, side, reinterpret_cast<char*>(rgb));
	delete[] rgb;
}

void C3DAPIBASE::PatchLightmap(int n, const char* pixels) {
	PatchLightmapTexels(n, reinterpret_cast<const unsigned char*>(pixels), 4);
}

void C3DAPIBASE::PatchLightmapRGB(int n, const char* pixels) {
	PatchLightmapTexels(n, reinterpret_cast<const unsigned char*>(pixels), 3);
}

void C3DAPIBASE::BindLightmap(int unit, int n) {
	if (!LightmapList) return;
	if (LightmapList->Length() < 1) {
		LightmapList->Current = nullptr;
		return;
	}
	CLightmap* lm = CList<CLightmap>::ValueOf(LightmapList->GetElement(n));
	CTextureAPI* page = LightmapContainer ? LightmapContainer->get(lm->page) : nullptr;
	if (!page || !page->apiID) return;
	BoundTexture[unit] = lm->page;
	BoundLightmap[unit] = n;
	GLD::ActiveTextureARB(unit ? GL_TEXTURE1_ARB : GL_TEXTURE0_ARB);
	GLD::Enable(GL_TEXTURE_2D);
	GLD::BindTexture(GL_TEXTURE_2D, page->apiID);
}

void C3DAPIBASE::SetLightmap(int n) {
	BindLightmap(0, n);
}

void C3DAPIBASE::SetLightmap2(int n) {
	BindLightmap(1, n);
}

void C3DAPIBASE::ReleaseLightmapBackups() {
	if (!LightmapList) return;
	for (CLightmap* lm = LightmapList->GetFirst(); lm; lm = LightmapList->GetNext()) lm->FreeBackups();
}

void C3DAPIBASE::ReleaseLightmaps() {
	if (LightmapList) LightmapList->Free(); // each record frees its buffers
	if (LightmapContainer) LightmapContainer->clean();
	for (unsigned char*& g : LMG) {
		delete[] g;
		g = nullptr;
	}
}
