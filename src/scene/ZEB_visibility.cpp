// Visibility sets: the matrix cast from sample points inside every world object, the per-frame visibility walk
// over the neighbour table, and the ".pvs" and ".shd" files beside a scene file. The files are outside input:
// every count is checked against the file's length before it sizes anything.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mesh/Object3D.h"
#include "scene/ZEB.h"
#include "storage/MyFile.h"

namespace {
// Works out which world objects can be seen from which, and stores the answer. CreatePVS gathers
// candidates through the neighbour table, casts rays at them from inside each object and writes
// the hits into a symmetric byte matrix. Tag marks the candidates and SeenMark the objects seen,
// and both live on the objects, so the walks cannot be nested or mixed. Recurs_pPVS is a separate
// walk that uses no rays and leaves its result in SeenMark. SavePVS and LoadPVS share one file
// layout and must change together.
constexpr int WATER = 2;
constexpr int MAX_PVS_SIDE = 8192;
constexpr int NAME_LIMIT = 1024;

// Both ends are excluded, and a NaN value fails the test.
bool Strictly(float lo, float v, float hi) {
	return lo < v && v < hi;
}

// The position of a lies strictly inside b's box grown by margin.
bool PositionIn(const CObject3D* a, const CObject3D* b, float margin) {
	const float* x = b->LinkBox;
	return Strictly(x[0] - margin, a->Coo.x, x[1] + margin) && Strictly(x[2] - margin, a->Coo.y, x[3] + margin) &&
	       Strictly(x[4] - margin, a->Coo.z, x[5] + margin);
}

// The scene file's name without its ending: the last dot of the last path component, unless that dot starts
// the component. False for a name too long for the files' paths.
bool BaseName(const char* scene, std::string* out) {
	if (!scene) return false;
	const size_t len = strnlen(scene, NAME_LIMIT);
	if (len >= NAME_LIMIT) return false;
	std::string s(scene, len);
	const size_t slash = s.find_last_of('/');
	const size_t start = slash == std::string::npos ? 0 : slash + 1;
	// Stops before the first character of the component, so maps/a.b.zeb becomes maps/a.b while
	// maps/.zeb stays whole.
	for (size_t i = s.size(); i > start + 1; i--)
		if (s[i - 1] == '.') {
			s.resize(i - 1);
			break;
		}
	*out = s;
	return true;
}

// Leaves the file at its start, ready for reading. A failure gives -1, which the minimum sizes in
// LoadPVS reject.
long FileSize(FILE* f) {
	if (std::fseek(f, 0, SEEK_END) != 0) return -1;
	const long n = std::ftell(f);
	if (std::fseek(f, 0, SEEK_SET) != 0) return -1;
	return n;
}
} // namespace

// [SECTION] The matrix

