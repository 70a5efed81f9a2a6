// The software rasteriser: surfaces, spans and the three triangle kinds. Rows are walked top to
// bottom between a left and a right edge; the lowest row of a triangle and the right end of a span
// are left out, so triangles sharing an edge do not draw it twice.
// Reads SMALLF2 (coverage below it leaves a pixel alone). No other globals. The thread that owns the
// renderer.

#include "render/SoftwareRenderer.h"

#include <cmath>
#include <cstdlib>
#include <new>

#include "base/Tolerances.h"
#include "render/RenderLocal.h"

namespace {

// One corner of a triangle with what travels along its edges.
struct Corner {
	float x, y, z, u, v;
};

// The corners in set-up order (smallest y first, the winding kept), truncated to whole pixels.
// False when the triangle faces away or a corner is not a finite number.
bool setup(Corner c[3]) {
	for (int i = 0; i < 3; i++)
		if (!std::isfinite(c[i].x) || !std::isfinite(c[i].y)) return false;
	Corner a = c[0], b = c[1], d = c[2];
	if (std::fmin(a.y, b.y) > d.y) {
		c[0] = d, c[1] = a, c[2] = b;
	} else if (a.y > b.y) {
		c[0] = b, c[1] = d, c[2] = a;
	}
	for (int i = 0; i < 3; i++) {
		c[i].x = std::trunc(c[i].x);
		c[i].y = std::trunc(c[i].y);
	}
	const float dx1 = c[1].x - c[0].x, dy1 = c[1].y - c[0].y;
	const float dx2 = c[2].x - c[0].x, dy2 = c[2].y - c[0].y;
	return !(dy2 * dx1 - dy1 * dx2 < 0.0f);
}

// Left and right ends of one row: x and the attributes carried by the corners.
struct RowEnds {
	float x, z, u, v;
};

// The values at row r of the edge from a to b: a's value plus the slope per row times the rows from
// a. Only edges spanning at least one row are walked.
RowEnds along(const Corner& a, const Corner& b, float r) {
	const float dy = b.y - a.y, rows = r - a.y;
	auto at = [&](float from, float to) { return from + ((to - from) / dy) * rows; };
	return {at(a.x, b.x), at(a.z, b.z), at(a.u, b.u), at(a.v, b.v)};
}

// Calls row(r, left, right) for every drawn row of the set-up triangle, clipped to 0 .. height-1.
template <class Row> void walk(const Corner c[3], int height, Row&& row) {
	const Corner &p0 = c[0], &p1 = c[1], &p2 = c[2];
	struct Segment {
		float from, to;
		const Corner *la, *lb, *ra, *rb;
	};
	Segment segments[2];
	if (p1.y > p2.y) {
		segments[0] = {p0.y, p2.y, &p0, &p2, &p0, &p1};
		segments[1] = {p2.y, p1.y, &p2, &p1, &p0, &p1};
	} else {
		segments[0] = {p0.y, p1.y, &p0, &p2, &p0, &p1};
		segments[1] = {p1.y, p2.y, &p0, &p2, &p1, &p2};
	}
	for (const Segment& s : segments) {
		// rows above the surface are skipped by starting the edges at row 0
		const float first = std::fmax(s.from, 0.0f);
		const float last = std::fmin(s.to, float(height));
		for (float r = first; r < last; r += 1.0f) row(int(r), along(*s.la, *s.lb, r), along(*s.ra, *s.rb, r));
	}
}

// Span ends as pixel columns, kept in int range whatever the edges' x.
int column(float x) {
	if (!(x > -1.0e9f)) return -1000000000;
	if (x > 1.0e9f) return 1000000000;
	return int(x);
}

int wrap(float t, int size) {
	const float m = std::fmod(std::trunc(float(size) * t), float(size));
	int i = int(m);
	if (i < 0) i += size;
	return i < size ? i : 0;
}

int channel(int value, int shift) {
	return (value >> shift) & 255;
}

} // namespace

void CSoftwareRenderer::SetScreen(int w, int h) {
	width = w;
	height = h;
}

int CSoftwareRenderer::AddSurface() {
	if (width <= 0 || height <= 0 || int64_t(width) * height > (int64_t(1) << 28)) return -1;
	for (int i = 0; i < SURFACES; i++) {
		if (surfaces[i].pixels) continue;
		Pixel* p = new (std::nothrow) Pixel[size_t(width) * size_t(height)];
		if (!p) return -1;
		surfaces[i] = {p, width, height};
		return i;
	}
	return -1;
}

