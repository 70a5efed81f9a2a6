// The scene file's header: its byte layout, how a save fills it from the scene and the save flags, and the
// small file-name and bit-text helpers of the scene-file code; the load-time curves and the "MULTI" vector.
// Globals: defines precalc_colors and VECTOR_MULTI; MyFILEBuffer is read through Myfread. Main thread only.
#include <cstring>

#include "mesh/Object3D.h"
#include "scene/TextureSections.h"
#include "scene/ZEB.h"
#include "scene/ZEBFileSections.h"
#include "storage/MyFile.h"

// Turns the scene file's 360-byte header into ZEBFileHeader fields and back, and decides those
// fields for a save. FillHeader sets Header from the scene and the save flags; SaveHeader writes a
// header as it stands, so the filling has to come first. Writing and reading run the same two
// field lists over a byte buffer whose cursor moves with each field, which makes the order of the
// calls the file format. The text helpers at the end return static buffers that the next call of
// the same helper overwrites.
int precalc_colors[6][256];
CVector VECTOR_MULTI{0.0f, 10.0f, 0.0f};

// [SECTION] Header bytes

namespace {

// The header laid out as little-endian bytes, one field after the other.
struct HeaderBytes {
	// 4 magic bytes, 256 of identification, 64 from Words, 30 from Bytes and 6 at the end make the
	// 360. The put and get functions do not check bounds, so a new field must replace a reserved
	// one or the size must grow with it.
	unsigned char b[360] = {};
	// Puts and gets move this one cursor, so a buffer serves one direction, starting from 0.
	int at = 0;
	void put(const void* src, int n) {
		std::memcpy(b + at, src, static_cast<size_t>(n));
		at += n;
	}
	void put32(int32_t v) { putLE(static_cast<uint32_t>(v), 4); }
	void put16(int16_t v) { putLE(static_cast<uint16_t>(v), 2); }
	void put8(uint8_t v) { b[at++] = v; }
	void putLE(uint32_t v, int n) {
		// Shifting keeps the file the same whatever the processor's byte order: 0x0102 with n = 2
		// gives 02, then 01. A negative int16_t arrives widened to 32 bits, and its low two bytes
		// are stored.
		for (int k = 0; k < n; k++) b[at++] = static_cast<unsigned char>(v >> (8 * k));
	}
	void get(void* dst, int n) {
		std::memcpy(dst, b + at, static_cast<size_t>(n));
		at += n;
	}
	uint32_t getLE(int n) {
		uint32_t v = 0;
		for (int k = 0; k < n; k++) v |= static_cast<uint32_t>(b[at++]) << (8 * k);
		return v;
	}
	int32_t get32() { return static_cast<int32_t>(getLE(4)); }
	// The cast brings the sign back: bytes FF FF are 65535 from getLE and -1 here.
	int16_t get16() { return static_cast<int16_t>(getLE(2)); }
	uint8_t get8() { return b[at++]; }
};

// The sixteen words at 260 to 320, the bytes at 324 to 353: in file order, so that the writer and the reader
// cannot disagree about it.
template <class F> void Words(ZEBFileHeader& h, F f) {
	f.w32(h.worldObjectsVersion);
	f.w32(h.addedObjectsVersion);
	f.w32(h.lightsVersion);
	f.w32(h.reserved272);
	f.w32(h.texturesVersion);
	f.w32(h.extraBlockPresent);
	f.w32(h.reserved284);
	f.w32(h.bumpsVersion);
	f.w16(h.settingsVersion);
	f.w16(h.worldObjectExtraInt);
	f.w32(h.skeletonsVersion);
	f.w32(h.precalcVersion);
	f.w32(h.lightmapEncoding);
	f.w32(h.nodeSetsPresent);
	f.w16(h.skinningVersion);
	f.w8(h.addedMeshesPresent);
	f.w8(h.worldObjectLightFields);
	f.w32(h.reserved316);
	f.w32(h.recordStorage);
}

template <class F> void Bytes(ZEBFileHeader& h, F f) {
	uint8_t* bytes[] = {&h.textureEncoding,
	                    &h.lightmapPagesCoded,
	                    &h.tessellatedPrecalcByte,
	                    &h.addedObjectNames,
	                    &h.addedObjectBytesVersion,
	                    &h.plantsVersion,
	                    &h.vectorsVersion,
	                    &h.reserved331,
	                    &h.packMode,
	                    &h.reserved333,
	                    &h.vegetalShadowModeByte,
	                    &h.highPrecisionByte,
	                    &h.infoTextPresent,
	                    &h.animationForm,
	                    &h.customTextForm,
	                    &h.thumbnailPresent,
	                    &h.passThroughByte,
	                    &h.addedObjectFlagByte,
	                    &h.reserved342,
	                    &h.reserved343,
	                    &h.morphKeysPresent,
	                    &h.reserved345[0],
	                    &h.reserved345[1],
	                    &h.reserved345[2],
	                    &h.objectFlagsForm,
	                    &h.addedObjectExtraInt,
	                    &h.rawBlocks,
	                    &h.linksForm,
	                    &h.rawTextures,
	                    &h.overglowByte};
	// Catches a missing or extra entry, but not two swapped ones, which would change the format
	// unnoticed.
	static_assert(sizeof(bytes) / sizeof(bytes[0]) == 30, "bytes 324 to 353");
	for (uint8_t* p : bytes) f.w8(*p);
}

struct Writer {
	// A pointer, because Words and Bytes take f by value: the copies still move the caller's one
	// cursor, so Bytes goes on at 324, where Words stopped.
	HeaderBytes* o;
	void w32(int32_t& v) { o->put32(v); }
	void w16(int16_t& v) { o->put16(v); }
	void w8(uint8_t& v) { o->put8(v); }
};

struct Reader {
	HeaderBytes* i;
	void w32(int32_t& v) { v = i->get32(); }
	void w16(int16_t& v) { v = i->get16(); }
	void w8(uint8_t& v) { v = i->get8(); }
};

} // namespace