void ZEB::CreatePVS(int depth, float distance) {
	if (depth > 25) depth = 25;
	const int n = nWorldObjects < MAX_WORLD_OBJECTS ? (nWorldObjects > 0 ? nWorldObjects : 0) : MAX_WORLD_OBJECTS;
	delete[] VisibilityMatrix;
	// The trailing parentheses zero the matrix, so a pair counts as hidden until a ray or a later
	// rule marks it.
	VisibilityMatrix = new unsigned char[static_cast<size_t>(n) * static_cast<size_t>(n)]();
	nVisibility = n;
	for (int i = 0; i < n; i++)
		if (WorldObjects[i]) WorldObjects[i]->Calculate();
	auto obj = [&](int i) { return WorldObjects[i]; };
	for (int o = 0; o < n; o++) {
		CObject3D* O = obj(o);
		// Water casts no rays of its own. Its cells are filled when another object sees it.
		if (!O || O->Status == WATER) continue;
		for (int i = 0; i < n; i++)
			if (obj(i)) obj(i)->Tag = 0;
		// The start object is tagged by hand, because the recursion only tags neighbours and would
		// otherwise come back to it.
		O->Tag = 1;
		O->ReachLevel = 0;
		Recurs_CheckVisibilityPVS(-1, o, 0, depth);
		// Widens the candidates with near neighbours of those already tagged. An object tagged
		// here with an index above m is itself expanded later in the same pass.
		for (int m = 0; m < n; m++) {
			if (!obj(m) || !obj(m)->Tag) continue;
			for (int k = 0; k < Neighbours[m].count; k++) {
				CObject3D* Q = obj(Neighbours[m].list[k]);
				if (!Q) continue;
				const CVector d = Q->Coo - O->Coo;
				// Height counts three times as much as horizontal distance: a neighbour 10 units
				// higher is treated as 30 units away.
				if (std::sqrt(d.x * d.x + 9.0f * d.y * d.y + d.z * d.z) < distance) Q->Tag = 1;
			}
		}
		for (int i = 0; i < n; i++)
			if (obj(i)) obj(i)->SeenMark = 0;
		const float* b = O->LinkBox;
		const CVector M{(b[0] + b[1]) * 0.5f, (b[2] + b[3]) * 0.5f, (b[4] + b[5]) * 0.5f};
		const CVector E{b[1] - b[0], b[3] - b[2], b[5] - b[4]};
		// One unit less than the box on each axis, so the outermost sample stays half a unit
		// inside the wall.
		const CVector E1{E.x - 1.0f, E.y - 1.0f, E.z - 1.0f};
		const CVector dirs[7] = {{-1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}, {0, 0, 0}};
		for (const CVector& dir : dirs) {
			const bool null = dir.x == 0 && dir.y == 0 && dir.z == 0;
			int k = 1;
			if (!null) {
				// About one sample per 4 units of extent and at least one. An extent of 18 gives 4
				// samples, with s at -0.25, 0, 0.25 and 0.5. The opposite direction covers the
				// other end.
				k = static_cast<int>(CVector{E.x * dir.x, E.y * dir.y, E.z * dir.z}.Norme() * 0.25f);
				if (k < 1) k = 1;
			}
			for (int j = 1; j <= k; j++) {
				const float s = static_cast<float>(j) / static_cast<float>(k) - 0.5f;
				CVector eye = null ? M : M + CVector{E1.x * dir.x, E1.y * dir.y, E1.z * dir.z} * s;
				// Twelve headings 30 degrees apart and thirteen elevations 15 degrees apart, from
				// straight down to straight up, make 156 rays per sample point.
				for (int a = 0; a < 12; a++)
					for (int e = 0; e < 13; e++) {
						const float az = static_cast<float>(a) * 0.5235988f;
						const float el = static_cast<float>(e) * 0.2617994f - 1.5707964f;
						CVector ray{std::cos(el) * std::cos(az), std::sin(el), std::cos(el) * std::sin(az)};
						ray.Normalise();
						CVector end = eye + ray * distance;
						int kept = -1;
						float best = 100.0f;
						// Only tagged objects are tested, so an untagged one neither blocks a ray
						// nor is found by it. The nearest hit within the ray's length wins.
						for (int m = 0; m < n; m++) {
							CObject3D* T = obj(m);
							if (!T || !T->Tag || !T->IntersectObjetApprox(eye, end, eye)) continue;
							if (T->HitT > 0.0f && T->HitT < 1.0f && T->HitT < best) {
								best = T->HitT;
								kept = m;
							}
						}
						if (kept >= 0) obj(kept)->SeenMark = 1;
					}
			}
		}
		// Rays can miss an object that connects two seen ones, so a tagged common neighbour is
		// marked as well.
		for (int u = 0; u < n; u++) {
			if (!obj(u) || !obj(u)->SeenMark || Neighbours[u].count <= 0) continue;
			for (int m = 0; m < n; m++) {
				if (!obj(m) || !obj(m)->SeenMark || Neighbours[m].count <= 0) continue;
				const int v = WOBetween(u, m);
				if (v >= 0 && v < n && obj(v) && obj(v)->Tag) obj(v)->SeenMark = 1;
			}
		}
		// Objects standing in a seen object count as seen too, whether or not they were tagged as
		// candidates.
		for (int p = 0; p < n; p++) {
			if (!obj(p) || !obj(p)->SeenMark) continue;
			for (int q = 0; q < n; q++)
				if (q != p && obj(q) && PositionIn(obj(q), obj(p), 0.7f)) obj(q)->SeenMark = 1;
		}
		for (int v = 0; v < n; v++)
			if (obj(v) && obj(v)->SeenMark) {
				// Both cells are written, so a pair is visible as soon as either object sees the
				// other.
				VisibilityMatrix[static_cast<size_t>(v) * n + o] = 1;
				VisibilityMatrix[static_cast<size_t>(o) * n + v] = 1;
			}
	}
	CreateArrayForShadowing();
}

