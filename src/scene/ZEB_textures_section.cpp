// The texture and bump-map sections of the scene file: every record is read on the main thread first, then the
// decoding pool turns the stored pictures and height fields into pixels and normal maps, and the uploads follow.
// The writer stores each slot as its picture file, a JPEG 2000 stream (kept or made at save time) or raw texels.
// Globals: the decoding pool's (through LOADTEXTURE_Run). Main thread only.
//
// Records are outside input: every slot number, size and length is checked against the table and the bytes left
// before anything is allocated, and a refused record refuses the file.
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "render/3DAPIBase.h"
#include "scene/TexturePool.h"
#include "scene/ZEB.h"
#include "scene/TextureSections.h"
#include "scene/ZEBFileSections.h"
#include "storage/Inflate.h"
#include "storage/Jpeg2000.h"
#include "storage/Png.h"

namespace {

template <class T> void Drop(T*& p) {
	delete[] p;
	p = nullptr;
}

// Whatever a slot held before the file's record for it (a file may name a slot twice).
void ClearSlot(InfoTexture& t) {
	Drop(t.pixels);
	Drop(t.reduced);
	Drop(t.pngData);
	Drop(t.jp2Data);
	Drop(t.overglow);
	Drop(t.normalMap);
	t.pngSize = t.jp2Size = 0;
	t.used = 0;
	t.hasAlpha = 0;
	t.width = t.height = 0;
}

bool Refuse(ZEBIn& in, const char** why, const char* reason) {
	*why = reason;
	return in.fail();
}

// length bytes of the input into a new buffer of length + extra bytes (zeroed tail); null when cut short.
unsigned char* ReadBytes(ZEBIn& in, uint64_t length, int extra) {
	if (!in.fits(length)) return nullptr;
	unsigned char* p = new (std::nothrow) unsigned char[static_cast<size_t>(length) + extra]();
	if (!p) return nullptr;
	if (!in.read(p, length)) {
		delete[] p;
		return nullptr;
	}
	return p;
}

// A width x height field of bytesPerTexel that the rest of the input can hold; its byte count in *bytes.
bool SizeFits(const ZEBIn& in, int32_t w, int32_t h, int bytesPerTexel, uint64_t* bytes) {
	if (w < 0 || h < 0) return false;
	*bytes = static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * static_cast<uint64_t>(bytesPerTexel);
	return in.fits(*bytes);
}

// [SECTION] Texture records

struct TextureRecordHead {
	uint8_t opacity, glowKind;
	uint16_t glowValue;
};

TextureRecordHead ReadHead(ZEBIn& in) {
	TextureRecordHead r;
	r.opacity = in.u8();
	r.glowKind = in.u8();
	r.glowValue = static_cast<uint16_t>(in.i16());
	return r;
}

void Apply(InfoTexture& t, const TextureRecordHead& r) {
	t.quality = r.opacity;
	t.overglowKind = r.glowKind;
	t.overglowValue = r.glowValue;
}

// Raw records, uploaded as they come; skip = consume only.
bool ReadRawTextures(ZEB& z, ZEBIn& in, bool skip, const char** why) {
	for (;;) {
		const int32_t s = in.i32();
		if (in.failed) return Refuse(in, why, "texture section cut short");
		if (s == -1) return true;
		if (s < 0 || s >= MAX_TEXTURES) return Refuse(in, why, "texture slot outside the table");
		const int32_t value = in.i32();
		const TextureRecordHead head = ReadHead(in);
		const int32_t w = in.i32(), h = in.i32();
		uint64_t bytes = 0;
		if (in.failed || !SizeFits(in, w, h, 4, &bytes))
			return Refuse(in, why, "raw texture size negative or beyond the file");
		if (skip) {
			if (!in.skip(bytes)) return Refuse(in, why, "texture section cut short");
			continue;
		}
		InfoTexture& t = z.Textures[s];
		ClearSlot(t);
		unsigned char* pixels = new (std::nothrow) unsigned char[bytes ? bytes : 1];
		if (!pixels) return Refuse(in, why, "raw texture does not fit in memory");
		if (!in.read(pixels, bytes)) {
			delete[] pixels;
			return Refuse(in, why, "texture section cut short");
		}
		t.used = 1;
		t.kind = value;
		Apply(t, head);
		t.pixels = pixels;
		t.width = w;
		t.height = h;
		t.flags = 0;
		if (z.Renderer && w > 0 && h > 0) {
			z.Renderer->CreateTexture(s, w, h, reinterpret_cast<const char*>(pixels), w, h, 1);
			if (z.OverglowTextures) z.MakeGlowVariant(s, pixels, w, h);
		}
	}
}

// Plain records into the slots (nothing decoded); skip = consume only.
bool ReadPlainTextures(ZEB& z, ZEBIn& in, bool skip, const char** why) {
	const ZEBFileHeader& hd = z.Header;
	for (;;) {
		const int32_t s = in.i32();
		if (in.failed) return Refuse(in, why, "texture section cut short");
		if (s == -1) return true;
		if (s == -2) continue;
		if (s < 0 || s >= MAX_TEXTURES) return Refuse(in, why, "texture slot outside the table");
		uint16_t value = 0, kind = 0;
		if (hd.texturesVersion == 2) {
			value = static_cast<uint16_t>(in.i16());
			kind = static_cast<uint16_t>(in.i16());
		}
		if (in.failed) return Refuse(in, why, "texture section cut short");
		if (kind >= 3) {
			// nothing follows the kind word and there is no picture: the slot stays free
			if (!skip) ClearSlot(z.Textures[s]);
			continue;
		}
		const TextureRecordHead head = ReadHead(in);
		const int32_t length = in.i32();
		if (in.failed || length < 0 || !in.fits(static_cast<uint64_t>(length)))
			return Refuse(in, why, "texture length negative or beyond the file");
		if (skip) {
			in.skip(static_cast<uint64_t>(length));
			continue;
		}
		const bool jp2 = kind == 2 || (kind == 0 && hd.textureEncoding != 0);
		InfoTexture& t = z.Textures[s];
		ClearSlot(t);
		unsigned char* data = ReadBytes(in, static_cast<uint64_t>(length), jp2 ? 1 : 0);
		if (!data) return Refuse(in, why, "texture section cut short");
		if (jp2) {
			t.jp2Data = data;
			t.jp2Size = length;
		} else {
			t.pngData = data;
			t.pngSize = length;
		}
		t.kind = value;
		t.storedAs = kind;
		Apply(t, head);
		t.used = 1;
	}
}

// [SECTION] Bump records

bool ReadRawBumps(ZEB& z, ZEBIn& in, bool skip, const char** why) {
	for (;;) {
		const int32_t s = in.i32();
		if (in.failed) return Refuse(in, why, "bump-map section cut short");
		if (s == -1) return true;
		if (s < 0 || s >= MAX_TEXTURES) return Refuse(in, why, "bump slot outside the table");
		const int32_t w = in.i32(), h = in.i32();
		uint64_t bytes = 0;
		if (in.failed || !SizeFits(in, w, h, 1, &bytes))
			return Refuse(in, why, "bump size negative or beyond the file");
		if (skip) {
			in.skip(bytes);
			continue;
		}
		InfoTexture& b = z.BumpMaps[s];
		ClearSlot(b);
		b.pixels = ReadBytes(in, bytes, 0);
		if (!b.pixels) return Refuse(in, why, "bump-map section cut short");
		b.used = 1;
		b.width = w;
		b.height = h;
		b.flags = 0;
	}
}

// Plain records; *jp2Read tells whether a JPEG 2000 slot was read.
bool ReadPlainBumps(ZEB& z, ZEBIn& in, bool skip, bool* jp2Read, const char** why) {
	const ZEBFileHeader& hd = z.Header;
	for (;;) {
		const int32_t s = in.i32();
		if (in.failed) return Refuse(in, why, "bump-map section cut short");
		if (s < 0) return true;
		if (s >= MAX_TEXTURES) return Refuse(in, why, "bump slot outside the table");
		const int32_t w = in.i32(), h = in.i32();
		const int32_t kind = hd.bumpsVersion >= 2 ? in.i32() : 1;
		if (in.failed || w < 0 || h < 0) return Refuse(in, why, "bump size negative or cut short");
		InfoTexture& b = z.BumpMaps[s];
		const uint64_t texels = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
		if (hd.recordStorage == 0) {
			if (!in.fits(texels)) return Refuse(in, why, "bump heights beyond the file");
			if (skip) {
				in.skip(texels);
				continue;
			}
			ClearSlot(b);
			b.pixels = ReadBytes(in, texels, 0);
			if (!b.pixels) return Refuse(in, why, "bump-map section cut short");
		} else if (hd.textureEncoding != 0 || kind == 2) {
			const int32_t length = in.i32();
			if (in.failed || length < 0 || !in.fits(static_cast<uint64_t>(length)))
				return Refuse(in, why, "bump length negative or beyond the file");
			const bool keep = kind == 2 && hd.textureEncoding == 0 ? true : (w >= 32 || h >= 32);
			if (skip || !keep) {
				in.skip(static_cast<uint64_t>(length));
				if (!skip) ClearSlot(b); // a small JPEG 2000 bump map is dropped
				continue;
			}
			ClearSlot(b);
			b.jp2Data = ReadBytes(in, static_cast<uint64_t>(length), 1);
			if (!b.jp2Data) return Refuse(in, why, "bump-map section cut short");
			b.jp2Size = length;
			*jp2Read = true;
		} else if (kind == 1) {
			const int32_t n = in.i32();
			// the coder makes at most about 1,032 bytes of one, so a larger field is no stream of this length
			if (in.failed || n < 0 || !in.fits(static_cast<uint64_t>(n)) || texels > 0x7FFFFFFFu ||
			    texels > static_cast<uint64_t>(n) * 1032 + 64)
				return Refuse(in, why, "bump code length negative, beyond the file or too short for its size");
			if (skip) {
				in.skip(static_cast<uint64_t>(n));
				continue;
			}
			std::vector<char> packed(static_cast<size_t>(n) + 1);
			if (!in.read(packed.data(), static_cast<uint64_t>(n))) return Refuse(in, why, "bump-map section cut short");
			ClearSlot(b);
			if (texels > 0) {
				Inflate record;
				record.type = 2;
				record.packedLength = static_cast<unsigned>(n);
				record.rawSize = static_cast<unsigned>(texels);
				record.data = packed.data();
				unsigned char* heights = DeflateDatas(&record);
				if (!heights) return Refuse(in, why, "bump heights do not decode");
				b.pixels = new (std::nothrow) unsigned char[texels];
				if (b.pixels) std::memcpy(b.pixels, heights, texels);
				std::free(heights);
				if (!b.pixels) return Refuse(in, why, "bump heights do not fit in memory");
			}
		} else {
			if (skip) continue;
			ClearSlot(b);
		}
		b.used = 1;
		b.width = w;
		b.height = h;
	}
}

// [SECTION] Writers

// The slot's picture for an encode: its pixels, or its picture file decoded; false when it has neither.
bool PictureOf(const InfoTexture& t, IMAGE_DATAS& pic, bool& owned) {
	owned = false;
	if (t.pixels && t.width > 0 && t.height > 0) {
		pic.data = t.pixels;
		pic.width = t.width;
		pic.height = t.height;
		pic.hasAlpha = t.hasAlpha;
		return true;
	}
	if (!t.pngData || t.pngSize <= 0) return false;
	if (!_READ_PNG_FROM_MEM(reinterpret_cast<const char*>(t.pngData), static_cast<unsigned>(t.pngSize), &pic,
	                        ALPHA_OPACITY, 255) ||
	    !pic.data)
		return false;
	if (pic.isGray) {
		const size_t n = static_cast<size_t>(pic.width) * pic.height;
		unsigned char* rgba = static_cast<unsigned char*>(std::malloc(n * 4));
		if (!rgba) {
			std::free(pic.data);
			return false;
		}
		for (size_t i = 0; i < n; i++) {
			rgba[4 * i] = rgba[4 * i + 1] = rgba[4 * i + 2] = pic.data[i];
			rgba[4 * i + 3] = 255;
		}
		std::free(pic.data);
		pic.data = rgba;
		pic.isGray = 0;
	}
	owned = true;
	return true;
}

void WriteBytes(ZEBOut& out, const unsigned char* data, int32_t length) {
	out.i32(length);
	out.write(data, static_cast<size_t>(length > 0 ? length : 0));
}

void WriteTextureSection(ZEB& z, ZEBOut& out, int textureMode, int flags) {
	const ZEBFileHeader& hd = z.Header;
	for (int s = 0; s < MAX_TEXTURES; s++) {
		const InfoTexture& t = z.Textures[s];
		if (t.used != 1) continue;
		if (hd.rawTextures) {
			// a slot whose texels were given up after upload has nothing to store in this form
			if (!t.pixels || t.width < 0 || t.height < 0) continue;
			out.i32(s);
			out.i32(t.kind);
			out.u8(t.quality);
			out.u8(t.overglowKind);
			out.i16(static_cast<int16_t>(t.overglowValue));
			out.i32(t.width);
			out.i32(t.height);
			out.write(t.pixels, static_cast<size_t>(t.width) * t.height * 4);
			continue;
		}
		const uint32_t value = static_cast<uint16_t>(t.kind);
		const bool jp2 = hd.textureEncoding != 0 && (textureMode != 0 || t.jp2Data);
		out.i32(s);
		if (hd.texturesVersion == 2)
			out.i32(static_cast<int32_t>(hd.textureEncoding == 0 ? value : jp2 ? 0x20000u + value : 0x10000u + value));
		out.u8(t.quality);
		out.u8(t.overglowKind);
		out.i16(static_cast<int16_t>(t.overglowValue));
		if (hd.textureEncoding != 0 && t.jp2Data) {
			WriteBytes(out, t.jp2Data, t.jp2Size);
		} else if (jp2) {
			IMAGE_DATAS pic;
			bool owned = false;
			if (!PictureOf(t, pic, owned)) {
				out.failed = true; // no picture to code: the file would not hold the slot
				continue;
			}
			if (!out.failed && WRITE_JPEG2000(out.file, &pic, (flags & SAVE_BEST_COMPRESSION) ? 10 : 50) != 0)
				out.failed = true;
			if (owned) std::free(pic.data);
		} else {
			WriteBytes(out, t.pngData, t.pngSize);
		}
	}
	out.i32(-1);
}

void WriteBumpSection(ZEB& z, ZEBOut& out, int flags) {
	const ZEBFileHeader& hd = z.Header;
	for (int s = 0; s < MAX_TEXTURES; s++) {
		const InfoTexture& b = z.BumpMaps[s];
		if (b.used != 1) continue;
		const uint64_t texels = static_cast<uint64_t>(b.width > 0 ? b.width : 0) * (b.height > 0 ? b.height : 0);
		if (hd.rawTextures || hd.recordStorage == 0) {
			// the reader takes uncoded heights in both cases
			if (!b.pixels) continue;
			out.i32(s);
			out.i32(b.width);
			out.i32(b.height);
			if (!hd.rawTextures && hd.bumpsVersion >= 2) out.i32(1);
			out.write(b.pixels, texels);
			continue;
		}
		if (hd.textureEncoding != 0) {
			if (!b.pixels || (b.width <= 31 && b.height <= 31)) continue;
			out.i32(s);
			out.i32(b.width);
			out.i32(b.height);
			if (hd.bumpsVersion >= 2) out.i32(2);
			if (b.jp2Data) {
				WriteBytes(out, b.jp2Data, b.jp2Size);
				continue;
			}
			IMAGE_DATAS pic;
			pic.data = b.pixels;
			pic.width = b.width;
			pic.height = b.height;
			pic.isGray = 1;
			if (!out.failed && WRITE_JPEG2000(out.file, &pic, (flags & SAVE_BEST_COMPRESSION) ? 10 : 35) != 0)
				out.failed = true;
			continue;
		}
		if (!b.pixels && !(b.jp2Data && hd.bumpsVersion >= 2)) continue; // nothing left to store
		out.i32(s);
		out.i32(b.width);
		out.i32(b.height);
		if (hd.bumpsVersion >= 2 && b.jp2Data) {
			out.i32(2);
			WriteBytes(out, b.jp2Data, b.jp2Size);
			continue;
		}
		if (hd.bumpsVersion >= 2) out.i32(1);
		Inflate* code = texels ? InflateSub(reinterpret_cast<char*>(b.pixels), static_cast<unsigned>(texels)) : nullptr;
		if (texels && !code) {
			out.failed = true;
			continue;
		}
		out.i32(code ? static_cast<int32_t>(code->packedLength) : 0);
		if (code) {
			out.write(code->data, code->packedLength);
			std::free(code->data);
			std::free(code);
		}
	}
	out.i32(-1);
}

void Report(ZEB& z, const char* text, float fraction) {
	if (z.progressCallback) z.progressCallback(text, fraction);
}

} // namespace

