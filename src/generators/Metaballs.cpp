// The metaball field and its polygoniser (marching tetrahedra, five per cube in a mirrored checkerboard, edge
// roots by false position, welding limited to a window of stamps). Reads SMALLF and SMALLF2; writes no global.
// Main thread only: the plant generator runs it while a scene loads.
#include "generators/Metaballs.h"

#include <bit>
#include <cmath>
#include <utility>
#include <vector>

#include "base/MathFast.h"
#include "base/Tolerances.h"

namespace {

// 1/sqrt(x): the bit-trick guess refined by one Newton step.
float InvSqrtOnce(float x) {
	// Needs a positive x, which Gradiant checks before calling. One Newton step leaves a small
	// error, so the normals are only close to unit length.
	float y = std::bit_cast<float>(0x5f3759dfu - (std::bit_cast<uint32_t>(x) >> 1));
	return y * (1.5f - 0.5f * x * y * y);
}

// a + (b - a) (t - pa) / (pb - pa): the point of ab where the linear interpolation of the values meets t.
CVector AtValue(const CVector& a, const CVector& b, float pa, float pb, float t) {
	return a + (b - a) * ((t - pa) / (pb - pa));
}

} // namespace

// No square root is taken, so thresholds must be squared as well: UploadVertices welds within the
// root of SMALLF.
float dist(CVector& a, CVector& b) {
	const CVector d = a - b;
	return d.dot(d);
}

float DistancePointSegment(CVector& p, CVector& a, CVector& b) {
	const CVector ab = b - a, ap = p - a;
	// t / L is the fraction along ab. With a = (0,0,0), b = (4,0,0) and p = (1,3,0), t = 4 and L =
	// 16, q becomes (0,3,0) and the result is 9.
	const float t = ap.dot(ab), L = ab.dot(ab);
	// Comes before the division: when a and b coincide, t and L are both 0 and the distance to a
	// is returned.
	if (t <= 0.0f) return ap.dot(ap);
	if (L <= t) return dist(p, b);
	const CVector q = ap - ab * (t / L);
	return q.dot(q);
}

float PotentielPointSegment(CVector& p, CVector& a, CVector& b, float ra, float rb) {
	const CVector ab = b - a;
	const float t = (p - a).dot(ab), L = ab.dot(ab);
	if (t <= 0.0f) return ra;
	if (L <= t) return rb;
	return ra + (rb - ra) * t / L;
}

CMetaballs::~CMetaballs() {
	delete[] grid;
	delete[] verts;
	delete[] tris;
	delete[] stamps;
	object.Free();
	object.Physic.ReleaseShapes();
	vb.Release();
}

void CMetaballs::AddMetaball(CVector c, float w) {
	if (nBalls < METABALLS_MAX_PRIMITIVES) balls[nBalls++] = CMetaball{c, w, 0};
}
void CMetaballs::SubMetaball(CVector c, float w) {
	if (nBalls < METABALLS_MAX_PRIMITIVES) balls[nBalls++] = CMetaball{c, w, 1};
}
// ra and rb act as weights: Potentiel divides the interpolated value by the squared distance, so a
// lone tube with ra = rb = 4 meets an iso-value of 1 at distance 2.
void CMetaballs::AddMetaballTube(CVector a, CVector b, float ra, float rb) {
	if (nTubes < METABALLS_MAX_PRIMITIVES) tubes[nTubes++] = CMetaballTube{a, b, ra, rb, 0};
}
void CMetaballs::SubMetaballTube(CVector a, CVector b, float ra, float rb) {
	if (nTubes < METABALLS_MAX_PRIMITIVES) tubes[nTubes++] = CMetaballTube{a, b, ra, rb, 1};
}

void CMetaballs::SetEquipotentielle(float iso, float p) {
	isoValue = iso;
	precision = p * 0.01f;
}

