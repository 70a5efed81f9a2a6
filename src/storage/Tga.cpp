// TGA reading (TGAImg, READ_TGA), writing (SAVE_TGA), the byte-order helpers and
// the converters CNV_SQUARED and CNV_COMPONENT.
// Globals: TGA_TYPE_READWRITE (written by TGA_Set*ReadWrite, read by SAVE_TGA and
// the helpers). Threads: the readers and converters keep their state per call and
// may run on any thread; the writer and the helpers read the byte-order setting.
#include "storage/Tga.h"
#include "storage/MyFile.h"

#include <cstdlib>
#include <cstring>

// 1 stores and reads the high byte first; any other value copies the machine's own order.
int TGA_TYPE_READWRITE = 0;

namespace {

constexpr size_t kHeader = 18;
// 256 entries of 3 bytes, the single colour map shape that ReadHeader lets through.
constexpr size_t kColourMap = 768;

// Puts the low byte first on any machine and ignores TGA_TYPE_READWRITE, so reading a picture does
// not depend on that setting.
inline unsigned le16(const unsigned char* p) {
	return unsigned(p[0]) | (unsigned(p[1]) << 8);
}

} // namespace

TGAImg::~TGAImg() {
	delete[] img;
	delete[] palette;
	delete[] fileData;
}

void TGAImg::releaseFileData() {
	delete[] fileData;
	fileData = nullptr;
	fileLength = 0;
}

// Pixels follow the header, the id field, whose length is byte 0, and the colour map if there is
// one. With a 10-byte id and a map that is 18 + 10 + 768 = 796. fileData must not be null.
size_t TGAImg::pixelOffset() const {
	size_t offset = kHeader + fileData[0];
	if (fileData[1] == 1) offset += kColourMap;
	return offset;
}

// The old image and palette go first, so a failed load never leaves the previous picture behind.
// The whole file is read into fileData and decode() does the rest, as for LoadFromMemory.
int TGAImg::Load(const char* path) {
	delete[] img;
	img = nullptr;
	delete[] palette;
	palette = nullptr;
	FILE* f = fopen(path, "rb");
	if (f == nullptr) return TGA_NO_FILE;
	releaseFileData();
	const long size = RegularFileLength(f);
	if (size < 0) {
		fclose(f);
		return TGA_BAD_FORMAT;
	}
	fileData = new unsigned char[size_t(size) + 1];
	// fileLength is what was really read, so after a short read the later bounds checks work with
	// the smaller number.
	fileLength = fread(fileData, 1, size_t(size), f);
	fclose(f);
	return decode();
}

int TGAImg::LoadFromMemory(const unsigned char* bytes, size_t length) {
	delete[] img;
	img = nullptr;
	delete[] palette;
	palette = nullptr;
	releaseFileData();
	fileData = new unsigned char[length + 1];
	if (length > 0) memcpy(fileData, bytes, length);
	fileLength = length;
	return decode();
}

// Fills imageType, width, height, bpp and len, which the loaders rely on. It must run first and
// succeed before any of them is called.
int TGAImg::ReadHeader() {
	if (fileData == nullptr) return TGA_NO_FILE;
	if (fileLength < kHeader) return TGA_BAD_FORMAT;
	const unsigned char* h = fileData;
	unsigned mapType = h[1];
	imageType = (signed char)h[2];
	if (mapType > 1) return TGA_UNSUPPORTED;
	if (imageType > 11) return TGA_UNSUPPORTED;
	// Only a map starting at entry 0 with 256 entries of 24 bits passes; the fixed kColourMap size
	// in the offsets and the palette loader depends on this.
	if (mapType == 1 && (le16(h + 3) != 0 || le16(h + 5) != 256 || h[7] != 24)) return TGA_UNSUPPORTED;
	width = (short)(le16(h + 12) - le16(h + 8));
	height = (short)(le16(h + 14) - le16(h + 10));
	// The cast to short turns sizes above 32767 negative: with zeros in bytes 8 to 11, a stored
	// 40000 becomes -25536 and is refused here.
	if (width <= 0 || height <= 0) return TGA_BAD_FORMAT;
	bpp = h[16];
	if (h[17] > 32) return TGA_UNSUPPORTED;
	// The depths each type can hold: anything else would be read past its pixels.
	switch (imageType) {
		case 1:
		case 3:
		case 9:
			if (bpp != 8) return TGA_UNSUPPORTED;
			break;
		case 2:
		case 10:
			if (bpp != 16 && bpp != 24 && bpp != 32) return TGA_UNSUPPORTED;
			break;
		default:
			return TGA_UNSUPPORTED;
	}
	// Size of the decoded pixels in bytes, not of the packed data: 100 x 50 at 24 bits gives
	// 15000.
	len = size_t((unsigned short)width) * (unsigned short)height * (bpp / 8);
	return TGA_LOADED;
}

