// The PNG readers: the file reader READ_PNG, the memory readers and the alpha modes.
// Both readers share one decoder over bytes in memory; the file reader only loads
// the file first. Reads the PNG_* alpha settings (the file reader all of them, the
// memory reader PNG_Opacity in mode 1); writes no global but the CRC table.
// Threads: the memory readers may run on many threads at once; READ_PNG belongs
// to the main thread because it reads the settings that the main thread writes.
#include "storage/Png.h"
#include "storage/MyFile.h"
#include "storage/PngLocal.h"

#include <cstdio>
#include <cstdlib>
#include <vector>
#include <zlib.h> // inflate: the joined IDAT data

using png_local::be32;

namespace {

enum Flavour { FILE_READER, MEMORY_READER };

const unsigned char kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

// A deflate stream cannot expand by more than 1032 to 1: a header asking for more
// rows than the IDAT data could ever give is refused before anything is allocated.
constexpr unsigned long long kMaxInflateRatio = 1032;

void failurePicture(IMAGE_DATAS* out, Flavour flavour) {
	if (flavour == FILE_READER) {
		out->width = out->height = 16;
		out->data = static_cast<unsigned char*>(calloc(1024, 1));
		out->hasAlpha = 0;
	} else {
		out->width = out->height = 8;
		out->data = static_cast<unsigned char*>(malloc(256));
		if (out->data) memset(out->data, 255, 256);
		out->hasAlpha = 1;
	}
	out->isGray = 0;
}

struct IdatPiece {
	const unsigned char* bytes;
	unsigned int length;
};

// Inflates the joined IDAT data a row at a time, straight into where each row goes,
// so that no buffer of the whole raw stream is needed.
class RowInflater {
public:
	explicit RowInflater(const std::vector<IdatPiece>& pieces) : pieces(pieces) { ready = inflateInit(&z) == Z_OK; }
	~RowInflater() {
		if (ready) inflateEnd(&z);
	}
	// Fills n bytes; false when the stream ends before them or is damaged.
	bool fill(unsigned char* out, size_t n) {
		if (!ready || ended) return n == 0 && ready;
		z.next_out = out;
		z.avail_out = uInt(n);
		while (z.avail_out > 0) {
			if (z.avail_in == 0 && !feed()) return false;
			int result = inflate(&z, Z_NO_FLUSH);
			if (result == Z_STREAM_END) {
				ended = true;
				return z.avail_out == 0;
			}
			if (result != Z_OK) return false;
		}
		return true;
	}
	// True when the stream ends, checksum included, without giving any further byte.
	bool finish() {
		unsigned char extra;
		while (!ended) {
			z.next_out = &extra;
			z.avail_out = 1;
			if (z.avail_in == 0 && !feed()) return false;
			int result = inflate(&z, Z_NO_FLUSH);
			if (z.avail_out == 0) return false;
			if (result == Z_STREAM_END)
				ended = true;
			else if (result != Z_OK)
				return false;
		}
		return true;
	}

private:
	bool feed() {
		if (next == pieces.size()) return false;
		z.next_in = const_cast<Bytef*>(pieces[next].bytes);
		z.avail_in = pieces[next].length;
		next++;
		return true;
	}
	const std::vector<IdatPiece>& pieces;
	z_stream z{};
	size_t next = 0;
	bool ready = false, ended = false;
};

// brightness = (0.2 R + 0.7 G + 0.1 B) / 255 with the constants rounded to single precision.
inline float brightness(unsigned r, unsigned g, unsigned b) {
	static const float kR = float(0.2 / 255.0), kG = float(0.7 / 255.0), kB = float(0.1 / 255.0);
	return float(g) * kG + float(r) * kR + float(b) * kB;
}

// Alpha of one RGB pixel; may replace the colour (file reader's modes 2 and 7).
inline unsigned char alphaOf(unsigned char* px, unsigned mode, int opacity, Flavour flavour) {
	unsigned r = px[0], g = px[1], b = px[2];
	switch (mode) {
		case ALPHA_OPAQUE:
			return 255;
		case ALPHA_NEAR_BLACK:
			return r + g + b <= 9 ? 0 : (unsigned char)PNG_Opacity;
		case ALPHA_BRIGHTNESS: {
			float v = brightness(r, g, b);
			if (flavour == MEMORY_READER) {
				if (v > 0.7f) return 255;
				return (unsigned char)(int)(v * float(255.0 / 0.7));
			}
			unsigned char a;
			float t = PNG_valueofbeefsteack;
			if (v > 0.7f)
				a = 255;
			else if (v >= t)
				a = (unsigned char)(long long)((v - t) * 510.0f);
			else
				a = 0;
			if (PNG_Color == 1) {
				px[0] = (unsigned char)PNG_r;
				px[1] = (unsigned char)PNG_g;
				px[2] = (unsigned char)PNG_b;
			}
			return a;
		}
		case ALPHA_128:
			return 128;
		case ALPHA_70:
			return 70;
		case ALPHA_150:
			return 150;
		case ALPHA_OPACITY:
			return (unsigned char)opacity;
		case ALPHA_COLOUR_KEY:
			if (flavour == FILE_READER) {
				if (r >= 253 && g <= 2 && b >= 253) {
					px[0] = px[1] = px[2] = 0;
					return 0;
				}
				return (unsigned char)PNG_Opacity;
			}
			return 255;
		default:
			// No mode: opaque, so that no byte of the picture is left undefined.
			return 255;
	}
}

bool decode(const unsigned char* s, size_t length, IMAGE_DATAS* out, unsigned mode, int opacity, Flavour flavour) {
	auto fail = [&] {
		failurePicture(out, flavour);
		return false;
	};
	if (s == nullptr || length < 33) return fail();
	if (memcmp(s, kSignature, 8) != 0) return fail();
	if (be32(s + 8) != 13 || memcmp(s + 12, "IHDR", 4) != 0) return fail();
	if (flavour == FILE_READER) {
		unsigned long c = update_crc(0xffffffffUL, s + 12, 17) ^ 0xffffffffUL;
		if ((c & 0xffffffffUL) != be32(s + 29)) return fail();
	}
	unsigned int width = be32(s + 16), height = be32(s + 20);
	unsigned depth = s[24], colourType = s[25];
	if (width == 0 || height == 0 || width > PNG_MAX_SIDE || height > PNG_MAX_SIDE) return fail();
	unsigned long long pixels = (unsigned long long)width * height;
	if (pixels > PNG_MAX_PIXELS) return fail();
	if (depth != 8 || s[26] != 0 || s[27] != 0 || s[28] != 0) return fail();
	int bpp;
	switch (colourType) {
		case 0:
			bpp = 1;
			break;
		case 2:
			bpp = 3;
			break;
		case 3:
			bpp = 1;
			break;
		case 6:
			bpp = 4;
			break;
		default:
			return fail();
	}
	size_t rowBytes = size_t(width) * bpp;
	unsigned long long rawSize = (unsigned long long)height * (1 + rowBytes);

	// Walk the chunks by their lengths: whatever a chunk holds cannot be taken for a chunk type.
	unsigned char palette[768] = {};
	std::vector<IdatPiece> pieces;
	unsigned long long idatTotal = 0;
	size_t pos = 33;
	while (length - pos >= 12) {
		unsigned int chunkLength = be32(s + pos);
		if (chunkLength > length - pos - 12) break; // cut short: the chunks before it count
		const unsigned char* type = s + pos + 4;
		const unsigned char* data = s + pos + 8;
		if (memcmp(type, "IDAT", 4) == 0) {
			if (chunkLength > 0) pieces.push_back({data, chunkLength});
			idatTotal += chunkLength;
		} else if (memcmp(type, "PLTE", 4) == 0) {
			memcpy(palette, data, chunkLength < 768 ? chunkLength : 768);
		} else if (memcmp(type, "IEND", 4) == 0) {
			break;
		}
		pos += 12 + size_t(chunkLength);
	}
	if (pieces.empty()) return fail();
	if (rawSize > (idatTotal + 1) * kMaxInflateRatio) return fail();

	size_t dataSize = colourType == 0 ? pixels : pixels * 4;
	unsigned char* data = static_cast<unsigned char*>(malloc(dataSize));
	if (data == nullptr) return fail();
	// Grey, RGBA and palette indices are rebuilt where they end up in data; RGB and
	// palette colours go through two row buffers (the row and the one above it).
	const bool inPlace =
	    colourType == 0 || colourType == 6 || (colourType == 3 && flavour == FILE_READER && mode == PNG_MODE_INDICES);
	std::vector<unsigned char> rows(inPlace ? 0 : 2 * rowBytes);
	RowInflater inflater(pieces);
	const unsigned char* prev = nullptr;
	bool good = true;
	unsigned char* d = data;
	for (unsigned y = 0; y < height && good; y++) {
		unsigned char filter = 0;
		unsigned char* row = inPlace ? data + size_t(y) * rowBytes : rows.data() + (y & 1) * rowBytes;
		if (!inflater.fill(&filter, 1) || !inflater.fill(row, rowBytes)) {
			good = false;
			break;
		}
		png_local::unfilterRow(filter, bpp, row, prev, row, rowBytes);
		prev = row;
		if (inPlace) continue;
		if (colourType == 3) {
			for (unsigned x = 0; x < width; x++, d += 4) {
				const unsigned char* entry = palette + 3 * row[x];
				d[0] = entry[0];
				d[1] = entry[1];
				d[2] = entry[2];
				d[3] = 255;
			}
		} else {
			const unsigned char* src = row;
			for (unsigned x = 0; x < width; x++, d += 4, src += 3) {
				d[0] = src[0];
				d[1] = src[1];
				d[2] = src[2];
				d[3] = mode == ALPHA_OPAQUE ? 255 : alphaOf(d, mode, opacity, flavour);
			}
		}
	}
	if (!good || !inflater.finish()) {
		free(data);
		return fail();
	}
	// The index bytes fill only the first width x height bytes: the rest is zeroed.
	if (colourType == 3 && inPlace) memset(data + pixels, 0, pixels * 3);

	out->data = data;
	out->width = (int)width;
	out->height = (int)height;
	out->hasAlpha = colourType == 6 ? 1 : 0;
	out->isGray = colourType == 0 ? 1 : 0;
	return true;
}

} // namespace

