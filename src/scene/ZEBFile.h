// What the scene-file code keeps in the scene object: the files kept inside a scene file, the file header record
// and the animation keys (the link records are in Links.h). The reader and the writer fill them in; here they are
// only held and freed.
#pragma once

#include <cstddef> // offsetof: the header offsets
#include <cstdint>
#include <cstdio>

#include "base/Vector.h"
#include "scene/Links.h" // ZEBLink: the links block of the file

// One file kept inside the scene file, a node value of the scene's CList<ZEBFile> (the node carries the links).
// The record owns its data block (new[]) and releases it with itself.
struct ZEBFile {
	char name[1024] = {};
	unsigned char* data = nullptr;
	int size = 0;

	ZEBFile() = default;
	ZEBFile(const ZEBFile&) = delete;
	ZEBFile& operator=(const ZEBFile&) = delete;
	~ZEBFile() { delete[] data; }
	// The whole file at path into a new data block; 0 (data kept) when it cannot be read.
	int loadfromdisk(const char* path);
};

// The base name of a kept file: the part after the last '/' or '\\' found at position 1 or later (a first
// character is never a separator). Into a shared static text that the next call overwrites.
char* ZEBBaseName(const char* name);
// 1 when the file opens for reading.
int ZEBfexist(const char* path);
// One zero-ended text from the in-memory image (when set) or from file, at most 4,094 characters, always
// ended; a new 4,096-byte block (new[]) the caller releases.
char* fgetstrz(FILE* file);
// Put in front of every quoted name by ZEB::GetAllScriptInsideFiles.
extern char directory_getall[1024];

// The 360-byte header at the start of a scene file, kept in the scene between a load and a save: the section
// readers test its fields, and the sections carry no tags of their own. Every field sits at its natural
// alignment, so the member offsets are the file offsets; the file is still written and read field by field
// (ZEB::SaveHeader, ZEB::ReadHeader), never as a block of memory.
struct ZEBFileHeader {
	char magic[4] = {};
	char identification[256] = {};
	int32_t worldObjectsVersion = 0; // 260
	int32_t addedObjectsVersion = 0;
	int32_t lightsVersion = 0;
	int32_t reserved272 = 0;
	int32_t texturesVersion = 0; // 276
	int32_t extraBlockPresent = 0;
	int32_t reserved284 = 0;
	int32_t bumpsVersion = 0;
	int16_t settingsVersion = 0; // 292
	int16_t worldObjectExtraInt = 0;
	int32_t skeletonsVersion = 0; // 296
	int32_t precalcVersion = 0;
	int32_t lightmapEncoding = 0;
	int32_t nodeSetsPresent = 0;
	int16_t skinningVersion = 0; // 312
	uint8_t addedMeshesPresent = 0;
	uint8_t worldObjectLightFields = 0;
	int32_t reserved316 = 0;
	int32_t recordStorage = 0;   // 320
	uint8_t textureEncoding = 0; // 324
	uint8_t lightmapPagesCoded = 0;
	uint8_t tessellatedPrecalcByte = 0;
	uint8_t addedObjectNames = 0;
	uint8_t addedObjectBytesVersion = 0; // 328
	uint8_t plantsVersion = 0;
	uint8_t vectorsVersion = 0;
	uint8_t reserved331 = 0;
	uint8_t packMode = 0; // 332
	uint8_t reserved333 = 0;
	uint8_t vegetalShadowModeByte = 0;
	uint8_t highPrecisionByte = 0;
	uint8_t infoTextPresent = 0; // 336
	uint8_t animationForm = 0;
	uint8_t customTextForm = 0;
	uint8_t thumbnailPresent = 0;
	uint8_t passThroughByte = 0; // 340
	uint8_t addedObjectFlagByte = 0;
	uint8_t reserved342 = 0;
	uint8_t reserved343 = 0;
	uint8_t morphKeysPresent = 0; // 344
	uint8_t reserved345[3] = {};  // kept from the last file read, written back as they are
	uint8_t objectFlagsForm = 0;  // 348
	uint8_t addedObjectExtraInt = 0;
	uint8_t rawBlocks = 0;
	uint8_t linksForm = 0;
	uint8_t rawTextures = 0; // 352
	uint8_t overglowByte = 0;
	int16_t shadowMode = 0; // 354
	int16_t insideFilesForm = 0;
	uint8_t realtimeFlags = 0; // 358
	uint8_t reserved359 = 0;
};
static_assert(sizeof(ZEBFileHeader) == 360, "a scene file header is 360 bytes");
static_assert(offsetof(ZEBFileHeader, settingsVersion) == 292 && offsetof(ZEBFileHeader, recordStorage) == 320 &&
                  offsetof(ZEBFileHeader, reserved345) == 345 && offsetof(ZEBFileHeader, shadowMode) == 354,
              "the members sit at their file offsets");
using ZEBHeader = ZEBFileHeader;

// Load progress: a text and a fraction of the whole; save progress: a fraction.
typedef void (*ZEBProgressCallback)(const char* text, float fraction);
typedef void (*ZEBSaveProgressCallback)(float fraction);

// [SECTION] File-name and bit-text helpers. Each returns a static buffer that the next call overwrites;
// main thread only.
// The part of path after its last '/' or '\\' (the whole path without one, empty when it ends with one).
char* TRUNK(const char* path);
// TRUNK into a second buffer, so that two results can be held at once.
char* TRUNK2(const char* path);
// The 32 bits of value as '0' and '1', bit 0 first.
char* binaire(unsigned value);

// Six curves of 256 entries; a scene load fills the first three (x^4, x^3, x^2 over the byte range) and
// the glow copies read curves 1 and 2.
extern int precalc_colors[6][256];
void FillPrecalcColors();

// The value the shadow effects receive as "MULTI"; one for the whole program, replaced by a scene file's
// vectors section of version 3. Main thread only.
extern CVector VECTOR_MULTI;

// The scene's key-frame animation; built by the animation-file code.
class anim_class;
