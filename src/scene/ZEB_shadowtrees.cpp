// Shadow trees of the point lights and of the sun: the casters gathered into the scene's accumulator, the faces
// turned away from the light cut into coplanar regions and portions of at most six faces, each portion's outline
// followed as closed loops and extruded into side planes, the portion's plane as the cap.
// Reads and writes Generator, portionEdges, LightTrees, SunTree and the world objects' lightMark and reachMark;
// reads SMALLF2. Main thread only: every member it uses is scene scratch.
//
// Index of this file:
// [SECTION] Helpers
// [SECTION] Link walk and casters
// [SECTION] Loops and side planes
// [SECTION] Regions and portions
// [SECTION] Builders
#include <algorithm>
#include <cmath>

#include "base/Tolerances.h"
#include "generators/Vegetal.h"
#include "mesh/Object3D.h"
#include "scene/LightingLocal.h"
#include "scene/SceneLocal.h"
#include "spatial/BSPLight.h"

// [SECTION] Helpers

bool LightNearBox(const float* b, const CVector& L, float R, float vertical) {
	CVector c[8];
	for (int i = 0; i < 8; i++) c[i].Init(b[i & 1], b[2 + ((i >> 1) & 1)], b[4 + ((i >> 2) & 1)]);
	// the twelve edges: corners differing in one bit
	static const int edges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
	                                 {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
	for (const auto& e : edges) {
		const CVector& A = c[e[0]];
		const CVector& B = c[e[1]];
		if (((A - L).Norme() <= R || (B - L).Norme() <= R) && std::fabs(A.y - L.y) < vertical &&
		    std::fabs(B.y - L.y) < vertical)
			return true;
		for (int l = 1; l <= 15; l++) {
			const CVector P = A + (B - A) * (static_cast<float>(l) / 16.0f);
			if ((P - L).Norme() < R && std::fabs(P.y - L.y) < vertical) return true;
		}
	}
	return false;
}

CGenerator* EmptyLightGenerator(ZEB* z) {
	if (!z->Generator) {
		CGenerator* g = new CGenerator();
		g->vertices = new CVertex[LIGHT_GENERATOR_VERTICES];
		g->faces = new CFace[LIGHT_GENERATOR_FACES];
		g->maxVertices = LIGHT_GENERATOR_VERTICES;
		g->maxFaces = LIGHT_GENERATOR_FACES;
		z->Generator = g;
	}
	z->Generator->nVertices = z->Generator->nFaces = 0;
	return z->Generator;
}

CEdgeIndex::CEdgeIndex(const CGenerator* g) : gen(g) {
	faces.reserve(static_cast<size_t>(g->nFaces) * 3);
	for (int f = 0; f < g->nFaces; f++) {
		const CFace& F = g->faces[f];
		const int c[3] = {F.i0, F.i1, F.i2};
		for (int e = 0; e < 3; e++) {
			std::vector<Holder>& v = faces[Key(c[e], c[(e + 1) % 3])];
			if (!v.empty() && v.back().face == f)
				v.back().edge = e;
			else
				v.push_back(Holder{f, e});
		}
	}
}

const CEdgeIndex::Holder* CEdgeIndex::Lowest(int f, int e) const {
	const CFace& F = gen->faces[f];
	const int c[3] = {F.i0, F.i1, F.i2};
	const auto it = faces.find(Key(c[(e + 1) % 3], c[e]));
	if (it == faces.end()) return nullptr;
	for (const Holder& h : it->second)
		if (h.face != f) return &h;
	return nullptr;
}

int CEdgeIndex::Across(int f, int e) const {
	const Holder* h = Lowest(f, e);
	return h ? h->face : -1;
}

void CEdgeIndex::SetTopo(CGenerator* g) const {
	auto entry = [](CFace& F, int e) -> int& { return e == 0 ? F.f01 : (e == 1 ? F.f12 : F.f20); };
	for (int f = 0; f < g->nFaces; f++) g->faces[f].f01 = g->faces[f].f12 = g->faces[f].f20 = -2;
	for (int f = 0; f < g->nFaces; f++)
		for (int e = 0; e < 3; e++) {
			if (entry(g->faces[f], e) != -2) continue;
			const Holder* h = Lowest(f, e);
			entry(g->faces[f], e) = h ? h->face : -1;
			if (h) entry(g->faces[h->face], h->edge) = f;
		}
}

namespace {

int WorldCount(const ZEB* z) {
	return z->nWorldObjects < 0 ? 0 : (z->nWorldObjects > MAX_WORLD_OBJECTS ? MAX_WORLD_OBJECTS : z->nWorldObjects);
}

// A copy placed like its source, transformed, appended, freed.
void AddPlacedCopy(CGenerator* g, CObject3D* copy, const CObject3D* source) {
	if (!copy) return;
	copy->Coo = source->Coo;
	copy->Rot = source->Rot;
	copy->Calculate();
	g->AddCalc(copy);
	DeleteMesh(copy);
}

} // namespace

int ZEB::LightWorldObject(const CVector& L, bool skeletons) {
	const int n = WorldCount(this);
	auto skip = [&](int i) { return !WorldObjects[i] || (skeletons && Trees[i]); };
	for (int i = 0; i < n; i++)
		if (!skip(i) && WorldObjects[i]->Status == 0 && InsideBox(WorldObjects[i]->LinkBox, L)) return i;
	for (int i = 0; i < n; i++) {
		if (skip(i) || WorldObjects[i]->Status != 2 || !InsideBox(WorldObjects[i]->LinkBox, L)) continue;
		const ZEBNeighbours& nb = Neighbours[i];
		for (int k = 0; k < nb.count; k++) {
			const int j = nb.list[k];
			if (j < 0 || j >= n || !WorldObjects[j] || WorldObjects[j]->Status != 0) continue;
			if (skeletons && WorldObjects[j]->nKeys != 0) continue;
			return i;
		}
	}
	int best = -1;
	float d = 10000000.0f;
	for (int i = 0; i < n; i++) {
		if (skip(i)) continue;
		const float di = (WorldObjects[i]->Coo - L).Norme();
		if (di < d) {
			d = di;
			best = i;
		}
	}
	return best;
}

// [SECTION] Link walk and casters

void ZEB::Recurs_CheckVisibility(int from, int k, int depth, int maxDepth) {
	const int n = WorldCount(this);
	if (n == 0 || k < 0 || k >= n || !WorldObjects[k]) return;
	auto exterior = [&](int q) {
		CObject3D* K = WorldObjects[q];
		if (K->Status != 2) return;
		for (int j = 0; j < n; j++) {
			CObject3D* J = WorldObjects[j];
			if (j == q || !J || J->reachMark != 0 || J->Status != 2) continue;
			if (InsideBox(K->LinkBox, J->Coo, 1.0f) || InsideBox(J->LinkBox, K->Coo, 1.0f)) J->reachMark = 1;
		}
	};
	if (depth == 0) {
		for (int i = 0; i < n; i++)
			if (WorldObjects[i]) WorldObjects[i]->reachMark = 0;
		WorldObjects[k]->reachMark = 1;
		exterior(k);
	}
	if (depth >= maxDepth) return;
	int fresh[MAX_NEIGHBOURS];
	int count = 0;
	const ZEBNeighbours& nb = Neighbours[k];
	for (int l = 0; l < nb.count && count < MAX_NEIGHBOURS; l++) {
		const int q = nb.list[l];
		if (q == from || q < 0 || q >= n || !WorldObjects[q] || WorldObjects[q]->reachMark != 0) continue;
		WorldObjects[q]->reachMark = 1;
		fresh[count++] = q;
	}
	for (int i = 0; i < count; i++) exterior(fresh[i]);
	for (int i = 0; i < count; i++) Recurs_CheckVisibility(k, fresh[i], depth + 1, maxDepth);
}

void ZEB::Recurs_MergeObjectsLightGen(int o, CVector L, float R, int maxDepth) {
	CGenerator* g = EmptyLightGenerator(this);
	const int n = WorldCount(this);
	for (int i = 0; i < n; i++)
		if (WorldObjects[i]) WorldObjects[i]->lightMark = 0;
	if (n == 0 || o < 0 || o >= n) return;
	const float vertical = 0.65f * LightReach;
	auto add = [&](int j) {
		CObject3D* J = WorldObjects[j];
		if (J->Status == 1 || J->Status == 2) {
			AddPlacedCopy(g, J->Inverse2(), J);
		} else if (J->Status == 0) {
			J->Calculate();
			g->AddCalc(J);
		}
	};
	// A visibility matrix made for another object count is not this scene's: the link walk decides then.
	if (VisibilityMatrix && nVisibility == n) {
		for (int j = 0; j < n; j++) {
			CObject3D* J = WorldObjects[j];
			if (!J || !VisibilityMatrix[o + n * j] || Trees[j]) continue;
			if (LightNearBox(J->LinkBox, L, R, vertical) && J->nKeys == 0) add(j);
		}
		return;
	}
	Recurs_CheckVisibility(-1, o, 0, maxDepth);
	for (int i = 0; i < n; i++) {
		CObject3D* I = WorldObjects[i];
		if (!I || I->reachMark <= 0 || Trees[i]) continue;
		for (int k = 0; k < n; k++) {
			CObject3D* K = WorldObjects[k];
			if (k == i || !K || K->reachMark != 0) continue;
			const float* b = I->LinkBox;
			if (b[0] - 0.3f < K->Coo.x && K->Coo.x < b[1] + 0.3f && b[4] - 0.3f < K->Coo.z && K->Coo.z < b[5] + 0.3f)
				K->reachMark = -1;
		}
	}
	for (int j = 0; j < n; j++) {
		CObject3D* J = WorldObjects[j];
		if (!J || J->reachMark == 0 || J->nKeys != 0 || Trees[j]) continue;
		if (LightNearBox(J->LinkBox, L, R, vertical)) add(j);
	}
}

// [SECTION] Loops and side planes

ZEBPortionEdge* ZEB::GetEdge() {
	for (ZEBPortionEdge* e = portionEdges.GetFirst(); e; e = portionEdges.GetNext())
		if (e->used == 0) return e;
	return nullptr;
}

namespace {

// Follows the free edges into loops; every closed loop of three points or more goes to emit, point by point.
template <class Emit> void FollowLoops(ZEB* z, Emit emit) {
	std::vector<CVector> points;
	while (ZEBPortionEdge* e0 = z->GetEdge()) {
		points.clear();
		points.push_back(e0->a);
		int key = e0->vertexB;
		bool closed = false;
		for (;;) {
			ZEBPortionEdge* next = nullptr;
			for (CElement<ZEBPortionEdge>* el = z->portionEdges.First; el; el = el->next)
				if (el->value.used == 0 && el->value.vertexA == key) {
					next = &el->value;
					break;
				}
			if (!next) break;
			if (next == e0) {
				closed = true;
				break;
			}
			next->used = 1;
			points.push_back(next->a);
			key = next->vertexB;
		}
		e0->used = 1;
		if (!closed || points.size() < 3) continue;
		const size_t m = points.size();
		for (size_t i = 0; i < m; i++) emit(points[i], points[(i + 1) % m]);
	}
}

CTriangles SideQuad(const CVector& A, const CVector& A2, const CVector& B2, const CVector& B, const CVector& normal) {
	CTriangles t;
	t.triangles.Add(CTriangle{A, A2, B2});
	t.triangles.Add(CTriangle{A, B2, B});
	t.normal = normal;
	t.point = A;
	t.tag = 1;
	return t;
}

CVector Normalised(CVector v) {
	v.Normalise();
	return v;
}

} // namespace

void ZEB::AddPortion(CList<CTriangles>* out, CVector L) {
	FollowLoops(this, [&](const CVector& A, const CVector& B) {
		const CVector A2 = A + Normalised(A - L);
		const CVector B2 = B + Normalised(B - L);
		CVector n;
		n.cross(B - L, A - L);
		out->Add(SideQuad(A, A2, B2, B, Normalised(n)));
	});
}

void ZEB::AddPortionDirectionnal(CList<CTriangles>* out) {
	const CVector D = SunDirection;
	FollowLoops(this, [&](const CVector& A, const CVector& B) {
		const CVector A2 = A + D, B2 = B + D;
		CVector n;
		n.cross(B2 - A, D);
		out->Add(SideQuad(A, A2, B2, B, Normalised(n)));
	});
}

// [SECTION] Regions and portions

namespace {

// CGenerator::TagCoplanarFacesTopo from f with f as reference, then f tagged whatever its normal, collecting
// the faces tagged: the region in face order, without scanning the accumulator once per region.
void FloodRegion(CGenerator* g, int f, int r, std::vector<int>* region) {
	region->clear();
	const CVector n = g->faces[f].Norm;
	std::vector<int> stack{f};
	while (!stack.empty()) {
		const int q = stack.back();
		stack.pop_back();
		CFace& h = g->faces[q];
		if (h.tag != 0) continue;
		if (!(h.Norm.dot(n) > 1.0f - SMALLF2)) continue;
		h.tag = r;
		region->push_back(q);
		const int nb[3] = {h.f01, h.f12, h.f20};
		for (int k = 2; k >= 0; k--)
			if (nb[k] >= 0 && nb[k] < g->nFaces) stack.push_back(nb[k]);
	}
	if (g->faces[f].tag != r) {
		g->faces[f].tag = r;
		region->push_back(f);
	}
	std::sort(region->begin(), region->end());
}

// Regions of the faces tagged 0 and their portions, each portion's list of side quads and cap handed to done
// (which may add a tree). Faces tagged 1 are turned to the light.
template <class Sides, class Done>
void Portions(ZEB* z, CGenerator* g, const CEdgeIndex& index, Sides sides, Done done) {
	int r = 2;
	int start = 0;
	// Portion numbers are only compared within a region: clearing the faces of the last region keeps every
	// face at 0 outside the current one, as clearing them all would.
	for (int i = 0; i < g->nFaces; i++) g->faces[i].auxIndex = 0;
	std::vector<int> region;
	for (;;) {
		int f = -1;
		for (int i = start; i < g->nFaces; i++)
			if (g->faces[i].tag == 0) {
				f = i;
				break;
			}
		if (f < 0) return;
		// every face before f is tagged already, and tags never return to 0
		start = f;
		for (int q : region) g->faces[q].auxIndex = 0;
		FloodRegion(g, f, r, &region);
		size_t next = 0;
		for (int p = 1;; p++) {
			int m = 0;
			std::vector<int> portion;
			for (; next < region.size() && m < 6; next++) {
				CFace& F = g->faces[region[next]];
				if (F.auxIndex != 0) continue;
				F.auxIndex = static_cast<short>(p);
				portion.push_back(region[next]);
				m++;
			}
			for (int q : portion) {
				const CFace& F = g->faces[q];
				const int c[3] = {F.i0, F.i1, F.i2};
				for (int e = 0; e < 3; e++) {
					const int nb = index.Across(q, e);
					if (nb >= 0 && g->faces[nb].auxIndex == p) continue;
					ZEBPortionEdge edge;
					edge.a = g->vertices[c[e]].Stok;
					edge.b = g->vertices[c[(e + 1) % 3]].Stok;
					edge.neighbour = nb;
					edge.vertexA = c[e];
					edge.vertexB = c[(e + 1) % 3];
					z->portionEdges.Add(edge);
				}
			}
			CList<CTriangles> list;
			sides(&list);
			if (list.Length() > 2) {
				bool found = false;
				CTriangles cap;
				for (int q : portion)
					if (g->faces[q].Norm.Norme() > 0.5f) {
						cap.normal = g->faces[q].Norm;
						found = true;
					}
				cap.point = g->vertices[g->faces[portion.front()].i0].Stok;
				cap.tag = 0;
				for (int q : portion) {
					const CFace& F = g->faces[q];
					cap.triangles.Add(CTriangle{g->vertices[F.i0].Stok, g->vertices[F.i1].Stok, g->vertices[F.i2].Stok});
				}
				list.Add(cap);
				if (found) done(&list);
			}
			list.Free();
			z->portionEdges.Free();
			if (m == 0) break;
		}
		r++;
	}
}

} // namespace

// [SECTION] Builders

void ZEB::CalculeBSPLight(int light, float enable, float rangeFactor) {
	// The shadow tables hold MAX_LIGHT_TREES lights; the lights past them stay unshadowed everywhere.
	if (light < 0 || light >= MAX_LIGHT_TREES || light >= SceneLightCount(this)) return;
	if (!LightTrees[light]) LightTrees[light] = new CBSPLight;
	CBSPLight* trees = LightTrees[light];
	CVector L = Renderer->Lights[light].position;
	const int o = LightWorldObject(L, false);
	if (enable > 0.0f) {
		trees->Free();
		trees->lightObject = o;
	}
	Recurs_MergeObjectsLightGen(o, L, rangeFactor * 2.0f * LightReach, 7);
	CGenerator* g = Generator;
	g->SetFaces();
	for (int i = 0; i < g->nFaces; i++) {
		CFace& F = g->faces[i];
		const CVector* v[3] = {&g->vertices[F.i0].Stok, &g->vertices[F.i1].Stok, &g->vertices[F.i2].Stok};
		bool towards = false;
		if (F.Norm.Norme() >= 0.5f)
			for (const CVector* p : v)
				if (F.Norm.dot(L - *p) > 0.0f) towards = true;
		F.tag = towards ? 1 : 0;
	}
	// CGenerator::SetTopo's neighbours, by look-up: its own search is quadratic in the faces held.
	const CEdgeIndex index(g);
	index.SetTopo(g);
	Portions(
	    this, g, index, [&](CList<CTriangles>* list) { AddPortion(list, L); },
	    [&](CList<CTriangles>* list) {
		    if (enable > 0.0f) trees->Add(list, L);
	    });
	for (int i = 0; i < WorldCount(this); i++)
		if (WorldObjects[i]) WorldObjects[i]->lightMark = 0;
	FreeMeshGenerator(Generator);
}

void ZEB::CalculeBSPDayLight(int plantMode) {
	if (!SunTree) SunTree = new CBSPLight;
	SunTree->Free();
	CGenerator* g = EmptyLightGenerator(this);
	const int n = WorldCount(this);
	for (int i = 0; i < n; i++)
		if (WorldObjects[i]) WorldObjects[i]->lightMark = 0;
	for (int x = 0; x < n; x++) {
		CObject3D* X = WorldObjects[x];
		if (!X || X->Status != 2 || Trees[x] || X->emitting != 0 || X->nKeys != 0) continue;
		for (int u = 0; u < n; u++) {
			CObject3D* U = WorldObjects[u];
			if (!U || U->Status >= 2) continue;
			if (InsideBox(X->LinkBox, U->Coo)) U->lightMark = 1;
			const ZEBNeighbours& nb = Neighbours[x];
			bool linked = false;
			for (int k = 0; k < nb.count && !linked; k++) linked = nb.list[k] == u;
			if (!linked) continue;
			U->lightMark = 1;
			const ZEBNeighbours& nu = Neighbours[u];
			for (int k = 0; k < nu.count; k++) {
				const int w = nu.list[k];
				if (w >= 0 && w < n && WorldObjects[w]) WorldObjects[w]->lightMark = 1;
			}
		}
		AddPlacedCopy(g, X->Inverse2(), X);
	}
	for (int i = 0; i < n; i++) {
		CObject3D* I = WorldObjects[i];
		if (!I || I->lightMark == 0 || Trees[i] || I->nKeys != 0) continue;
		if (I->Status == 0)
			AddPlacedCopy(g, I->Duplicate2(), I);
		else if (I->Status == 1)
			AddPlacedCopy(g, I->Inverse2(), I);
	}
	if (plantMode != 1 && PlantShadowMode == 0) {
		const int count = nVegetals < 0 ? 0 : (nVegetals > MAX_WORLD_OBJECTS ? MAX_WORLD_OBJECTS : nVegetals);
		for (int k = 0; k < count; k++) {
			const ZEBPlantRecord& rec = vegetals[k];
			CVegetal* P = rec.first;
			CVegetal* Q = plantMode == -2 ? rec.first : rec.second;
			if (!P || !Q || rec.drawOption != 0 || !Q->params) continue;
			// the level count is the file's, any int: compared, never lowered, so the lowest one cannot wrap
			const int top = Q->params->levels;
			for (int level = 0; level + 2 <= top && level < VEGETAL_LEVELS; level++) {
				CObject3D* mesh = Q->objects[level];
				if (!mesh) continue;
				mesh->Rot.Init(0.0f, 0.0f, 0.0f);
				mesh->Coo = P->position;
				mesh->Calculate();
				g->AddCalc(mesh);
			}
		}
	}
	g->SetFaces();
	for (int i = 0; i < g->nFaces; i++) g->faces[i].tag = g->faces[i].Norm.dot(SunDirection) <= 0.0f ? 1 : 0;
	const CEdgeIndex index(g);
	index.SetTopo(g);
	CVector origin{0.0f, 0.0f, 0.0f};
	Portions(
	    this, g, index, [&](CList<CTriangles>* list) { AddPortionDirectionnal(list); },
	    [&](CList<CTriangles>* list) { SunTree->Add(list, origin); });
	FreeMeshGenerator(Generator);
}
