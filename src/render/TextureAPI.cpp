// CTextureAPI: creation of GL textures from RGBA pixels (nearest resampling in 8.8 fixed point, RGB or RGBA,
// wrap, mip levels), the container's normal-map builder, sub-image updates, and the unused mip halver.
// No globals besides the GL table. Main thread only.

#include "render/TextureAPI.h"

#include <cstring>
#include <new>

#include "render/GLDispatch.h"
#include "render/RenderLocal.h"

void CMaterial::setAmbient(float r, float g, float b, float a) {
	ambient[0] = r, ambient[1] = g, ambient[2] = b, ambient[3] = a;
}
void CMaterial::setDiffuse(float r, float g, float b, float a) {
	diffuse[0] = r, diffuse[1] = g, diffuse[2] = b, diffuse[3] = a;
}
void CMaterial::setSpecular(float r, float g, float b, float a) {
	specular[0] = r, specular[1] = g, specular[2] = b, specular[3] = a;
}
void CMaterial::setPower(int p) {
	power = p;
}

CTextureAPI::~CTextureAPI() {
	release();
}

void CTextureAPI::release() {
	if (isClone) {
		// the name and the material belong to the source record
		apiID = 0;
		material = nullptr;
		isClone = 0;
		return;
	}
	if (apiID) GLD::DeleteTextures(1, &apiID);
	apiID = 0;
	delete material;
	material = nullptr;
}

// Highest mip level: the shorter side's level 16 texels when mipmapped.
static int MaxLevel(int w, int h, int mipmap) {
	if (!mipmap) return 1;
	const unsigned m = (unsigned)(w < h ? w : h);
	if (m <= 32) return 2;
	int k = 1;
	while (!((m >> (k & 31)) & 32)) k++;
	return k + 1;
}

bool CTextureAPI::create(int w, int h, const char* pixels, int srcW, int srcH, int rgba, int clampMode, int mip,
                         int extra) {
	return create32(w, h, pixels, srcW, srcH, rgba, clampMode, mip, extra);
}

bool CTextureAPI::create32(int w, int h, const char* pixels, int srcW, int srcH, int rgba, int clampMode, int mip,
                           int /*extra*/) {
	clamp = clampMode;
	mipmap = mip;
	size = w > h ? w : h;
	width = w;
	height = h;
	material = nullptr;
	if (w < 1 || h < 1 || (pixels && (srcW < 1 || srcH < 1))) return false;

	GLD::PixelStorei(GL_UNPACK_ALIGNMENT, 1);
	GLD::PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
	GLD::PixelStorei(GL_UNPACK_SKIP_ROWS, 0);
	GLD::PixelStorei(GL_UNPACK_SKIP_PIXELS, 0);

	const int levels = MaxLevel(w, h, mip);
	const int bpp = (rgba == 1) ? 4 : 3;
	const size_t bytes = (size_t)w * (size_t)h * (size_t)bpp;
	// A black page with no driver behind the upload (the stand-in ignores its pixels) would be zeroed for nothing:
	// the same calls are made without it (a scene load renews its light-map pages every time). Given pixels are
	// still copied, so a source shorter than its size is still found.
	const bool driver =
	    mip ? GLTable.Build2DMipmaps != GLStub::Build2DMipmaps : GLTable.TexImage2D != GLStub::TexImage2D;
	const bool build = pixels || driver;
	unsigned char* buffer = build ? new (std::nothrow) unsigned char[bytes] : nullptr;
	if (build && !buffer) return false;
	const unsigned char* src = reinterpret_cast<const unsigned char*>(pixels);
	if (!build) {
		// nothing to send
	} else if (!src) {
		memset(buffer, 0, bytes);
	} else if (w == srcW && h == srcH) {
		if (bpp == 4) {
			memcpy(buffer, src, bytes);
		} else {
			for (size_t i = 0, n = (size_t)w * (size_t)h; i < n; i++) memcpy(buffer + i * 3, src + i * 4, 3);
		}
	} else {
		const int step = srcW * 256 / w;
		unsigned char* out = buffer;
		for (int r = 0; r < h; r++) {
			const unsigned char* row = src + (size_t)(srcH * r / h) * (size_t)srcW * 4;
			int pos = 0;
			for (int c = 0; c < w; c++) {
				memcpy(out, row + (size_t)(pos >> 8) * 4, bpp);
				out += bpp;
				pos += step;
			}
		}
	}

	const GLenum format = (bpp == 4) ? GL_RGBA : GL_RGB;
	GLD::Enable(GL_TEXTURE_2D);
	GLD::GenTextures(1, &apiID);
	GLD::BindTexture(GL_TEXTURE_2D, apiID);
	GLD::TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
	GLD::TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, mip == 1 ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
	// Clamping means the edge texels: GL_CLAMP would filter the border colour (black) into every edge pixel of a
	// card or a full-screen picture on drivers that implement it to the letter.
	const GLint wrap = clampMode == 1 ? GL_CLAMP_TO_EDGE : GL_REPEAT;
	GLD::TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
	GLD::TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
	GLD::TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, levels);
	if (mip)
		GLD::Build2DMipmaps(GL_TEXTURE_2D, format, w, h, format, GL_UNSIGNED_BYTE, buffer);
	else
		GLD::TexImage2D(GL_TEXTURE_2D, 0, format, w, h, 0, format, GL_UNSIGNED_BYTE, buffer);
	delete[] buffer;
	return true;
}