float CMetaballs::Potentiel(CVector& p) {
	float s = 0.0f;
	for (int i = 0; i < nBalls; i++) {
		const CMetaball& b = balls[i];
		const CVector d = p - b.center;
		const float v = b.weight / d.dot(d);
		s += b.sub ? -v : v;
	}
	for (int i = 0; i < nTubes; i++) {
		CMetaballTube& t = tubes[i];
		const float v = PotentielPointSegment(p, t.a, t.b, t.ra, t.rb) / DistancePointSegment(p, t.a, t.b);
		s += t.sub ? -v : v;
	}
	return s;
}

CVector CMetaballs::Gradiant(CVector& p) {
	const float p0 = Potentiel(p);
	CVector g{0, 0, 0};
	// A single tube switches the whole field to central differences, left undivided by 2h because
	// only the direction is kept. Balls alone use the exact derivative, -2w d / |d|^4 for each
	// added one.
	if (nTubes > 0) {
		const float h = SMALLF2;
		const CVector axes[3] = {CVector{h, 0, 0}, CVector{0, h, 0}, CVector{0, 0, h}};
		float c[3];
		for (int k = 0; k < 3; k++) {
			CVector a = p + axes[k], b = p - axes[k];
			c[k] = Potentiel(a) - Potentiel(b);
		}
		g.Init(c[0], c[1], c[2]);
	} else {
		for (int i = 0; i < nBalls; i++) {
			const CMetaball& b = balls[i];
			const CVector d = p - b.center;
			const float d2 = d.dot(d);
			const CVector t = d * (2.0f * b.weight / (d2 * d2));
			g = b.sub ? g + t : g - t;
		}
	}
	const float n2 = g.dot(g);
	// A zero gradient, as midway between two equal balls, stays a zero vector, so callers can get
	// a normal of no length.
	if (n2 > 0.0f) g = g * InvSqrtOnce(n2);
	// A short probe along g settles the sign: if the field rises there, g points into the volume
	// and is turned round.
	CVector q = p + g * 0.1f;
	if (Potentiel(q) > p0) g = g * -1.0f;
	return g;
}

int CMetaballs::UploadVertices(CVector& r) {
	for (int i = nVerts - 1; i >= weldStart && i >= 0; i--) {
		// The 16-bit difference lets through only vertices made in this cube or the one before it
		// along z: at stamp 5, stamps 5 and 4 pass, while 6 wraps to 65535.
		if (uint16_t(stamp - stamps[i]) > 1) continue;
		if (dist(verts[i], r) < SMALLF) return i;
	}
	if (nVerts >= METABALLS_MAX_VERTICES) {
		full = true;
		return -1;
	}
	verts[nVerts] = r;
	stamps[nVerts] = stamp;
	return nVerts++;
}

int CMetaballs::EquiPotentielle(CVector& a, CVector& b, float pa, float pb) {
	const float T = isoValue;
	CVector I = pa >= T ? a : b, O = pa >= T ? b : a;
	float pI = pa >= T ? pa : pb, pO = pa >= T ? pb : pa;
	CVector r = I;
	if (pI > T && T > pO) {
		CVector M = AtValue(I, O, pI, pO, T);
		float pM = Potentiel(M);
		for (int it = 0; it < maxIterations; it++) {
			if (std::fabs(pM - T) <= SMALLF2) break;
			if (pM >= T) {
				I = M;
				pI = pM;
			} else {
				O = M;
				pO = pM;
			}
			M = AtValue(I, O, pI, pO, T);
			pM = Potentiel(M);
		}
		r = pM >= T ? AtValue(M, O, pM, pO, T) : AtValue(I, M, pI, pM, T);
	}
	return UploadVertices(r);
}

