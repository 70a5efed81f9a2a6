// C3DAPIBASE screenshots and read-back: numbered PNG and TGA files, the 256 x 256 thumbnail, the screen as a
// picture, and a render-target surface's pixels.
// No globals. Main thread only, with the GL context current.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "render/3DAPIBase.h"
#include "render/GLDispatch.h"
#include "storage/ImageDatas.h"
#include "storage/Png.h"

namespace {
// The first stem + number (at least four digits) + extension that does not open for reading.
std::string FreeNumberedName(const char* stem, const char* ext) {
	char name[4096];
	// Numbers are tried from 0 upwards: stem "shot" gives shot0000.png, then shot0001.png. Four
	// digits are a minimum, so 9999 is followed by 10000. Each call starts again at 0 and so fills
	// gaps left by deleted files.
	for (unsigned i = 0;; i++) {
		std::snprintf(name, sizeof name, "%s%04u%s", stem ? stem : "", i, ext);
		FILE* f = std::fopen(name, "rb");
		if (!f) return name;
		std::fclose(f);
	}
}
} // namespace

// Rows from the top down, four bytes per pixel (red, green, blue, and a byte of no colour); malloc'ed.
static unsigned char* ReadScreen(int w, int h) {
	// The caller owns the result and must release it with free. An empty screen or a failed
	// allocation gives null.
	if (w <= 0 || h <= 0) return nullptr;
	unsigned char* pic = static_cast<unsigned char*>(std::calloc((size_t)w * (size_t)h, 4));
	unsigned char* row = static_cast<unsigned char*>(std::malloc((size_t)w * 3));
	if (!pic || !row) {
		std::free(pic);
		std::free(row);
		return nullptr;
	}
	// Rows are packed without padding. With the GL default of 4, a row 5 pixels wide would be
	// written as 16 bytes into a buffer of 15.
	GLD::PixelStorei(GL_PACK_ALIGNMENT, 1);
	for (int y = 0; y < h; y++) {
		GLD::ReadPixels(0, y, w, 1, GL_RGB, GL_UNSIGNED_BYTE, row);
		// GL counts rows from the bottom, so the row read first goes last: with a height of 600, y
		// = 0 lands in row 599.
		unsigned char* dst = pic + (size_t)(h - 1 - y) * (size_t)w * 4;
		for (int x = 0; x < w; x++) {
			dst[4 * x] = row[3 * x];
			dst[4 * x + 1] = row[3 * x + 1];
			dst[4 * x + 2] = row[3 * x + 2];
			dst[4 * x + 3] = 255;
		}
	}
	std::free(row);
	return pic;
}

void C3DAPIBASE::GetScreenRAW(IMAGE_DATAS* picture) {
	if (!picture) return;
	// The old data pointer is overwritten, not freed. The new pixels belong to the caller, to be
	// released with free; on failure the pointer is null and both sizes are 0.
	picture->data = ReadScreen(ScreenWidth, ScreenHeight);
	picture->width = picture->data ? ScreenWidth : 0;
	picture->height = picture->data ? ScreenHeight : 0;
}

void C3DAPIBASE::SaveScreenPNG(const char* stem) {
	IMAGE_DATAS pic;
	pic.data = ReadScreen(ScreenWidth, ScreenHeight);
	if (!pic.data) return;
	pic.width = ScreenWidth;
	pic.height = ScreenHeight;
	QUICKSAVE_PNG(FreeNumberedName(stem, ".png").c_str(), &pic, 1);
	std::free(pic.data);
}

