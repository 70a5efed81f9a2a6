// CObject3D painting maps: the light-map charts of the mesh packed as cells of one square texture (cells of 1,
// 2x2 or 4x4 grid units by chart size, or one equal cell each with a picture of the charts), and the byte
// occupancy grid helpers setTEX and seekTEX.
// Reads no globals; the Avg form draws from the C library's rand. One thread per mesh.
#include <cmath>
#include <initializer_list>
#include <cstdlib> // malloc, rand: the chart picture and its colours
#include <cstring>
#include <vector>

#include "mesh/Object3D.h"
#include "mesh/PlanarLocal.h"

namespace {

constexpr int PICTURE_SIDE = 2048;

int ISqrt(int n) {
	int r = static_cast<int>(std::sqrt(static_cast<double>(n)));
	while (r > 0 && r * r > n) r--;
	while ((r + 1) * (r + 1) <= n) r++;
	return r;
}

// Faces of each chart, by the chart numbers the chart builder left in the face tags; returns the chart count.
int ChartFaces(const CObject3D* o, std::vector<int>& start, std::vector<int>& faces) {
	int n = 0;
	for (int i = 0; i < o->nFaces; i++)
		if (o->Faces[i].tag > n) n = o->Faces[i].tag;
	start.assign(static_cast<size_t>(n) + 2, 0);
	for (int i = 0; i < o->nFaces; i++)
		if (o->Faces[i].tag > 0) start[static_cast<size_t>(o->Faces[i].tag) + 1]++;
	for (int k = 1; k <= n + 1; k++) start[static_cast<size_t>(k)] += start[static_cast<size_t>(k) - 1];
	faces.assign(static_cast<size_t>(start[static_cast<size_t>(n) + 1]), 0);
	std::vector<int> fill(start.begin(), start.end());
	for (int i = 0; i < o->nFaces; i++)
		if (o->Faces[i].tag > 0) faces[static_cast<size_t>(fill[static_cast<size_t>(o->Faces[i].tag)]++)] = i;
	return n;
}

// Mean of the two sides of the chart's rectangle; 0 for a chart the builder left without a frame.
float ChartSize(const CVector* rec, int k) {
	const CVector* r = rec + 6 * static_cast<size_t>(k);
	const float t = ((r[1] - r[0]).Norme() + (r[2] - r[0]).Norme()) * 0.5f;
	return std::isfinite(t) && t > 0.0f ? t : 0.0f;
}

// One axis of a cell: start plus the chart coordinate p scaled to the cell side, inset by one texel of a texture
// of size texels when size > 0. A chart without a frame has stale coordinates: they are held inside the cell.
float CellCoord(float start, float side, float p, int size, bool framed) {
	if (!framed || !std::isfinite(p)) p = std::isfinite(p) ? std::fmin(1.0f, std::fmax(0.0f, p)) : 0.0f;
	if (size <= 0) return start + p * side;
	const float texel = 1.0f / static_cast<float>(size);
	return start + texel + p * (side - 2.0f * texel);
}

struct CellWriter {
	CObject3D* o;
	std::vector<int> mark; // chart number that last marked each vertex
	std::vector<int> verts;
	explicit CellWriter(CObject3D* m) : o(m), mark(static_cast<size_t>(m->nVertices), 0) {}
	// Map of the chart's vertices into the cell whose top-left corner is (u0, v0); returns the vertices written.
	const std::vector<int>& Write(int k, const int* faces, int count, float u0, float v0, float side, int width,
	                              int height, bool framed) {
		verts.clear();
		for (int i = 0; i < count; i++) {
			const CFace& f = o->Faces[faces[i]];
			for (const int v : {f.i0, f.i1, f.i2})
				if (mark[static_cast<size_t>(v)] != k) {
					mark[static_cast<size_t>(v)] = k;
					verts.push_back(v);
				}
		}
		for (const int v : verts) {
			CVertex& x = o->Vertices[v];
			x.Map.Init(CellCoord(u0, side, x.Map2.x, width, framed), CellCoord(v0, side, x.Map2.y, height, framed));
		}
		return verts;
	}
};

void Finish(CObject3D* o) {
	planarlocal::ClearTags(o, true);
	o->Modified = 1;
}

} // namespace

void setTEX(unsigned char* grid, int x, int y, int size, int, int width) {
	if (size != 1 && size != 2 && size != 4) return;
	for (int r = 0; r < size; r++)
		for (int c = 0; c < size; c++) grid[static_cast<size_t>(y + r) * static_cast<size_t>(width) + (x + c)] = 1;
}

int seekTEX(unsigned char* grid, int stepX, int stepY, int width) {
	if (width <= 0 || stepX <= 0 || stepY <= 0) return -1;
	for (int row = 0; row + stepY <= width; row += stepY)
		for (int col = 0; col + stepX <= width; col += stepX)
			if (grid[static_cast<size_t>(row) * static_cast<size_t>(width) + col] == 0) return col | (row << 16);
	return -1;
}