// [SECTION] The two sections as the load and save drivers call them

int TexturesVersionForSave(const ZEB& z, int flags, bool bumps) {
	if (flags & SAVE_NO_TEXTURES) return 0;
	const InfoTexture* table = bumps ? z.BumpMaps : z.Textures;
	for (int i = 0; i < MAX_TEXTURES; i++)
		if (table[i].used) return 2;
	return 0;
}

bool TextureSlotsWritable(const ZEB& z, int flags) {
	// one slot without a stored picture puts the whole section in the raw form, which needs every slot's texels
	bool raw = (flags & SAVE_RAW_TEXTURES) != 0;
	for (const InfoTexture& t : z.Textures)
		if (t.used && !t.pngData && !t.jp2Data) raw = true;
	for (const InfoTexture& t : z.Textures)
		if (t.used && raw && !(t.pixels && t.width > 0 && t.height > 0)) return false;
	return true;
}

bool ReadTextureSections(ZEB& z, ZEBIn& in, unsigned flags, const char** why) {
	const ZEBFileHeader& hd = z.Header;
	const bool skip = (flags & LOAD_SKIP_PICTURES) != 0;
	if (hd.texturesVersion >= 1) {
		Report(z, "textures...", 0.35f);
		if (z.Renderer) z.Renderer->SetParams(7, 15);
		if (hd.rawTextures) {
			if (!ReadRawTextures(z, in, skip, why)) return false;
		} else {
			if (!skip) z.RawDataLoaded = 1;
			if (!ReadPlainTextures(z, in, skip, why)) return false;
			if (!skip) {
				LOADTEXTURE_Run(&z, POOL_TEXTURES, flags, 0);
				z.UploadTextureSlots(0, flags, hd.realtimeFlags != 0);
			}
		}
	}
	if (hd.bumpsVersion >= 1) {
		if (!skip) Report(z, "bump maps...", 0.5f);
		if (hd.rawTextures) {
			if (!ReadRawBumps(z, in, skip, why)) return false;
			if (!skip) {
				LOADTEXTURE_Run(&z, POOL_RAW_BUMPS, flags, 0);
				for (int s = 0; s < MAX_TEXTURES; s++) {
					InfoTexture& b = z.BumpMaps[s];
					if (b.used && b.pixels && z.Renderer)
						z.CreateBumpMap(s, reinterpret_cast<char*>(b.pixels), b.width, b.height);
				}
			}
			return true;
		} else {
			bool jp2Read = false;
			if (!ReadPlainBumps(z, in, skip, &jp2Read, why)) return false;
			if (!skip) {
				const bool coded = (hd.recordStorage != 0 && hd.textureEncoding != 0) || jp2Read;
				LOADTEXTURE_Run(&z, coded ? POOL_BUMPS : POOL_JP2_BUMPS, flags, 0);
			}
		}
		if (!skip) z.UploadBumpSlots(flags, hd.realtimeFlags != 0);
	}
	return true;
}

void WriteTextureSections(ZEB& z, ZEBOut& out, int textureMode, int flags) {
	if (z.Header.texturesVersion != 0) WriteTextureSection(z, out, textureMode, flags);
	if (z.Header.bumpsVersion != 0) WriteBumpSection(z, out, flags);
}
