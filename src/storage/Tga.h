#pragma once
// TGA pictures (image types 1, 2, 3, 9 and 10 read; uncompressed true colour
// written) and two converters working in place on decoded pictures.
#include "storage/ImageDatas.h"

#include <cstddef>
#include <cstdio>

// Results of TGAImg::Load.
enum {
	TGA_LOADED = 1,
	TGA_NO_FILE = 2,      // the file cannot be opened (or no file data is held)
	TGA_BAD_FORMAT = 8,   // sizes not positive, data shorter than the header says, colour map not fitting the type
	TGA_UNSUPPORTED = 64, // an image type, colour map, depth or descriptor this loader does not read
};

// Byte order of SAVE_TGA's width and height and of the TGA_Store/TGA_Get helpers:
// 0 native, 1 most significant byte first. Main thread only; initially 0.
extern int TGA_TYPE_READWRITE;

// Keeps a TGA file's pixels in the file's own layout: rows bottom row first,
// true colour turned from B, G, R (A) into R, G, B (A), colour-mapped pixels as indices.
// Accepted depths: 8 for types 1, 3 and 9; 16, 24 or 32 for types 2 and 10.
class TGAImg {
public:
	TGAImg() = default;
	~TGAImg();
	TGAImg(const TGAImg&) = delete;
	TGAImg& operator=(const TGAImg&) = delete;

	// Reads and decodes the file; returns one of the TGA_* results.
	int Load(const char* path);
	// The same on length bytes already in memory (copied).
	int LoadFromMemory(const unsigned char* bytes, size_t length);
	// The header checks on the file data held, without decoding; TGA_NO_FILE when none is held.
	int ReadHeader();
	// Replace img with len bytes of raw pixel data / of decoded run-length data, and
	// the palette with the colour map turned into R, G, B. Each returns false, leaving
	// img or palette released, when the file data is too short.
	bool LoadRawData();
	bool LoadTgaRLEData();
	bool LoadTgaPalette();
	void BGRtoRGB();
	void FlipImg();

	int GetBPP() const { return bpp; }
	int GetWidth() const { return width; }
	int GetHeight() const { return height; }
	unsigned char* GetImg() const { return img; }
	unsigned char* GetPalette() const { return palette; }
	int GetImageType() const { return imageType; }

private:
	int decode();
	void releaseFileData();
	size_t pixelOffset() const;

	short width = 0, height = 0;
	unsigned short bpp = 0;
	size_t len = 0; // width x height x (bpp / 8)
	signed char imageType = 0;
	unsigned char* img = nullptr;      // new[]
	unsigned char* palette = nullptr;  // new[], 768 bytes R, G, B
	unsigned char* fileData = nullptr; // new[], the whole file while Load runs
	size_t fileLength = 0;
};

// Reads a TGA file into *out (top row first; 8-bit grey as isGray, colour-mapped and
// 24-bit as RGBA with A = 255, 32-bit with hasAlpha). mode is not used. Returns
// TGA_LOADED, or the refusal (then *out is width 0, height 0, no data). 16-bit
// files load but are not converted: TGA_UNSUPPORTED.
int READ_TGA(const char* path, IMAGE_DATAS* out, unsigned char mode);
// The same from length bytes in memory.
int READ_TGA_FROM_MEM(const unsigned char* bytes, size_t length, IMAGE_DATAS* out);
// Writes an RGBA picture as uncompressed true colour (32 bits with hasAlpha, else 24).
// Returns false, writing nothing, for a grey or empty picture, one with a side over
// 65535 pixels (the header's 16 bits), or a file that cannot be created.
bool SAVE_TGA(const char* path, IMAGE_DATAS* in);

void TGA_SetNativeReadWrite();
void TGA_SetNonNativeReadWrite();
void TGA_StoreInt(int value, FILE* file);
void TGA_StoreWord(int value, FILE* file);
int TGA_GetInt(FILE* file);
int TGA_GetWord(FILE* file); // sign-extended

// Resamples to a square of the larger (larger non-zero) or smaller side, nearest
// neighbour; a grey picture is resampled byte by byte. Nothing when already square.
void CNV_SQUARED(IMAGE_DATAS* picture, int larger);
// Turns an RGBA picture into one grey channel: channel 0 to 3 takes that byte,
// 4 the luminance (30 R + 59 G + 11 B) / 100. A grey picture is left as it is.
void CNV_COMPONENT(IMAGE_DATAS* picture, int channel);
