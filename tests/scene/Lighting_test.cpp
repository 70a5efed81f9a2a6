// Scene lighting: the shadow trees of the point lights and of the sun against a ray cast written here, the
// portions and loops they are built from, the light's own object and the casters, the light slots of world and
// added objects, and the light queries through the links.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "SceneTestUtil.h"
#include "LightingTestUtil.h"
#include "StructureTestUtil.h"
#include "generators/Generator.h"
#include "generators/Vegetal.h"
#include "render/3DAPIBase.h"
#include "scene/LightingLocal.h"
#include "scene/SceneLocal.h"
#include "spatial/BSPLight.h"

namespace {

// Segment p-q against triangle abc (Moller-Trumbore), hits strictly inside the segment.
bool SegmentHits(const CVector& p, const CVector& q, const CVector& a, const CVector& b, const CVector& c) {
	const CVector d = q - p, e1 = b - a, e2 = c - a;
	CVector h;
	h.cross(d, e2);
	const float det = e1.dot(h);
	if (std::fabs(det) < 1e-12f) return false;
	const float inv = 1.0f / det;
	const CVector s = p - a;
	const float u = s.dot(h) * inv;
	if (u < 0.0f || u > 1.0f) return false;
	CVector qv;
	qv.cross(s, e1);
	const float v = d.dot(qv) * inv;
	if (v < 0.0f || u + v > 1.0f) return false;
	const float t = e2.dot(qv) * inv;
	return t > 1e-6f && t < 1.0f - 1e-6f;
}

bool Occluded(const CObject3D* o, const CVector& p, const CVector& q) {
	for (int f = 0; f < o->nFaces; f++) {
		const CFace& F = o->Faces[f];
		if (SegmentHits(p, q, o->Vertices[F.i0].Calc, o->Vertices[F.i1].Calc, o->Vertices[F.i2].Calc)) return true;
	}
	return false;
}

struct LitWorld : World {
	C3DAPIBASE api;
	LitWorld() {
		s->Renderer = &api;
		s->LightReach = 100.0f;
	}
	~LitWorld() {
		s->Renderer = nullptr;
		s->nVegetals = 0;
		for (CTree*& t : s->Trees) {
			delete t;
			t = nullptr;
		}
	}
	void Light(int n, CVector p) {
		api.SetLightPoint(n, p, 1, 1, 1, 1, 100);
		if (api.NbLights < n + 1) api.NbLights = n + 1;
	}
	int Trees(int light) const { return s->LightTrees[light] ? s->LightTrees[light]->trees.Length() : -1; }
	// distinct planes of tree k of a light list
	static int Planes(CBSPLight* l, int k) {
		CElement<CBSPLightNode*>* e = l->trees.First;
		for (int i = 0; i < k && e; i++) e = e->next;
		if (!e) return -1;
		l->planes.Free();
		l->PlaneList(e->value);
		const int n = l->planes.Length();
		l->planes.Free();
		return n;
	}
};

// [SECTION] Portions and trees

TEST(ShadowTrees, OneSquareGivesOneTreeOfFourSidesAndACap) {
	LitWorld w;
	w.Add(MakeSquare(5.0f, 1.0f, CVector{0, -1, 0}));
	w.Light(0, CVector{0, 10, 0});
	w.s->CalcLinks();
	w.s->CalculeBSPLight(0);
	ASSERT_EQ(w.Trees(0), 1);
	EXPECT_EQ(LitWorld::Planes(w.s->LightTrees[0], 0), 5);
	EXPECT_EQ(w.s->Generator, nullptr);
	EXPECT_EQ(w.s->portionEdges.Length(), 0);
	// turned to the light, the square casts nothing
	w.Clear();
	w.Add(MakeSquare(5.0f, 1.0f, CVector{0, 1, 0}));
	w.s->CalcLinks();
	w.s->CalculeBSPLight(0);
	EXPECT_EQ(w.Trees(0), 0);
}

TEST(ShadowTrees, SevenTrianglesGiveTwoPortions) {
	LitWorld w;
	// a fan of 7 triangles over a heptagon-like outline
	std::vector<CVector> c{{0, 5, 0}};
	for (int k = 0; k < 8; k++) {
		const float a = 0.7f * static_cast<float>(k);
		c.push_back(CVector{std::cos(a), 5.0f, std::sin(a)});
	}
	w.Add(MakeFan(c, CVector{0, -1, 0}));
	w.Light(0, CVector{0, 10, 0});
	w.s->CalcLinks();
	w.s->CalculeBSPLight(0);
	ASSERT_EQ(w.Trees(0), 2);
	// the single triangle's outline: its shared edges with the first portion too, 3 sides and the cap
	EXPECT_EQ(LitWorld::Planes(w.s->LightTrees[0], 1), 4);
	// the first six: the fan's outer rim (6 edges) and its two end spokes, 8 sides and the cap
	EXPECT_EQ(LitWorld::Planes(w.s->LightTrees[0], 0), 9);
}

TEST(ShadowTrees, UnweldedTrianglesLoopOnTheirOwn) {
	LitWorld w;
	// two triangles of one square sharing positions but no vertex indices: no neighbours, so each is a
	// region and a portion of its own, closed by a loop of three segments
	w.Add(MakeFan({{0, 5, 0}, {1, 5, 0}, {1, 5, 1}, {0, 5, 1}}, CVector{0, -1, 0}, 0, false));
	w.Light(0, CVector{0.5f, 10, 0.5f});
	w.s->CalcLinks();
	w.s->CalculeBSPLight(0);
	ASSERT_EQ(w.Trees(0), 2);
	EXPECT_EQ(LitWorld::Planes(w.s->LightTrees[0], 0), 4);
	EXPECT_EQ(LitWorld::Planes(w.s->LightTrees[0], 1), 4);
}

TEST(ShadowTrees, LoopsFollowTheEarlierEdgeAndDropOpenChains) {
	LitWorld w;
	const CVector P[4] = {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}};
	auto edge = [&](int a, int b) {
		ZEBPortionEdge e;
		e.a = P[a];
		e.b = P[b];
		e.vertexA = a;
		e.vertexB = b;
		w.s->portionEdges.Add(e);
	};
	// two free edges leave vertex 1: 1->2 comes first and closes 0,1,2; 1->3 then leaves an open chain
	edge(0, 1);
	edge(1, 2);
	edge(1, 3);
	edge(2, 0);
	edge(3, 0);
	CList<CTriangles> out;
	w.s->AddPortion(&out, CVector{0.5f, 5, 0.5f});
	ASSERT_EQ(out.Length(), 3);
	const CVector expected[3] = {P[0], P[1], P[2]};
	int i = 0;
	for (CElement<CTriangles>* e = out.First; e; e = e->next, i++) {
		EXPECT_EQ(e->value.point, expected[i]);
		EXPECT_EQ(e->value.tag, 1);
		EXPECT_EQ(e->value.triangles.Length(), 2);
	}
	for (ZEBPortionEdge* e = w.s->portionEdges.GetFirst(); e; e = w.s->portionEdges.GetNext()) EXPECT_EQ(e->used, 1);
	EXPECT_EQ(w.s->GetEdge(), nullptr);
	out.Free();
	w.s->portionEdges.Free();
}