bool ZEB::SaveHeader(void* header, FILE* file) {
	ZEBFileHeader& h = *static_cast<ZEBFileHeader*>(header);
	HeaderBytes o;
	o.put(h.magic, 4);
	o.put(h.identification, 256);
	Words(h, Writer{&o});
	Bytes(h, Writer{&o});
	o.put16(h.shadowMode);
	o.put16(h.insideFilesForm);
	o.put8(h.realtimeFlags);
	o.put8(h.reserved359);
	// A partial write counts as a failure, and so does a null file.
	return file && std::fwrite(o.b, 1, sizeof(o.b), file) == sizeof(o.b);
}

bool ZEB::ReadHeader(void* header, FILE* file) {
	ZEBFileHeader& h = *static_cast<ZEBFileHeader*>(header);
	HeaderBytes i;
	// Fills b directly and leaves the cursor at 0, so the gets below start at the magic. A
	// negative or too large count returns before h is touched; a short read overwrites h and still
	// ends in false.
	const int got = Myfread(i.b, 1, static_cast<int>(sizeof(i.b)), file);
	if (got < 0 || got > static_cast<int>(sizeof(i.b))) return false;
	// A short header still fills what came, the rest zero, so that nothing of the previous file lingers.
	i.get(h.magic, 4);
	i.get(h.identification, 256);
	Words(h, Reader{&i});
	Bytes(h, Reader{&i});
	h.shadowMode = i.get16();
	h.insideFilesForm = i.get16();
	h.realtimeFlags = i.get8();
	h.reserved359 = i.get8();
	return got == static_cast<int>(sizeof(i.b));
}

// [SECTION] Filling the header for a save

