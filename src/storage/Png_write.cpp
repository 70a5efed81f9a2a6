// The PNG writers: two file writers and three writers into a caller's buffer, all
// making the same file image (signature, IHDR, one IDAT, IEND) with one filter type
// for every row and zlib's compress2 at level 2.
// Globals: none but the CRC table, filled at first use.
// Threads: any; every buffer is per call.
#include "storage/Png.h"
#include "storage/PngLocal.h"

#include <cstdio>
#include <cstdlib>
#include <zlib.h> // compress2, compressBound: the IDAT stream

using png_local::putBe32;

namespace {

enum Layout { RGBA_LAYOUT, RGB_LAYOUT, GREY_LAYOUT };

constexpr int kLevel = 2;
constexpr long long kChunkOverhead = 57; // signature, IHDR, IDAT framing and IEND

int bytesPerPixel(Layout layout) { return layout == RGBA_LAYOUT ? 4 : layout == RGB_LAYOUT ? 3 : 1; }
int colourType(Layout layout) { return layout == RGBA_LAYOUT ? 6 : layout == RGB_LAYOUT ? 2 : 0; }

// Filters the picture's rows into raw (height x (1 + width x bpp) bytes).
void filterRows(const IMAGE_DATAS* picture, Layout layout, int filter, unsigned char* raw) {
	const int bpp = bytesPerPixel(layout);
	const int srcStep = layout == GREY_LAYOUT ? 1 : 4;
	const size_t w = size_t(picture->width);
	const size_t rowBytes = w * bpp;
	unsigned char* line = raw;
	for (int y = 0; y < picture->height; y++, line += 1 + rowBytes) {
		const unsigned char* src = picture->data + size_t(y) * w * srcStep;
		const unsigned char* above = y > 0 ? picture->data + size_t(y - 1) * w * srcStep : nullptr;
		line[0] = (unsigned char)filter;
		unsigned char* o = line + 1;
		for (size_t x = 0; x < w; x++) {
			for (int c = 0; c < bpp; c++) {
				unsigned v = src[x * srcStep + c];
				unsigned a = x > 0 ? src[(x - 1) * srcStep + c] : 0;
				unsigned b = above ? above[x * srcStep + c] : 0;
				switch (filter) {
					case 1: v -= a; break;
					case 2: v -= b; break;
					case 3: v -= (a + b) / 2; break;
					default: break;
				}
				*o++ = (unsigned char)v;
			}
		}
	}
}

void putChunkCrc(unsigned char* chunkType, unsigned int dataLength) {
	unsigned long c = update_crc(0xffffffffUL, chunkType, int(4 + dataLength)) ^ 0xffffffffUL;
	putBe32(chunkType + 4 + dataLength, (unsigned int)c);
}

// Builds the file image into a new buffer; returns it (malloc) with its length, or null.
unsigned char* buildImage(const IMAGE_DATAS* picture, Layout layout, int filter, size_t* imageLength) {
	*imageLength = 0;
	if (picture == nullptr || picture->data == nullptr || picture->width <= 0 || picture->height <= 0) return nullptr;
	if ((unsigned long long)picture->width * picture->height > PNG_MAX_PIXELS) return nullptr;
	const int bpp = bytesPerPixel(layout);
	const unsigned long long rawSize = (unsigned long long)picture->height * (1 + (unsigned long long)picture->width * bpp);
	unsigned char* raw = static_cast<unsigned char*>(malloc(rawSize));
	if (raw == nullptr) return nullptr;
	filterRows(picture, layout, filter, raw);

	uLong bound = compressBound(uLong(rawSize));
	unsigned char* image = static_cast<unsigned char*>(malloc(bound + kChunkOverhead));
	if (image == nullptr) {
		free(raw);
		return nullptr;
	}
	uLongf n = bound;
	int result = compress2(image + 41, &n, raw, uLong(rawSize), kLevel);
	free(raw);
	if (result != Z_OK || n > 0x7fffffffUL - kChunkOverhead) {
		free(image);
		return nullptr;
	}

	static const unsigned char signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
	memcpy(image, signature, 8);
	putBe32(image + 8, 13);
	memcpy(image + 12, "IHDR", 4);
	putBe32(image + 16, (unsigned)picture->width);
	putBe32(image + 20, (unsigned)picture->height);
	image[24] = 8;
	image[25] = (unsigned char)colourType(layout);
	image[26] = image[27] = image[28] = 0;
	putChunkCrc(image + 12, 13);
	putBe32(image + 33, (unsigned)n);
	memcpy(image + 37, "IDAT", 4);
	putChunkCrc(image + 37, (unsigned)n);
	unsigned char* end = image + 45 + n;
	putBe32(end, 0);
	memcpy(end + 4, "IEND", 4);
	putChunkCrc(end + 4, 0);
	*imageLength = n + kChunkOverhead;
	return image;
}

bool toMemory(IMAGE_DATAS* picture, Layout layout, int filter, char* out, int capacity, int* length) {
	if (length) *length = 0;
	if (out == nullptr || length == nullptr) return false;
	size_t n = 0;
	unsigned char* image = buildImage(picture, layout, filter, &n);
	if (image == nullptr) return false;
	bool fits = capacity > 0 && n <= size_t(capacity);
	if (fits) {
		memcpy(out, image, n);
		*length = int(n);
	}
	free(image);
	return fits;
}

bool toFile(const char* path, IMAGE_DATAS* picture, Layout layout, int filter) {
	size_t n = 0;
	unsigned char* image = buildImage(picture, layout, filter, &n);
	if (image == nullptr) return false;
	FILE* f = fopen(path, "wb");
	bool done = false;
	if (f != nullptr) {
		done = fwrite(image, 1, n, f) == n;
		done = (fclose(f) == 0) && done;
	}
	free(image);
	return done;
}

} // namespace

long long PNG_CompressedBound(int width, int height, int bytesPerPixel) {
	if (width <= 0 || height <= 0 || bytesPerPixel <= 0) return 0;
	unsigned long long raw = (unsigned long long)height * (1 + (unsigned long long)width * bytesPerPixel);
	return (long long)compressBound(uLong(raw)) + kChunkOverhead;
}

bool SAVE_PNG(const char* path, IMAGE_DATAS* picture, int filter) {
	if (picture == nullptr) return false;
	if (picture->hasAlpha) return toFile(path, picture, RGBA_LAYOUT, 0);
	if (picture->isGray) return toFile(path, picture, GREY_LAYOUT, 0);
	if (filter < 0 || filter > 3) return false;
	return toFile(path, picture, RGB_LAYOUT, filter);
}

bool QUICKSAVE_PNG(const char* path, IMAGE_DATAS* picture, int filter) {
	if (filter < 0 || filter > 3) return false;
	return toFile(path, picture, RGB_LAYOUT, filter);
}

bool COMPRESS_PNG_ALPHA(IMAGE_DATAS* picture, int filter, char* out, int capacity, int* length) {
	if (filter < 0 || filter > 2) {
		if (length) *length = 0;
		return false;
	}
	return toMemory(picture, RGBA_LAYOUT, filter, out, capacity, length);
}

bool COMPRESS_PNG(IMAGE_DATAS* picture, int filter, char* out, int capacity, int* length) {
	if (filter < 0 || filter > 3) {
		if (length) *length = 0;
		return false;
	}
	return toMemory(picture, RGB_LAYOUT, filter, out, capacity, length);
}

bool COMPRESS_PNG_GRAYSCALE(IMAGE_DATAS* picture, int, char* out, int capacity, int* length) {
	return toMemory(picture, GREY_LAYOUT, 0, out, capacity, length);
}