TEST(ShadowTrees, EnableZeroKeepsThePreviousTrees) {
	LitWorld w;
	w.Add(MakeSquare(5.0f, 1.0f, CVector{0, -1, 0}));
	w.Light(0, CVector{0, 10, 0});
	w.s->CalcLinks();
	w.s->CalculeBSPLight(0);
	ASSERT_EQ(w.Trees(0), 1);
	CBSPLightNode* root = w.s->LightTrees[0]->trees.First->value;
	w.Clear();
	w.s->CalculeBSPLight(0, 0.0f);
	ASSERT_EQ(w.Trees(0), 1);
	EXPECT_EQ(w.s->LightTrees[0]->trees.First->value, root);
	// and a light without a list gets an empty one
	w.Light(1, CVector{0, 10, 0});
	w.s->CalculeBSPLight(1, 0.0f);
	EXPECT_EQ(w.Trees(1), 0);
}

TEST(ShadowTrees, EdgeIndexAnswersAsTheAccumulatorsSearches) {
	// random faces over few vertices: repeated, reversed and degenerate edges all occur
	std::mt19937 rng(7);
	std::uniform_int_distribution<int> pick(0, 9);
	CGenerator a, b;
	for (CGenerator* g : {&a, &b}) {
		g->vertices = new CVertex[16];
		g->faces = new CFace[300];
		g->maxVertices = 16;
		g->maxFaces = 300;
		g->nVertices = 10;
		g->nFaces = 300;
	}
	for (int f = 0; f < 300; f++) {
		a.faces[f].Init(pick(rng), pick(rng), pick(rng));
		b.faces[f] = a.faces[f];
	}
	a.SetTopo();
	const CEdgeIndex index(&b);
	index.SetTopo(&b);
	for (int f = 0; f < 300; f++) {
		EXPECT_EQ(b.faces[f].f01, a.faces[f].f01) << f;
		EXPECT_EQ(b.faces[f].f12, a.faces[f].f12) << f;
		EXPECT_EQ(b.faces[f].f20, a.faces[f].f20) << f;
		EXPECT_EQ(index.Across(f, 0), a.Face_01(f)) << f;
		EXPECT_EQ(index.Across(f, 1), a.Face_12(f)) << f;
		EXPECT_EQ(index.Across(f, 2), a.Face_20(f)) << f;
	}
	for (CGenerator* g : {&a, &b}) {
		delete[] g->vertices;
		delete[] g->faces;
	}
}

// [SECTION] The shadows against a ray cast

// True when p's classification changes within d along x or z: p is on a shadow edge.
template <class F> bool NearEdge(F oracle, const CVector& p, float d) {
	const bool at = oracle(p);
	const CVector off[4] = {{d, 0, 0}, {-d, 0, 0}, {0, 0, d}, {0, 0, -d}};
	for (const CVector& o : off)
		if (oracle(p + o) != at) return true;
	return false;
}

