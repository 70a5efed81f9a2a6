// The scene's texture and bump-map slots: filling from memory, uploading, blank bump maps, erasing and freeing,
// and the slot steps of the resets.
// Globals: none of its own; uploads go to the scene renderer's current texture container. Main thread only,
// never while a decoding pool runs.
#include <unistd.h> // usleep: WaitThreads

#include <cstring>
#include <new> // std::nothrow: failures leave the slot as it was

#include "render/3DAPIBase.h"
#include "scene/ZEB.h"
#include "storage/ImageDatas.h"
#include "storage/Png.h"

namespace {

bool SlotOk(int slot) {
	return slot >= 0 && slot < MAX_TEXTURES;
}

unsigned char* Copy(const char* src, size_t n) {
	unsigned char* p = new (std::nothrow) unsigned char[n];
	if (p) std::memcpy(p, src, n);
	return p;
}

void Drop(unsigned char*& p) {
	delete[] p;
	p = nullptr;
}

} // namespace

// [SECTION] Renderer textures of a slot

// Frees texture number if the renderer holds it.
void ZEB::FreeAsk(int number) {
	if (Renderer && Renderer->IsActiveTexture(number)) Renderer->FreeTexture(number);
}

// Frees without asking; the renderer ignores a number that holds nothing.
void ZEB::FreeAt(int number) {
	if (Renderer) Renderer->FreeTexture(number);
}

bool ZEB::Upload(int number, const unsigned char* pixels, int w, int h, bool alpha) {
	if (!Renderer) return false;
	return Renderer->CreateTexture(number, w, h, reinterpret_cast<const char*>(pixels), w, h, alpha ? 1 : 0);
}

// [SECTION] Filling and uploading

void ZEB::InitTexture(int slot, char* rgba, int width, int height) {
	if (!SlotOk(slot) || !rgba || width <= 0 || height <= 0) return;
	const size_t texels = static_cast<size_t>(width) * static_cast<size_t>(height);
	unsigned char* pixels = Copy(rgba, texels * 4);
	unsigned char* scratch = new (std::nothrow) unsigned char[texels * 8];
	if (!pixels || !scratch) {
		delete[] pixels;
		delete[] scratch;
		return;
	}
	unsigned char* png = nullptr;
	int pngSize = 0;
	IMAGE_DATAS picture;
	picture.data = pixels;
	picture.width = width;
	picture.height = height;
	picture.hasAlpha = 1;
	const long long capacity = static_cast<long long>(texels) * 8;
	int length = 0;
	if (capacity <= 0x7FFFFFFF &&
	    COMPRESS_PNG_ALPHA(&picture, 0, reinterpret_cast<char*>(scratch), static_cast<int>(capacity), &length) &&
	    length > 0) {
		png = Copy(reinterpret_cast<const char*>(scratch), static_cast<size_t>(length));
		pngSize = png ? length : 0;
	}
	delete[] scratch;

	InfoTexture& t = Textures[slot];
	if (t.used) {
		Drop(t.pixels);
		Drop(t.reduced);
		Drop(t.jp2Data);
		Drop(t.pngData);
	}
	t.used = 1;
	t.hasAlpha = 1;
	t.quality = 100;
	t.overglowKind = 0;
	t.overglowValue = 0;
	t.width = width;
	t.height = height;
	t.pixels = pixels;
	t.pngData = png;
	t.pngSize = pngSize;
	TextureUpdates[slot][0] = 1;
}

void ZEB::InitBump(int slot, char* heights, int width, int height) {
	if (!SlotOk(slot) || !heights || width <= 0 || height <= 0) return;
	unsigned char* pixels = Copy(heights, static_cast<size_t>(width) * static_cast<size_t>(height));
	if (!pixels) return;
	InfoTexture& b = BumpMaps[slot];
	if (b.used) {
		Drop(b.pixels);
		Drop(b.jp2Data);
		Drop(b.pngData);
	}
	b.jp2Data = nullptr;
	b.pngData = nullptr;
	b.used = 1;
	b.pixels = pixels;
	b.width = width;
	b.height = height;
	TextureUpdates[slot][1] = 1;
}

void ZEB::UploadTexture(int slot, char* rgba, int width, int height) {
	if (!SlotOk(slot) || !rgba || width <= 0 || height <= 0) return;
	const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
	unsigned char* glow = new (std::nothrow) unsigned char[bytes];
	if (!glow) return;
	InfoTexture& t = Textures[slot];
	unsigned char* pixels = reinterpret_cast<unsigned char*>(rgba);
	if (t.pixels != pixels) delete[] t.pixels; // the old copy would be lost
	t.used = 1;
	t.width = width;
	t.height = height;
	t.pixels = pixels;
	for (size_t i = 0; i < bytes; i++) {
		if (i % 4 == 3) {
			glow[i] = pixels[i];
			continue;
		}
		const float c = pixels[i] / 255.0f;
		glow[i] = static_cast<unsigned char>(static_cast<int>(255.0f * (c * c * c * c)));
	}
	Upload(slot, pixels, width, height, true);
	if (OverglowTextures == 1) Upload(slot + TEX_GLOW, glow, width, height, false);
	delete[] glow;
}

void ZEB::BlankBumpMap(int slot, int width, int height) {
	if (!SlotOk(slot) || width <= 0 || height <= 0) return;
	InfoTexture& b = BumpMaps[slot];
	if (b.used) return;
	unsigned char* heights = new (std::nothrow) unsigned char[static_cast<size_t>(width) * height]();
	if (!heights) return;
	delete[] b.pixels; // a free slot may still hold a kept copy
	b.pixels = heights;
	b.used = 1;
	b.width = width;
	b.height = height;
	CreateBumpMap(slot, reinterpret_cast<char*>(b.pixels), width, height);
}

