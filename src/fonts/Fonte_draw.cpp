// Fonte drawing and measuring: the glyph members (plain, scaled, fixed-width, clipped, turned), the string
// members built on them, the partial reveal and the string measures. Every quad goes into the renderer's 2D
// batch (api); main thread only.
//
// Index: [SECTION] Glyph members, [SECTION] String members, [SECTION] Measures

#include <cmath>

#include "fonts/Fonte.h"
#include "render/3DAPIBase.h"

namespace {
constexpr float INV_PAGE = 1.0f / FONTE_PAGE;
constexpr unsigned char SPACE = 0x20;
} // namespace

// [SECTION] Glyph members

// The quads of an odd-sized screen land half a pixel over so that texels stay on pixel centres.
float Fonte::HalfX() const {
	return (api->ScreenWidth & 1) ? 0.5f : 0.0f;
}
float Fonte::HalfY() const {
	return (api->ScreenHeight & 1) ? 0.5f : 0.0f;
}

void Fonte::QuadOf(const FonteGlyph& g, float x, float y, float w, float h, int drawnWidth, float r, float gr, float b,
                   float a) {
	api->SetTexture(g.texture);
	api->Quad(x + HalfX(), y + HalfY(), w, h, g.pageX * INV_PAGE, g.pageY * INV_PAGE, (g.pageX + drawnWidth) * INV_PAGE,
	          (g.pageY + height) * INV_PAGE, r, gr, b, a);
}

float Fonte::AffCaractere(float x, float y, char c, float r, float g, float b) {
	const FonteGlyph& gl = Glyph(c);
	if (CanDraw()) QuadOf(gl, x, y, (float)gl.width, (float)height, gl.width, r, g, b, alpha);
	return (float)gl.width;
}

float Fonte::AffCaractere1(float x, float y, char c, float s, float r, float g, float b) {
	const FonteGlyph& gl = Glyph(c);
	const float w = gl.width * s / ratio;
	if (CanDraw()) QuadOf(gl, x, y, w, height * s, gl.width, r, g, b, alpha);
	return w;
}

float Fonte::AffCaractere1a(float x, float y, char c, float s, float r, float g, float b) {
	if (CanDraw()) api->SetParams(6, 18); // additive: source alpha, one
	return (float)(int)AffCaractere1(x, y, c, s, r, g, b);
}

float Fonte::AffCaractere2(float x, float y, int start, int limit, char c, float r, float g, float b) {
	const FonteGlyph& gl = Glyph(c);
	if (limit > start && CanDraw()) {
		const int dw = gl.width < limit - start ? gl.width : limit - start;
		QuadOf(gl, x, y, (float)dw, (float)height, dw, r, g, b, alpha);
	}
	return (float)gl.width;
}

float Fonte::AffCaractereW(float x, float y, char c, float r, float g, float b) {
	const FonteGlyph& gl = Glyph(c);
	if (CanDraw()) QuadOf(gl, x + digitWidth - gl.width, y, (float)gl.width, (float)height, gl.width, r, g, b, alpha);
	return (float)gl.width;
}

float Fonte::AffCaractereW2(float x, float y, char c, float s, float r, float g, float b) {
	const FonteGlyph& gl = Glyph(c);
	if (CanDraw())
		QuadOf(gl, x + (digitWidth - gl.width) * s, y, gl.width * s, height * s, gl.width, r, g, b, alpha);
	return gl.width * s;
}

// Turned a quarter: the glyph's top lies at x, its left edge at y and its right edge at y - w (reads upwards).
// Alpha blending on, depth off; both stay in force after the call.
void Fonte::TurnedQuad(const FonteGlyph& g, float x, float y, float s, float r, float gr, float b) {
	api->SetParams(6, 1);
	api->SetParams(1, 0);
	api->SetTexture(g.texture);
	const float w = (float)g.width, H = (float)height;
	api->QuadRot(x + H / 2 + HalfX(), y - w / 2 + HalfY(), w / 2 * s, H / 2 * s, 90.0f, g.pageX * INV_PAGE,
	             g.pageY * INV_PAGE, (g.pageX + g.width) * INV_PAGE, (g.pageY + height) * INV_PAGE, r, gr, b, 1.0f);
}

float Fonte::AffCaractereYY(float x, float y, char c, float r, float g, float b) {
	const FonteGlyph& gl = Glyph(c);
	if (CanDraw()) TurnedQuad(gl, x, y, 1.0f, r, g, b);
	return (float)gl.width;
}

float Fonte::AffCaractereYY2(float x, float y, char c, float s, float r, float g, float b) {
	const FonteGlyph& gl = Glyph(c);
	if (CanDraw()) TurnedQuad(gl, x, y, s, r, g, b);
	return gl.width * s;
}