TEST(ShadowTrees, PointLightShadowMatchesARayCast) {
	LitWorld w;
	w.Add(MakeSquare(0.0f, 4.0f, CVector{0, 1, 0}));                      // floor, turned to the light
	const int occ = w.Add(MakeSquare(3.0f, 1.0f, CVector{0, -1, 0}, 0, 0.3f, -0.2f)); // occluder, turned away
	w.Light(0, CVector{0.1f, 6.0f, 0.2f});
	w.s->CalcLinks();
	w.Link(0, occ);
	w.s->Boxes(-1);
	w.s->CalculeBSPLight(0);
	CBSPLight* t = w.s->LightTrees[0];
	ASSERT_GT(t->trees.Length(), 0);
	const CVector L = w.api.Lights[0].position;
	auto oracle = [&](const CVector& p) { return !Occluded(w.s->WorldObjects[occ], p, L); };
	int shadowed = 0, differ = 0;
	for (int i = 0; i < 32; i++)
		for (int j = 0; j < 32; j++) {
			CVector p{-3.9f + 7.8f * i / 31.0f, 0.0f, -3.9f + 7.8f * j / 31.0f};
			const bool expect = oracle(p);
			shadowed += expect ? 0 : 1;
			if (t->Lighted(p) != expect) {
				differ++;
				EXPECT_TRUE(NearEdge(oracle, p, 1e-3f)) << p.x << " " << p.z;
			}
		}
	EXPECT_GT(shadowed, 20);
	EXPECT_LT(differ, 8);
}

TEST(ShadowTrees, SunShadowMatchesARayCastWhateverTheDirectionLength) {
	LitWorld w;
	// exterior occluder: its inside-out copy casts, so it is built facing the sun
	w.s->SunDirection.Init(0.3f, -1.0f, 0.2f);
	const int occ = w.Add(MakeSquare(3.0f, 1.0f, CVector{0, 1, 0}, 2));
	w.s->CalcLinks();
	w.s->Boxes(-1);
	std::vector<bool> first;
	for (float scale : {1.0f, 4.0f}) {
		SCOPED_TRACE(scale);
		w.s->SunDirection.Init(0.3f * scale, -1.0f * scale, 0.2f * scale);
		w.s->CalculeBSPDayLight(1);
		CBSPLight* t = w.s->SunTree;
		ASSERT_EQ(t->trees.Length(), 1);
		CVector D{0.3f, -1.0f, 0.2f};
		auto oracle = [&](const CVector& p) { return !Occluded(w.s->WorldObjects[occ], p, p - D * 100.0f); };
		int shadowed = 0, differ = 0;
		std::vector<bool> lit;
		for (int i = 0; i < 32; i++)
			for (int j = 0; j < 32; j++) {
				CVector p{-3.0f + 6.0f * i / 31.0f, 0.0f, -3.0f + 6.0f * j / 31.0f};
				const bool expect = oracle(p);
				shadowed += expect ? 0 : 1;
				lit.push_back(t->Lighted(p));
				if (lit.back() != expect) {
					differ++;
					EXPECT_TRUE(NearEdge(oracle, p, 1e-3f)) << p.x << " " << p.z;
				}
			}
		EXPECT_GT(shadowed, 20);
		EXPECT_LT(differ, 8);
		if (first.empty()) first = lit;
		else EXPECT_EQ(lit, first);
	}
}

// [SECTION] The light's own object and the casters

TEST(ShadowTrees, TheLightsOwnObject) {
	LitWorld w;
	struct Case {
		const char* what;
		CVector light;
		int expected;
	} cases[] = {
	    {"inside the interior box", {1, 1, 1}, 0},
	    {"on object 1's face: not inside it, nearest position", {2.5f, 1, 1}, 0},
	    {"inside the exterior box that links to an interior one", {15, 1, 1}, 2},
	    {"inside the exterior box without interior links: nearest", {31, 1, 1}, 5},
	    {"equidistant from two positions: the lower index", {5, 30, 1}, 0},
	};
	w.Add(MakeBox({0, 0, 0}, {2, 2, 2}));                 // 0 interior
	w.Add(MakeBox({2.5f, 0, 0}, {3.5f, 2, 2}));           // 1 interior
	w.Add(MakeBox({10, 0, 0}, {20, 2, 2}, ALL_SIDES, 2)); // 2 exterior
	w.Add(MakeBox({10, 0, 0}, {11, 1, 1}));               // 3 interior, linked to 2
	w.Add(MakeBox({30, 0, 0}, {40, 2, 2}, ALL_SIDES, 2)); // 4 exterior, alone
	w.Add(MakeBox({24, 0, 0}, {25, 2, 2}));               // 5 interior
	w.Link(2, 3);
	w.s->Boxes(-1);
	// Positions moved after the boxes were made: 0 and 1 symmetric about x = 5, 4 far from its box.
	w.s->WorldObjects[0]->Coo.Init(3, 1, 1);
	w.s->WorldObjects[1]->Coo.Init(7, 1, 1);
	w.s->WorldObjects[4]->Coo.Init(100, 1, 1);
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		w.Light(0, c.light);
		w.s->CalculeBSPLight(0);
		EXPECT_EQ(w.s->LightTrees[0]->lightObject, c.expected);
	}
}

