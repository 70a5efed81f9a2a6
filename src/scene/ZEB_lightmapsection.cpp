// The light-map section of a scene file: every light map of the atlas as a page, in forms 1, 2, 3 and 5 read and
// 3 and 5 written, with the page-marking table of form 5 for files of precalc version 2 and above.
// Reads and writes the renderer's light maps (main thread only: it patches atlas tiles), SIZE_LIGHTMAPS and
// LightmapSize; the precalc meshes are WorldCompanion[0].
//
// Everything read is checked before it sizes a buffer: a tile side outside 4, 8, 16, 32, a size class outside
// 1, 2, 4, a negative page count, or pages the rest of the input cannot hold refuse the section.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mesh/LightmapSize.h"
#include "mesh/Object3D.h"
#include "render/3DAPIBase.h"
#include "scene/LightmapSection.h"
#include "scene/ZEB.h"
#include "storage/Inflate.h"

namespace {

bool ValidSide(int S) {
	return S == 4 || S == 8 || S == 16 || S == 32;
}
bool ValidClass(int m) {
	return m == 1 || m == 2 || m == 4;
}

// The record type a reader derives from the header's record storage, for RGBA (4) or RGB (3) pages.
unsigned RecordType(int recordStorage, int bytesPerTexel) {
	if (recordStorage == 0) return 0;
	if (recordStorage == 1) return 2;
	return bytesPerTexel == 4 ? 3 : 4;
}

Inflate* Code(unsigned type, unsigned char* bytes, unsigned size) {
	char* p = reinterpret_cast<char*>(bytes);
	switch (type) {
		case 0:
			return InflateNormal(p, size);
		case 2:
			return InflateSub(p, size);
		case 3:
			return InflateSub4(p, size);
		default:
			return InflateSub3(p, size);
	}
}

void Release(Inflate* r) {
	if (!r) return;
	std::free(r->data);
	std::free(r);
}

// L packed bytes of the input decoded into size bytes; null when the record does not decode to exactly that.
unsigned char* Decode(ZEBIn& in, unsigned type, unsigned size) {
	const int32_t L = in.i32();
	if (in.failed || L < 0 || static_cast<uint64_t>(L) > in.left) return nullptr;
	std::vector<char> packed(static_cast<size_t>(L) + 1);
	if (!in.read(packed.data(), static_cast<uint64_t>(L))) return nullptr;
	Inflate rec;
	rec.type = type;
	rec.packedLength = static_cast<unsigned>(L);
	rec.rawSize = size;
	rec.data = packed.data();
	return DeflateDatas(&rec);
}

void ResetAtlas(ZEB& z) {
	z.InitLightmapsLoad();
}

// The faces' pages that a form-5 file of precalc version 2 patches: each face marks its direction page and, by
// the distance to its colour page, the pages that face may draw with.
std::vector<unsigned char> MarkPages(ZEB& z, int n) {
	std::vector<unsigned char> used(static_cast<size_t>(n), 0);
	for (int k = 0; k < 8 && k < n; k++) used[k] = 1;
	auto mark = [&](int k) {
		if (k >= 0 && k < n) used[k] = 1;
	};
	for (int i = 0; i < z.nWorldObjects && i < MAX_WORLD_OBJECTS; i++) {
		const CObject3D* P = z.WorldCompanion[0][i];
		if (!P) continue;
		for (int f = 0; f < P->nFaces; f++) {
			const int a = P->Faces[f].nL2, b = P->Faces[f].nL;
			if (a >= n) continue;
			mark(a);
			switch (b - a) {
				case -1:
				case 1:
				case 3:
					mark(b);
					break;
				case 2:
					mark(a - 1), mark(a + 1), mark(a + 2);
					break;
				case 4:
					mark(a + 3), mark(a + 4);
					break;
				case 5:
					mark(a + 1), mark(a + 3), mark(a + 5);
					break;
				case 6:
					mark(a - 1);
					for (int k = 1; k <= 6; k++) mark(a + k);
					break;
				default:
					break;
			}
		}
	}
	return used;
}

} // namespace

std::vector<unsigned char> LightmapPageMarks(ZEB& z, int n) {
	return n < 0 ? std::vector<unsigned char>() : MarkPages(z, n);
}

bool WriteLightmapSection(ZEB& z, ZEBOut& out, int form, int recordStorage) {
	C3DAPIBASE* r = z.Renderer;
	const int S = SIZE_LIGHTMAPS;
	const int n = r && r->LightmapList ? r->LightmapList->Length() : 0;
	out.i32(S);
	out.i32(n);
	int i = 0;
	for (CElement<CLightmap>* e = r && r->LightmapList ? r->LightmapList->First : nullptr; e; e = e->next, i++) {
		const CLightmap& lm = e->value;
		const int m = lm.cells[0];
		const int t = form == 2 ? S : m * S / 4;
		const size_t T = static_cast<size_t>(t) * t;
		std::vector<unsigned char> rgba(T * 4, 0);
		if (lm.backup) std::memcpy(rgba.data(), lm.backup, std::min(lm.backupBytes, rgba.size()));
		if (form != 2) out.i32(m);
		if (form == 5) {
			std::vector<unsigned char> rgb(T * 3);
			for (size_t k = 0; k < T; k++) std::memcpy(&rgb[3 * k], &rgba[4 * k], 3);
			out.write(rgb.data(), rgb.size());
			continue;
		}
		// coded pages: RGB for form 3 (the pages-coded byte is set), RGBA for form 2; written with the record
		// type the reader derives from the record storage
		const bool rgbPage = form == 3;
		std::vector<unsigned char> bytes;
		if (rgbPage) {
			bytes.resize(T * 3);
			for (size_t k = 0; k < T; k++) std::memcpy(&bytes[3 * k], &rgba[4 * k], 3);
		} else {
			bytes = rgba;
		}
		Inflate* rec =
		    Code(RecordType(recordStorage, rgbPage ? 3 : 4), bytes.data(), static_cast<unsigned>(bytes.size()));
		if (!rec) {
			out.failed = true;
			return false;
		}
		out.i32(static_cast<int32_t>(rec->packedLength));
		out.write(rec->data, rec->packedLength);
		Release(rec);
	}
	return !out.failed;
}

