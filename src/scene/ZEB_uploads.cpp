// The upload steps that follow the decoding pools of a load: decoded texture and bump slots go onto the card
// (reduced slots as a 512 x 512 copy), with their glow variants and bump maps, and then give up the pixel copies
// the scene does not keep. Also the named 512 x 512 copies and the glow variant of one slot.
// Globals: none. Main thread only (it owns the renderer), never while a pool runs.
#include <cstring>

#include "mesh/Object3D.h"
#include "render/3DAPIBase.h"
#include "scene/TexturePool.h"
#include "scene/ZEB.h"

namespace {

template <class T> void Drop(T*& p) {
	delete[] p;
	p = nullptr;
}

void SetAlpha(unsigned char* rgba, size_t texels, unsigned char a) {
	for (size_t i = 0; i < texels; i++) rgba[4 * i + 3] = a;
}

} // namespace

unsigned char* ZEB::StrechRGBATo512(char* rgba, int width, int height) {
	return StretchTo512(reinterpret_cast<unsigned char*>(rgba), width, height, 4);
}

unsigned char* ZEB::StrechGrayTo512(char* grey, int width, int height) {
	return StretchTo512(reinterpret_cast<unsigned char*>(grey), width, height, 1);
}

void ZEB::MakeGlowVariant(int slot, unsigned char* rgba, int width, int height) {
	InfoTexture& t = Textures[slot];
	IMAGE_DATAS pic;
	pic.data = rgba;
	pic.width = width;
	pic.height = height;
	unsigned char* glow = OverglowTexture(&pic, t.overglowValue, t.overglowKind);
	if (glow) {
		Upload(slot + TEX_GLOW, glow, width, height, true);
		delete[] glow;
	} else if (Renderer) {
		Renderer->DuplicateTexture(slot + TEX_GLOW, slot);
	}
}

void ZEB::UploadTextureSlots(int first, unsigned loadFlags, bool keepCopies) {
	for (int i = first < 0 ? 0 : first; i < MAX_TEXTURES; i++) {
		InfoTexture& t = Textures[i];
		if (!t.used || !t.pixels || t.width <= 0 || t.height <= 0) continue;
		const unsigned char a = static_cast<unsigned char>(t.quality * 255 / 100);
		const size_t texels = static_cast<size_t>(t.width) * t.height;
		t.flags = static_cast<uint16_t>(TextureStatus[i]);
		if (!(t.width >= 1025 && t.height >= 1025)) t.flags &= ~1u;
		t.fullOnCard = 1;
		const bool alpha = t.quality != 100 || t.hasAlpha;
		const bool glow = !(loadFlags & 0x8000) && OverglowTextures == 1;
		if (t.flags & 1) {
			t.fullOnCard = 0;
			if (!t.hasAlpha) SetAlpha(t.pixels, texels, a);
			Drop(t.reduced);
			t.reduced = StretchTo512(t.pixels, t.width, t.height, 4);
			if (t.reduced && Renderer) {
				Upload(i, t.reduced, 512, 512, alpha);
				if (glow) MakeGlowVariant(i, t.reduced, 512, 512);
			}
			Drop(t.overglow);
		} else {
			if (AlphaOverrideOn == 1) {
				if (AlphaOverride[i] >= 0) SetAlpha(t.pixels, texels, static_cast<unsigned char>(AlphaOverride[i]));
				if (Renderer) Upload(i, t.pixels, t.width, t.height, true);
			} else {
				if (!t.hasAlpha) SetAlpha(t.pixels, texels, a);
				if (Renderer) Upload(i, t.pixels, t.width, t.height, alpha);
			}
			if (glow && Renderer) {
				if (t.overglow)
					Upload(i + TEX_GLOW, t.overglow, t.width, t.height, true);
				else
					Renderer->DuplicateTexture(i + TEX_GLOW, i);
			}
			Drop(t.overglow);
		}
		if (keepCopies) {
			if (t.flags & 2) Drop(t.pixels);
		} else {
			t.flags |= 2;
			Drop(t.pixels);
		}
	}
}

void ZEB::UploadBumpSlots(unsigned, bool keepCopies) {
	for (int i = 0; i < MAX_TEXTURES; i++) {
		InfoTexture& b = BumpMaps[i];
		if (!b.used || !b.pixels) continue;
		b.flags = static_cast<uint16_t>(BumpStatus[i]);
		if (!(b.width >= 1025 && b.height >= 1025)) b.flags &= ~1u;
		b.fullOnCard = 1;
		if (Renderer) {
			if (!(b.flags & 1)) {
				CreateBumpMap(i, reinterpret_cast<char*>(b.pixels), b.width, b.height);
			} else {
				b.fullOnCard = 0;
				Drop(b.reduced);
				b.reduced = StretchTo512(b.pixels, b.width, b.height, 1);
				if (b.reduced) CreateBumpMap(i, reinterpret_cast<char*>(b.reduced), 512, 512);
			}
		}
		const bool reducedWithoutCode = (b.flags & 1) && !b.jp2Data;
		if (!reducedWithoutCode) {
			if (keepCopies) {
				if (b.flags & 2) Drop(b.pixels);
			} else {
				b.flags |= 2;
				Drop(b.pixels);
			}
		}
		Drop(b.normalMap);
	}
}

// UploadLightmapWorldObjects is with the light-map pool (LightMaps_pool.cpp).

bool ZEB::UsesLightmaps() const {
	for (int i = 0; i < nWorldObjects && i < MAX_WORLD_OBJECTS; i++) {
		const CObject3D* o = WorldObjects[i];
		if (o && WorldSwitch[i] == 0 && o->PendingLightmaps && o->PendingLightmaps->Length() > 0) return true;
	}
	return false;
}