TEST(ShadowTrees, NearTestOfTheCasters) {
	LitWorld w;
	w.s->LightReach = 10.0f; // vertical limit 6.5
	struct Case {
		const char* what;
		CVector lo, hi;
		bool added;
	} cases[] = {
	    {"corner within reach", {5, -1, 0}, {6, 1, 1}, true},
	    {"corner within reach but too high", {5, 7, 0}, {6, 8, 1}, false},
	    {"long edge whose middle comes near", {-100, -1, 15}, {100, 1, 16}, true},
	    {"long edge, middle beyond reach", {-100, -1, 21}, {100, 1, 22}, false},
	    {"far", {50, 0, 50}, {51, 1, 51}, false},
	};
	const CVector L{0, 0, 0};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		w.Clear();
		w.Add(MakeBox({-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f})); // the light's object
		w.Add(MakeBox(c.lo, c.hi));
		w.s->CalcLinks();
		w.Link(0, 1);
		w.s->Recurs_MergeObjectsLightGen(0, L, 2.0f * w.s->LightReach, 7);
		EXPECT_EQ(w.s->Generator->nFaces, c.added ? 24 : 12);
		FreeMeshGenerator(w.s->Generator);
	}
}

// The reach of the casters through the light's own entry: twice the scene's light reach. A wall 17 from the
// light shadows the point behind it, one at 21 is left out.
TEST(ShadowTrees, CastersWithinTwiceTheLightReach) {
	LitWorld w;
	w.s->LightReach = 10.0f;
	for (const float d : {17.0f, 21.0f}) {
		SCOPED_TRACE(d);
		w.Clear();
		// the wall alone, turned away from the light: the nearest object is the light's own
		w.Add(MakeFan({{d, -1, -1}, {d, 1, -1}, {d, 1, 1}, {d, -1, 1}}, CVector{1, 0, 0}));
		w.Light(0, CVector{0, 0, 0});
		w.s->CalcLinks();
		w.s->Boxes(-1);
		w.s->CalculeBSPLight(0);
		CBSPLight* t = w.s->LightTrees[0];
		ASSERT_NE(t, nullptr);
		CVector behind{d + 2.0f, 0.0f, 0.0f}, beside{d + 2.0f, 0.0f, 6.0f};
		EXPECT_EQ(t->Lighted(behind), d > 20.0f) << "the point behind the wall";
		EXPECT_TRUE(t->Lighted(beside));
	}
}

TEST(ShadowTrees, SunCasters) {
	LitWorld w;
	w.s->SunDirection.Init(0, -1, 0);
	struct Case {
		const char* what;
		int emitting, keys;
		bool skeleton;
		int trees;
	} cases[] = {
	    {"plain exterior", 0, 0, false, 1},
	    {"emissive", 1, 0, false, 0},
	    {"morph keys", 0, 1, false, 0},
	    {"skeleton", 0, 0, true, 0},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		w.Clear();
		const int x = w.Add(MakeSquare(3.0f, 1.0f, CVector{0, 1, 0}, 2));
		w.s->CalcLinks();
		w.s->Boxes(-1);
		w.s->WorldObjects[x]->emitting = static_cast<unsigned char>(c.emitting);
		w.s->WorldObjects[x]->nKeys = c.keys;
		if (c.skeleton) w.s->Trees[x] = new CTree;
		w.s->CalculeBSPDayLight(1);
		EXPECT_EQ(w.s->SunTree->trees.Length(), c.trees);
		w.s->WorldObjects[x]->nKeys = 0;
		delete w.s->Trees[x];
		w.s->Trees[x] = nullptr;
	}
	// faces parallel to the sun never join a portion; tilted a little, the same square casts
	for (float tilt : {0.0f, 0.2f}) {
		w.Clear();
		w.Add(MakeFan({{0, 0, -1}, {tilt, 2, -1}, {tilt, 2, 1}, {0, 0, 1}}, CVector{-1, 0.1f, 0}, 2));
		w.s->CalcLinks();
		w.s->CalculeBSPDayLight(1);
		EXPECT_EQ(w.s->SunTree->trees.Length(), tilt == 0.0f ? 0 : 1) << tilt;
	}
}