bool TGAImg::LoadRawData() {
	delete[] img;
	img = nullptr;
	if (fileData == nullptr) return false;
	size_t offset = pixelOffset();
	// The offset is compared first because the subtraction is unsigned and would wrap to a huge
	// number if the offset lay past the end.
	if (offset > fileLength || fileLength - offset < len) return false;
	img = new unsigned char[len];
	memcpy(img, fileData + offset, len);
	return true;
}

// Unpacks run-length packets until len bytes are filled. It succeeds only with a complete image;
// data that ends early frees the buffer and returns false.
bool TGAImg::LoadTgaRLEData() {
	delete[] img;
	img = nullptr;
	if (fileData == nullptr || bpp < 8) return false;
	const size_t pixel = bpp / 8;
	size_t in = pixelOffset();
	if (in > fileLength) return false;
	// Each packet of at least two bytes gives at most 128 pixels: more than that
	// cannot come from what the file holds, so nothing is allocated for it.
	if (len / pixel > (fileLength - in) * 64 + 128) return false;
	img = new unsigned char[len];
	size_t out = 0;
	while (out < len) {
		if (in >= fileLength) break;
		unsigned header = fileData[in++];
		// The low seven bits hold the count less one and the top bit the kind: 0x83 repeats the
		// next pixel 4 times, 0x02 is followed by 3 separate pixels.
		size_t count = (header & 0x7f) + 1;
		if (header & 0x80) {
			if (fileLength - in < pixel) break;
			// A run that goes past the end of the image is cut at len, so the copy stays inside
			// img.
			for (size_t k = 0; k < count && out < len; k++) {
				size_t n = len - out < pixel ? len - out : pixel;
				memcpy(img + out, fileData + in, n);
				out += n;
			}
			in += pixel;
		} else {
			size_t bytes = count * pixel;
			// The whole packet must be present in the file, even when the image needs only part of
			// it.
			if (fileLength - in < bytes) break;
			size_t n = len - out < bytes ? len - out : bytes;
			memcpy(img + out, fileData + in, n);
			out += n;
			in += bytes;
		}
	}
	if (out < len) {
		delete[] img;
		img = nullptr;
		return false;
	}
	return true;
}

bool TGAImg::LoadTgaPalette() {
	delete[] palette;
	palette = nullptr;
	if (fileData == nullptr) return false;
	size_t offset = kHeader + fileData[0];
	if (offset > fileLength || fileLength - offset < kColourMap) return false;
	palette = new unsigned char[kColourMap];
	// Entries are stored blue, green, red; they are turned round here so that toPicture can copy
	// them straight out as RGB.
	for (size_t i = 0; i < kColourMap; i += 3) {
		palette[i] = fileData[offset + i + 2];
		palette[i + 1] = fileData[offset + i + 1];
		palette[i + 2] = fileData[offset + i];
	}
	return true;
}

void TGAImg::BGRtoRGB() {
	const size_t step = bpp / 8;
	// Two-byte pixels have no third byte to swap with.
	if (img == nullptr || step < 3) return;
	for (size_t i = 0; i + step <= len; i += step) {
		unsigned char t = img[i];
		img[i] = img[i + 2];
		img[i + 2] = t;
	}
}

