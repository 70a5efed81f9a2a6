// What a loaded scene gives up once its textures are on the card (freeing for real time), the raw-data file
// that parks the pixel copies and brings them back, and the operations that remake card textures from the copies:
// resolution switches, glow switches, reloads after a lost context, pre-lit and plant shadow textures.
// Globals: precalc_colors (UpdateTextureFromRaw writes it); MyFILEBuffer (RawData(1) reads and clears it); the
// tolerances (ShadowMapsVegetalsReload re-applies the precision). Main thread only, never while a pool runs.
//
// An operation that needs a pixel copy skips a slot whose copy was released.
#include <sys/stat.h> // fstat: the raw-data file's size bounds every record read from it

#include <cstdio>
#include <cstring>
#include <new> // std::nothrow: a record that cannot have its memory stops the reading

#include "base/Strings.h"
#include "generators/Vegetal.h"
#include "render/3DAPIBase.h"
#include "scene/SceneLocal.h"
#include "scene/TexturePool.h"
#include "scene/ZEB.h"
#include "storage/MyFile.h"

namespace {

template <class T> void Drop(T*& p) {
	delete[] p;
	p = nullptr;
}

// Largest picture side a raw-data record may give.
constexpr int64_t RAW_MAX_TEXELS = 1ll << 26;

} // namespace

// [SECTION] Freeing for real time

void ZEB::FreeRessourcesTextureSingleForRealtime(int slot) {
	if (slot < 0 || slot >= MAX_TEXTURES || !Textures[slot].used) return;
	InfoTexture& t = Textures[slot];
	InfoTexture& b = BumpMaps[slot];
	t.flags = b.flags = 0;
	Drop(t.pngData);
	Drop(t.jp2Data);
	Drop(t.pixels);
	Drop(t.reduced);
	Drop(b.pixels);
	Drop(b.reduced);
	Drop(b.jp2Data);
	Drop(t.overglow);
}

void ZEB::FreeTexturesForRealtime(int mode) {
	for (int k = 0; k < MAX_TEXTURES; k++) {
		InfoTexture& t = Textures[k];
		if (!t.used) continue;
		InfoTexture& b = BumpMaps[k];
		if (!(t.flags & 1)) {
			Drop(t.pngData);
			Drop(t.jp2Data);
		}
		Drop(t.overglow);
		if (mode == REALTIME_EXCEPT_RAW) {
			if (b.used && !(b.flags & 1)) Drop(b.jp2Data);
			continue;
		}
		if (KeepRawPixels == 0 && (mode == REALTIME_ALL || (t.flags & 2))) Drop(t.pixels);
		if (b.flags & 1) {
			if (KeepRawPixels == 0 && b.jp2Data) Drop(b.pixels);
		} else {
			Drop(b.jp2Data);
			if (KeepRawPixels == 0) {
				Drop(b.pixels);
			} else if (KeepRawPixels == 555) {
				Drop(b.pixels);
				b.used = 0;
			}
		}
	}
	for (int i = 0; i < nWorldObjects && i < MAX_WORLD_OBJECTS; i++) {
		CObject3D* o = WorldObjects[i];
		if (o) o->Underwater = str_cmp_match(o->Name, "UNDERWATER") ? 1 : 0;
		if (mode != REALTIME_EXCEPT_RAW) FreeSceneMesh(WorldCompanion[0][i]);
	}
	// The plants' level meshes (drawing keeps their buffers); a clone only forgets what its source frees.
	if (LightingSetup >= 0)
		for (ZEBPlantRecord& pair : vegetals)
			for (CVegetal* v : {pair.first, pair.second})
				if (v) v->freeUnusefullStuffs();
	if (mode != REALTIME_EXCEPT_RAW && DumpName[0] && RawDataLoaded == 1) RawData(0);
}

void ZEB::FreeRessourcesForRealtime() {
	FreeTexturesForRealtime(REALTIME_ALL);
}