bool ParseLightmapSection(ZEBIn& in, const ZEBFileHeader& h, ZEBLightmapPages* out) {
	const int form = h.lightmapEncoding;
	out->pages.clear();
	out->S = in.i32();
	if (in.failed || !ValidSide(out->S)) return false;
	const int S = out->S;
	const int n = in.i32();
	if (in.failed || n < 0) return false;
	out->n = n;
	const bool rgbCoded = form == 3 && h.lightmapPagesCoded != 0;
	for (int i = 0; i < n; i++) {
		ZEBLightmapPage page;
		page.m = form == 1 || form == 2 ? 4 : in.i32();
		if (in.failed || !ValidClass(page.m)) return false;
		const int t = form == 1 || form == 2 ? S : page.m * S / 4;
		const size_t T = static_cast<size_t>(t) * t;
		page.rgb = form == 5;
		if (form == 1) {
			page.texels.resize(T * 4);
			if (!in.read(page.texels.data(), T * 4)) return false;
		} else if (form == 5) {
			page.texels.resize(T * 3);
			if (!in.read(page.texels.data(), T * 3)) return false;
		} else {
			const bool rgb = rgbCoded;
			unsigned char* texels =
			    Decode(in, RecordType(h.recordStorage, rgb ? 3 : 4), static_cast<unsigned>(T * (rgb ? 3 : 4)));
			if (!texels) return false;
			page.texels.assign(T * 4, 255); // RGB pages: alpha 255, not left unset
			if (rgb)
				for (size_t k = 0; k < T; k++) std::memcpy(&page.texels[4 * k], &texels[3 * k], 3);
			else
				std::memcpy(page.texels.data(), texels, T * 4);
			std::free(texels);
		}
		out->pages.push_back(std::move(page));
	}
	return true;
}

bool ReadLightmapSection(ZEB& z, ZEBIn& in, ZEBFileHeader& h, bool* precalcRead) {
	const int form = h.lightmapEncoding;
	if (form != 1 && form != 2 && form != 3 && form != 5) return true;
	if ((form == 3 || form == 5) && h.precalcVersion < 1) return true;
	// Everything is read and checked before the atlas changes: a refused section leaves it as it was.
	ZEBLightmapPages file;
	if (!ParseLightmapSection(in, h, &file)) return false;
	C3DAPIBASE* r = z.Renderer;
	const int S = file.S, n = file.n;
	SetLightMapSize(S);
	if (form == 5 && h.precalcVersion >= 2) {
		z.LightmapSize = S;
		ResetAtlas(z);
	}
	if (n == 0) {
		h.precalcVersion = 0;
		h.lightmapEncoding = 0;
		if (precalcRead) *precalcRead = false;
		return true;
	}
	if (!r) return false;
	const char* group = r->GetTextureGroup();
	r->SetTextureGroup(nullptr);
	z.LightmapSize = S;
	if (form == 1 || form == 2) {
		r->ReleaseLightmaps();
		for (int i = 0; i < n; i++) {
			int k = 0;
			if (i == 0)
				r->BeginLightmapsCache(z.Ambient.r, z.Ambient.g, z.Ambient.b);
			else
				k = r->CreateNewLightmap();
			r->PatchLightmap(k, reinterpret_cast<const char*>(file.pages[i].texels.data()));
		}
	} else {
		if (form == 3 || h.precalcVersion < 2) ResetAtlas(z);
		const bool marked = form == 5 && h.precalcVersion >= 2;
		std::vector<unsigned char> used;
		if (marked && n >= 9) used = MarkPages(z, n);
		for (int i = 0; i < n; i++) {
			const ZEBLightmapPage& p = file.pages[i];
			const int k = i == 0 ? 0 : r->CreateNewLightmap(p.m);
			const char* texels = reinterpret_cast<const char*>(p.texels.data());
			if (form == 3) {
				r->PatchLightmap(k, texels);
			} else if (!marked || (n >= 9 && k >= 0 && k < n && used[k])) {
				r->PatchLightmapRGB(k, texels);
			}
		}
	}
	r->SetTextureGroup(group);
	return true;
}

void WriteLightmaps(ZEB& z, ZEBOut& out, const ZEBFileHeader& h) {
	const int form = h.lightmapEncoding;
	if (form == 2 || form == 3 || form == 5) WriteLightmapSection(z, out, form, h.recordStorage);
}