// Swaps rows from both ends towards the middle: with 5 rows, 0 with 4 and 1 with 3, while row 2
// stays.
void TGAImg::FlipImg() {
	if (img == nullptr || height <= 1) return;
	const size_t row = size_t(width) * (bpp / 8);
	unsigned char* tmp = new unsigned char[row];
	for (int top = 0, bottom = height - 1; top < bottom; top++, bottom--) {
		memcpy(tmp, img + size_t(top) * row, row);
		memcpy(img + size_t(top) * row, img + size_t(bottom) * row, row);
		memcpy(img + size_t(bottom) * row, tmp, row);
	}
	delete[] tmp;
}

// Runs the header check, then the loader for the image type, and leaves the rows bottom first.
// Whatever the outcome, the file bytes are released at the end; on failure the image and palette
// go too, so no half-loaded state remains.
int TGAImg::decode() {
	int header = ReadHeader();
	int result = header;
	if (header == TGA_LOADED) {
		const unsigned mapType = fileData[1];
		const size_t idLength = fileData[0];
		switch (imageType) {
			case 1:
				// Checks the total size before anything is allocated. The palette is needed here
				// as well as the pixels, since these are only indices into it.
				if (fileLength < len + idLength + kHeader + kColourMap || mapType != 1)
					result = TGA_BAD_FORMAT;
				else if (!LoadRawData() || !LoadTgaPalette())
					result = TGA_BAD_FORMAT;
				break;
			case 2:
			case 3:
				if (fileLength < len + idLength + kHeader || mapType != 0)
					result = TGA_BAD_FORMAT;
				else if (!LoadRawData())
					result = TGA_BAD_FORMAT;
				else if (imageType == 2)
					BGRtoRGB();
				break;
			case 9:
				if (mapType != 1)
					result = TGA_BAD_FORMAT;
				else if (!LoadTgaRLEData() || !LoadTgaPalette())
					result = TGA_BAD_FORMAT;
				break;
			case 10:
				if (mapType != 0)
					result = TGA_BAD_FORMAT;
				else if (!LoadTgaRLEData())
					result = TGA_BAD_FORMAT;
				else
					BGRtoRGB();
				break;
			default:
				result = TGA_UNSUPPORTED;
				break;
		}
		// Bit 0x20 of byte 17 marks a picture stored top row first. Flipping it gives both kinds
		// the same bottom-first order, which toPicture counts on. This has to come before
		// releaseFileData(), as it reads the header.
		if (result == TGA_LOADED && (fileData[17] & 0x20)) FlipImg();
	}
	if (result != TGA_LOADED) {
		delete[] img;
		img = nullptr;
		delete[] palette;
		palette = nullptr;
	}
	releaseFileData();
	return result;
}

// [SECTION] READ_TGA and SAVE_TGA

static int toPicture(TGAImg& tga, int loaded, IMAGE_DATAS* out) {
	// Cleared before any test, so every failure hands back a null data pointer and zero sizes.
	out->width = out->height = 0;
	out->data = nullptr;
	if (loaded != TGA_LOADED) return loaded;
	const int bpp = tga.GetBPP();
	const bool grey = bpp == 8 && tga.GetImageType() == 3;
	// decode() accepts 16-bit pixels, but there is no conversion for them here, so they end as
	// unsupported.
	if (bpp != 8 && bpp != 24 && bpp != 32) return TGA_UNSUPPORTED;
	tga.FlipImg(); // top row first
	const size_t n = size_t(tga.GetWidth()) * tga.GetHeight();
	// One byte per pixel for grey, four for everything else, even without alpha. It comes from
	// malloc because the picture outlives the TGAImg and the converters below release data with
	// free.
	unsigned char* data = static_cast<unsigned char*>(malloc(grey ? n : 4 * n));
	if (data == nullptr) return TGA_BAD_FORMAT;
	const unsigned char* src = tga.GetImg();
	const unsigned char* pal = tga.GetPalette();
	out->hasAlpha = 0;
	out->isGray = 0;
	if (grey) {
		memcpy(data, src, n);
		out->isGray = 1;
	} else if (bpp == 8) {
		for (size_t i = 0; i < n; i++) {
			// pal is not null here: 8-bit pictures that are not type 3 are type 1 or 9, and
			// decode() fails those without a palette.
			const unsigned char* e = pal + 3 * src[i];
			data[4 * i] = e[0];
			data[4 * i + 1] = e[1];
			data[4 * i + 2] = e[2];
			data[4 * i + 3] = 255;
		}
	} else if (bpp == 24) {
		for (size_t i = 0; i < n; i++) {
			data[4 * i] = src[3 * i];
			data[4 * i + 1] = src[3 * i + 1];
			data[4 * i + 2] = src[3 * i + 2];
			data[4 * i + 3] = 255;
		}
	} else {
		memcpy(data, src, 4 * n);
		out->hasAlpha = 1;
	}
	out->data = data;
	out->width = tga.GetWidth();
	out->height = tga.GetHeight();
	return TGA_LOADED;
}