void ZEB::FreeRessourcesForRealtimeNoPeek() {
	FreeTexturesForRealtime(REALTIME_NO_PEEK);
}

void ZEB::FreeRessourcesForRealtimeExceptRawTexture() {
	FreeTexturesForRealtime(REALTIME_EXCEPT_RAW);
}

// [SECTION] The raw-data file

int ZEB::RawData(int direction) {
	if (!DumpName[0]) return -1;
	if (KeepRawPixels == 0) return 0;
	if (direction == 0) {
		// Always a file: the in-memory mode only ever reads.
		FILE* f = std::fopen(DumpName, "wb");
		if (!f) return -1;
		bool ok = true;
		auto put = [&](const void* p, size_t n) { ok = ok && (n == 0 || std::fwrite(p, 1, n, f) == n); };
		for (int i = 0; i < MAX_TEXTURES; i++) {
			const InfoTexture& t = Textures[i];
			if (!t.used) continue;
			const InfoTexture& b = BumpMaps[i];
			const int32_t tw = t.pixels ? t.width : 0, th = t.pixels ? t.height : 0;
			const int32_t bw = b.pixels ? b.width : 0, bh = b.pixels ? b.height : 0;
			const int32_t head[3] = {i, tw, th};
			put(head, sizeof(head));
			put(t.pixels, static_cast<size_t>(tw) * th * 4);
			const int32_t bump[2] = {bw, bh};
			put(bump, sizeof(bump));
			put(b.pixels, static_cast<size_t>(bw) * bh);
		}
		ok = std::fclose(f) == 0 && ok;
		if (!ok) return -1;
		RawDataLoaded = 0;
		for (int i = 0; i < MAX_TEXTURES; i++)
			if (Textures[i].used) {
				Drop(Textures[i].pixels);
				Drop(BumpMaps[i].pixels);
			}
		return 0;
	}

	RawDataLoaded = 1;
	FILE* f = nullptr;
	uint64_t left = 0;
	if (MyFILEBuffer) {
		left = MyFILEBufferLength;
	} else {
		f = std::fopen(DumpName, "rb");
		struct stat st;
		if (!f) return -1;
		if (fstat(fileno(f), &st) != 0) {
			std::fclose(f);
			return -1;
		}
		left = static_cast<uint64_t>(st.st_size);
	}
	auto take = [&](void* dst, uint64_t n) {
		if (n > left || (n > 0 && Myfread(dst, 1, static_cast<int>(n), f) != static_cast<int>(n))) return false;
		left -= n;
		return true;
	};
	auto picture = [&](int32_t w, int32_t h, int bpp, unsigned char*& out) {
		if (w < 0 || h < 0 || static_cast<int64_t>(w) * h > RAW_MAX_TEXELS) return false;
		const uint64_t n = static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * bpp;
		if (n > left) return false;
		unsigned char* p = n ? new (std::nothrow) unsigned char[n] : nullptr;
		if (n && (!p || !take(p, n))) {
			delete[] p;
			return false;
		}
		out = p;
		return true;
	};
	int result = 0;
	for (int i = 0; i < MAX_TEXTURES; i++) {
		if (!Textures[i].used) continue;
		int32_t head[3];
		if (!take(head, sizeof(head))) {
			result = -1;
			break;
		}
		if (head[0] != i) result = -1;
		unsigned char* tex = nullptr;
		if (!picture(head[1], head[2], 4, tex)) {
			result = -1;
			break;
		}
		int32_t bump[2];
		unsigned char* heights = nullptr;
		if (!take(bump, sizeof(bump)) || !picture(bump[0], bump[1], 1, heights)) {
			delete[] tex;
			result = -1;
			break;
		}
		InfoTexture& t = Textures[i];
		InfoTexture& b = BumpMaps[i];
		Drop(t.pixels);
		Drop(b.pixels);
		t.pixels = tex;
		t.width = head[1];
		t.height = head[2];
		b.pixels = heights;
		b.width = bump[0];
		b.height = bump[1];
	}
	Myfclose(f); // also ends the in-memory mode
	return result;
}