void ZEB::FillHeader(bool saveLighting, int textureMode, bool compressLightmaps, int flags) {
	ZEBFileHeader& h = Header;
	const bool geometry = (flags & SAVE_NO_GEOMETRY) == 0;
	std::memcpy(h.magic, "ZEB", 4);
	// The text is shorter than the field, and all 256 bytes go to the file, so the rest must be
	// zero.
	std::memset(h.identification, 0, sizeof(h.identification));
	// 24 characters, then the version line; the packed forms name themselves on a third line.
	const char* line = "ZEB scene file 2026 A.B.\r\nversion 5.21\r\n";
	std::snprintf(h.identification, sizeof(h.identification), "%s%s", line,
	              (flags & SAVE_PACK16)   ? "PACK!\r\n"
	              : (flags & SAVE_PACK32) ? "PACK32!\r\n"
	                                      : "");
	// Sections whose readers this build has not got yet are announced absent, so a save always loads back.
	h.worldObjectsVersion = geometry ? ((flags & SAVE_OLD_RECORDS) ? 2 : 3) : 0;
	h.addedObjectsVersion = geometry ? ((flags & SAVE_OLD_RECORDS) ? 1 : 2) : 0;
	h.lightsVersion = geometry ? 5 : 0;
	h.reserved272 = geometry ? 1 : 0;
	h.insideFilesForm = InsideFiles.Length() > 0 ? 2 : 0;
	h.addedMeshesPresent = HasAddedMeshes(*this) ? 1 : 0; // written even without geometry
	h.worldObjectLightFields = 1;
	h.texturesVersion = TexturesVersionForSave(*this, flags, false);
	h.bumpsVersion = TexturesVersionForSave(*this, flags, true);
	h.morphKeysPresent = geometry && HasMorphKeys(*this) ? 1 : 0;
	h.extraBlockPresent = 0;
	h.settingsVersion = static_cast<int16_t>(settingsFormatFlag + 3);
	h.worldObjectExtraInt = 0;
	// One object with a userValue above 0 switches the field on for the whole file.
	for (int i = 0; i < nWorldObjects && i < MAX_WORLD_OBJECTS; i++)
		if (WorldObjects[i] && WorldObjects[i]->userValue > 0) h.worldObjectExtraInt = 1;
	h.skinningVersion = geometry && HasSkinning(*this) ? 2 : 0;
	h.nodeSetsPresent = geometry && HasNodeSets(*this) ? 1 : 0;
	// Stays 0 without saved lighting, without geometry or with SAVE_NO_LIGHTMAPS. Otherwise a
	// packed save or compressLightmaps gives 3 and a plain save 5. The test reads precalcVersion,
	// which must be set before it.
	h.lightmapEncoding = 0;
	h.skeletonsVersion = SkeletonsVersionForSave(*this, flags);
	h.precalcVersion = saveLighting && geometry ? 3 : 0;
	if (h.precalcVersion != 0 && !(flags & SAVE_NO_LIGHTMAPS))
		h.lightmapEncoding = (flags & (SAVE_PACK16 | SAVE_PACK32)) || compressLightmaps ? 3 : 5;
	h.reserved316 = 0;
	h.plantsVersion = geometry && HasPlants(*this) ? 3 : 0;
	h.vectorsVersion = 3;
	h.reserved331 = h.packMode = h.reserved333 = 0;
	h.addedObjectBytesVersion = 3;
	h.passThroughByte = static_cast<uint8_t>(HeaderOption);
	h.addedObjectFlagByte = 2;
	h.reserved342 = h.reserved343 = 0;
	h.vegetalShadowModeByte = static_cast<uint8_t>(PlantShadowMode);
	h.highPrecisionByte = static_cast<uint8_t>(Precision);
	h.infoTextPresent = Text[0] ? 1 : 0;
	h.animationForm = static_cast<uint8_t>(AnimationFormForSave(*this, flags));
	const unsigned char* custom = SavedBlocks[0];
	// The block counts only when it is present and does not start with a zero byte.
	h.customTextForm = custom && custom[0] ? 5 : 0;
	h.thumbnailPresent = Thumb ? 1 : 0;
	h.packMode = (flags & SAVE_PACK32) ? 4 : (flags & SAVE_PACK16) ? 3 : 0;
	h.objectFlagsForm = (flags & SAVE_NO_OBJECT_FLAGS) ? 0 : 2;
	h.addedObjectExtraInt = 1;
	h.rawBlocks = (flags & SAVE_RAW_BLOCKS) ? 1 : 0;
	h.linksForm = 2;
	// The caller's mode lasts only if every used texture has pngData. With textureMode 2, one used
	// texture without it turns the 2 into 1, and if that texture has no jp2Data either, the
	// noCodeAtAll step below makes it 0.
	h.textureEncoding = static_cast<uint8_t>(textureMode);
	bool noCodeAtAll = false;
	for (const InfoTexture& t : Textures) {
		if (!t.used || t.pngData) continue;
		h.textureEncoding = 1;
		if (!t.jp2Data) noCodeAtAll = true;
	}
	h.addedObjectNames = 0;
	for (int i = 0; i < AddedCountForSave(*this); i++)
		if (AddedObjects[i] && AddedObjects[i]->tagString) h.addedObjectNames = 1;
	h.recordStorage = (flags & SAVE_DIRECT_RECORDS) ? 0 : 2;
	h.rawTextures = (flags & SAVE_RAW_TEXTURES) ? 1 : 0;
	h.overglowByte = static_cast<uint8_t>(OverglowTextures);
	h.shadowMode = static_cast<int16_t>(ShadowMode);
	// Must follow the line that sets rawTextures from the flags, which would otherwise undo the 1
	// stored here.
	if (noCodeAtAll) {
		h.textureEncoding = 0;
		h.rawTextures = 1;
	}
	h.lightmapPagesCoded = 1;
	h.tessellatedPrecalcByte = static_cast<uint8_t>(tessellatedPrecalc);
	// Two values share the byte: HorizonMaps 1 and bumpUnitModeLow 2 give 18. The second must stay
	// below 16 or it runs into the bits of the first.
	h.realtimeFlags = static_cast<uint8_t>(HorizonMaps * 16 + bumpUnitModeLow);
	h.reserved359 = 0;
}

