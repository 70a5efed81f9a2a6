// The iso-surface mesher. Single precision throughout (the build keeps float contraction off), so the field and the
// bisection points are the same on every machine.
#include "demo/Surfaces.h"

#include "base/EngineLog.h"
#include "base/Tolerances.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

int PLANK = 0;

float function(int n, float x, float y, float z) {
	for (int i = 0; i < n; i++) {
		if (x * x + y * y + z * z >= 2.0f) return 10.0f;
		if (i == n - 1) break;
		const float d = x * x + y * y;
		const float e = d + z * z;
		const float r = d > 0.0f ? std::sqrt(d) : 0.0f;
		const float theta = atan2f(r, z);
		const float phi = atan2f(y, x);
		const float a = 2.0f * theta + 1.5707964f;
		const float b = 2.0f * phi + 3.1415927f;
		const float sA = sinf(a), cA = cosf(a);
		const float sB = sinf(b), cB = cosf(b);
		x = e * sA * cB - 0.78f;
		y = e * sA * sB + 0.05f;
		z = e * cA + 0.17f;
	}
	return 0.0f;
}

namespace {

CVector Midpoint(const CVector& a, const CVector& b) {
	CVector m;
	m.Init((a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f, (a.z + b.z) * 0.5f);
	return m;
}

// The five tetrahedra of a cell: lead corner and the other three, for each of the four calls of a row.
constexpr int TETRAHEDRA[5][4][4] = {
    {{4, 1, 7, 2}, {1, 7, 4, 2}, {7, 2, 4, 1}, {2, 4, 7, 1}},
    {{0, 1, 4, 2}, {1, 4, 0, 2}, {4, 2, 0, 1}, {2, 0, 4, 1}},
    {{5, 7, 4, 1}, {7, 4, 5, 1}, {4, 1, 5, 7}, {1, 5, 4, 7}},
    {{3, 1, 2, 7}, {1, 2, 3, 7}, {2, 7, 3, 1}, {7, 3, 2, 1}},
    {{6, 2, 4, 7}, {2, 4, 6, 7}, {4, 7, 6, 2}, {7, 6, 4, 2}},
};

} // namespace

CSurfaces::CSurfaces() {
	std::memset(edgeCache, -1, sizeof(edgeCache));
}

CSurfaces::~CSurfaces() {
	Free();
}

bool CSurfaces::Init(char*) {
	if (capacity < 1) capacity = 1;
	if (!vertices) vertices = new CVector[(size_t)capacity];
	if (!triA) triA = new int[(size_t)capacity];
	if (!triB) triB = new int[(size_t)capacity];
	if (!triC) triC = new int[(size_t)capacity];
	windingSense = 1;
	nVertices = 0;
	ForgetIndex();
	nTriangles = 0;
	overflowed = false;
	for (int i = 0; i < 8; i++) {
		baseX[i] = (i >> 2) & 1;
		baseY[i] = (i >> 1) & 1;
		baseZ[i] = i & 1;
	}
	return true;
}

void CSurfaces::SetEquipotentielle(float lv, float w) {
	level = lv;
	weight = w * 0.01f;
}

float CSurfaces::Potentiel(int, CVector* p) {
	return field(20, p->x, p->y, p->z);
}

CVector CSurfaces::Gradiant(CVector*) {
	CVector g;
	g.Init(1.0f, 1.0f, 1.0f);
	return g;
}

namespace {

// A match lies within the tolerance's square root on each axis, under a fifth of a cell of this many of those:
// the two cells nearest a point on each axis hold all its matches, whatever the roundings of the cells' positions.
constexpr double CELL_OF_RADIUS = 4.0 * 1.4142135623730951;
// Below this the squared distances come near the smallest normal floats, whose roundings no margin covers: the
// window is then scanned whole.
constexpr float LEAST_INDEXED_TOLERANCE = 1e-30f;

bool Finite(const CVector& v) {
	return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// The cell of a coordinate, as a whole number held in a double (finite for every finite float); no negative zero,
// so that one cell has one bit pattern.
double CellOf(float x, double cell) {
	return std::floor((double)x / cell) + 0.0;
}

} // namespace

size_t CSurfaces::CellBucket(double cx, double cy, double cz) const {
	uint64_t h = 0x9E3779B97F4A7C15ull;
	for (const double c : {cx, cy, cz}) {
		uint64_t bits;
		std::memcpy(&bits, &c, sizeof bits);
		h = (h ^ bits) * 0xBF58476D1CE4E5B9ull;
		h ^= h >> 31;
	}
	return (size_t)h & (cellHead.size() - 1);
}

void CSurfaces::IndexVertex(int i) {
	cellNext.push_back(-1);
	const CVector& v = vertices[i];
	// a point off the finite range is within no tolerance of any other: its distances are infinite or NaN
	if (!Finite(v)) return;
	const size_t b = CellBucket(CellOf(v.x, indexCell), CellOf(v.y, indexCell), CellOf(v.z, indexCell));
	cellNext[(size_t)i] = cellHead[b];
	cellHead[b] = i;
}

void CSurfaces::ForgetIndex() {
	cellHead.clear();
	cellNext.clear();
	indexCell = 0.0;
	indexed = 0;
	indexedArray = nullptr;
}

int CSurfaces::FindInWindow(const CVector& p, float tolerance) {
	const int first = nVertices - PLANK;
	auto near = [&](int i) {
		const float dx = vertices[i].x - p.x, dy = vertices[i].y - p.y, dz = vertices[i].z - p.z;
		return dx * dx + dy * dy + dz * dz < tolerance;
	};
	if (!(tolerance >= LEAST_INDEXED_TOLERANCE) || !std::isfinite(tolerance)) {
		for (int i = first; i < nVertices; i++)
			if (near(i)) return i;
		return -1;
	}
	if (!Finite(p)) return -1;
	const double cell = CELL_OF_RADIUS * std::sqrt((double)tolerance);
	// The index follows the list as it grows; a new list, tolerance or table size makes it again.
	const size_t wanted = std::max<size_t>(1024, 2 * (size_t)nVertices);
	if (indexedArray != vertices || indexCell != cell || indexed > nVertices || cellHead.size() < wanted) {
		size_t size = cellHead.size() < wanted ? 1024 : cellHead.size();
		while (size < 2 * wanted) size *= 2;
		cellHead.assign(size, -1);
		cellNext.clear();
		indexCell = cell;
		indexed = 0;
		indexedArray = vertices;
	}
	for (; indexed < nVertices; indexed++) IndexVertex(indexed);

	double cells[3][2];
	const float at[3] = {p.x, p.y, p.z};
	for (int a = 0; a < 3; a++) {
		const double q = (double)at[a] / cell, c = std::floor(q);
		cells[a][0] = c + 0.0;
		cells[a][1] = (q - c < 0.5 ? c - 1.0 : c + 1.0) + 0.0;
	}
	int found = -1;
	for (int k = 0; k < 8; k++) {
		const size_t b = CellBucket(cells[0][k & 1], cells[1][(k >> 1) & 1], cells[2][(k >> 2) & 1]);
		// a bucket lists its vertices from the highest down: the walk ends where the window begins
		for (int i = cellHead[b]; i >= first; i = cellNext[(size_t)i])
			if ((found < 0 || i < found) && near(i)) found = i;
	}
	return found;
}

int CSurfaces::UploadVertices(CVector* p) {
	if (PLANK > 0 && nVertices > PLANK) {
		// The window is there to find the point an earlier cell made on the same edge. SMALLF is a squared distance
		// in units of one grid step: taken in world units, at a step of 0.02 it would also join distinct points up
		// to a sixth of a step apart and collapse the faces between them.
		const int found = FindInWindow(*p, SMALLF * cellSize * cellSize);
		if (found >= 0) return found;
	}
	if (!vertices || nVertices >= capacity) {
		overflowed = true;
		return -1;
	}
	vertices[nVertices] = *p;
	return nVertices++;
}

int CSurfaces::EquiPotentielle(int, CVector* a, CVector* b, float va, float) {
	if (va < 0.0f) va = field(20, a->x, a->y, a->z);
	// The field is pure, so a negative vb, whose value is never used, needs no evaluation.
	CVector high = va >= level ? *a : *b;
	CVector low = va >= level ? *b : *a;
	for (int step = 0; step < 5; step++) {
		const CVector m = Midpoint(low, high);
		if (field(20, m.x, m.y, m.z) < level) low = m;
		else high = m;
	}
	CVector candidate = Midpoint(low, high);
	return UploadVertices(&candidate);
}

bool CSurfaces::Crossed(int i, int j) const {
	const float a = cornerValue[i], b = cornerValue[j];
	return (a > level && b < level) || (a < level && b > level);
}

int CSurfaces::FlipBit(int k) const {
	return (cellParity == 1) != (cornerValue[k] < level) ? 1 : 0;
}

int CSurfaces::Edge(int i, int j) {
	if (edgeCache[i][j] == -1) {
		const int v = EquiPotentielle(0, &cornerPos[i], &cornerPos[j], cornerValue[i], cornerValue[j]);
		edgeCache[i][j] = v;
		edgeCache[j][i] = v;
	}
	return edgeCache[i][j];
}

int CSurfaces::CalculateIntersectionSegment(int, int, int, int, int i, int j) {
	return Edge(i, j);
}

void CSurfaces::AppendTriangle(int a, int b, int c) {
	// A vertex that found no room leaves -1: the run is stopping and the triangle is dropped.
	if (a < 0 || b < 0 || c < 0) return;
	if (!triA || nTriangles >= capacity) {
		overflowed = true;
		return;
	}
	triA[nTriangles] = a;
	triB[nTriangles] = b;
	triC[nTriangles] = c;
	nTriangles++;
}

void CSurfaces::UploadTriangle(int k, int first, int second, int third) {
	if (windingSense == FlipBit(k)) AppendTriangle(first, second, third);
	else AppendTriangle(first, third, second);
}

void CSurfaces::chg(int i, int j) {
	std::swap(cornerX[i], cornerX[j]);
	std::swap(cornerY[i], cornerY[j]);
	std::swap(cornerZ[i], cornerZ[j]);
}

void CSurfaces::LoneCorner(int a, int b, int c, int d) {
	if (!(Crossed(a, b) && Crossed(a, c) && Crossed(a, d))) return;
	const int eab = Edge(a, b);
	const int eac = Edge(a, c);
	const int ead = Edge(a, d);
	UploadTriangle(a, eab, eac, ead);
}

int CSurfaces::CalcTetrahedron(int, int, int, int, int a, int b, int c, int d) {
	const bool ab = Crossed(a, b), ac = Crossed(a, c), ad = Crossed(a, d);
	const int n = (int)ab + (int)ac + (int)ad;
	if (n == 3) {
		LoneCorner(a, b, c, d);
		return a;
	}
	if (n != 2) return a;
	int P, Q;
	if (ab && ac) {
		P = Edge(a, b);
		Q = Edge(a, c);
	} else if (ac && ad) {
		P = Edge(a, c);
		Q = Edge(a, d);
	} else {
		P = Edge(a, d);
		Q = Edge(a, b);
	}
	const bool bc = Crossed(b, c), cd = Crossed(c, d), db = Crossed(d, b);
	int x, U, V;
	if (bc && cd) {
		x = c;
		U = Edge(b, c);
		V = Edge(c, d);
	} else if (cd && db) {
		x = d;
		U = Edge(c, d);
		V = Edge(d, b);
	} else if (db && bc) {
		x = b;
		U = Edge(d, b);
		V = Edge(b, c);
	} else {
		return a; // a corner on the level itself: no band to close
	}
	if (windingSense == FlipBit(x)) {
		AppendTriangle(P, Q, U);
		AppendTriangle(P, U, V);
	} else {
		AppendTriangle(P, U, Q);
		AppendTriangle(P, V, U);
	}
	return x;
}

int CSurfaces::Calculate(int depth, int x0, int y0, int z0, int x1, int y1, int z1) {
	const int cells = Run(depth, x0, y0, z0, x1, y1, z1);
	BuildMesh();
	return cells;
}

int CSurfaces::Run(int depth, int x0, int y0, int z0, int x1, int y1, int z1) {
	PLANK = (x1 - x0) * (y1 - y0);
	cellParity = 0;
	const int cells = (x1 - x0) * (y1 - y0) * (z1 - z0);
	if (x1 <= x0 || y1 <= y0 || z1 <= z0) return cells;

	const float s = cellSize;
	const size_t nx = (size_t)(x1 - x0) + 1, ny = (size_t)(y1 - y0) + 1, nz = (size_t)(z1 - z0) + 1;
	std::vector<unsigned char> grid(nx * ny * nz);
	for (int x = x0; x <= x1; x++)
		for (int y = y0; y <= y1; y++)
			for (int z = z0; z <= z1; z++)
				grid[(size_t)(x - x0) + (size_t)(y - y0) * nx + (size_t)(z - z0) * nx * ny] =
				    (unsigned char)(int)field(20, (float)x * s, (float)y * s, (float)z * s);

	// The eight mirrored layouts: corner i of a mirrored cell takes the offsets of corner i XOR the mirror bits.
	int layout[8][3][8];
	for (int m = 0; m < 8; m++)
		for (int i = 0; i < 8; i++) {
			layout[m][0][i] = baseX[i ^ m];
			layout[m][1][i] = baseY[i ^ m];
			layout[m][2][i] = baseZ[i ^ m];
		}

	for (int x = x0; x < x1 && !overflowed; x++)
		for (int y = y0; y < y1 && !overflowed; y++)
			for (int z = z0; z < z1 && !overflowed; z++) {
				const int m = 4 * (x & 1) + 2 * (y & 1) + (z & 1);
				std::memcpy(cornerX, layout[m][0], sizeof(cornerX));
				std::memcpy(cornerY, layout[m][1], sizeof(cornerY));
				std::memcpy(cornerZ, layout[m][2], sizeof(cornerZ));
				cellParity = (x ^ y ^ z) & 1;
				int high = 0;
				for (int i = 0; i < 8; i++) {
					const int gx = x + cornerX[i], gy = y + cornerY[i], gz = z + cornerZ[i];
					cornerPos[i].Init((float)gx * s, (float)gy * s, (float)gz * s);
					cornerValue[i] =
					    grid[(size_t)(gx - x0) + (size_t)(gy - y0) * nx + (size_t)(gz - z0) * nx * ny];
					if (cornerValue[i] > level) high++;
				}
				if (high == 0 || high == 8) continue;
				if (depth < 0) {
					cellSize *= 0.25f;
					Run(depth + 1, 4 * x, 4 * y, 4 * z, 4 * x + 4, 4 * y + 4, 4 * z + 4);
					cellSize *= 4.0f;
					continue;
				}
				std::memset(edgeCache, -1, sizeof(edgeCache));
				for (const auto& row : TETRAHEDRA) {
					CalcTetrahedron(0, 0, 0, 0, row[0][0], row[0][1], row[0][2], row[0][3]);
					for (int call = 1; call < 4; call++) LoneCorner(row[call][0], row[call][1], row[call][2], row[call][3]);
				}
			}
	return cells;
}

void CSurfaces::BuildMesh() {
	// A mesh left from an earlier run that the caller did not free goes first: its arrays are replaced.
	mesh.Free();
	mesh.nVertices = 0;
	mesh.nFaces = 0;
	if (overflowed) {
		char line[160];
		std::snprintf(line, sizeof(line), "Surfaces: more than %d vertices or triangles, no mesh built", capacity);
		std::fprintf(stderr, "%s\n", line);
		if (LOGING) EngineLog(line);
		return;
	}
	if (nVertices < 1 || nTriangles < 1) return;
	mesh.Init(nVertices, nTriangles);
	built = 1;
	for (int i = 0; i < nVertices; i++) mesh.Vertices[i].Stok = vertices[i];
	for (int i = 0; i < nTriangles; i++) mesh.Faces[i].Init(triA[i], triC[i], triB[i]);
	mesh.Coo.Init(0.0f, 0.0f, 0.0f);
	std::snprintf(mesh.Name, sizeof(mesh.Name), "%s", "Surfaces");
	mesh.SetFaces();
}

void CSurfaces::Free() {
	delete[] vertices;
	delete[] triA;
	delete[] triB;
	delete[] triC;
	vertices = nullptr;
	triA = triB = triC = nullptr;
	nVertices = nTriangles = 0;
	ForgetIndex();
	built = 0;
	mesh.Free();
	mesh.nVertices = 0;
	mesh.nFaces = 0;
}