// [SECTION] Resolution and glow switches

void ZEB::SetTextureTo(int slot, int mode) {
	if (slot < 0 || slot >= MAX_TEXTURES) return;
	InfoTexture& t = Textures[slot];
	if (!(t.flags & 1) || (mode != 0 && mode != 1 && mode != 666)) return;
	const bool toFull = mode == 1 || (mode == 666 && t.fullOnCard == 1);
	if (mode == 0 && t.fullOnCard == 0) return;
	if (mode == 1 && t.fullOnCard == 1) return;
	if (toFull) {
		if (!t.pixels) return;
		FreeAt(slot);
		FreeAt(slot + TEX_GLOW);
		Upload(slot, t.pixels, t.width, t.height, true);
		MakeGlowVariant(slot, t.pixels, t.width, t.height);
		t.fullOnCard = 1;
		if (t.flags & 2) Drop(t.pixels);
	} else {
		if (!t.reduced) return;
		FreeAt(slot);
		FreeAt(slot + TEX_GLOW);
		Upload(slot, t.reduced, 512, 512, true);
		MakeGlowVariant(slot, t.reduced, 512, 512);
		t.fullOnCard = 0;
	}
}

void ZEB::SetBumpTo(int slot, int mode) {
	if (slot < 0 || slot >= MAX_TEXTURES) return;
	InfoTexture& b = BumpMaps[slot];
	if (!(b.flags & 1) || (mode != 0 && mode != 1 && mode != 666)) return;
	if (mode == 0 && b.fullOnCard == 0) return;
	if (mode == 1 && b.fullOnCard == 1) return;
	const bool toFull = mode == 1 || (mode == 666 && b.fullOnCard == 1);
	if (toFull) {
		if (!b.pixels) return;
		CreateBumpMap(slot, reinterpret_cast<char*>(b.pixels), b.width, b.height);
		if (b.flags & 2) Drop(b.pixels);
		b.fullOnCard = 1;
	} else {
		if (!b.reduced) return;
		CreateBumpMap(slot, reinterpret_cast<char*>(b.reduced), 512, 512);
		b.fullOnCard = 0;
	}
}

void ZEB::ShiftTexture(bool on) {
	if (on && Renderer) Renderer->SetParams(7, 15);
	for (int i = 0; i < MAX_TEXTURES; i++) {
		InfoTexture& t = Textures[i];
		if (!t.used) continue;
		if (!on) {
			FreeAt(i + TEX_GLOW);
		} else if (t.pixels) {
			FreeAt(i + TEX_GLOW);
			MakeGlowVariant(i, t.pixels, t.width, t.height);
		}
	}
	OverglowTextures = on ? 1 : 0;
}

// The curve writes land where the flat table puts them, whatever curve that is.
void ZEB::UpdateTextureFromRaw(int slot) {
	if (slot < 0 || slot >= MAX_TEXTURES) return;
	int* flat = &precalc_colors[0][0];
	flat[slot] = 255;
	flat[256 + slot] = 253;
	flat[512 + slot] = 254;
	InfoTexture& t = Textures[slot];
	if (!t.pixels) return;
	FreeAt(slot);
	FreeAt(slot + TEX_GLOW);
	Upload(slot, t.pixels, t.width, t.height, true);
	MakeGlowVariant(slot, t.pixels, t.width, t.height);
}

// [SECTION] Reloads

void ZEB::ReloadTextureAndBumpMap(int slot) {
	if (slot < 0 || slot >= MAX_TEXTURES) return;
	if (Renderer) Renderer->SetParams(7, 15);
	InfoTexture& t = Textures[slot];
	if (t.used && t.pixels) {
		Upload(slot, t.pixels, t.width, t.height, true);
		if (OverglowTextures == 1) MakeGlowVariant(slot, t.pixels, t.width, t.height);
	}
	InfoTexture& b = BumpMaps[slot];
	if (b.used && b.pixels) CreateBumpMap(slot, reinterpret_cast<char*>(b.pixels), b.width, b.height);
}