bool CSoftwareRenderer::SetRenderTarget(int i) {
	if (i < 0 || i >= SURFACES || !surfaces[i].pixels) return false;
	current = &surfaces[i];
	return true;
}

void CSoftwareRenderer::SetParams(int code, int value) {
	if (code == 1) zMode = value;
}

void CSoftwareRenderer::Free() {
	for (Surface& s : surfaces) {
		delete[] s.pixels;
		s = {};
	}
	current = nullptr;
}

int CSoftwareRenderer::areaWidth() const {
	return current ? (width < current->width ? width : current->width) : 0;
}

int CSoftwareRenderer::areaHeight() const {
	return current ? (height < current->height ? height : current->height) : 0;
}

CSoftwareRenderer::Pixel* CSoftwareRenderer::at(int x, int y) const {
	if (!current || x < 0 || y < 0 || x >= areaWidth() || y >= areaHeight()) return nullptr;
	return &current->pixels[size_t(y) * size_t(current->width) + size_t(x)];
}

void CSoftwareRenderer::Clear(int value, float depth) {
	if (!current) return;
	const size_t n = size_t(current->width) * size_t(current->height);
	for (size_t i = 0; i < n; i++) current->pixels[i] = {value, depth};
}

int CSoftwareRenderer::GetValue(int x, int y) const {
	const Pixel* p = at(x, y);
	return p ? p->value : 0;
}

float CSoftwareRenderer::GetZ(int x, int y) const {
	const Pixel* p = at(x, y);
	return p ? p->depth : 0.0f;
}

void CSoftwareRenderer::SetValue(int x, int y, int value) {
	if (Pixel* p = at(x, y)) p->value = value;
}

bool CSoftwareRenderer::passes(float incoming, float stored) const {
	// NaN depths fail the "above 0" test as well as every comparison
	if (!(incoming > 0.0f)) return false;
	switch (zMode) {
	case 0: return incoming < stored;
	case 1: return incoming > stored;
	case 2: return true;
	default: return false;
	}
}

float CSoftwareRenderer::depthWeight(float z) const {
	return (1.0f / z - 1.0f / zNear) / (1.0f / zFar - 1.0f / zNear);
}

float CSoftwareRenderer::depthWeightApprox(float z) const {
	// the processor's 12-bit reciprocal and one Newton step: about 22 bits, without a division
	const float r = RcpNewton(z);
	return (r - 1.0f / zNear) / (1.0f / zFar - 1.0f / zNear);
}

void CSoftwareRenderer::Fill(int y, int x0, int x1, int value, float z) {
	if (!current || y < 0 || y >= areaHeight() || x1 <= 0 || x0 >= areaWidth() || z <= 0.0f) return;
	const int from = x0 > 0 ? x0 : 0;
	const int to = x1 < areaWidth() ? x1 : areaWidth();
	Pixel* row = at(0, y);
	for (int x = from; x < to; x++)
		if (passes(z, row[x].depth)) row[x] = {value, z};
}