void C3DAPIBASE::SaveThumbnailPNG(const char* path) {
	const int w = ScreenWidth, h = ScreenHeight;
	unsigned char* screen = ReadScreen(w, h);
	if (!screen) return;
	IMAGE_DATAS pic;
	pic.width = pic.height = 256;
	pic.data = static_cast<unsigned char*>(std::malloc(256 * 256 * 4));
	if (pic.data) {
		for (int k = 0; k < 256; k++)
			for (int i = 0; i < 256; i++) {
				// Each thumbnail pixel copies the nearest source pixel towards the top left, with
				// no averaging, and the picture is stretched to a square. On a 1024 x 768 screen,
				// column 10 of row 10 reads column 40 of row 30. The last index, 255, still falls
				// inside the screen, and a screen smaller than 256 repeats pixels.
				const long sx = (long)w * i / 256, sy = (long)h * k / 256;
				std::memcpy(pic.data + (k * 256 + i) * 4, screen + (sy * w + sx) * 4, 4);
			}
		QUICKSAVE_PNG(path, &pic, 1);
		std::free(pic.data);
	}
	std::free(screen);
}

void C3DAPIBASE::SaveScreenTGA(const char* stem) {
	const int w = ScreenWidth, h = ScreenHeight;
	if (w <= 0 || h <= 0) return;
	const std::string name = FreeNumberedName(stem, ".tga");
	FILE* f = std::fopen(name.c_str(), "wb");
	if (!f) return;
	const size_t rowBytes = (size_t)w * 3;
	unsigned char* data = static_cast<unsigned char*>(std::malloc(rowBytes * (size_t)h));
	if (!data) {
		std::fclose(f);
		return;
	}
	GLD::PixelStorei(GL_PACK_ALIGNMENT, 1);
	for (int y = 0; y < h; y++) {
		// Rows stay in GL's order, bottom first, because the zero descriptor byte at the end of
		// the header declares a lower-left origin.
		unsigned char* row = data + (size_t)y * rowBytes;
		GLD::ReadPixels(0, y, w, 1, GL_RGB, GL_UNSIGNED_BYTE, row);
		for (int x = 0; x < w; x++) {
			// TGA stores blue first, so red and blue change places.
			const unsigned char r = row[3 * x];
			row[3 * x] = row[3 * x + 2];
			row[3 * x + 2] = r;
		}
	}
	// Type 2 is uncompressed true colour without a palette. Width and height follow as 16-bit
	// values, low byte first: 1024 becomes 0 and 4.
	unsigned char header[18] = {0, 0, 2};
	header[12] = (unsigned char)(w & 0xff);
	header[13] = (unsigned char)((w >> 8) & 0xff);
	header[14] = (unsigned char)(h & 0xff);
	header[15] = (unsigned char)((h >> 8) & 0xff);
	header[16] = 24;
	std::fwrite(header, 1, sizeof header, f);
	std::fwrite(data, 1, rowBytes * (size_t)h, f);
	std::fclose(f);
	std::free(data);
}

bool C3DAPIBASE::GetDataSecondary(int surface, unsigned char** pixels, int* width, int* height) {
	// Surfaces are named by a code starting at SURFACE_CODE, which is turned into a table index
	// here. On any failure the outputs are left untouched.
	const int i = surface - SURFACE_CODE;
	if (!pixels || i < 0 || i >= MAX_SECONDARY || !SecondaryTexture[i] || WidthSecondary[i] <= 0 ||
	    HeightSecondary[i] <= 0)
		return false;
	const int w = WidthSecondary[i], h = HeightSecondary[i];
	const size_t rowBytes = (size_t)w * 4;
	unsigned char* tex = new unsigned char[rowBytes * (size_t)h];
	unsigned char* out = new unsigned char[rowBytes * (size_t)h];
	GLD::BindTexture(GL_TEXTURE_2D, SecondaryTexture[i]);
	GLD::PixelStorei(GL_PACK_ALIGNMENT, 1);
	// The whole of level 0 is written, so the sizes in the table must match the texture's real
	// size.
	GLD::GetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, tex);
	// The rows are turned over so that the result runs from the top down. The caller releases it
	// with delete[], unlike the malloc'ed screen pictures.
	for (int y = 0; y < h; y++) std::memcpy(out + (size_t)y * rowBytes, tex + (size_t)(h - 1 - y) * rowBytes, rowBytes);
	delete[] tex;
	*pixels = out;
	if (width) *width = w;
	if (height) *height = h;
	return true;
}
