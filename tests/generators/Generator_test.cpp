// The mesh accumulator's appends: which record fields each one copies, the capacities, the region appends and
// their texture shift, the normal-checked appends, the per-vertex mapping conversion, the meshes built from what
// is held, and the face normal helper.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <algorithm>
#include <pthread.h>
#include <vector>

#include "../spatial/SolidScenes.h"
#include "generators/Generator.h"

using solidscenes::Box;
using solidscenes::MakeMesh;
using solidscenes::Tri;

namespace {

// An accumulator with its own arrays, every slot filled with the target sentinel.
struct Acc {
	CGenerator g;
	explicit Acc(int nv, int nf) {
		g.maxVertices = nv;
		g.maxFaces = nf;
		g.vertices = new CVertex[size_t(nv > 0 ? nv : 1)]();
		g.faces = new CFace[size_t(nf > 0 ? nf : 1)]();
	}
	~Acc() {
		delete[] g.vertices;
		delete[] g.faces;
	}
};

CVector V3(float x, float y, float z) {
	return CVector{x, y, z};
}

void Sentinel(CVertex& v) {
	v.Stok = v.Aux = v.Calc = v.Norm = v.NormCalc = V3(-9, -9, -9);
	v.Map.Init(-9, -9);
	v.Map2.Init(-9, -9);
	v.Diffuse.Init(-9, -9, -9, -9);
	for (int k = 0; k < 4; k++) {
		v.Weight[k] = -9;
		v.Index[k] = 999;
	}
	v.tag = v.tag2 = -999;
	v.group = -99;
}

void Sentinel(CFace& f) {
	f.Init(-5, -5, -5);
	f.p0 = f.p1 = f.p2 = nullptr;
	f.Norm = f.NormCalc = f.Center = V3(-9, -9, -9);
	for (auto& m : f.Map) m.Init(-9, -9);
	f.f01 = f.f12 = f.f20 = -999;
	f.tag = -999;
	f.work = -9;
	f.nT = f.nT2 = f.tag2 = f.tag3 = -99;
	f.sel = f.cell = f.mark = f.mark2 = 250;
	f.nL = f.nL2 = -999;
	f.Diffuse.Init(-9, -9, -9, -9);
}

// One triangle whose every field holds a value of its own. The rest and transformed triangles both face +y.
CObject3D* SourceTriangle() {
	CObject3D* o = new CObject3D();
	o->Init(3, 1);
	const CVector p[3] = {V3(0, 0, 0), V3(2, 0, 0), V3(0, 0, 2)};
	for (int i = 0; i < 3; i++) {
		CVertex& v = o->Vertices[i];
		v.Stok = p[i];
		v.Aux = V3(60, 60, 60 + i);
		v.Calc = p[i] + V3(10, 20, 30);
		v.Norm = V3(0, 0.5f + i, 0);
		v.NormCalc = V3(0.25f + i, 0, 0);
		v.Map.Init(0.25f + i, 0.5f + 2 * i);
		v.Map2.Init(7.0f + i, 8.0f + i);
		v.Diffuse.Init(0.1f * i, 0.2f, 0.3f, 0.4f);
		for (int k = 0; k < 4; k++) {
			v.Weight[k] = 11.0f + i + 0.1f * k;
			v.Index[k] = uint16_t(21 + i + k);
		}
		v.tag = 31 + i;
		v.tag2 = 41 + i;
		v.group = short(51 + i);
	}
	CFace& f = o->Faces[0];
	f.Init(0, 1, 2);
	f.Norm = V3(0, 0.6f, 0.8f);
	f.NormCalc = V3(0, 1, 0);
	f.Center = V3(3, 3, 3);
	for (int k = 0; k < 3; k++) f.Map[k].Init(100.0f + k, 200.0f + k);
	f.f01 = f.f12 = f.f20 = 71;
	f.tag = 77;
	f.work = 5.5f;
	f.nT = 81;
	f.nT2 = 82;
	f.sel = 83;
	f.cell = 84;
	f.nL = 85;
	f.nL2 = 86;
	f.tag2 = 87;
	f.Diffuse.Init(0.5f, 0.6f, 0.7f, 0.8f);
	f.mark = 88;
	f.mark2 = 89;
	f.tag3 = 90;
	o->SetFaces();
	return o;
}

bool Same(const CVector& a, const CVector& b) {
	return a.x == b.x && a.y == b.y && a.z == b.z;
}
bool Same(const CVector2& a, const CVector2& b) {
	return a.x == b.x && a.y == b.y;
}
bool Same(const CRGBA& a, const CRGBA& b) {
	return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

enum MapKind { MAP_COPY, MAP_SHIFT, MAP_CORNER };
enum TagKind { TAG_COPY, TAG_ZERO };

struct FieldCase {
	const char* name;
	std::function<void(CGenerator*, CObject3D*)> op;
	// vertices
	bool vCalc;
	MapKind map;
	bool skin, marks, group;
	// faces
	bool fCalc, cornersZero;
	TagKind tag;
	bool extra, tag2, whole;
	int i0, i1, i2;
};

} // namespace

TEST(GeneratorAppend, EachOperationCopiesTheFieldsOfItsRowAndKeepsTheOthers) {
	CMatrix shift;
	shift.Translation(5, 6, 7);
	const FieldCase cases[] = {
	    {"Add", [](CGenerator* g, CObject3D* m) { g->Add(m); }, false, MAP_COPY, true, true, true, false, false,
	     TAG_COPY, true, false, false, 1, 2, 3},
	    {"AddCalc", [](CGenerator* g, CObject3D* m) { g->AddCalc(m); }, true, MAP_COPY, true, true, true, true, false,
	     TAG_COPY, true, true, false, 1, 2, 3},
	    {"AddMatrix", [&](CGenerator* g, CObject3D* m) { g->AddMatrix(m, shift); }, true, MAP_COPY, true, true, false,
	     true, false, TAG_COPY, true, true, false, 1, 2, 3},
	    {"AddInverse", [](CGenerator* g, CObject3D* m) { g->AddInverse(m); }, false, MAP_COPY, false, false, false,
	     false, false, TAG_COPY, true, false, false, 1, 3, 2},
	    {"AddSelected", [](CGenerator* g, CObject3D* m) { g->AddSelected(m, 77); }, false, MAP_COPY, true, true, false,
	     false, false, TAG_COPY, false, false, false, 1, 2, 3},
	    {"AddSelectedCalc", [](CGenerator* g, CObject3D* m) { g->AddSelectedCalc(m, 77); }, true, MAP_COPY, true, true,
	     false, false, false, TAG_COPY, false, false, false, 1, 2, 3},
	    {"AddPlanar", [](CGenerator* g, CObject3D* m) { g->AddPlanar(m); }, false, MAP_COPY, false, false, false, false,
	     false, TAG_COPY, true, true, true, 1, 2, 3},
	    {"AddPlanarMod", [](CGenerator* g, CObject3D* m) { g->AddPlanarMod(m); }, false, MAP_SHIFT, false, false, false,
	     false, false, TAG_COPY, true, true, true, 1, 2, 3},
	    {"AddMinimized", [](CGenerator* g, CObject3D* m) { g->AddMinimized(m); }, true, MAP_COPY, false, false, false,
	     true, true, TAG_ZERO, false, false, false, 1, 2, 3},
	    {"AddConverting", [](CGenerator* g, CObject3D* m) { g->AddConvertingFaceMappingToPerVertexMapping(m); }, false,
	     MAP_CORNER, false, false, false, false, true, TAG_ZERO, false, false, false, 1, 2, 3},
	};
	for (const FieldCase& c : cases) {
		SCOPED_TRACE(c.name);
		Acc a(8, 4);
		for (int i = 0; i < 8; i++) Sentinel(a.g.vertices[i]);
		for (int i = 0; i < 4; i++) Sentinel(a.g.faces[i]);
		// one held vertex and face before the append: the copies land at base 1
		a.g.nVertices = 1;
		a.g.nFaces = 1;
		a.g.vertices[0].Stok = V3(50, 50, 50);
		CObject3D* m = SourceTriangle();
		const CVector2 origMap[3] = {m->Vertices[0].Map, m->Vertices[1].Map, m->Vertices[2].Map};
		c.op(&a.g, m);
		ASSERT_EQ(a.g.nVertices, 4);
		ASSERT_EQ(a.g.nFaces, 2);
		CVertex ref;
		Sentinel(ref);
		for (int i = 0; i < 3; i++) {
			SCOPED_TRACE(i);
			const CVertex& s = m->Vertices[i];
			const CVertex& t = a.g.vertices[1 + i];
			EXPECT_TRUE(Same(t.Stok, c.vCalc ? s.Calc : s.Stok));
			EXPECT_TRUE(Same(t.Norm, c.vCalc ? s.NormCalc : s.Norm));
			EXPECT_TRUE(Same(t.Calc, ref.Calc) && Same(t.NormCalc, ref.NormCalc) && Same(t.Aux, ref.Aux));
			// smallest u 0.25 and v 0.5 shift by one each; the conversion takes the face's corners
			const CVector2 want = c.map == MAP_COPY    ? origMap[i]
			                      : c.map == MAP_SHIFT ? CVector2{origMap[i].x - 1.0f, origMap[i].y - 1.0f}
			                                           : CVector2{100.0f + i, 200.0f + i};
			EXPECT_TRUE(Same(t.Map, want));
			EXPECT_TRUE(Same(t.Map2, s.Map2));
			EXPECT_TRUE(Same(t.Diffuse, s.Diffuse));
			for (int k = 0; k < 4; k++) {
				EXPECT_EQ(t.Weight[k], c.skin ? s.Weight[k] : ref.Weight[k]);
				EXPECT_EQ(t.Index[k], c.skin ? s.Index[k] : ref.Index[k]);
			}
			EXPECT_EQ(t.tag, c.marks ? s.tag : ref.tag);
			EXPECT_EQ(t.tag2, c.marks ? s.tag2 : ref.tag2);
			EXPECT_EQ(t.group, c.group ? s.group : ref.group);
		}
		if (std::string(c.name) == "AddMatrix") {
			EXPECT_TRUE(Same(a.g.vertices[2].Stok, V3(7, 6, 7)));
		}
		const CFace& s = m->Faces[0];
		const CFace& t = a.g.faces[1];
		CFace fr;
		Sentinel(fr);
		EXPECT_EQ(t.i0, c.i0);
		EXPECT_EQ(t.i1, c.i1);
		EXPECT_EQ(t.i2, c.i2);
		EXPECT_TRUE(Same(t.Norm, c.fCalc ? s.NormCalc : s.Norm));
		for (int k = 0; k < 3; k++)
			EXPECT_TRUE(Same(t.Map[k], c.cornersZero ? CVector2{0, 0} : s.Map[k])) << "corner " << k;
		EXPECT_EQ(t.tag, c.tag == TAG_ZERO ? 0 : s.tag);
		EXPECT_EQ(t.nT, s.nT);
		EXPECT_TRUE(Same(t.Diffuse, s.Diffuse));
		EXPECT_EQ(t.nT2, c.extra ? s.nT2 : fr.nT2);
		EXPECT_EQ(t.sel, c.extra ? s.sel : fr.sel);
		EXPECT_EQ(t.nL, c.extra ? s.nL : fr.nL);
		EXPECT_EQ(t.nL2, c.extra ? s.nL2 : fr.nL2);
		EXPECT_EQ(t.mark2, c.extra ? s.mark2 : fr.mark2);
		EXPECT_EQ(t.tag2, c.tag2 ? s.tag2 : fr.tag2);
		// the rest of the record: only the whole-record copies take it
		const CFace& w = c.whole ? s : fr;
		EXPECT_TRUE(Same(t.NormCalc, w.NormCalc));
		EXPECT_TRUE(Same(t.Center, w.Center));
		EXPECT_EQ(t.f01, w.f01);
		EXPECT_EQ(t.f20, w.f20);
		EXPECT_EQ(t.work, w.work);
		EXPECT_EQ(t.cell, w.cell);
		EXPECT_EQ(t.mark, w.mark);
		EXPECT_EQ(t.tag3, w.tag3);
		EXPECT_EQ(t.p1, w.p1);
		// the held record before the base is not touched
		EXPECT_TRUE(Same(a.g.vertices[0].Stok, V3(50, 50, 50)));
		EXPECT_EQ(a.g.faces[0].i0, -5);
		DeleteMesh(m);
	}
}

TEST(GeneratorAppend, MeshesBuiltFromTheHeldRecordsCarryTheirFieldSets) {
	Acc a(4, 2);
	CObject3D* src = SourceTriangle();
	// held records with every field set: the Add copy plus the fields Add leaves out
	a.g.AddCalc(src);
	a.g.vertices[1].Calc = V3(4, 4, 4);
	a.g.faces[0].work = 3.0f;
	a.g.faces[0].tag3 = 12;
	a.g.faces[0].NormCalc = V3(1, 1, 1);
	CObject3D* r = a.g.pResObjet();
	ASSERT_EQ(r->nVertices, 3);
	ASSERT_EQ(r->nFaces, 1);
	CObject3D v = a.g.ResObjet();
	ASSERT_EQ(v.nVertices, 3);
	ASSERT_EQ(v.nFaces, 1);
	const CVertex fresh;
	const CFace freshF;
	for (int i = 0; i < 3; i++) {
		const CVertex& h = a.g.vertices[i];
		for (const CVertex* t : {&r->Vertices[i], &v.Vertices[i]}) {
			const bool full = t == &r->Vertices[i];
			EXPECT_TRUE(Same(t->Stok, h.Stok) && Same(t->Norm, h.Norm) && Same(t->Map, h.Map) &&
			            Same(t->Map2, h.Map2) && Same(t->Diffuse, h.Diffuse));
			EXPECT_TRUE(Same(t->Calc, fresh.Calc));
			EXPECT_EQ(t->Weight[2], full ? h.Weight[2] : fresh.Weight[2]);
			EXPECT_EQ(t->Index[3], full ? h.Index[3] : fresh.Index[3]);
			EXPECT_EQ(t->tag, full ? h.tag : fresh.tag);
			EXPECT_EQ(t->tag2, full ? h.tag2 : fresh.tag2);
			EXPECT_EQ(t->group, full ? h.group : fresh.group);
		}
	}
	const CFace& h = a.g.faces[0];
	for (const CFace* t : {&r->Faces[0], &v.Faces[0]}) {
		const bool full = t == &r->Faces[0];
		EXPECT_EQ(t->i0, h.i0);
		EXPECT_EQ(t->i2, h.i2);
		EXPECT_TRUE(Same(t->Norm, h.Norm) && Same(t->Map[2], h.Map[2]) && Same(t->Diffuse, h.Diffuse));
		EXPECT_EQ(t->tag, h.tag);
		EXPECT_EQ(t->nT, h.nT);
		EXPECT_EQ(t->tag2, full ? h.tag2 : freshF.tag2);
		EXPECT_EQ(t->nT2, full ? h.nT2 : freshF.nT2);
		EXPECT_EQ(t->sel, full ? h.sel : freshF.sel);
		EXPECT_EQ(t->nL2, full ? h.nL2 : freshF.nL2);
		EXPECT_EQ(t->mark2, full ? h.mark2 : freshF.mark2);
		EXPECT_EQ(t->work, freshF.work);
		EXPECT_EQ(t->tag3, freshF.tag3);
		EXPECT_TRUE(Same(t->NormCalc, freshF.NormCalc));
	}
	// the new mesh's own pointers, placed at the origin
	EXPECT_EQ(r->Faces[0].p1, &r->Vertices[r->Faces[0].i1]);
	EXPECT_EQ(v.Faces[0].p2, &v.Vertices[v.Faces[0].i2]);
	EXPECT_TRUE(Same(r->Coo, V3(0, 0, 0)) && Same(r->Rot, V3(0, 0, 0)));
	// what is held is left as it was
	EXPECT_EQ(a.g.nVertices, 3);
	DeleteMesh(r);
	v.Free();
	DeleteMesh(src);

	Acc empty(2, 2);
	CObject3D* e = empty.g.pResObjet();
	ASSERT_NE(e, nullptr);
	EXPECT_EQ(e->nVertices, 0);
	EXPECT_EQ(e->nFaces, 0);
	DeleteMesh(e);
}

namespace {

// The 4-vertex, 2-face square (0, 1, 2), (0, 2, 3) in the plane y = 0.
CObject3D* Square() {
	return MakeMesh({V3(0, 0, 0), V3(1, 0, 0), V3(1, 0, 1), V3(0, 0, 1)}, {Tri{0, 1, 2}, Tri{0, 2, 3}});
}

} // namespace

TEST(GeneratorAppend, BoundedAppendsRebaseAndStopAtTheCapacities) {
	CObject3D* sq = Square();
	{
		Acc a(100, 100);
		a.g.Add(sq);
		a.g.Add(sq);
		EXPECT_EQ(a.g.nVertices, 8);
		ASSERT_EQ(a.g.nFaces, 4);
		for (int f = 0; f < 2; f++) {
			EXPECT_EQ(a.g.faces[2 + f].i0, sq->Faces[f].i0 + 4);
			EXPECT_EQ(a.g.faces[2 + f].i1, sq->Faces[f].i1 + 4);
			EXPECT_EQ(a.g.faces[2 + f].i2, sq->Faces[f].i2 + 4);
		}
	}
	{
		// the second copy keeps two vertices; both its faces name a dropped vertex and are dropped
		Acc a(6, 3);
		a.g.Add(sq);
		a.g.Add(sq);
		EXPECT_EQ(a.g.nVertices, 6);
		EXPECT_EQ(a.g.nFaces, 2);
		for (int f = 0; f < a.g.nFaces; f++)
			for (int k : {a.g.faces[f].i0, a.g.faces[f].i1, a.g.faces[f].i2}) EXPECT_LT(k, a.g.nVertices);
		// the face array fills: the third face of three is kept, the fourth is not
		Acc b(100, 3);
		b.g.AddCalc(sq);
		b.g.AddInverse(sq);
		EXPECT_EQ(b.g.nVertices, 8);
		EXPECT_EQ(b.g.nFaces, 3);
		// (0, 1, 2) at base 4, reversed
		EXPECT_EQ(b.g.faces[2].i0, 4);
		EXPECT_EQ(b.g.faces[2].i1, 6);
		EXPECT_EQ(b.g.faces[2].i2, 5);
	}
	{
		Acc a(20, 20);
		a.g.nVertices = 10;
		CObject3D* t = MakeMesh({V3(0, 0, 0), V3(1, 0, 0), V3(0, 0, 1)}, {Tri{0, 1, 2}});
		a.g.AddInverse(t);
		EXPECT_EQ(a.g.faces[0].i0, 10);
		EXPECT_EQ(a.g.faces[0].i1, 12);
		EXPECT_EQ(a.g.faces[0].i2, 11);
		EXPECT_TRUE(Same(a.g.faces[0].Norm, t->Faces[0].Norm));
		DeleteMesh(t);
	}
	DeleteMesh(sq);
}

TEST(GeneratorAppend, UncheckedAppendsAppendNothingWhenTheResultWouldNotFit) {
	CObject3D* cube = Box(V3(0, 0, 0), V3(1, 1, 1));
	struct Case {
		const char* name;
		std::function<void(CGenerator*)> op;
		int vertices, faces; // what a roomy accumulator gets
	} cases[] = {
	    {"AddSelected", [&](CGenerator* g) { g->AddSelected(cube, 0); }, 8, 12},
	    {"AddSelectedCalc", [&](CGenerator* g) { g->AddSelectedCalc(cube, 0); }, 8, 12},
	    {"AddPlanar", [&](CGenerator* g) { g->AddPlanar(cube); }, 24, 12},
	    {"AddPlanarMod", [&](CGenerator* g) { g->AddPlanarMod(cube); }, 36, 12},
	    {"AddMinimized", [&](CGenerator* g) { g->AddMinimized(cube); }, 8, 12},
	    {"AddMinimizedVerticesIndexing", [&](CGenerator* g) { g->AddMinimizedVerticesIndexing(cube, 0.01f); }, 8, 12},
	    {"AddConverting", [&](CGenerator* g) { g->AddConvertingFaceMappingToPerVertexMapping(cube); }, 24, 12},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		for (int i = 0; i < cube->nFaces; i++) cube->Faces[i].tag = 0;
		Acc roomy(100, 100);
		// one held record, far from the cube so that the welding append does not reuse it
		roomy.g.nVertices = roomy.g.nFaces = 1;
		roomy.g.vertices[0].Stok = V3(100, 100, 100);
		c.op(&roomy.g);
		EXPECT_EQ(roomy.g.nVertices, 1 + c.vertices);
		EXPECT_EQ(roomy.g.nFaces, 1 + c.faces);
		for (int i = 0; i < cube->nFaces; i++) cube->Faces[i].tag = 0;
		Acc shortV(c.vertices, 100), shortF(100, c.faces);
		for (Acc* a : {&shortV, &shortF}) {
			a->g.nVertices = a->g.nFaces = 1;
			a->g.vertices[0].Stok = V3(100, 100, 100);
			c.op(&a->g);
			EXPECT_EQ(a->g.nVertices, 1);
			EXPECT_EQ(a->g.nFaces, 1);
		}
	}
	DeleteMesh(cube);
}

TEST(GeneratorAppend, SelectedAppendTakesTheTaggedFacesAndOnlyTheirVertices) {
	CObject3D* cube = Box(V3(0, 0, 0), V3(1, 1, 1));
	Acc a(50, 50);
	a.g.AddSelected(cube, 5);
	EXPECT_EQ(a.g.nVertices, 0);
	EXPECT_EQ(a.g.nFaces, 0);
	cube->Faces[3].tag = 5;
	cube->Faces[7].tag = 5;
	a.g.nVertices = 2;
	a.g.AddSelected(cube, 5);
	ASSERT_EQ(a.g.nFaces, 2);
	std::set<int> used;
	for (int f : {3, 7})
		for (int k : {cube->Faces[f].i0, cube->Faces[f].i1, cube->Faces[f].i2}) used.insert(k);
	EXPECT_EQ(a.g.nVertices, 2 + int(used.size()));
	// compact numbers in vertex order: the held face names the same positions
	for (int j = 0; j < 2; j++) {
		const CFace& s = cube->Faces[j == 0 ? 3 : 7];
		const CFace& t = a.g.faces[j];
		EXPECT_TRUE(Same(a.g.vertices[t.i0].Stok, cube->Vertices[s.i0].Stok));
		EXPECT_TRUE(Same(a.g.vertices[t.i1].Stok, cube->Vertices[s.i1].Stok));
		EXPECT_TRUE(Same(a.g.vertices[t.i2].Stok, cube->Vertices[s.i2].Stok));
	}
	DeleteMesh(cube);
}

TEST(GeneratorAppend, RegionAppendsGiveEachPlaneOrFaceItsOwnVertices) {
	CObject3D* cube = Box(V3(0, 0, 0), V3(1, 1, 1));
	{
		Acc a(100, 100);
		a.g.AddPlanar(cube);
		EXPECT_EQ(a.g.nVertices, 24);
		EXPECT_EQ(a.g.nFaces, 12);
		std::set<int> regions;
		for (int i = 0; i < 12; i++) regions.insert(cube->Faces[i].tag2);
		EXPECT_EQ(regions, (std::set<int>{1, 2, 3, 4, 5, 6}));
		// region r's two faces share four vertices of their own, in the positions of the mesh's corners
		for (int f = 0; f < 12; f++) {
			const CFace& t = a.g.faces[f];
			EXPECT_EQ(t.tag2, f / 2 + 1);
			for (int k : {t.i0, t.i1, t.i2}) {
				EXPECT_GE(k, 4 * (f / 2));
				EXPECT_LT(k, 4 * (f / 2) + 4);
			}
		}
		a.g.SetFaces();
		for (int f = 0; f < 12; f++) {
			const CFace& s = cube->Faces[f];
			const CFace& t = a.g.faces[f];
			EXPECT_TRUE(Same(t.p0->Stok, s.p0->Stok) && Same(t.p1->Stok, s.p1->Stok) && Same(t.p2->Stok, s.p2->Stok));
		}
	}
	{
		Acc a(100, 100);
		a.g.AddPlanarMod(cube);
		EXPECT_EQ(a.g.nVertices, 36);
		EXPECT_EQ(a.g.nFaces, 12);
		for (int f = 0; f < 12; f++) {
			EXPECT_EQ(a.g.faces[f].i0, 3 * f);
			EXPECT_EQ(a.g.faces[f].tag2, f + 1);
		}
	}
	DeleteMesh(cube);
}

TEST(GeneratorAppend, PerFaceAppendShiftsTheFirstCoordinatesByTheTruncatedMinimumPlusOne) {
	struct Case {
		float uv[3][2];
		float su, sv;
	} cases[] = {
	    {{{0, 0}, {1, 0}, {0, 1}}, 1, 1},
	    {{{2.5f, 3.2f}, {4.0f, 3.5f}, {3.0f, 5.0f}}, 3, 4},
	    // the minimum -0.5 truncates to 0: a shift of 1, not the floor's 0
	    {{{-0.5f, 0.25f}, {0.5f, 0.75f}, {0.0f, 1.0f}}, 1, 1},
	};
	for (const Case& c : cases) {
		CObject3D* t = MakeMesh({V3(0, 0, 0), V3(1, 0, 0), V3(0, 0, 1)}, {Tri{0, 1, 2}});
		for (int i = 0; i < 3; i++) t->Vertices[i].Map.Init(c.uv[i][0], c.uv[i][1]);
		Acc a(3, 1);
		a.g.AddPlanarMod(t);
		ASSERT_EQ(a.g.nVertices, 3);
		for (int i = 0; i < 3; i++) {
			EXPECT_FLOAT_EQ(a.g.vertices[i].Map.x, c.uv[i][0] - c.su);
			EXPECT_FLOAT_EQ(a.g.vertices[i].Map.y, c.uv[i][1] - c.sv);
		}
		DeleteMesh(t);
	}
	// the first case's numbers as they stand
	CObject3D* t = MakeMesh({V3(0, 0, 0), V3(1, 0, 0), V3(0, 0, 1)}, {Tri{0, 1, 2}});
	t->Vertices[1].Map.Init(1, 0);
	t->Vertices[2].Map.Init(0, 1);
	Acc a(3, 1);
	a.g.AddPlanarMod(t);
	EXPECT_TRUE(Same(a.g.vertices[0].Map, CVector2{-1, -1}));
	EXPECT_TRUE(Same(a.g.vertices[1].Map, CVector2{0, -1}));
	EXPECT_TRUE(Same(a.g.vertices[2].Map, CVector2{-1, 0}));
	DeleteMesh(t);
}

TEST(GeneratorAppend, NormalCheckedAppendsDropReversedAndDegenerateFaces) {
	// three faces on four points: one agreeing with its transformed normal, one whose normal was turned
	// around, one with two corners on one point
	CObject3D* m = MakeMesh({V3(0, 0, 0), V3(1, 0, 0), V3(0, 0, 1), V3(1, 0, 1)}, {Tri{0, 2, 1}, Tri{1, 2, 3}});
	m->Calculate();
	CObject3D* d = new CObject3D();
	d->Init(4, 3);
	for (int i = 0; i < 4; i++) d->Vertices[i] = m->Vertices[i];
	d->Faces[0] = m->Faces[0];
	d->Faces[1] = m->Faces[1];
	d->Faces[1].NormCalc = d->Faces[1].NormCalc * -1.0f;
	d->Faces[2].Init(0, 0, 3);
	d->Faces[2].NormCalc = V3(0, 1, 0);
	d->SetFaces();
	d->Coo = V3(0, 0, 0);
	Acc a(20, 20);
	a.g.AddMinimized(d);
	EXPECT_EQ(a.g.nVertices, 4);
	ASSERT_EQ(a.g.nFaces, 1);
	EXPECT_EQ(a.g.faces[0].i0, 0);
	EXPECT_TRUE(Same(a.g.faces[0].Norm, d->Faces[0].NormCalc));
	EXPECT_EQ(d->Vertices[3].tag2, 3);

	// the welding append reuses held vertices within the tolerance and appends only the others
	Acc b(20, 20);
	b.g.AddCalc(m);
	CObject3D* moved = m->Duplicate2();
	moved->Coo = V3(0.0f, 0.0f, 1.0f); // shares the edge z = 1 with what is held
	moved->nKeys = 0;
	b.g.AddMinimizedVerticesIndexing(moved, 0.01f);
	EXPECT_EQ(b.g.nVertices, 6);
	EXPECT_EQ(b.g.nFaces, 4);
	for (int f = 2; f < 4; f++)
		for (int k : {b.g.faces[f].i0, b.g.faces[f].i1, b.g.faces[f].i2}) EXPECT_LT(k, 6);
	EXPECT_TRUE(b.g.FacePresent(b.g.faces[2].i1, b.g.faces[2].i2, b.g.faces[2].i0));
	DeleteMesh(moved);
	DeleteMesh(d);
	DeleteMesh(m);
}

TEST(GeneratorAppend, PerVertexMappingTakesEachRegionsFirstFaceCorners) {
	CObject3D* cube = Box(V3(0, 0, 0), V3(1, 1, 1));
	// every corner of every face its own coordinates
	for (int f = 0; f < 12; f++)
		for (int k = 0; k < 3; k++) cube->Faces[f].Map[k].Init(float(f), float(k));
	Acc a(100, 100);
	a.g.AddConvertingFaceMappingToPerVertexMapping(cube);
	ASSERT_EQ(a.g.nVertices, 24);
	ASSERT_EQ(a.g.nFaces, 12);
	std::set<int> tags;
	for (int f = 0; f < 12; f++) tags.insert(cube->Faces[f].tag);
	EXPECT_EQ(tags, (std::set<int>{1, 2, 3, 4, 5, 6}));
	// for each region, its vertices carry the coordinates the first face of the region gives them
	for (int r = 1; r <= 6; r++) {
		int first = -1;
		for (int f = 0; f < 12 && first < 0; f++)
			if (cube->Faces[f].tag == r) first = f;
		ASSERT_GE(first, 0);
		for (int f = 0; f < 12; f++) {
			if (cube->Faces[f].tag != r) continue;
			// the held copies of this region: the r-th pair of faces
			const int q = 2 * (r - 1) + (f == first ? 0 : 1);
			const CFace& t = a.g.faces[q];
			const CFace& s = cube->Faces[f];
			const int sc[3] = {s.i0, s.i1, s.i2}, tc[3] = {t.i0, t.i1, t.i2};
			for (int k = 0; k < 3; k++) {
				int cornerOfFirst = -1;
				const CFace& F = cube->Faces[first];
				const int fc[3] = {F.i0, F.i1, F.i2};
				for (int m = 0; m < 3; m++)
					if (fc[m] == sc[k]) cornerOfFirst = m;
				const CVector2 want = cornerOfFirst >= 0 ? F.Map[cornerOfFirst] : s.Map[k];
				EXPECT_TRUE(Same(a.g.vertices[tc[k]].Map, want)) << "region " << r << " face " << f << " corner " << k;
				EXPECT_TRUE(Same(a.g.vertices[tc[k]].Stok, cube->Vertices[sc[k]].Stok));
			}
			EXPECT_EQ(t.tag, 0);
		}
	}
	DeleteMesh(cube);
}

TEST(GeneratorQueries, FacePresentTakesTheThreeTurnsOnly) {
	Acc a(4, 1);
	a.g.nVertices = 4;
	a.g.nFaces = 1;
	a.g.faces[0].Init(2, 3, 1);
	EXPECT_TRUE(a.g.FacePresent(1, 2, 3));
	EXPECT_TRUE(a.g.FacePresent(2, 3, 1));
	EXPECT_TRUE(a.g.FacePresent(3, 1, 2));
	EXPECT_FALSE(a.g.FacePresent(1, 3, 2));
	EXPECT_FALSE(a.g.FacePresent(3, 2, 1));
	a.g.nFaces = 0;
	EXPECT_FALSE(a.g.FacePresent(2, 3, 1));
}

TEST(GeneratorQueries, FaceNormalTakesTheFirstCornerWithTwoLongEdges) {
	struct Case {
		const char* name;
		CVector p[3];
		bool ok;
	} cases[] = {
	    {"coincident", {V3(1, 1, 1), V3(1, 1, 1), V3(1, 1, 1)}, false},
	    {"collinear", {V3(0, 0, 0), V3(1, 0, 0), V3(2, 0, 0)}, false},
	    // corners 0 and 1 have a short edge: only corner 2 is usable
	    {"sliver 0-1", {V3(0, 0, 0), V3(0.0005f, 0, 0), V3(0, 0, 5)}, true},
	    // corners 0 and 2 have a short edge: corner 1 is usable
	    {"sliver 0-2", {V3(0, 0, 0), V3(0, 0, 5), V3(0.0005f, 0, 0)}, true},
	    {"plain", {V3(0, 0, 0), V3(2, 0, 0), V3(0, 0, 2)}, true},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		CVertex v[3];
		for (int i = 0; i < 3; i++) v[i].Stok = c.p[i];
		CFace f;
		f.Init(0, 1, 2);
		f.Norm = V3(7, 7, 7);
		EXPECT_EQ(FaceNormal(&f, v), c.ok);
		if (!c.ok) {
			EXPECT_TRUE(Same(f.Norm, V3(7, 7, 7)));
			continue;
		}
		// (P2 - P0) x (P1 - P0), in double, as the expected direction
		const double ax = c.p[2].x - c.p[0].x, ay = c.p[2].y - c.p[0].y, az = c.p[2].z - c.p[0].z;
		const double bx = c.p[1].x - c.p[0].x, by = c.p[1].y - c.p[0].y, bz = c.p[1].z - c.p[0].z;
		double n[3] = {ay * bz - az * by, az * bx - ax * bz, ax * by - ay * bx};
		const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
		EXPECT_NEAR(f.Norm.x, n[0] / l, 3e-3);
		EXPECT_NEAR(f.Norm.y, n[1] / l, 3e-3);
		EXPECT_NEAR(f.Norm.z, n[2] / l, 3e-3);
	}
}

// [SECTION] Topology and coplanar floods

namespace {

// An accumulator holding the given positions and corner triples, pointers set and rest normals computed.
struct Held : Acc {
	Held(const std::vector<CVector>& p, const std::vector<Tri>& f) : Acc(int(p.size()), int(f.size())) {
		for (size_t i = 0; i < p.size(); i++) g.vertices[i].Stok = p[i];
		for (size_t i = 0; i < f.size(); i++) g.faces[i].Init(f[i][0], f[i][1], f[i][2]);
		g.nVertices = int(p.size());
		g.nFaces = int(f.size());
		g.SetFaces();
		for (int i = 0; i < g.nFaces; i++) FaceNormal(&g.faces[i], g.vertices);
	}
};

std::vector<int> Entries(const CFace& f) {
	return {f.f01, f.f12, f.f20};
}

std::vector<CVector> Corners(const CObject3D* o) {
	std::vector<CVector> p;
	for (int i = 0; i < o->nVertices; i++) p.push_back(o->Vertices[i].Stok);
	return p;
}
std::vector<Tri> Triples(const CObject3D* o) {
	std::vector<Tri> t;
	for (int i = 0; i < o->nFaces; i++) t.push_back(Tri{o->Faces[i].i0, o->Faces[i].i1, o->Faces[i].i2});
	return t;
}

std::vector<int> Tagged(const CGenerator& g, int tag) {
	std::vector<int> r;
	for (int i = 0; i < g.nFaces; i++)
		if (g.faces[i].tag == tag) r.push_back(i);
	return r;
}

} // namespace

TEST(GeneratorTopology, NeighboursAreTheFacesHoldingAnEdgeReversed) {
	const std::vector<CVector> p = {V3(0, 0, 0), V3(1, 0, 0), V3(0, 0, 1), V3(1, 0, 1), V3(2, 0, 2)};
	{
		Held h(p, {Tri{0, 1, 2}, Tri{2, 1, 3}});
		h.g.SetTopo();
		EXPECT_EQ(Entries(h.g.faces[0]), (std::vector<int>{-1, 1, -1}));
		EXPECT_EQ(Entries(h.g.faces[1]), (std::vector<int>{0, -1, -1}));
		EXPECT_EQ(h.g.Face_12(0), 1);
		EXPECT_EQ(h.g.Face_01(1), 0);
		EXPECT_EQ(h.g.Face_01(0), -1);
		// one sharer only: no second
		EXPECT_EQ(h.g.iFace_12(0), -1);
	}
	{
		// the edge held in the same direction makes no neighbour
		Held h(p, {Tri{0, 1, 2}, Tri{1, 2, 3}});
		h.g.SetTopo();
		EXPECT_EQ(Entries(h.g.faces[0]), (std::vector<int>{-1, -1, -1}));
		EXPECT_EQ(Entries(h.g.faces[1]), (std::vector<int>{-1, -1, -1}));
	}
	{
		// two faces across the same edge: the search gives the lower, the second search the higher
		Held h(p, {Tri{0, 1, 2}, Tri{4, 2, 1}, Tri{2, 1, 3}});
		EXPECT_EQ(h.g.Face_12(0), 1);
		EXPECT_EQ(h.g.iFace_12(0), 2);
		h.g.SetTopo();
		// face 0 finds face 1 and fills face 1's entry; face 2's own search finds face 0 and overwrites face 0's
		EXPECT_EQ(h.g.faces[1].f12, 0);
		EXPECT_EQ(h.g.faces[2].f01, 0);
		EXPECT_EQ(h.g.faces[0].f12, 2);
	}
	{
		// a closed box: every entry is a face, and each pair points both ways
		CObject3D* cube = Box(V3(0, 0, 0), V3(1, 1, 1));
		Held h(Corners(cube), Triples(cube));
		h.g.SetTopo();
		for (int f = 0; f < 12; f++) {
			const std::vector<int> e = Entries(h.g.faces[f]);
			EXPECT_EQ(e, (std::vector<int>{h.g.Face_01(f), h.g.Face_12(f), h.g.Face_20(f)}));
			for (int n : e) {
				ASSERT_GE(n, 0);
				const std::vector<int> back = Entries(h.g.faces[n]);
				EXPECT_NE(std::find(back.begin(), back.end(), f), back.end());
			}
		}
		DeleteMesh(cube);
	}
}

TEST(GeneratorTopology, EdgesOnOneLineAndTheFacesAlongThem) {
	// two collinear but disjoint segments, and a parallel one 0.1 away
	Held h({V3(0, 0, 0), V3(1, 0, 0), V3(2, 0, 0), V3(3, 0, 0), V3(0, 0, 0.1f), V3(1, 0, 0.1f)}, {});
	EXPECT_TRUE(h.g.EdgeConfondue(0, 1, 2, 3));
	EXPECT_TRUE(h.g.EdgeConfondue(0, 1, 3, 2));
	EXPECT_FALSE(h.g.EdgeConfondue(0, 1, 4, 5));
	// a zero-length segment gives no line
	EXPECT_FALSE(h.g.EdgeConfondue(0, 1, 2, 2));

	// a T-junction: face 0's edge 0-1 runs along x from 0 to 2; faces 1 and 2 below it have edges on that line
	// without sharing its corners; face 3 is elsewhere
	Held t({V3(0, 0, 0), V3(2, 0, 0), V3(1, 0, -1), V3(1, 0, 1), V3(0.5f, 0, 0), V3(1.5f, 0, 0), V3(5, 0, 5),
	        V3(6, 0, 5), V3(5, 0, 6)},
	       {Tri{0, 1, 2}, Tri{5, 4, 3}, Tri{1, 5, 3}, Tri{6, 7, 8}});
	int list[4] = {-7, -7, -7, -7}, count = -1;
	EXPECT_EQ(t.g.Faces_01(0, list, &count), -1); // the last face examined does not qualify
	ASSERT_EQ(count, 2);
	EXPECT_EQ(list[0], 1);
	EXPECT_EQ(list[1], 2);
	EXPECT_EQ(list[2], -7);
	EXPECT_EQ(t.g.Faces_01(3, list, &count), -1);
	EXPECT_EQ(count, 0);
}

TEST(GeneratorTopology, FloodsTagTheConnectedFacesOfTheReferencePlane) {
	CObject3D* cube = Box(V3(0, 0, 0), V3(1, 1, 1));
	struct Case {
		const char* name;
		std::function<void(Held&, int, int)> flood;
	} cases[] = {
	    {"searched", [](Held& h, int f, int t) { h.g.TagCoplanarFaces(f, f, t); }},
	    {"searched, all", [](Held& h, int f, int t) { h.g.TagALLRecCoplanarFaces(f, f, t, 0); }},
	    {"stored",
	     [](Held& h, int f, int t) {
		     h.g.SetTopo();
		     h.g.TagCoplanarFacesTopo(f, f, t);
	     }},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		for (int start = 0; start < 12; start++) {
			Held h(Corners(cube), Triples(cube));
			c.flood(h, start, 9);
			const std::vector<int> t = Tagged(h.g, 9);
			ASSERT_EQ(t.size(), 2u) << "from " << start;
			EXPECT_NE(std::find(t.begin(), t.end(), start), t.end());
			EXPECT_GT(h.g.faces[t[0]].Norm.dot(h.g.faces[t[1]].Norm), 0.999f);
			// from a tagged face nothing more is tagged
			c.flood(h, t[0], 4);
			EXPECT_TRUE(Tagged(h.g, 4).empty());
		}
		// a fence of non-zero tags stops the flood: with face 1 fenced, face 0's side keeps only face 0
		Held h(Corners(cube), Triples(cube));
		const int mate = h.g.Face_12(0) == 1 ? 1 : (h.g.Face_20(0) == 1 ? 1 : (h.g.Face_01(0) == 1 ? 1 : -1));
		if (mate == 1 && h.g.faces[1].Norm.dot(h.g.faces[0].Norm) > 0.999f) {
			h.g.faces[1].tag = 5;
			c.flood(h, 0, 9);
			EXPECT_EQ(Tagged(h.g, 9), std::vector<int>{0});
		}
	}
	{
		// without the normal test the whole closed box is one region
		Held h(Corners(cube), Triples(cube));
		h.g.TagRecursNearToNear(3, 0, 2);
		EXPECT_EQ(Tagged(h.g, 2).size(), 12u);
	}
	{
		// the mesh object's own flood reads and writes the mesh's tags
		CObject3D* m = Box(V3(0, 0, 0), V3(1, 1, 1));
		Acc a(1, 1);
		a.g.TagObjetCoplanarFaces(m, 5, 5, 3);
		int n = 0;
		for (int i = 0; i < 12; i++) n += m->Faces[i].tag == 3;
		EXPECT_EQ(n, 2);
		EXPECT_EQ(m->Faces[5].tag, 3);
		DeleteMesh(m);
	}
	DeleteMesh(cube);
}

TEST(GeneratorTopology, PlaneTaggingTakesBothFacingsUpToTheLimit) {
	// two separate squares in y = 0: faces 0, 1 wound one way, faces 2, 3 the other; face 4 one unit above
	const std::vector<CVector> p = {V3(0, 0, 0), V3(1, 0, 0), V3(1, 0, 1), V3(0, 0, 1), V3(3, 0, 0), V3(4, 0, 0),
	                                V3(4, 0, 1), V3(3, 0, 1), V3(0, 1, 0), V3(1, 1, 0), V3(1, 1, 1)};
	const std::vector<Tri> f = {Tri{0, 1, 2}, Tri{0, 2, 3}, Tri{4, 6, 5}, Tri{4, 7, 6}, Tri{8, 9, 10}};
	{
		Held h(p, f);
		h.g.TagAllCoplanarFaces(0, 6, 0);
		EXPECT_EQ(Tagged(h.g, 6), std::vector<int>{0});
	}
	for (int limit : {3, 4, 100}) {
		Held h(p, f);
		ASSERT_LT(h.g.faces[0].Norm.dot(h.g.faces[2].Norm), -0.999f);
		h.g.TagAllCoplanarFaces(0, 6, limit);
		EXPECT_EQ(Tagged(h.g, 6), (std::vector<int>{0, 1, 2, 3})) << limit;
	}
	{
		// the limit counts the faces tagged besides the reference
		Held h(p, f);
		h.g.TagAllCoplanarFaces(0, 6, 2);
		EXPECT_EQ(Tagged(h.g, 6), (std::vector<int>{0, 1, 2}));
	}
}

TEST(GeneratorTopology, SortsPutTheNearFacesFirst) {
	const std::vector<CVector> p = {V3(10, 0, 0), V3(11, 0, 0), V3(10, 0, 1), V3(0, 0, 0), V3(1, 0, 0),
	                                V3(0, 0, 1),  V3(5, 0, 0),  V3(6, 0, 0),  V3(5, 0, 1)};
	for (int centroid = 0; centroid < 2; centroid++) {
		Held h(p, {Tri{0, 1, 2}, Tri{3, 4, 5}, Tri{6, 7, 8}});
		h.g.faces[1].nT = 1;
		h.g.faces[2].nT = 2;
		if (centroid)
			h.g.Tric(V3(0, 0, 0));
		else
			h.g.Tri(V3(0, 0, 0));
		EXPECT_EQ(h.g.faces[0].nT, 1);
		EXPECT_EQ(h.g.faces[1].nT, 2);
		EXPECT_EQ(h.g.faces[2].nT, 0);
		EXPECT_EQ(h.g.faces[0].i0, 3);
		// the key: the farthest corner, or the centroid
		const float want = centroid ? std::sqrt(2.0f) / 3.0f : std::sqrt(1.0f);
		EXPECT_NEAR(h.g.faces[0].work, want, 1e-5f);
	}
}

namespace {

struct StripFlood {
	CGenerator* g;
};

void* RunStripFlood(void* arg) {
	CGenerator* g = static_cast<StripFlood*>(arg)->g;
	g->TagCoplanarFacesTopo(0, 0, 1);
	return nullptr;
}

} // namespace

TEST(GeneratorTopology, AFloodOverAHugeRegionNeedsNoDeepStack) {
	// a strip of 200,000 coplanar triangles, each linked to the one before and after
	const int faces = 200000, columns = faces / 2 + 1;
	Acc a(2 * columns, faces);
	for (int k = 0; k < columns; k++) {
		a.g.vertices[2 * k].Stok = V3(float(k), 0, 0);
		a.g.vertices[2 * k + 1].Stok = V3(float(k), 0, 1);
	}
	for (int k = 0; k < faces / 2; k++) {
		a.g.faces[2 * k].Init(2 * k, 2 * k + 1, 2 * k + 2);
		a.g.faces[2 * k + 1].Init(2 * k + 1, 2 * k + 3, 2 * k + 2);
	}
	a.g.nVertices = 2 * columns;
	a.g.nFaces = faces;
	for (int i = 0; i < faces; i++) {
		CFace& f = a.g.faces[i];
		f.Norm = V3(0, 1, 0);
		f.f01 = -1;
		f.f12 = i + 1 < faces ? i + 1 : -1;
		f.f20 = i - 1;
	}
	pthread_attr_t attr;
	pthread_attr_init(&attr);
	ASSERT_EQ(pthread_attr_setstacksize(&attr, 1 << 20), 0);
	StripFlood job{&a.g};
	pthread_t t;
	ASSERT_EQ(pthread_create(&t, &attr, RunStripFlood, &job), 0);
	pthread_join(t, nullptr);
	pthread_attr_destroy(&attr);
	int tagged = 0;
	for (int i = 0; i < faces; i++) tagged += a.g.faces[i].tag == 1;
	EXPECT_EQ(tagged, faces);
}