void CSoftwareRenderer::Fill(int y, int x0, int x1, int colour0, int colour1, float z0, float z1, float w0, float w1,
							 CVector2 t0, CVector2 t1, CVector2, CVector2, CVector2, CVector2, int flags) {
	if (!current || y < 0 || y >= areaHeight() || x1 <= 0 || x0 >= areaWidth()) return;
	const int from = x0 > 0 ? x0 : 0;
	const int to = x1 < areaWidth() ? x1 : areaWidth();
	const int n = to - from;
	if (n <= 0) return;
	const float inv = 1.0f / float(n);
	const bool depthOn = flags & SPAN_DEPTH, textureOn = flags & SPAN_TEXTURE, colourOn = flags & SPAN_COLOUR;
	const bool covered = (flags & SPAN_COVERAGE) != 0;
	const bool sampled = textureOn && covered && coverage && coverageWidth > 0 && coverageHeight > 0;

	// weighted values at the left end and their steps per pixel
	float w = w0, dw = (w1 - w0) * inv;
	float zw = z0 * w0, dzw = (z1 * w1 - z0 * w0) * inv;
	float uw = t0.x * w0, duw = (t1.x * w1 - t0.x * w0) * inv;
	float vw = t0.y * w0, dvw = (t1.y * w1 - t0.y * w0) * inv;
	float cw[3], dcw[3];
	for (int k = 0; k < 3; k++) {
		const int shift = 16 - 8 * k;
		const float c0 = channel(colour0, shift) / 255.0f, c1 = channel(colour1, shift) / 255.0f;
		cw[k] = c0 * w0;
		dcw[k] = (c1 * w1 - c0 * w0) * inv;
	}

	Pixel* row = at(0, y);
	for (int x = from; x < to; x++, w += dw, zw += dzw, uw += duw, vw += dvw, cw[0] += dcw[0], cw[1] += dcw[1],
			 cw[2] += dcw[2]) {
		const float recip = 1.0f / w;
		const float depth = depthOn ? zw * recip : z0;
		if (!passes(depth, row[x].depth)) continue;
		float a = 1.0f;
		if (sampled) {
			const float u = uw * recip, v = vw * recip;
			if (!std::isfinite(u) || !std::isfinite(v)) continue;
			a = coverage[size_t(wrap(v, coverageHeight)) * size_t(coverageWidth) + size_t(wrap(u, coverageWidth))] /
				255.0f;
		}
		if (covered) {
			if (a <= SMALLF2) continue;
			int out = 0;
			for (int shift = 16; shift >= 0; shift -= 8) {
				const float s = channel(row[x].value, shift) / 255.0f;
				const float moved = s * (1.0f - a) + a;
				out |= int(moved * 255.0f) << shift;
			}
			row[x] = {out, depth};
		} else if (colourOn) {
			int out = 0;
			for (int k = 0; k < 3; k++) {
				const float c = std::fmin(std::fmax(cw[k] * recip, 0.0f), 1.0f);
				out |= int(c * 255.0f) << (16 - 8 * k);
			}
			row[x] = {out, depth};
		} else {
			row[x] = {colour0, depth};
		}
	}
}

void CSoftwareRenderer::Flat(CVector2 a, CVector2 b, CVector2 c, int value, float z) {
	if (!current) return;
	Corner k[3] = {{a.x, a.y, 0, 0, 0}, {b.x, b.y, 0, 0, 0}, {c.x, c.y, 0, 0, 0}};
	if (!setup(k)) return;
	walk(k, areaHeight(), [&](int r, RowEnds l, RowEnds rt) { Fill(r, column(l.x), column(rt.x + 0.5f), value, z); });
}

void CSoftwareRenderer::PrimitiveFlatZ(CVector a, CVector b, CVector c, int value) {
	if (!current) return;
	Corner k[3] = {{a.x, a.y, a.z, 0, 0}, {b.x, b.y, b.z, 0, 0}, {c.x, c.y, c.z, 0, 0}};
	if (!setup(k)) return;
	walk(k, areaHeight(), [&](int r, RowEnds l, RowEnds rt) {
		if (!(l.z > 0.0f) || !(rt.z > 0.0f)) return;
		const int x0 = column(l.x), x1 = column(rt.x + 0.5f);
		const int from = x0 > 0 ? x0 : 0;
		const int to = x1 < areaWidth() ? x1 : areaWidth();
		if (to <= from) return;
		const float dl = depthWeight(l.z), dr = depthWeight(rt.z);
		const float inv = 1.0f / float(to - from);
		float d = dl, zd = l.z * dl;
		const float dd = (dr - dl) * inv, dzd = (rt.z * dr - l.z * dl) * inv;
		Pixel* row = at(0, r);
		for (int x = from; x < to; x++, d += dd, zd += dzd) {
			const float depth = zd / d;
			if (passes(depth, row[x].depth)) row[x] = {value, depth};
		}
	});
}

void CSoftwareRenderer::PrimitiveFlatMapping(CVector a, CVector b, CVector c, CVector2 ta, CVector2 tb, CVector2 tc,
											 int value) {
	if (!current) return;
	Corner k[3] = {{a.x, a.y, a.z, ta.x, ta.y}, {b.x, b.y, b.z, tb.x, tb.y}, {c.x, c.y, c.z, tc.x, tc.y}};
	if (!setup(k)) return;
	walk(k, areaHeight(), [&](int r, RowEnds l, RowEnds rt) {
		const CVector2 none;
		Fill(r, column(l.x), column(rt.x + 0.5f), value, value, l.z, rt.z, depthWeightApprox(l.z),
			 depthWeightApprox(rt.z), CVector2{l.u, l.v}, CVector2{rt.u, rt.v}, none, none, none, none,
			 SPAN_TEXTURE | SPAN_DEPTH | SPAN_COVERAGE);
	});
}