void ZEB::BumpMapVoid(int slot) {
	BlankBumpMap(slot, 16, 16);
}

void ZEB::CompleteBumpMap() {
	for (int i = 0; i < MAX_TEXTURES; i++)
		if (Textures[i].used && !BumpMaps[i].used) BlankBumpMap(i, 16, 16);
}

int ZEB::GetIndexTextureNotUsed() {
	for (int i = 0; i < MAX_TEXTURES; i++)
		if (!Textures[i].used) return i;
	return -1;
}

int ZEB::WaitThreads() {
	// A pause only while a texture is still pending: a load with nothing pending starts at once.
	for (;;) {
		bool busy = false;
		for (int p : TexturePending)
			if (p) busy = true;
		if (!busy) return 0;
		usleep(5000);
	}
}

// [SECTION] Erasing and freeing

void ZEB::EraseTexture(int slot) {
	if (!SlotOk(slot)) return;
	InfoTexture& t = Textures[slot];
	if (t.used) {
		Drop(t.pngData);
		Drop(t.jp2Data);
		if (KeepRawPixels == 0) {
			Drop(t.pixels);
			TexturePixelMirrors[slot] = nullptr;
		}
		Drop(t.reduced);
		Drop(t.overglow); // a copy no upload consumed
		FreeAt(slot);
		FreeAt(slot + TEX_GLOW);
		if (PrelitTextures == 1) FreeAt(slot + TEX_PRELIT);
	}
	t.used = 0;
}

void ZEB::EraseBump(int slot) {
	if (!SlotOk(slot)) return;
	InfoTexture& b = BumpMaps[slot];
	if (b.used) {
		if (KeepRawPixels == 0) {
			Drop(b.pixels);
			BumpPixelMirrors[slot] = nullptr;
		}
		Drop(b.reduced);
		FreeAt(slot + TEX_NORMAL);
		FreeAt(slot + TEX_HEIGHT);
		FreeAt(slot + TEX_HORIZON);
	}
	b.used = 0;
}

void ZEB::FreeTexture(int slot) {
	if (!SlotOk(slot)) return;
	const bool used = Textures[slot].used != 0;
	EraseTexture(slot);
	if (used) Textures[slot].flags = 0;
	if (BumpMaps[slot].used) {
		EraseBump(slot);
		BumpMaps[slot].flags = 0;
	}
	BumpMaps[slot].used = 0;
}

void ZEB::FreeRenderSideTexture(int slot) {
	if (!SlotOk(slot)) return;
	FreeAt(slot);
	FreeAt(slot + TEX_GLOW);
	if (PrelitTextures == 1) FreeAt(slot + TEX_PRELIT);
	FreeAt(slot + TEX_NORMAL);
	FreeAt(slot + TEX_HEIGHT);
	FreeAt(slot + TEX_HORIZON);
}

void ZEB::FreeBumpMap(int slot) {
	if (!SlotOk(slot)) return;
	FreeAsk(slot + TEX_NORMAL);
	if (PrelitTextures == 1) FreeAsk(slot + TEX_PRELIT);
	FreeAsk(slot + TEX_HEIGHT);
	FreeAsk(slot + TEX_HORIZON);
}

// [SECTION] The slot steps of the resets

// fromResetAnd: the milder form of ResetWorldObjectsAnd (555 keeps pixels, overglow and flags stay, used marks
// of free slots are not cleared).
void ZEB::ResetTextureSlots(bool fromResetAnd) {
	for (int i = 0; i < MAX_TEXTURES; i++) {
		InfoTexture& t = Textures[i];
		if (t.used == 1) {
			Drop(t.pngData);
			Drop(t.jp2Data);
			const bool freePixels = fromResetAnd ? KeepRawPixels == 0 : (KeepRawPixels == 0 || KeepRawPixels == 555);
			if (freePixels) Drop(t.pixels);
			Drop(t.reduced);
			TexturePixelMirrors[i] = nullptr;
			t.used = 0;
			t.spareFlag = 0;
			if (!fromResetAnd) {
				Drop(t.overglow); // a copy no upload consumed
				t.fullOnCard = 1;
				t.flags = 0;
			}
			t.quality = 100;
			t.overglowKind = 0;
			t.overglowValue = 0;
			t.kind = 0;
			t.storedAs = 0;
			FreeAt(i);
			FreeAt(i + TEX_GLOW);
			if (PrelitTextures) FreeAt(i + TEX_PRELIT);
		}
		InfoTexture& b = BumpMaps[i];
		if (b.used == 1) {
			Drop(b.jp2Data);
			if (KeepRawPixels == 0) Drop(b.pixels);
			Drop(b.reduced);
			BumpPixelMirrors[i] = nullptr;
			b.used = 0;
			b.spareFlag = 0;
			if (!fromResetAnd) {
				Drop(b.overglow);
				b.fullOnCard = 1;
				b.flags = 0;
			}
			b.quality = 100;
			b.overglowKind = 0;
			b.overglowValue = 0;
			b.kind = 0;
			b.storedAs = 0;
			FreeAt(i + TEX_NORMAL);
			FreeAt(i + TEX_HEIGHT);
			FreeAt(i + TEX_HORIZON);
		}
		if (!fromResetAnd) Textures[i].used = BumpMaps[i].used = 0;
	}
}