int READ_TGA(const char* path, IMAGE_DATAS* out, unsigned char) {
	TGAImg tga;
	out->width = out->height = 0;
	out->data = nullptr;
	return toPicture(tga, tga.Load(path), out);
}

int READ_TGA_FROM_MEM(const unsigned char* bytes, size_t length, IMAGE_DATAS* out) {
	TGAImg tga;
	return toPicture(tga, tga.LoadFromMemory(bytes, length), out);
}

// Only the low 16 bits of v are kept. In mode 1, 0x1234 is stored as 0x12, 0x34.
static void putWord(unsigned char* p, unsigned v) {
	if (TGA_TYPE_READWRITE == 1) {
		p[0] = (unsigned char)(v >> 8);
		p[1] = (unsigned char)v;
	} else {
		unsigned short w = (unsigned short)v;
		memcpy(p, &w, 2);
	}
}

bool SAVE_TGA(const char* path, IMAGE_DATAS* in) {
	if (in == nullptr || in->data == nullptr || in->isGray || in->width <= 0 || in->height <= 0) return false;
	// The header holds 16-bit sizes: a larger picture would be written as another one.
	if (in->width > 0xffff || in->height > 0xffff) return false;
	const unsigned w = unsigned(in->width), h = unsigned(in->height);
	const size_t bytes = in->hasAlpha ? 4 : 3;
	const size_t outW = w, outH = h;
	const size_t srcW = size_t(in->width);
	unsigned char header[kHeader] = {};
	// Type 2 is uncompressed true colour. Byte 17 stays 0, which announces bottom-first rows, so
	// the loop below has to write the last row first.
	header[2] = 2;
	putWord(header + 12, w);
	putWord(header + 14, h);
	header[16] = (unsigned char)(bytes * 8);
	unsigned char* block = static_cast<unsigned char*>(malloc(outW * outH * bytes + 1));
	if (block == nullptr) return false;
	unsigned char* o = block;
	// The test comes before the decrement, so the unsigned counter runs from outH - 1 down to 0
	// without wrapping.
	for (size_t row = outH; row-- > 0;) {
		const unsigned char* s = in->data + row * srcW * 4;
		for (size_t x = 0; x < outW; x++, s += 4) {
			*o++ = s[2];
			*o++ = s[1];
			*o++ = s[0];
			if (bytes == 4) *o++ = s[3];
		}
	}
	FILE* f = fopen(path, "wb");
	bool done = false;
	if (f != nullptr) {
		done = fwrite(header, 1, kHeader, f) == kHeader;
		size_t n = size_t(o - block);
		done = (n == 0 || fwrite(block, 1, n, f) == n) && done;
		// fclose can fail while flushing buffered bytes, so its result counts towards success, and
		// it is called even after a failed write.
		done = fclose(f) == 0 && done;
	}
	free(block);
	return done;
}

// [SECTION] Byte-order helpers

void TGA_SetNativeReadWrite() {
	TGA_TYPE_READWRITE = 0;
}
void TGA_SetNonNativeReadWrite() {
	TGA_TYPE_READWRITE = 1;
}