int CMetaballs::CalculateIntersectionSegment(int i, int j) {
	// -1 marks an edge not yet solved for this cube. Both orders are filled, so the tetrahedra
	// sharing an edge get the same vertex index.
	if (edgeCache[i][j] < 0) {
		const int v = EquiPotentielle(cornerPos[i], cornerPos[j], cornerPot[i], cornerPot[j]);
		edgeCache[i][j] = edgeCache[j][i] = v;
	}
	return edgeCache[i][j];
}

void CMetaballs::Emit(int i, int j, int k) {
	if (i < 0 || j < 0 || k < 0) return; // a vertex found no room: the triangle is not made
	if (nTris >= METABALLS_MAX_TRIANGLES) {
		full = true;
		return;
	}
	int* t = tris + 3 * nTris++;
	t[0] = i;
	t[1] = j;
	t[2] = k;
}

void CMetaballs::UploadTriangle(int t, int i, int j, int k) {
	// Corner t tells which side is the inside, and a mirrored cube reverses the handedness of its
	// tetrahedra, so either one alone flips the winding and both together cancel.
	const bool cond = (mirror != 0) != (cornerPot[t] < isoValue);
	if (cond)
		Emit(i, j, k);
	else
		Emit(i, k, j);
}

void CMetaballs::UploadQuad(int t, int i, int j, int k, int l) {
	const bool cond = (mirror != 0) != (cornerPot[t] < isoValue);
	if (cond) {
		Emit(i, j, k);
		Emit(i, k, l);
	} else {
		Emit(i, k, j);
		Emit(i, l, k);
	}
}

// Splits on how many edges from c0 cross. Three mean c0 is alone on its side and give a triangle;
// two mean another corner is with it and give a quad. One crossing means a different corner is
// alone, which is left to CalcTetrahedronTri.
void CMetaballs::CalcTetrahedron(int c0, int c1, int c2, int c3) {
	const float T = isoValue;
	auto crosses = [&](int a, int b) {
		return (cornerPot[a] > T && cornerPot[b] < T) || (cornerPot[a] < T && cornerPot[b] > T);
	};
	const bool s1 = crosses(c0, c1), s2 = crosses(c0, c2), s3 = crosses(c0, c3);
	auto e = [&](int a, int b) { return CalculateIntersectionSegment(a, b); };
	if (s1 && s2 && s3) {
		const int a = e(c0, c1), b = e(c0, c2), c = e(c0, c3);
		UploadTriangle(c0, a, b, c);
	} else if (s1 && s2) {
		const int F = e(c0, c1), S = e(c0, c2), X = e(c2, c3), Y = e(c3, c1);
		UploadQuad(c3, F, S, X, Y);
	} else if (s2 && s3) {
		const int F = e(c0, c2), S = e(c0, c3), X = e(c3, c1), Y = e(c1, c2);
		UploadQuad(c1, F, S, X, Y);
	} else if (s1 && s3) {
		const int F = e(c0, c3), S = e(c0, c1), X = e(c1, c2), Y = e(c2, c3);
		UploadQuad(c2, F, S, X, Y);
	}
}

void CMetaballs::CalcTetrahedronTri(int c0, int c1, int c2, int c3) {
	const float T = isoValue;
	auto crosses = [&](int a, int b) {
		return (cornerPot[a] > T && cornerPot[b] < T) || (cornerPot[a] < T && cornerPot[b] > T);
	};
	if (!(crosses(c0, c1) && crosses(c0, c2) && crosses(c0, c3))) return;
	const int a = CalculateIntersectionSegment(c0, c1), b = CalculateIntersectionSegment(c0, c2),
	          c = CalculateIntersectionSegment(c0, c3);
	UploadTriangle(c0, a, b, c);
}

