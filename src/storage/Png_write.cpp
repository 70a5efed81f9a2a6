// The PNG writers: two file writers and three writers into a caller's buffer, all
// making the same file image (signature, IHDR, one IDAT, IEND) with one filter type
// for every row and zlib's deflate at level 2, the stream compress2 makes.
// Globals: none but the CRC table, filled at first use.
// Threads: any; every buffer is per call.
#include "storage/Png.h"
#include "storage/PngLocal.h"

#include <cstdio>
#include <cstdlib>
#include <vector>
#include <zlib.h> // deflate at level 2 (compress2's stream), compressBound: the IDAT stream

using png_local::putBe32;

namespace {

enum Layout { RGBA_LAYOUT, RGB_LAYOUT, GREY_LAYOUT };

constexpr int kLevel = 2;
constexpr long long kChunkOverhead = 57; // signature, IHDR, IDAT framing and IEND

int bytesPerPixel(Layout layout) {
	return layout == RGBA_LAYOUT ? 4 : layout == RGB_LAYOUT ? 3 : 1;
}
int colourType(Layout layout) {
	return layout == RGBA_LAYOUT ? 6 : layout == RGB_LAYOUT ? 2 : 0;
}

// One row of the picture in the layout's bytes (alpha dropped for RGB).
void gatherRow(const IMAGE_DATAS* picture, Layout layout, int y, unsigned char* row) {
	const size_t w = size_t(picture->width);
	if (layout == GREY_LAYOUT) {
		memcpy(row, picture->data + size_t(y) * w, w);
	} else if (layout == RGBA_LAYOUT) {
		memcpy(row, picture->data + size_t(y) * w * 4, w * 4);
	} else {
		const unsigned char* s = picture->data + size_t(y) * w * 4;
		for (size_t x = 0; x < w; x++, s += 4, row += 3) {
			row[0] = s[0];
			row[1] = s[1];
			row[2] = s[2];
		}
	}
}

// Filters one row of n bytes; above is the row over it, or null for the first row.
void filterRow(int filter, int bpp, const unsigned char* x, const unsigned char* above, unsigned char* out, size_t n) {
	const size_t left = size_t(bpp) < n ? size_t(bpp) : n;
	switch (filter) {
		case 1:
			memcpy(out, x, left);
			for (size_t i = left; i < n; i++) out[i] = (unsigned char)(x[i] - x[i - bpp]);
			break;
		case 2:
			if (above == nullptr)
				memcpy(out, x, n);
			else
				for (size_t i = 0; i < n; i++) out[i] = (unsigned char)(x[i] - above[i]);
			break;
		case 3:
			if (above == nullptr) {
				memcpy(out, x, left);
				for (size_t i = left; i < n; i++) out[i] = (unsigned char)(x[i] - (x[i - bpp] >> 1));
			} else {
				for (size_t i = 0; i < left; i++) out[i] = (unsigned char)(x[i] - (above[i] >> 1));
				for (size_t i = left; i < n; i++)
					out[i] = (unsigned char)(x[i] - ((unsigned(x[i - bpp]) + above[i]) >> 1));
			}
			break;
		default:
			memcpy(out, x, n);
			break;
	}
}

void putChunkCrc(unsigned char* chunkType, unsigned int dataLength) {
	unsigned long c = update_crc(0xffffffffUL, chunkType, int(4 + dataLength)) ^ 0xffffffffUL;
	putBe32(chunkType + 4 + dataLength, (unsigned int)c);
}

bool writable(const IMAGE_DATAS* picture) {
	return picture != nullptr && picture->data != nullptr && picture->width > 0 && picture->height > 0 &&
	       (unsigned long long)picture->width * picture->height <= PNG_MAX_PIXELS;
}

// Builds the file image at out, which holds capacity bytes; false when it does not
// fit or zlib fails. Rows are filtered and deflated one at a time, so that no copy
// of the whole raw stream is made.
bool buildImage(const IMAGE_DATAS* picture, Layout layout, int filter, unsigned char* out, size_t capacity,
                size_t* imageLength) {
	*imageLength = 0;
	if (!writable(picture) || capacity <= size_t(kChunkOverhead)) return false;
	const int bpp = bytesPerPixel(layout);
	const size_t rowBytes = size_t(picture->width) * bpp;
	std::vector<unsigned char> rows(2 * rowBytes), filtered(1 + rowBytes);
	z_stream z{};
	if (deflateInit(&z, kLevel) != Z_OK) return false;
	size_t room = capacity - size_t(kChunkOverhead);
	z.next_out = out + 41;
	z.avail_out = uInt(room > 0x7fffffffu ? 0x7fffffffu : room);
	bool good = true;
	const unsigned char* above = nullptr;
	for (int y = 0; y < picture->height && good; y++) {
		unsigned char* row = rows.data() + (y & 1) * rowBytes;
		gatherRow(picture, layout, y, row);
		filtered[0] = (unsigned char)filter;
		filterRow(filter, bpp, row, above, filtered.data() + 1, rowBytes);
		above = row;
		z.next_in = filtered.data();
		z.avail_in = uInt(filtered.size());
		while (z.avail_in > 0) {
			if (z.avail_out == 0 || deflate(&z, Z_NO_FLUSH) != Z_OK) {
				good = false;
				break;
			}
		}
	}
	int result = Z_OK;
	while (good && result == Z_OK) {
		result = deflate(&z, Z_FINISH);
		if (result == Z_OK && z.avail_out == 0) good = false;
	}
	good = good && result == Z_STREAM_END;
	const uLong n = z.total_out;
	deflateEnd(&z);
	if (!good || n > 0x7fffffffUL - kChunkOverhead) return false;

	static const unsigned char signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
	memcpy(out, signature, 8);
	putBe32(out + 8, 13);
	memcpy(out + 12, "IHDR", 4);
	putBe32(out + 16, (unsigned)picture->width);
	putBe32(out + 20, (unsigned)picture->height);
	out[24] = 8;
	out[25] = (unsigned char)colourType(layout);
	out[26] = out[27] = out[28] = 0;
	putChunkCrc(out + 12, 13);
	putBe32(out + 33, (unsigned)n);
	memcpy(out + 37, "IDAT", 4);
	putChunkCrc(out + 37, (unsigned)n);
	unsigned char* end = out + 45 + n;
	putBe32(end, 0);
	memcpy(end + 4, "IEND", 4);
	putChunkCrc(end + 4, 0);
	*imageLength = n + kChunkOverhead;
	return true;
}

// A buffer of the bound's size, for writers that are not given one that big.
unsigned char* boundBuffer(const IMAGE_DATAS* picture, Layout layout, size_t* size) {
	*size = 0;
	if (!writable(picture)) return nullptr;
	long long bound = PNG_CompressedBound(picture->width, picture->height, bytesPerPixel(layout));
	if (bound <= 0) return nullptr;
	*size = size_t(bound);
	return static_cast<unsigned char*>(malloc(*size));
}

bool toMemory(IMAGE_DATAS* picture, Layout layout, int filter, char* out, int capacity, int* length) {
	if (length) *length = 0;
	if (out == nullptr || length == nullptr || capacity <= 0 || !writable(picture)) return false;
	size_t n = 0;
	auto* target = reinterpret_cast<unsigned char*>(out);
	// A buffer as large as the bound is written in place; a smaller one gets the
	// image only when it fits, so that a refusal leaves it as it was.
	if (capacity >= PNG_CompressedBound(picture->width, picture->height, bytesPerPixel(layout))) {
		if (!buildImage(picture, layout, filter, target, size_t(capacity), &n)) return false;
		*length = int(n);
		return true;
	}
	size_t size = 0;
	unsigned char* image = boundBuffer(picture, layout, &size);
	if (image == nullptr) return false;
	bool fits = buildImage(picture, layout, filter, image, size, &n) && n <= size_t(capacity);
	if (fits) {
		memcpy(out, image, n);
		*length = int(n);
	}
	free(image);
	return fits;
}

bool toFile(const char* path, IMAGE_DATAS* picture, Layout layout, int filter) {
	size_t size = 0, n = 0;
	unsigned char* image = boundBuffer(picture, layout, &size);
	if (image == nullptr) return false;
	bool done = false;
	if (buildImage(picture, layout, filter, image, size, &n)) {
		FILE* f = fopen(path, "wb");
		if (f != nullptr) {
			done = fwrite(image, 1, n, f) == n;
			done = (fclose(f) == 0) && done;
		}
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