// [SECTION] File names, bit texts and the load-time curves

namespace {

// Keeps what follows the last slash or backslash: a/b\c.txt gives c.txt. A null path, or one
// ending in a separator, gives an empty string, and names are cut at 1023 characters.
char* TrunkInto(char* buffer, const char* path) {
	const char* start = path ? path : "";
	for (const char* p = start; *p; p++)
		if (*p == '/' || *p == '\\') start = p + 1;
	std::snprintf(buffer, 1024, "%s", start);
	return buffer;
}

} // namespace

char* TRUNK(const char* path) {
	static char buffer[1024];
	return TrunkInto(buffer, path);
}

char* TRUNK2(const char* path) {
	// A buffer of its own, so that one TRUNK result and one TRUNK2 result can be held at the same
	// time.
	static char buffer[1024];
	return TrunkInto(buffer, path);
}

char* binaire(unsigned value) {
	static char buffer[33];
	// The lowest bit comes first, the reverse of usual notation: 6 gives 011 followed by 29 zeros.
	for (int k = 0; k < 32; k++) buffer[k] = (value >> k) & 1 ? '1' : '0';
	buffer[32] = 0;
	return buffer;
}

// Single precision throughout, with 1/255 as the float the curves were tuned with.
void FillPrecalcColors() {
	const float inv255 = 0.003921569f;
	for (int i = 0; i < 256; i++) {
		const float x = static_cast<float>(i) * inv255;
		const float fi = static_cast<float>(i);
		// The casts cut off the fraction: i = 128 gives 16, 32 and 64 in the three rows. At i =
		// 255 the cubic and square rows end at 253 and 254, since they divide by powers of 256.
		// Rows 3 to 5 are not written here.
		precalc_colors[0][i] = static_cast<int>(255.0f * (x * x * x * x));
		precalc_colors[1][i] = static_cast<int>(fi * fi * fi / 65536.0f);
		precalc_colors[2][i] = static_cast<int>(fi * fi / 256.0f);
	}
}