void TGA_StoreInt(int value, FILE* file) {
	unsigned v = unsigned(value);
	unsigned char b[4];
	if (TGA_TYPE_READWRITE == 1) {
		b[0] = (unsigned char)(v >> 24), b[1] = (unsigned char)(v >> 16), b[2] = (unsigned char)(v >> 8),
		b[3] = (unsigned char)v;
	} else {
		memcpy(b, &v, 4);
	}
	fwrite(b, 1, 4, file);
}

void TGA_StoreWord(int value, FILE* file) {
	unsigned char b[2];
	putWord(b, unsigned(value));
	fwrite(b, 1, 2, file);
}

int TGA_GetInt(FILE* file) {
	unsigned char b[4] = {};
	// A short read returns 0, which the caller cannot tell from a stored 0.
	if (fread(b, 1, 4, file) != 4) return 0;
	unsigned v;
	if (TGA_TYPE_READWRITE == 1)
		v = (unsigned(b[0]) << 24) | (unsigned(b[1]) << 16) | (unsigned(b[2]) << 8) | b[3];
	else
		memcpy(&v, b, 4);
	return int(v);
}

int TGA_GetWord(FILE* file) {
	unsigned char b[2] = {};
	if (fread(b, 1, 2, file) != 2) return 0;
	unsigned short v;
	if (TGA_TYPE_READWRITE == 1)
		v = (unsigned short)((unsigned(b[0]) << 8) | b[1]);
	else
		memcpy(&v, b, 2);
	// The cast extends the sign, so a stored 0xFFFF comes back as -1.
	return (short)v;
}

// [SECTION] Converters

void CNV_SQUARED(IMAGE_DATAS* picture, int larger) {
	if (picture == nullptr || picture->data == nullptr || picture->width == picture->height) return;
	if (picture->width <= 0 || picture->height <= 0) return;
	const unsigned long long w = unsigned(picture->width), h = unsigned(picture->height);
	// The new side is the longer one when larger is set, else the shorter one. The picture is
	// stretched or squeezed to it, not padded or cropped.
	const unsigned long long size = larger ? (w > h ? w : h) : (w < h ? w : h);
	const size_t px = picture->isGray ? 1 : 4;
	unsigned char* data = static_cast<unsigned char*>(malloc(size * size * px));
	if (data == nullptr) return;
	for (unsigned long long j = 0; j < size; j++) {
		// Nearest-pixel scaling: for a 4 x 2 picture made 4 x 4, rows 0 to 3 take source rows 0,
		// 0, 1, 1. The index stays below h because j is below size.
		const unsigned char* srcRow = picture->data + (h * j / size) * w * px;
		unsigned char* o = data + j * size * px;
		for (unsigned long long i = 0; i < size; i++, o += px) memcpy(o, srcRow + (w * i / size) * px, px);
	}
	// The old pixels are freed only once the copy is complete; a failed malloc above leaves the
	// picture unchanged. data must have come from malloc.
	free(picture->data);
	picture->data = data;
	picture->width = picture->height = int(size);
}

void CNV_COMPONENT(IMAGE_DATAS* picture, int channel) {
	if (picture == nullptr || picture->data == nullptr || picture->isGray) return;
	// Channels 0 to 3 pick one byte of the RGBA pixel, and 4 asks for a weighted grey.
	if (picture->width <= 0 || picture->height <= 0 || channel < 0 || channel > 4) return;
	const size_t n = size_t(picture->width) * size_t(picture->height);
	unsigned char* data = static_cast<unsigned char*>(malloc(n));
	if (data == nullptr) return;
	const unsigned char* s = picture->data;
	// The weights add up to 100, so white stays 255. For (200, 100, 50) the sum is 6000 + 5900 +
	// 550 = 12450, giving 124.
	for (size_t i = 0; i < n; i++, s += 4)
		data[i] = channel == 4 ? (unsigned char)((30 * s[0] + 59 * s[1] + 11 * s[2]) / 100) : s[channel];
	free(picture->data);
	picture->data = data;
	picture->hasAlpha = 0;
	picture->isGray = 1;
}