// Tags all objects reachable within maxLevel steps. Tag doubles as the visited mark, so the caller
// must clear it first, and this also ends the recursion where a step costs no level.
void ZEB::Recurs_CheckVisibilityPVS(int from, int a, int level, int maxLevel) {
	if (level >= maxLevel || nWorldObjects <= 0 || a < 0 || a >= MAX_WORLD_OBJECTS) return;
	const ZEBNeighbours& nb = Neighbours[a];
	if (nb.count <= 0 || !WorldObjects[a]) return;
	int found[MAX_NEIGHBOURS];
	int nFound = 0;
	// The whole ring is tagged before the recursion starts, so a sibling is not claimed first at a
	// deeper level through another branch.
	for (int i = 0; i < nb.count; i++) {
		const int k = nb.list[i];
		CObject3D* K = k >= 0 && k < MAX_WORLD_OBJECTS ? WorldObjects[k] : nullptr;
		if (k == from || !K || K->Tag != 0) continue;
		K->Tag = 1;
		K->ReachLevel = level;
		found[nFound++] = k;
	}
	for (int i = 0; i < nFound; i++) {
		const int k = found[i];
		// An object standing inside a costs no level.
		const bool inside = k != a && PositionIn(WorldObjects[k], WorldObjects[a], 0.1f);
		Recurs_CheckVisibilityPVS(a, k, inside ? level : level + 1, maxLevel);
	}
}

// Marks what is within maxDepth steps of a. SeenMark holds depth + 1, so 0 still means unvisited,
// and it has to be cleared before a new walk. The first arrival at an object fixes its value.
void ZEB::Recurs_pPVS(int from, int a, int depth, int maxDepth) {
	if (depth > maxDepth || nWorldObjects <= 0 || a < 0 || a >= MAX_WORLD_OBJECTS) return;
	CObject3D* A = WorldObjects[a];
	if (!A || A->SeenMark != 0) return;
	A->SeenMark = depth + 1;
	auto large = [](const CObject3D* o) {
		return (o->LinkBox[1] - o->LinkBox[0]) * (o->LinkBox[5] - o->LinkBox[4]) >= 18.0f;
	};
	const ZEBNeighbours& nb = Neighbours[a];
	const bool big = large(A);
	for (int i = 0; i < nb.count; i++) {
		const int k = nb.list[i];
		if (k == from || k < 0 || k >= MAX_WORLD_OBJECTS || !WorldObjects[k]) continue;
		// A step costs a level only if one of the two objects is large, meaning a footprint of at
		// least 18 square units such as 6 by 3. Chains of small objects are free.
		Recurs_pPVS(a, k, big || large(WorldObjects[k]) ? depth + 1 : depth, maxDepth);
	}
	const int n = nWorldObjects < MAX_WORLD_OBJECTS ? nWorldObjects : MAX_WORLD_OBJECTS;
	const float* b = A->LinkBox;
	// Also visits objects whose position is over or under this one's footprint, at the same depth.
	// Height is ignored here.
	for (int i = 0; i < n; i++) {
		CObject3D* B = WorldObjects[i];
		if (i == a || !B) continue;
		if (Strictly(b[0] - 0.3f, B->Coo.x, b[1] + 0.3f) && Strictly(b[4] - 0.3f, B->Coo.z, b[5] + 0.3f))
			Recurs_pPVS(a, i, depth, maxDepth);
	}
}

// Returns a neighbour common to both objects, or -1. With several matches the last one in a's list
// is returned.
int ZEB::WOBetween(int a, int b) {
	if (a < 0 || b < 0 || a >= MAX_WORLD_OBJECTS || b >= MAX_WORLD_OBJECTS) return -1;
	const ZEBNeighbours &na = Neighbours[a], &nb = Neighbours[b];
	if (na.count <= 0 || nb.count <= 0) return -1;
	int found = -1;
	for (int i = 0; i < na.count; i++)
		for (int j = 0; j < nb.count; j++)
			if (na.list[i] == nb.list[j]) found = na.list[i];
	return found;
}

bool ZEB::ObjectInclusion(CObject3D* a, CObject3D* b, float margin) {
	return a && b && a != b && PositionIn(a, b, margin);
}

void ZEB::FreePVS() {
	delete[] VisibilityMatrix;
	VisibilityMatrix = nullptr;
	nVisibility = 0;
	FreeArrayForShadowing();
}

// [SECTION] Files