TEST(ShadowTrees, InteriorObjectsCastThroughTheirExteriorObject) {
	LitWorld w;
	w.s->SunDirection.Init(0, -1, 0);
	struct Case {
		const char* what;
		bool inside, linked, linkedFromLinked;
		int trees;
	} cases[] = {
	    {"apart", false, false, false, 1},
	    {"position inside the exterior box", true, false, false, 2},
	    {"linked to the exterior object", false, true, false, 2},
	    {"and an object linked from it", false, true, true, 3},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		w.Clear();
		// the exterior object: a closed box whose inside-out copy casts through its top
		const int x = w.Add(MakeBox({-5, 0, -5}, {5, 8, 5}, ALL_SIDES, 2));
		// interior squares turned away from the sun (normals along it), each its own tree
		const float at = c.inside ? 0.0f : 20.0f;
		const int u = w.Add(MakeSquare(4.0f, 1.0f, CVector{0, -1, 0}, 0, at, 0));
		const int v = w.Add(MakeSquare(4.0f, 1.0f, CVector{0, -1, 0}, 0, 40, 0));
		w.s->Boxes(-1);
		w.s->WorldObjects[u]->Coo.Init(at, 4, 0);
		w.s->WorldObjects[v]->Coo.Init(40, 4, 0);
		if (c.linked) w.Link(x, u);
		if (c.linkedFromLinked) w.Link(u, v);
		w.s->CalculeBSPDayLight(1);
		EXPECT_EQ(w.s->SunTree->trees.Length(), c.trees);
	}
}

TEST(ShadowTrees, PlantCasters) {
	LitWorld w;
	w.s->SunDirection.Init(0, -1, 0);
	CVegetalParams params;
	params.levels = 3;
	CVegetal plant;
	plant.params = &params;
	plant.position.Init(50, 0, 50);
	// four level meshes, each one square turned away from a sun that shines along +y
	w.s->SunDirection.Init(0, 1, 0);
	for (int l = 0; l <= 3; l++) plant.objects[l] = MakeSquare(2.0f * l, 0.5f, CVector{0, 1, 0}, 0, 3.0f * l, 0);
	w.s->vegetals[0].first = w.s->vegetals[0].second = &plant;
	w.s->nVegetals = 1;
	struct Case {
		const char* what;
		int plantMode, shadowMode, drawOption, levels, trees;
	} cases[] = {
	    {"levels 0 and 1 of 3", 0, 0, 0, 3, 2},
	    {"first plant objects", -2, 0, 0, 3, 2},
	    {"plant mode 1", 1, 0, 0, 3, 0},
	    {"shadow mode 666", 0, 666, 0, 3, 0},
	    {"draw option", 0, 0, 1, 3, 0},
	    {"top level 1", 0, 0, 0, 1, 0},
	    // a level count is a file's int: the lowest is no level below 0, not a wrapped walk over them all
	    {"lowest level count", 0, 0, 0, -2147483647 - 1, 0},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		w.s->PlantShadowMode = c.shadowMode;
		w.s->vegetals[0].drawOption = c.drawOption;
		params.levels = c.levels;
		w.s->CalculeBSPDayLight(c.plantMode);
		EXPECT_EQ(w.s->SunTree->trees.Length(), c.trees);
	}
	// the levels were placed at the plant
	EXPECT_EQ(plant.objects[0]->Coo, plant.position);
	for (CObject3D*& o : plant.objects) {
		if (o) DeleteMesh(o);
		o = nullptr;
	}
	w.s->vegetals[0].first = w.s->vegetals[0].second = nullptr;
}

// [SECTION] Light slots

// A chain of interior boxes 0 - 1 - 2 - ..., each 2 wide along x.
void Chain(LitWorld& w, int n) {
	w.Clear();
	for (int i = 0; i < n; i++) w.Add(MakeBox({3.0f * i, 0, 0}, {3.0f * i + 2, 2, 2}));
	for (int i = 0; i + 1 < n; i++) w.Link(i, i + 1);
}

CVector InObject(int i) {
	return CVector{3.0f * i + 1.0f, 1.0f, 1.0f};
}

std::vector<int> Slots(const CObject3D* o, const int* slots = nullptr) {
	const int* s = slots ? slots : o->lightSlots;
	return std::vector<int>(s, s + 6);
}

TEST(LightSlots, SevenLightsOrderedByLinkDistance) {
	for (int kind : {2, 0}) {
		SCOPED_TRACE(kind);
		LitWorld w;
		Chain(w, 5);
		w.s->WorldObjects[0]->Status = kind;
		const int where[7] = {4, 3, 2, 1, 0, 2, 1}; // link distances from object 0
		for (int l = 0; l < 7; l++) w.Light(l, InObject(where[l]));
		w.s->Boxes(-1);
		// the exchange sort of distances 4 3 2 1 0 2 1 gives lights 4 3 6 5 2 1 0
		if (kind == 2)
			EXPECT_EQ(Slots(w.s->WorldObjects[0]), (std::vector<int>{-666, 4, 3, 6, 5, 2}));
		else
			EXPECT_EQ(Slots(w.s->WorldObjects[0]), (std::vector<int>{4, 3, 6, 5, 2, 1}));
		EXPECT_EQ(w.s->WorldObjects[0]->LightIndices[0], w.s->WorldObjects[0]->lightSlots[0]);
		EXPECT_EQ(w.s->WorldObjects[0]->lightMark, 0);
		for (int k = 6; k < 16; k++) EXPECT_EQ(w.s->WorldObjects[0]->lightSlots[k], -1);
	}
}

