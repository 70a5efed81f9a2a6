#pragma once
// Helpers shared by the picture tests: temporary files, deterministic pixels and
// hand-made PNG streams whose CRCs come from zlib, not from the code under test.
#include "storage/ImageDatas.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace picture_test {

using Bytes = std::vector<unsigned char>;

// A file in a per-process temporary folder, removed with the object.
class TempFile {
public:
	explicit TempFile(const std::string& name) {
		// One folder per test process, removed at exit once its files are gone.
		static struct Folder {
			std::string path;
			Folder() {
				char templ[] = "/tmp/pictures_test_XXXXXX";
				char* made = mkdtemp(templ);
				path = made ? made : "/tmp";
			}
			~Folder() {
				if (path != "/tmp") rmdir(path.c_str());
			}
		} folder;
		path = folder.path + "/" + name;
	}
	~TempFile() { remove(path.c_str()); }
	const char* c_str() const { return path.c_str(); }
	std::string path;
};

inline void writeFile(const std::string& path, const Bytes& bytes) {
	FILE* f = fopen(path.c_str(), "wb");
	if (!f) return;
	if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
	fclose(f);
}

inline Bytes readFile(const std::string& path) {
	Bytes bytes;
	FILE* f = fopen(path.c_str(), "rb");
	if (!f) return bytes;
	unsigned char buf[65536];
	size_t n;
	while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
	fclose(f);
	return bytes;
}

// Deterministic pixels with smooth areas and noise, so every filter has work to do.
inline Bytes makePixels(int width, int height, int channels, unsigned seed) {
	Bytes p(size_t(width) * height * channels);
	uint32_t s = seed * 2654435761u + 1;
	for (int y = 0; y < height; y++)
		for (int x = 0; x < width; x++)
			for (int c = 0; c < channels; c++) {
				s = s * 1664525u + 1013904223u;
				unsigned smooth = unsigned(x * (c + 1) + y * (3 - c % 3)) & 0xff;
				p[(size_t(y) * width + x) * channels + c] = (unsigned char)((s >> 24) % 4 == 0 ? (s >> 16) : smooth);
			}
	return p;
}

inline void putBe32(Bytes& b, uint32_t v) {
	b.push_back((unsigned char)(v >> 24));
	b.push_back((unsigned char)(v >> 16));
	b.push_back((unsigned char)(v >> 8));
	b.push_back((unsigned char)v);
}

inline uint32_t getBe32(const unsigned char* p) {
	return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

inline void addChunk(Bytes& png, const char* type, const Bytes& data, bool goodCrc = true) {
	putBe32(png, uint32_t(data.size()));
	size_t start = png.size();
	png.insert(png.end(), type, type + 4);
	png.insert(png.end(), data.begin(), data.end());
	uLong c = crc32(0, png.data() + start, uInt(png.size() - start));
	putBe32(png, uint32_t(goodCrc ? c : c ^ 1));
}

inline Bytes ihdr(uint32_t width, uint32_t height, int depth, int colourType, int interlace = 0) {
	Bytes d;
	putBe32(d, width);
	putBe32(d, height);
	d.push_back((unsigned char)depth);
	d.push_back((unsigned char)colourType);
	d.push_back(0);
	d.push_back(0);
	d.push_back((unsigned char)interlace);
	return d;
}

inline Bytes zlibCompress(const Bytes& raw, int level = 6) {
	uLongf n = compressBound(uLong(raw.size()));
	Bytes out(n);
	compress2(out.data(), &n, raw.data(), uLong(raw.size()), level);
	out.resize(n);
	return out;
}

inline Bytes zlibInflate(const unsigned char* data, size_t length, size_t expected) {
	Bytes out(expected + 16);
	uLongf n = uLongf(out.size());
	if (uncompress(out.data(), &n, data, uLong(length)) != Z_OK) return {};
	out.resize(n);
	return out;
}

// A whole PNG: signature, IHDR, the given chunks before IDAT, IDAT of the raw rows, IEND.
struct PngParts {
	Bytes header;
	std::vector<std::pair<std::string, Bytes>> before;
	Bytes idat;
	bool goodIhdrCrc = true;
};

inline Bytes assemble(const PngParts& parts) {
	Bytes png = {137, 80, 78, 71, 13, 10, 26, 10};
	addChunk(png, "IHDR", parts.header, parts.goodIhdrCrc);
	for (auto& [type, data] : parts.before) addChunk(png, type.c_str(), data);
	addChunk(png, "IDAT", parts.idat);
	addChunk(png, "IEND", {});
	return png;
}

inline Bytes makePng(uint32_t w, uint32_t h, int colourType, const Bytes& rawRows,
                     std::vector<std::pair<std::string, Bytes>> before = {}) {
	PngParts parts;
	parts.header = ihdr(w, h, 8, colourType);
	parts.before = std::move(before);
	parts.idat = zlibCompress(rawRows);
	return assemble(parts);
}

// Picture bytes as a vector, for comparisons.
inline Bytes pixelsOf(const IMAGE_DATAS& p) {
	if (!p.data) return {};
	size_t n = size_t(p.width) * p.height * (p.isGray ? 1 : 4);
	return Bytes(p.data, p.data + n);
}

struct Owned {
	IMAGE_DATAS pic;
	~Owned() { free(pic.data); }
	IMAGE_DATAS* operator&() { return &pic; }
	IMAGE_DATAS* operator->() { return &pic; }
};

inline bool runOk(const std::string& command) {
	return system(command.c_str()) == 0;
}

} // namespace picture_test