void ZEB::ReloadTexturesSnd() {
	if (Renderer) Renderer->SetParams(7, 15);
	for (int i = 0; i < MAX_TEXTURES; i++) {
		InfoTexture& t = Textures[i];
		if (!t.used || !t.pixels) continue;
		Upload(i, t.pixels, t.width, t.height, true);
		if (OverglowTextures == 1) MakeGlowVariant(i, t.pixels, t.width, t.height);
	}
	ReloadBumpMaps();
}

void ZEB::ReloadBumpMaps() {
	for (int i = 0; i < MAX_TEXTURES; i++) {
		InfoTexture& b = BumpMaps[i];
		if (b.used && b.pixels) CreateBumpMap(i, reinterpret_cast<char*>(b.pixels), b.width, b.height);
	}
}

void ZEB::ReloadTextures() {
	if (Renderer) Renderer->SetParams(7, 15);
	for (int i = 0; i < MAX_TEXTURES; i++) {
		if (Textures[i].used) {
			FreeAt(i);
			FreeAt(i + TEX_GLOW);
			if (PrelitTextures == 1) FreeAt(i + TEX_PRELIT);
		}
		if (BumpMaps[i].used) {
			FreeAt(i + TEX_NORMAL);
			FreeAt(i + TEX_HEIGHT);
			FreeAt(i + TEX_HORIZON);
		}
	}
	ReloadTexturesSnd();
	if (Renderer && UsesLightmaps()) {
		InitLightmaps();
		UploadLightmapWorldObjects();
	}
	ShadowMapsVegetalsReload();
}

namespace {

// Plant shadow textures live outside every numbering range of the slots, below 4,096.
bool PlantTextureNumberFree(int number) {
	if (number < 0 || number > 4095) return false;
	const int starts[] = {0, TEX_NORMAL, TEX_HORIZON, TEX_GLOW, TEX_HEIGHT, TEX_PRELIT};
	for (int s : starts)
		if (number >= s && number < s + MAX_TEXTURES) return false;
	return true;
}

unsigned char SunByte(float c) {
	const int v = static_cast<int>(c * 255.0f);
	return static_cast<unsigned char>(v >= 256 ? 255 : v < 0 ? 0 : v);
}

} // namespace

void ZEB::ShadowMapsVegetalsReload() {
	if (nVegetals <= 0) {
		if (Precision)
			SetHighPrecision();
		else
			SetLowPrecision();
		return;
	}
	for (int i = 0; i < MAX_TEXTURES; i++) {
		InfoTexture& b = BumpMaps[i];
		if (b.used && b.pixels) GenerateFakeBumpTexture(i, reinterpret_cast<char*>(b.pixels), b.width, b.height);
	}
	const unsigned char R = SunByte(SunColor.r), G = SunByte(SunColor.g), B = SunByte(SunColor.b);
	for (int j = 0; j < nVegetals && j < MAX_WORLD_OBJECTS; j++) {
		const unsigned char* shadow = PlantShadowBlocks[j];
		const int n = PlantShadowSides[j];
		if (!shadow || n <= 0) continue;
		// The first number that would fall in the slots' ranges ends the plant textures.
		if (!PlantTextureNumberFree(PlantShadowTextureBase + j)) break;
		unsigned char* rgba = new (std::nothrow) unsigned char[static_cast<size_t>(n) * n * 4]();
		if (!rgba) continue;
		for (int k = 0; k < n * n; k++) {
			rgba[4 * k] = BumpOption ? 255 : R;
			rgba[4 * k + 1] = BumpOption ? 255 : G;
			rgba[4 * k + 2] = BumpOption ? 255 : B;
			rgba[4 * k + 3] = shadow[k];
		}
		Upload(PlantShadowTextureBase + j, rgba, n, n, true);
		delete[] rgba;
	}
}