// [SECTION] String members: the space (0x20) draws nothing and only advances

void Fonte::AffString(float x, float y, const char* str, float r, float g, float b) {
	for (const unsigned char* p = reinterpret_cast<const unsigned char*>(str); *p; p++)
		x += *p == SPACE ? espace : AffCaractere(x, y, (char)*p, r, g, b) + espacement;
}

void Fonte::AffString2(float x, float y, const char* str, float s, float r, float g, float b) {
	for (const unsigned char* p = reinterpret_cast<const unsigned char*>(str); *p; p++) {
		if (*p == SPACE) {
			x += espace * s;
			continue;
		}
		AffCaractere1(x, y, (char)*p, s, r, g, b);
		x += espacement * s + Glyph((char)*p).width * s / ratio;
	}
}

void Fonte::AffStringW(float x, float y, const char* str, float r, float g, float b) {
	for (const unsigned char* p = reinterpret_cast<const unsigned char*>(str); *p; p++) {
		if (*p == SPACE) {
			x += espace;
			continue;
		}
		AffCaractereW(x, y, (char)*p, r, g, b);
		x += digitWidth + 1;
	}
}

void Fonte::AffStringW2(float x, float y, const char* str, float s, float r, float g, float b) {
	for (const unsigned char* p = reinterpret_cast<const unsigned char*>(str); *p; p++) {
		if (*p == SPACE) {
			x += espace * s;
			continue;
		}
		AffCaractereW2(x, y, (char)*p, s, r, g, b);
		x += (digitWidth + 1) * s;
	}
}

// The turned members advance a space two pixels more than the horizontal ones.
void Fonte::AffStringYY(float x, float y, const char* str, float r, float g, float b) {
	for (const unsigned char* p = reinterpret_cast<const unsigned char*>(str); *p; p++)
		y -= *p == SPACE ? espace + 2 : AffCaractereYY(x, y, (char)*p, r, g, b) + espacement;
}

void Fonte::AffStringYY2(float x, float y, const char* str, float s, float r, float g, float b) {
	for (const unsigned char* p = reinterpret_cast<const unsigned char*>(str); *p; p++)
		y -= *p == SPACE ? (espace + 2) * s : AffCaractereYY2(x, y, (char)*p, s, r, g, b) + espacement * s;
}

void Fonte::AffString_c(float x, float y, const char* str, float r, float g, float b) {
	AffString(x - LenString(str) / 2, y, str, r, g, b);
}

void Fonte::AffString_c2(float x, float y, const char* str, float s, float r, float g, float b) {
	AffString2(std::trunc(x - LenStrings(str, s) / 2), y, str, s, r, g, b);
}

// Reveals the first frac of the string's measured length: glyphs before the limit whole, the one across it
// clipped on its right, the rest not at all. Pen and revealed count move in whole pixels.
void Fonte::AffString_portion(float x, float y, float frac, const char* str, float r, float g, float b) {
	const int limit = (int)(LenString(str) * frac);
	int h = (int)x, p = 0;
	for (const unsigned char* q = reinterpret_cast<const unsigned char*>(str); *q; q++) {
		const int d = *q == SPACE ? (int)espace : (int)(AffCaractere2((float)h, y, p, limit, (char)*q, r, g, b) + espacement);
		h += d;
		p += d;
	}
}

void Fonte::AffString_c_portion(float x, float y, float frac, const char* str, float r, float g, float b) {
	AffString_portion(x - LenString(str) / 2, y, frac, str, r, g, b);
}

// [SECTION] Measures

float Fonte::LenString(const char* str) const {
	float len = 0.0f;
	for (const unsigned char* p = reinterpret_cast<const unsigned char*>(str); *p; p++)
		len += *p == SPACE ? espace : Glyph((char)*p).width / ratio + espacement;
	return len;
}

float Fonte::LenStrings(const char* str, float s) const {
	float len = 0.0f;
	for (const unsigned char* p = reinterpret_cast<const unsigned char*>(str); *p; p++)
		len += *p == SPACE ? espace * s : espacement * s + Glyph((char)*p).width * s / ratio;
	return len;
}

float Fonte::LenStringW(const char* str) {
	if (digitWidth < 0) {
		digitWidth = 0;
		for (char c = '0'; c <= '9'; c++)
			if (Glyph(c).width > digitWidth) digitWidth = Glyph(c).width;
	}
	float len = 0.0f;
	for (const unsigned char* p = reinterpret_cast<const unsigned char*>(str); *p; p++)
		len += *p == SPACE ? espace : digitWidth / ratio + 1;
	return len;
}