void CObject3D::PlanarMappingBoundPainting(int width, int height) {
	PaintingMap = 1;
	SetFaces();
	CVector* rec = CalculateLightmapCoordinates(1);
	std::vector<int> start, faces;
	const int n = ChartFaces(this, start, faces);

	std::vector<float> size(static_cast<size_t>(n) + 1, 0.0f);
	double sum = 0.0;
	int framed = 0;
	for (int k = 1; k <= n; k++) {
		size[static_cast<size_t>(k)] = ChartSize(rec, k);
		if (size[static_cast<size_t>(k)] > 0.0f) {
			sum += size[static_cast<size_t>(k)];
			framed++;
		}
	}
	// Charts without a frame have no size: they take single units and stay out of the mean.
	const float mean = framed > 0 ? static_cast<float>(sum / framed) : 0.0f;
	std::vector<int> block(static_cast<size_t>(n) + 1, 1);
	int cells = 0;
	for (int k = 1; k <= n; k++) {
		const float t = size[static_cast<size_t>(k)];
		int& s = block[static_cast<size_t>(k)];
		s = t > 2.0f * mean ? 4 : (t > mean ? 2 : 1);
		cells += s * s;
	}

	// The side comes from the number of units, not from a packing, so mixed block sizes can run out of room:
	// the grid then grows and the charts are packed again from the start.
	int root = ISqrt(cells);
	int G = (root % 2 == 1) ? root + 1 : root + 2;
	std::vector<int> pos(static_cast<size_t>(n) + 1, 0);
	for (;;) {
		std::vector<unsigned char> grid(static_cast<size_t>(G) * static_cast<size_t>(G), 0);
		bool full = false;
		for (int k = 1; k <= n && !full; k++) {
			const int s = block[static_cast<size_t>(k)];
			const int p = seekTEX(grid.data(), s, s, G);
			if (p < 0) {
				full = true;
				break;
			}
			setTEX(grid.data(), p & 0xffff, p >> 16, s, 0, G);
			pos[static_cast<size_t>(k)] = p;
		}
		if (!full) break;
		G += 2;
	}

	CellWriter writer(this);
	for (int k = 1; k <= n; k++) {
		const int p = pos[static_cast<size_t>(k)];
		const float side = static_cast<float>(block[static_cast<size_t>(k)]) / static_cast<float>(G);
		const float u0 = static_cast<float>(p & 0xffff) / static_cast<float>(G);
		const float v0 = static_cast<float>(p >> 16) / static_cast<float>(G);
		const int first = start[static_cast<size_t>(k)];
		writer.Write(k, faces.data() + first, start[static_cast<size_t>(k) + 1] - first, u0, v0, side, width, height,
		             size[static_cast<size_t>(k)] > 0.0f);
	}
	delete[] rec;
	Finish(this);
}

unsigned char* CObject3D::PlanarMappingBoundPaintingAvg(int width, int height) {
	PaintingMap = 1;
	SetFaces();
	CVector* rec = CalculateLightmapCoordinatesAvg(1);
	std::vector<int> start, faces;
	const int n = ChartFaces(this, start, faces);
	const int g = ISqrt(n) + 1; // g * g > n: every chart finds a unit
	std::vector<unsigned char> grid(static_cast<size_t>(g) * static_cast<size_t>(g), 0);
	const size_t bytes = static_cast<size_t>(PICTURE_SIDE) * PICTURE_SIDE * 4;
	unsigned char* picture = static_cast<unsigned char*>(std::malloc(bytes));
	if (picture) std::memset(picture, 255, bytes);

	const float h = 1.0f / static_cast<float>(g);
	CellWriter writer(this);
	auto pixel = [](float q) {
		return static_cast<int>(std::floor(std::fmin(1.0f, std::fmax(0.0f, q)) * PICTURE_SIDE));
	};
	for (int k = 1; k <= n; k++) {
		const int p = seekTEX(grid.data(), 1, 1, g);
		const int col = p & 0xffff, row = p >> 16;
		setTEX(grid.data(), col, row, 1, 0, g);
		const int first = start[static_cast<size_t>(k)];
		const std::vector<int>& verts = writer.Write(k, faces.data() + first, start[static_cast<size_t>(k) + 1] - first,
		                                             col * h, row * h, h, width, height, ChartSize(rec, k) > 0.0f);
		float umin = 10000000.0f, umax = -10000000.0f, vmin = 10000000.0f, vmax = -10000000.0f;
		for (const int v : verts) {
			const CVector2& m = Vertices[v].Map;
			umin = std::fmin(umin, m.x);
			umax = std::fmax(umax, m.x);
			vmin = std::fmin(vmin, m.y);
			vmax = std::fmax(vmax, m.y);
		}
		// Three draws per chart whether or not it paints, so the colours of later charts do not depend on it.
		unsigned char rgb[3];
		for (unsigned char& c : rgb) c = static_cast<unsigned char>((static_cast<unsigned>(std::rand()) * 32u) & 255u);
		if (!picture) continue;
		const int x0 = pixel(umin), x1 = pixel(umax), y0 = pixel(vmin), y1 = pixel(vmax);
		for (int y = y0; y < y1; y++)
			for (int x = x0; x < x1; x++) {
				unsigned char* px = picture + static_cast<size_t>(y) * (PICTURE_SIDE * 4) + static_cast<size_t>(x) * 4;
				px[0] = rgb[0];
				px[1] = rgb[1];
				px[2] = rgb[2];
				px[3] = 255;
			}
	}
	delete[] rec;
	Finish(this);
	return picture;
}
