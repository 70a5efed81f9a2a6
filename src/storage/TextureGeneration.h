#pragma once
// CTextureGeneration paints an RGBA texture from a small script and a grey mask
// picture: up to four grey layers of patterns, up to eight colour gradients, and a
// composition of the result where the mask holds chosen values.
#include "storage/ImageDatas.h"

#include <cstddef>
#include <string>

class CTextureGeneration {
public:
	CTextureGeneration() = default;
	~CTextureGeneration();
	CTextureGeneration(const CTextureGeneration&) = delete;
	CTextureGeneration& operator=(const CTextureGeneration&) = delete;

	// Reads the script file and its mask picture (with the PNG file reader, beside the
	// script) and runs it. Returns the script text (malloc, the caller's), or null when
	// the file cannot be opened (then nothing changes).
	char* loadScript(const char* path);
	// Runs a script on the given planes; each non-null plane must hold W x H bytes for
	// the W and H of the script's FORMAT line. Null planes get planes of their own.
	void readScript(char* text, char* layer1, char* layer2, char* layer3, char* layer4);
	// The 3 x 3 blur (1 2 1 / 2 3 2 / 1 2 1, over 15), wrapping around at the edges.
	static void smooth(unsigned char* plane, int width, int height);

	const char* getMaskName() const { return maskPath.c_str(); }
	IMAGE_DATAS* getMask() { return &mask; }

	// Largest FORMAT accepted, in pixels: a larger one is ignored.
	static constexpr long long MAX_PIXELS = 1ll << 26;

	unsigned char* result = nullptr; // RGBA, width x height x 4, malloc; set by FORMAT
	int width = 0;
	int height = 0;
	IMAGE_DATAS mask;
	std::string maskPath;

private:
	// planeBytes: how many bytes each given plane holds (SIZE_MAX: trusted to be W x H).
	void run(const char* text, unsigned char* const planes[4], const size_t planeBytes[4]);
};