void ZEB::SavePVS(char* sceneFileName) {
	std::string base;
	if (!BaseName(sceneFileName, &base)) return;
	// Both files go to disk whatever the in-memory file mode says.
	if (VisibilityMatrix) {
		if (FILE* f = std::fopen((base + ".pvs").c_str(), "wb")) {
			// Layout: the side as 4 bytes, then side times side bytes. LoadPVS requires exactly
			// this length, so a side of 3 means 13 bytes.
			const int32_t n = nVisibility;
			std::fwrite(&n, 4, 1, f);
			std::fwrite(VisibilityMatrix, 1, static_cast<size_t>(n) * static_cast<size_t>(n), f);
			std::fclose(f);
		}
	}
	if (SunGrid) {
		if (FILE* f = std::fopen((base + ".shd").c_str(), "wb")) {
			// Three counts and two corner points make a 36 byte header ahead of the cells, the
			// same 36 that LoadPVS subtracts.
			std::fwrite(SunGridN, 4, 3, f);
			std::fwrite(&SunGridMin, 4, 3, f);
			std::fwrite(&SunGridMax, 4, 3, f);
			std::fwrite(SunGrid, 1,
			            static_cast<size_t>(SunGridN[0]) * static_cast<size_t>(SunGridN[1]) *
			                static_cast<size_t>(SunGridN[2]),
			            f);
			std::fclose(f);
		}
	}
}

bool ZEB::LoadPVS(char* sceneFileName) {
	if (MyFILEBuffer) return false;
	std::string base;
	if (!BaseName(sceneFileName, &base)) return false;
	FILE* f = std::fopen((base + ".pvs").c_str(), "rb");
	if (!f) return false;
	int32_t n = -1;
	const long size = FileSize(f);
	// The side limit is checked before the product is formed, which keeps it small enough for a
	// 32-bit long: 8192 squared is 67108864.
	if (size < 4 || std::fread(&n, 4, 1, f) != 1 || n < 0 || n > MAX_PVS_SIDE || size != 4 + static_cast<long>(n) * n) {
		std::fclose(f);
		return false;
	}
	const size_t cells = static_cast<size_t>(n) * static_cast<size_t>(n);
	unsigned char* matrix = new unsigned char[cells ? cells : 1];
	const bool read = cells == 0 || std::fread(matrix, 1, cells, f) == cells;
	std::fclose(f);
	if (!read) {
		delete[] matrix;
		return false;
	}
	// The old matrix is given up only after the new one was read completely, so a failed load
	// leaves it in place.
	delete[] VisibilityMatrix;
	VisibilityMatrix = matrix;
	nVisibility = n;

	// The grid: installed only when its counts, bounds and cells agree with the file.
	if ((f = std::fopen((base + ".shd").c_str(), "rb"))) {
		int32_t counts[3];
		CVector lo, hi;
		const long total = FileSize(f);
		bool ok = total >= 36 && std::fread(counts, 4, 3, f) == 3 && std::fread(&lo, 4, 3, f) == 3 &&
		          std::fread(&hi, 4, 3, f) == 3;
		// Each comparison is false for NaN, so such bounds are rejected here as well as empty or
		// reversed ones.
		ok = ok && counts[0] >= 1 && counts[1] >= 1 && counts[2] >= 1 && hi.x > lo.x && hi.y > lo.y && hi.z > lo.z;
		// Bounds so close, or so far apart, that a scale is no finite number would place no point in a cell.
		for (int a = 0; ok && a < 3; a++) {
			const float span = a == 0 ? hi.x - lo.x : (a == 1 ? hi.y - lo.y : hi.z - lo.z);
			ok = std::isfinite(span) && std::isfinite(static_cast<float>(counts[a]) / span);
		}
		// The cells fill the rest of the file: each count is at most that many, so the product fits 64 bits.
		const int64_t rest = static_cast<int64_t>(total) - 36;
		int64_t want = -1;
		if (ok && counts[0] <= rest && counts[1] <= rest && counts[2] <= rest) {
			want = static_cast<int64_t>(counts[0]) * counts[1];
			want = want <= rest ? want * counts[2] : -1;
		}
		ok = ok && want == rest;
		unsigned char* grid = ok ? static_cast<unsigned char*>(std::malloc(static_cast<size_t>(want))) : nullptr;
		if (grid && std::fread(grid, 1, static_cast<size_t>(want), f) == static_cast<size_t>(want)) {
			// The previous grid is released only once the new cells are in memory. The scene then
			// owns the new block.
			FreeArrayForShadowing();
			SunGrid = grid;
			for (int a = 0; a < 3; a++) SunGridN[a] = counts[a];
			SunGridMin = lo;
			SunGridMax = hi;
			// Cells per unit of length: 64 cells over a span of 128 give 0.5.
			SunGridScale[0] = static_cast<float>(counts[0]) / (hi.x - lo.x);
			SunGridScale[1] = static_cast<float>(counts[1]) / (hi.y - lo.y);
			SunGridScale[2] = static_cast<float>(counts[2]) / (hi.z - lo.z);
		} else {
			std::free(grid);
		}
		std::fclose(f);
	}
	// The matrix stays installed even when this returns false for a side that differs from the
	// object count. A missing or rejected grid file does not affect the result.
	return n == nWorldObjects;
}