bool READ_PNG(const char* path, IMAGE_DATAS* out, char mode) {
	FILE* f = fopen(path, "rb");
	if (f == nullptr) return false;
	unsigned char* bytes = nullptr;
	const long size = RegularFileLength(f);
	if (size > 0) {
		bytes = static_cast<unsigned char*>(malloc(size_t(size)));
		if (bytes && fread(bytes, 1, size_t(size), f) != size_t(size)) {
			free(bytes);
			bytes = nullptr;
		}
	}
	fclose(f);
	bool done = decode(bytes, bytes ? size_t(size) : 0, out, (unsigned char)mode, PNG_Opacity, FILE_READER);
	free(bytes);
	return done;
}

bool _READ_PNG_FROM_MEM(const char* stream, unsigned int length, IMAGE_DATAS* out, char mode, int opacity) {
	return decode(reinterpret_cast<const unsigned char*>(stream), length, out, (unsigned char)mode, opacity,
	              MEMORY_READER);
}

bool READ_PNG_FROM_MEM(const char* stream, unsigned int length, IMAGE_DATAS* out, char mode) {
	return _READ_PNG_FROM_MEM(stream, length, out, mode, PNG_Opacity);
}

int ALPHA_READ_PNG_FROM_MEM(const char* stream, unsigned int length, IMAGE_DATAS*, int) {
	return stream != nullptr && length > 25 && stream[25] == 6 ? 1 : 0;
}