void BuildContainerNormalMap(const unsigned char* h, int width, int height, float scale, unsigned char* out) {
	const float s = scale * -0.003921569f;
	for (int y = 0; y < height; y++) {
		const int y1 = (y + 1 == height) ? 0 : y + 1;
		for (int x = 0; x < width; x++) {
			const int x1 = (x + 1 == width) ? 0 : x + 1;
			const float c = (float)h[y * width + x];
			const float dx = ((float)h[y * width + x1] - c) * s;
			const float dy = ((float)h[y1 * width + x] - c) * s;
			const float f = dx * dx + dy * dy + 1.0f;
			const float r = RsqrtApprox(f);
			const float g = r * (-0.5f) * (f * r * r - 3.0f) * 127.0f;
			unsigned char* t = out + ((size_t)y * width + x) * 4;
			t[0] = (unsigned char)(int)(dx * g + 128.0f);
			t[1] = (unsigned char)(int)(dy * g + 128.0f);
			t[2] = (unsigned char)(int)(128.0f - g);
			t[3] = 255;
		}
	}
}

bool CTextureAPI::createBump(const char* heights, int w, int h, float scale) {
	if (!heights || w < 1 || h < 1) return false;
	unsigned char* map = new (std::nothrow) unsigned char[(size_t)w * (size_t)h * 4];
	if (!map) return false;
	BuildContainerNormalMap(reinterpret_cast<const unsigned char*>(heights), w, h, scale, map);
	const bool ok = create32(w, h, reinterpret_cast<const char*>(map), w, h, 0, 0, 0, 0);
	delete[] map;
	return ok;
}

static void ModifyRect(uint32_t id, int x, int y, int w, int h, const char* pixels, GLenum format) {
	if (!id || !pixels || w < 1 || h < 1) return;
	GLD::PixelStorei(GL_UNPACK_ALIGNMENT, 1);
	GLD::Enable(GL_TEXTURE_2D);
	GLD::BindTexture(GL_TEXTURE_2D, id);
	GLD::TexSubImage2D(GL_TEXTURE_2D, 0, x, y, w, h, format, GL_UNSIGNED_BYTE, pixels);
}

void CTextureAPI::modifyRGB(int x, int y, int w, int h, const char* pixels) {
	ModifyRect(apiID, x, y, w, h, pixels, GL_RGB);
}

void CTextureAPI::modifyRGBA(int x, int y, int w, int h, const char* pixels) {
	ModifyRect(apiID, x, y, w, h, pixels, GL_RGBA);
}

unsigned char* CTextureAPI::get() const {
	if (width < 1 || height < 1) return nullptr;
	const size_t bytes = (size_t)width * (size_t)height * 4;
	unsigned char* b = new (std::nothrow) unsigned char[bytes];
	if (b) memset(b, 0, bytes);
	return b;
}

unsigned char* CreateMipMap(const unsigned char* p, int width, int height, int bytesPerPixel) {
	if (!p || bytesPerPixel != 4 || width < 2 || height < 2) return nullptr;
	const int w2 = width / 2, h2 = height / 2;
	unsigned char* out = new (std::nothrow) unsigned char[(size_t)w2 * (size_t)h2 * 4];
	if (!out) return nullptr;
	auto at = [&](int x, int y, int ch) -> int { return p[((size_t)y * width + x) * 4 + ch]; };
	for (int j = 0; j < h2; j++) {
		for (int i = 0; i < w2; i++) {
			const int x = 2 * i, y = 2 * j;
			for (int ch = 0; ch < 4; ch++) {
				int sum;
				// the right and lower neighbours of (2i, 2j) always exist; the left and upper ones only inside
				if (i == 0 && j == 0)
					sum = 6 * at(x, y, ch) + at(x + 1, y, ch) + at(x, y + 1, ch);
				else if (j == 0)
					sum = 5 * at(x, y, ch) + at(x - 1, y, ch) + at(x + 1, y, ch) + at(x, y + 1, ch);
				else if (i == 0)
					sum = 5 * at(x, y, ch) + at(x + 1, y, ch) + at(x, y - 1, ch) + at(x, y + 1, ch);
				else
					sum = 4 * at(x, y, ch) + at(x - 1, y, ch) + at(x + 1, y, ch) + at(x, y - 1, ch) + at(x, y + 1, ch);
				out[((size_t)j * w2 + i) * 4 + ch] = (unsigned char)(sum >> 3);
			}
		}
	}
	return out;
}