void CMetaballs::Init() {
	// The index bits are the offsets: 4 for x, 2 for y, 1 for z, so corner 5 is (1, 0, 1).
	// Calculate mirrors cubes by flipping these bits.
	static const int kx[8] = {0, 0, 0, 0, 1, 1, 1, 1}, ky[8] = {0, 0, 1, 1, 0, 0, 1, 1},
	                 kz[8] = {0, 1, 0, 1, 0, 1, 0, 1};
	for (int k = 0; k < 8; k++) {
		cornerX[k] = kx[k];
		cornerY[k] = ky[k];
		cornerZ[k] = kz[k];
	}
	boundMin.Init(boundInit, boundInit, boundInit);
	boundMax = boundMin * -1.0f;
	const float T = isoValue;
	auto extend = [&](const CVector& c, float r) {
		boundMin.Init(std::fmin(boundMin.x, c.x - r), std::fmin(boundMin.y, c.y - r), std::fmin(boundMin.z, c.z - r));
		boundMax.Init(std::fmax(boundMax.x, c.x + r), std::fmax(boundMax.y, c.y + r), std::fmax(boundMax.z, c.z + r));
	};
	if (T > 0.0f) {
		// A lone ball reaches sqrt(weight / T), at most 0.25 beyond weight / T, and the 1 unit
		// added below covers that.
		for (int i = 0; i < nBalls; i++) extend(balls[i].center, balls[i].weight / T);
		for (int i = 0; i < nTubes; i++) {
			extend(tubes[i].a, 2.0f * tubes[i].ra / T);
			extend(tubes[i].b, tubes[i].rb / T);
		}
	}
	boundMin = boundMin - CVector{1, 1, 1};
	boundMax = boundMax + CVector{1, 1, 1};
	if (cellSize > 0.0f) {
		const float lo[3] = {boundMin.x, boundMin.y, boundMin.z}, hi[3] = {boundMax.x, boundMax.y, boundMax.z};
		for (int k = 0; k < 3; k++) {
			gridMin[k] = TruncToInt32(lo[k] / cellSize);
			gridMax[k] = TruncToInt32(hi[k] / cellSize);
		}
	}
	nVerts = nTris = 0;
}

void CMetaballs::EmptyResult() {
	if (built) object.Free();
	built = 0;
	object.nVertices = object.nFaces = 0;
}