TEST(LightSlots, ExchangeSortTiesAndUnknownDistances) {
	LitWorld w;
	Chain(w, 2);
	w.Light(0, InObject(1));
	w.Light(1, InObject(1));
	w.Light(2, InObject(0));
	w.s->Boxes(-1);
	// distances 1, 1, 0: the first and the third exchanged
	EXPECT_EQ(Slots(w.s->WorldObjects[0]), (std::vector<int>{2, 1, 0, -1, -1, -1}));

	// An exterior object reached only through the exterior rule has no link distance: -1 sorts as 100.
	w.Clear();
	w.Add(MakeBox({0, 0, 0}, {10, 4, 10}, ALL_SIDES, 2)); // 0 exterior, holds light 0
	w.Add(MakeBox({0, 0, 0}, {1, 1, 1}));                 // 1 interior linked to 0
	w.Add(MakeBox({4, 0, 4}, {6, 2, 6}, ALL_SIDES, 2));   // 2 exterior inside 0's box, not linked to it
	w.Add(MakeBox({20, 0, 0}, {22, 2, 2}));               // 3 interior linked to 2, holds light 1
	w.Link(0, 1);
	w.Link(2, 3);
	w.api.NbLights = 0;
	w.Light(0, CVector{8, 3, 8});
	w.Light(1, CVector{21, 1, 1});
	w.s->Boxes(-1);
	EXPECT_EQ(Slots(w.s->WorldObjects[2]), (std::vector<int>{-666, 1, 0, -1, -1, -1}));
}