int CMetaballs::Calculate() {
	if (nBalls == 0 && nTubes == 0) {
		object.nVertices = object.nFaces = 0;
		return -1;
	}
	if (buildBuffer) maxIterations = 1;
	Init();
	mirror = 0;
	// The grid must be a real one within the budget: huge or broken bounds, a cell of no size or an iso-value
	// of 0 or less (an empty box) polygonise nothing.
	int64_t n[3];
	int64_t points = 1;
	bool usable = cellSize > 0.0f && std::isfinite(cellSize);
	for (int k = 0; k < 3 && usable; k++) {
		const int64_t lo = int64_t(gridMin[k]) - 3, hi = int64_t(gridMax[k]) + 3;
		n[k] = hi - lo;
		usable = gridMin[k] != INT32_MIN && gridMax[k] != INT32_MIN && n[k] > 0 && n[k] < (int64_t(1) << 26);
		// Both factors are at most 2^26 here, so the product cannot overflow 64 bits before the
		// budget test.
		if (usable) points *= n[k] + 1;
		usable = usable && points <= METABALLS_MAX_GRID_POINTS;
	}
	if (!usable) {
		EmptyResult();
		return -1;
	}
	for (int k = 0; k < 3; k++) {
		gridMin[k] -= 3;
		gridMax[k] += 3;
	}
	const int nx = int(n[0]), ny = int(n[1]), nz = int(n[2]);
	verts = new CVector[METABALLS_MAX_VERTICES];
	stamps = new uint16_t[METABALLS_MAX_VERTICES];
	tris = new int[3 * size_t(METABALLS_MAX_TRIANGLES)];
	full = false;
	const int64_t sx = nx + 1, sxy = int64_t(nx + 1) * (ny + 1);
	grid = new float[size_t(points)];
	// -1 means not sampled and lies below any positive iso-value, so unmarked points count as
	// outside.
	for (int64_t i = 0; i < points; i++) grid[i] = -1.0f;
	auto at = [&](int i, int j, int k) -> float& {
		return grid[(i - gridMin[0]) + (j - gridMin[1]) * sx + (k - gridMin[2]) * sxy];
	};
	// mark the blocks of points near every ball and tube sample
	const float inv = 1.0f / cellSize;
	const int dims[3] = {nx, ny, nz};
	auto mark = [&](const CVector& c) {
		const float p[3] = {c.x, c.y, c.z};
		int lo[3], hi[3];
		for (int k = 0; k < 3; k++) {
			const float cell = p[k] * inv - float(gridMin[k]);
			const int64_t ci = std::isfinite(cell) ? int64_t(TruncToInt32(cell)) : -1000000;
			// The block runs from 4 points below to 3 above: ci = 10 marks 6 to 13.
			lo[k] = int(std::max<int64_t>(0, ci - 4));
			hi[k] = int(std::min<int64_t>(dims[k], std::max<int64_t>(0, ci + 4)));
		}
		for (int k = lo[2]; k < hi[2]; k++)
			for (int j = lo[1]; j < hi[1]; j++)
				for (int i = lo[0]; i < hi[0]; i++) grid[i + j * sx + k * sxy] = 0.0f;
	};
	for (int i = 0; i < nBalls; i++) mark(balls[i].center);
	// Twenty samples from a to 0.95 of the way to b; their blocks join up while one step stays
	// under 8 cells on each axis.
	for (int i = 0; i < nTubes; i++)
		for (int j = 0; j < 20; j++) mark(tubes[i].a + (tubes[i].b - tubes[i].a) * (0.05f * float(j)));
	{
		CVector p;
		p.z = float(gridMin[2]) * cellSize;
		for (int k = gridMin[2]; k <= gridMax[2]; k++, p.z += cellSize) {
			p.y = float(gridMin[1]) * cellSize;
			for (int j = gridMin[1]; j <= gridMax[1]; j++, p.y += cellSize) {
				p.x = float(gridMin[0]) * cellSize;
				for (int i = gridMin[0]; i <= gridMax[0]; i++, p.x += cellSize) {
					float& v = at(i, j, k);
					// 0 is the request left by mark; a point in several blocks is still sampled
					// once.
					if (v == 0.0f) v = Potentiel(p);
				}
			}
		}
	}
	// walk the cubes
	std::vector<int> rowStart(size_t(ny), 0);
	const float T = isoValue;
	const float c = cellSize;
	for (int x = gridMin[0]; x < gridMax[0] && !full; x++)
		for (int y = gridMin[1]; y < gridMax[1] && !full; y++) {
			// The weld scan goes back to where this y row began in the previous x slab. The old
			// entry must be read before the next line replaces it.
			weldStart = rowStart[size_t(y - gridMin[1])];
			rowStart[size_t(y - gridMin[1])] = nVerts;
			for (int z = gridMin[2]; z < gridMax[2] && !full; z++) {
				stamp = uint16_t(z - gridMin[2]);
				for (int k = 0; k < 8; k++) {
					cubeX[k] = cornerX[k];
					cubeY[k] = cornerY[k];
					cubeZ[k] = cornerZ[k];
				}
				mirror = 0;
				// Five tetrahedra cut opposite faces of a cube along different diagonals.
				// Mirroring odd cubes makes neighbours agree on the shared face; without it the
				// surface would crack there.
				auto swapBy = [&](int bit) {
					for (int k = 0; k < 8; k++)
						if (k < (k ^ bit)) {
							std::swap(cubeX[k], cubeX[k ^ bit]);
							std::swap(cubeY[k], cubeY[k ^ bit]);
							std::swap(cubeZ[k], cubeZ[k ^ bit]);
						}
					mirror ^= 1;
				};
				if (x & 1) swapBy(4);
				if (y & 1) swapBy(2);
				if (z & 1) swapBy(1);
				int above = 0;
				for (int k = 0; k < 8; k++) {
					cornerPos[k].Init(float(x) * c + float(cubeX[k]) * c, float(y) * c + float(cubeY[k]) * c,
					                  float(z) * c + float(cubeZ[k]) * c);
					cornerPot[k] = at(x + cubeX[k], y + cubeY[k], z + cubeZ[k]);
					above += cornerPot[k] > T;
				}
				if (above == 0 || above == 8) continue;
				for (auto& row : edgeCache)
					for (int& e : row) e = -1;
				static const int kTetra[5][4] = {{4, 1, 7, 2}, {0, 1, 4, 2}, {5, 7, 4, 1}, {3, 1, 2, 7}, {6, 2, 4, 7}};
				for (const auto& t : kTetra) {
					CalcTetrahedron(t[0], t[1], t[2], t[3]);
					// These three calls cover each of the other corners being alone on its side.
					// Their corner orders are even permutations of t, which keeps the orientation
					// UploadTriangle relies on.
					CalcTetrahedronTri(t[1], t[2], t[0], t[3]);
					CalcTetrahedronTri(t[2], t[3], t[0], t[1]);
					CalcTetrahedronTri(t[3], t[0], t[2], t[1]);
				}
			}
		}

	// output
	if (built) object.Free();
	object.Init(nVerts, nTris);
	built = 1;
	center.Init(0, 0, 0);
	if (centerResult && nVerts > 0) {
		for (int i = 0; i < nVerts; i++) center = center + verts[i];
		center = center * (1.0f / float(nVerts));
	}
	if (buildBuffer) {
		if (vb.Initialised) vb.Release();
		vb.Flags = bufferNormals ? 0x88Du : 0x87u;
		vb.Init(nVerts, 3 * nTris);
	}
	for (int i = 0; i < nTris; i++) {
		object.Faces[i].Init(tris[3 * i], tris[3 * i + 1], tris[3 * i + 2]);
		if (buildBuffer) vb.SetIndices(i, tris[3 * i], tris[3 * i + 1], tris[3 * i + 2]);
	}
	for (int i = 0; i < nVerts; i++) {
		object.Vertices[i].Stok = verts[i] - center;
		if (buildBuffer) vb.SetVertex(i, object.Vertices[i].Stok);
	}
	object.SetFaces();
	for (int i = 0; i < nVerts; i++) {
		// Sampled at verts, not at the shifted Vertices, because the primitives still lie in the
		// original coordinates.
		const CVector N = Gradiant(verts[i]);
		CVertex& v = object.Vertices[i];
		v.Norm = N;
		if (bufferNormals) {
			if (buildBuffer) vb.SetNormal(i, N);
			// The texture position follows the normal alone: (0, 1, 0) gives (0.5, 0.5) here and
			// (0.5, 1) in the other branch.
			v.Map.Init(0.5f * N.x + 0.5f, 0.5f * N.y);
		} else {
			v.Map.Init(0.25f * (N.x + N.z) + 0.5f, 0.5f * N.y + 0.5f);
		}
		if (buildBuffer) vb.SetTexCoo(i, v.Map);
	}
	object.Coo = center;
	naming(object.Name, "Metaballs");
	if (buildBuffer) {
		vb.nVerticesDrawn = nVerts;
		vb.nIndicesDrawn = 3 * nTris;
	}
	delete[] grid;
	delete[] verts;
	delete[] tris;
	delete[] stamps;
	grid = nullptr;
	verts = nullptr;
	tris = nullptr;
	stamps = nullptr;
	return nx * ny * nz;
}

// buildBuffer has to hold the value Calculate ran with; otherwise a filled vb waits for the
// destructor. The primitives stay.
void CMetaballs::Free() {
	built = 0;
	if (buildBuffer) vb.Release();
	object.Free();
	delete[] grid;
	grid = nullptr;
}