TEST(LightSlots, FifteenLightsAtMostInLightOrder) {
	LitWorld w;
	Chain(w, 2);
	for (int l = 0; l < 15; l++) w.Light(l, InObject(1)); // distance 1 from object 0
	for (int l = 15; l < 20; l++) w.Light(l, InObject(0)); // distance 0, but past the fifteenth
	w.s->Boxes(-1);
	EXPECT_EQ(w.s->nAddedLights[0], 15);
	EXPECT_EQ(Slots(w.s->WorldObjects[0]), (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST(LightSlots, SkeletonObjectsTakeTheSlotsOfTheirContainer) {
	LitWorld w;
	Chain(w, 3);
	// object 3 stands inside object 2, has a skeleton, and is linked to nothing
	const int sk = w.Add(MakeBox({7.5f, 0.5f, 0.5f}, {7.6f, 0.6f, 0.6f}));
	w.s->Trees[sk] = new CTree;
	w.Light(0, InObject(0));
	w.Light(1, InObject(2));
	w.s->Boxes(-1);
	const std::vector<int> container = Slots(w.s->WorldObjects[2]);
	EXPECT_EQ(container, (std::vector<int>{1, 0, -1, -1, -1, -1}));
	const CObject3D* o = w.s->WorldObjects[sk];
	EXPECT_EQ(std::vector<int>(o->lightSlots, o->lightSlots + 3), std::vector<int>(container.begin(), container.begin() + 3));
	EXPECT_EQ(o->lightMark, 2);
}

struct AddedWorld : LitWorld {
	~AddedWorld() {
		for (int i = 0; i < s->nAddedObjects; i++) {
			if (s->AddedObjects[i]) DeleteMesh(s->AddedObjects[i]);
			s->AddedObjects[i] = nullptr;
			s->AddedVB[i] = nullptr;
			s->AddedEdgeVB[i] = nullptr;
		}
		s->nAddedObjects = 0;
	}
	int AddAdded(CObject3D* o) {
		s->AddedObjects[s->nAddedObjects] = o;
		return s->nAddedObjects++;
	}
};

TEST(LightSlots, AddedObjectsBoxesClonesAndReach) {
	AddedWorld w;
	Chain(w, 1);
	w.s->LightReach = 5.0f;
	const int a = w.AddAdded(MakeBox({0.5f, 0.5f, 0.5f}, {1.5f, 1.5f, 1.5f}));
	CObject3D* clone = MakeBox({0.5f, 0.5f, 0.5f}, {1.5f, 1.5f, 1.5f});
	clone->Coo = clone->Coo + CVector{10, 0, 0}; // placed away, the box still the source's shifted
	clone->SharedMesh = a;
	clone->Radius = 77.0f;
	const int c = w.AddAdded(clone);
	w.Light(0, CVector{1, 1, 4});   // within reach of the source's box edges
	w.Light(1, CVector{1, 1, 2.5f}); // nearer
	w.Light(2, CVector{30, 1, 1});  // beyond every edge
	w.s->Boxes(-1);
	const CObject3D* A = w.s->AddedObjects[a];
	const CObject3D* C = w.s->AddedObjects[c];
	const float expectBox[6] = {0.5f, 1.5f, 0.5f, 1.5f, 0.5f, 1.5f};
	for (int k = 0; k < 6; k++) {
		EXPECT_FLOAT_EQ(A->LinkBox[k], expectBox[k]);
		EXPECT_FLOAT_EQ(C->LinkBox[k], expectBox[k] + (k < 2 ? 10.0f : 0.0f));
	}
	EXPECT_EQ(C->Radius, A->Radius);
	EXPECT_EQ(Slots(A, A->distanceLightSlots), (std::vector<int>{1, 0, -1, -1, -1, -1}));
	// the containing world object's first three slots, and its index in lightMark
	EXPECT_EQ(A->lightMark, 0);
	EXPECT_EQ(std::vector<int>(A->lightSlots, A->lightSlots + 3),
	          std::vector<int>(w.s->WorldObjects[0]->lightSlots, w.s->WorldObjects[0]->lightSlots + 3));
	EXPECT_EQ(C->lightMark, -1);
}

TEST(LightSlots, AddedObjectSunRules) {
	struct Case {
		const char* what;
		int worldKind; // -1: no world object
		int flags;     // of the added object
		float radius;  // of the added object's mesh: a box of that half side
		bool sun;
	} cases[] = {
	    {"(1) no world objects, low bits 2", -1, 2, 1.0f, true},
	    {"no world objects, low bits 1", -1, 1, 1.0f, false},
	    {"(2) an exterior world object", 2, 0, 1.0f, true},
	    {"interior world object only", 0, 2, 1.0f, false},
	    {"(3) low bits 2 and a radius above 32", 0, 6, 40.0f, true},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		AddedWorld w;
		if (c.worldKind >= 0) w.Add(MakeBox({100, 100, 100}, {101, 101, 101}, ALL_SIDES, c.worldKind));
		CObject3D* o = MakeBox({-c.radius, -c.radius, -c.radius}, {c.radius, c.radius, c.radius});
		o->Flags = c.flags;
		w.AddAdded(o);
		w.s->Boxes(-1);
		EXPECT_EQ(o->distanceLightSlots[0], c.sun ? -666 : -1);
	}
}

TEST(LightSlots, EmittingFollowsAnEmittingSlotInUse) {
	LitWorld w;
	const int o = w.Add(MakeBox({0, 0, 0}, {1, 1, 1}));
	w.s->WorldObjects[o]->Faces[3].nT = 7;
	for (int used : {0, 1})
		for (int kind : {1, 2}) {
			w.s->Textures[7].used = static_cast<unsigned char>(used);
			w.s->Textures[7].kind = kind;
			w.s->Boxes(-1);
			EXPECT_EQ(w.s->WorldObjects[o]->emitting, used == 1 && kind == 2 ? 1 : 0) << used << kind;
		}
	w.s->Textures[7].used = 0;
}

// [SECTION] Queries

TEST(LightQueries, TabLightDepthsDistancesAndMissingEntries) {
	LitWorld w;
	w.s->LightReach = 200.0f;
	Chain(w, 3);
	// lights: 0 in object 0 at 10 from its position; 1 in object 1; 2 in object 0 at 300 from it
	w.Light(0, CVector{1 + 10, 1, 1});
	w.Light(1, InObject(1));
	w.Light(2, CVector{1 + 300, 1, 1});
	for (int l = 0; l < 3; l++) {
		w.s->CalculeBSPLight(l);
		w.s->LightTrees[l]->lightObject = l == 1 ? 1 : 0;
	}
	int out[6];
	w.s->lightSearchDepth = 1;
	w.s->TabLight(0, out);
	// all at depth 0 (the object and its direct link): light 1 at 3, light 0 at 10, light 2 at 300
	EXPECT_EQ(std::vector<int>(out, out + 6), (std::vector<int>{1, 0, 2, -1, -1, -1}));
	// from object 2: lights of object 1 at depth 0 (a direct link), object 0's at depth 1
	w.s->TabLight(2, out);
	EXPECT_EQ(std::vector<int>(out, out + 6), (std::vector<int>{1, 0, 2, -1, -1, -1}));
	// with depth 0, object 0's lights are out of the search from object 2
	w.s->lightSearchDepth = 0;
	w.s->TabLight(2, out);
	EXPECT_EQ(std::vector<int>(out, out + 6), (std::vector<int>{1, -1, -1, -1, -1, -1}));
	EXPECT_EQ(w.s->lightCandidates.Length(), 0);
}

TEST(LightQueries, FarLightSortsByDepthBeforeDistance) {
	LitWorld w;
	w.s->LightReach = 200.0f;
	Chain(w, 4);
	// from object 0: light 0 at depth 0 (object 0 itself) 300 away, light 1 at depth 0 10 away, light 2 in
	// object 2 (depth 1) near
	w.Light(0, CVector{1 + 300, 1, 1});
	w.Light(1, CVector{1 + 10, 1, 1});
	w.Light(2, InObject(2));
	for (int l = 0; l < 3; l++) {
		w.s->CalculeBSPLight(l);
		w.s->LightTrees[l]->lightObject = l == 2 ? 2 : 0;
	}
	w.s->lightSearchDepth = 3;
	int out[6];
	w.s->TabLight(0, out);
	EXPECT_EQ(std::vector<int>(out, out + 3), (std::vector<int>{1, 0, 2}));
}

TEST(LightQueries, PrimaryLightAndInclusion) {
	LitWorld w;
	Chain(w, 5);
	// object 5 stands apart, its position within 0.1 of object 3's box
	const int apart = w.Add(MakeBox({11.05f, 0.5f, 0.5f}, {11.06f, 0.6f, 0.6f}));
	const int far = w.Add(MakeBox({50, 0, 0}, {51, 1, 1}));
	w.Light(0, InObject(1));
	w.s->Boxes(-1);
	w.s->WorldObjects[apart]->Coo.Init(11.05f, 1.0f, 1.0f);
	w.s->WorldObjects[far]->Coo.Init(50.5f, 0.5f, 0.5f);
	w.s->CalculeBSPLight(0);
	ASSERT_EQ(w.s->LightTrees[0]->lightObject, 1);
	EXPECT_TRUE(w.s->PrimaryLight(1, 0));
	EXPECT_TRUE(w.s->PrimaryLight(0, 0));  // one step
	EXPECT_TRUE(w.s->PrimaryLight(3, 0));  // two steps
	EXPECT_FALSE(w.s->PrimaryLight(4, 0)); // three steps
	EXPECT_TRUE(w.s->PrimaryLight(apart, 0));
	EXPECT_FALSE(w.s->PrimaryLight(far, 0));
	EXPECT_TRUE(w.s->PrimaryLight(far, -1));
	EXPECT_FALSE(w.s->PrimaryLight(far, 5)); // no tree list
	CObject3D* a = w.s->WorldObjects[0];
	CObject3D* b = w.s->WorldObjects[1];
	EXPECT_FALSE(w.s->Inclusion(a, a));
	EXPECT_FALSE(w.s->Inclusion(a, b));
	a->Coo.Init(2.8f, 100.0f, 1.0f); // within 0.3 of b's footprint, any height
	EXPECT_TRUE(w.s->Inclusion(a, b));
}

// The footprint is x and z, grown by 0.3: over a box whose three spans differ, the height never counts and a z
// inside the y span is not inside the z span.
TEST(LightQueries, InclusionUsesTheFootprintOfUnequalSpans) {
	ScenePtr s{NewScene()};
	CObject3D a, b;
	const float box[6] = {0, 2, 10, 20, -5, -4}; // x, y and z spans of 2, 10 and 1
	std::copy(box, box + 6, b.LinkBox);
	struct Case {
		CVector p;
		bool inside;
	} cases[] = {
	    {{1, 0, -4.5f}, true},      {{1, 15, -4.5f}, true},     {{1, 15, 15}, false},      {{1, -4.5f, 15}, false},
	    {{2.25f, 99, -5.25f}, true}, {{-0.35f, 0, -4.5f}, false}, {{1, 0, -3.75f}, true},    {{1, 0, -3.65f}, false},
	    {{1, 0, -5.35f}, false},
	};
	for (const Case& c : cases) {
		a.Coo = c.p;
		EXPECT_EQ(s->Inclusion(&a, &b), c.inside) << c.p.x << " " << c.p.y << " " << c.p.z;
	}
}

TEST(LightQueries, RecursCoplanarFacesFloodsOnePatch) {
	// a fan whose first three triangles lie in y = 0 and whose last two fold up
	CObject3D* o = MakeFan({{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}, {-1, 0, 1}, {-1, 1, 0}, {0, 1, -1}}, CVector{0, 1, 0});
	CGenerator g;
	g.vertices = new CVertex[64];
	g.faces = new CFace[64];
	g.maxVertices = g.maxFaces = 64;
	g.AddCalc(o);
	for (int f = 0; f < g.nFaces; f++) g.faces[f].tag = 9, g.faces[f].auxIndex = 0;
	ZEB* s = NewScene();
	// from the middle flat face: both neighbours in the plane are reached, the folded ones are not
	s->RecursCoplanarFaces(3, 9, 1, 1, &g);
	for (int f = 0; f < g.nFaces; f++) EXPECT_EQ(g.faces[f].auxIndex, f < 3 ? 3 : 0) << f;
	DeleteScene(s);
	delete[] g.vertices;
	delete[] g.faces;
	DeleteMesh(o);
}

// [SECTION] Many lights

TEST(ShadowTrees, LightsPastTheShadowTablesHaveNoTrees) {
	LitWorld w;
	Chain(w, 3);
	w.s->WorldObjects[0]->Status = 2;
	for (int l = 0; l < 300; l++) w.Light(l, CVector{0.5f + 0.02f * l, 1, 1});
	w.s->Boxes(-1);
	// (each build makes and frees the accumulator: a few below the tables' end are enough)
	for (int l = 250; l < 300; l++) w.s->CalculeBSPLight(l);
	for (int l = 250; l < MAX_LIGHT_TREES; l++) EXPECT_NE(w.s->LightTrees[l], nullptr);
	EXPECT_EQ(w.s->LightTrees[249], nullptr);
	// the first fifteen lights fill the slots; nothing past the tables is indexed (ASan)
	EXPECT_EQ(w.s->WorldObjects[0]->lightSlots[0], -666);
	int out[6];
	w.s->lightSearchDepth = 2;
	w.s->TabLight(0, out);
	for (int k = 0; k < 6; k++) EXPECT_LT(out[k], MAX_LIGHT_TREES);
	EXPECT_FALSE(w.s->PrimaryLight(0, 299));
}

} // namespace
