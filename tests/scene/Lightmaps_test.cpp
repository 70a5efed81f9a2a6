// Light-map baking without the atlas: the pages a worker bake leaves pending (classes, sizes, decimation), the
// chart coordinates and indices, the reservation, and the pool's small parts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>
#include <unistd.h> // getpid: temporary files of their own for tests run at once

#include "LightingTestUtil.h"
#include "SceneTestUtil.h"
#include "StructureTestUtil.h"
#include "mesh/LightmapSize.h"
#include "render/3DAPIBase.h"
#include "scene/LightMaps.h"
#include "spatial/BSPLight.h"

namespace {

// A rectangle a x b in the plane y = 0, normal +y.
CObject3D* Rect(float a, float b, int kind = 2) {
	// The corners run a first, then b, as in the random rectangles of the reference test. Kind 2
	// counts as exterior and 0 as interior in the size table below.
	return MakeFan({{0, 0, 0}, {a, 0, 0}, {a, 0, b}, {0, 0, b}}, CVector{0, 1, 0}, kind);
}

// A scene ready for baking with small pages: a chart of class c gets a side of 8 * c / 4 texels,
// so 2, 4 or 8. The api member is destroyed before the World base, which is why the destructor
// clears the scene's Renderer pointer first. SIZE_LIGHTMAPS is a global, so it is put back to 16
// for the tests that follow.
struct BakeWorld : World {
	C3DAPIBASE api;
	BakeWorld() {
		s->Renderer = &api;
		s->LightmapSize = 8;
		SIZE_LIGHTMAPS = 8;
		// Page indices are handed out from here: the first chart baked gets 8 to 15, the next 16
		// to 23. A face still holding 0 was therefore given no page.
		s->NextLightmap = 8;
		s->SunDirection.Init(0, 1, 0);
		s->RandomShadow = 0; // no foliage grid: nothing reads it in the unshadowed bake
	}
	~BakeWorld() {
		s->Renderer = nullptr;
		SIZE_LIGHTMAPS = 16;
	}
	// A switch of 0 lets the object into the bake; the reservation test sets it to 1 to keep one
	// out.
	int AddBaked(CObject3D* o) {
		const int i = Add(o);
		s->WorldSwitch[i] = 0;
		return i;
	}
	// Collects pointers into the object's own list, in list order, eight in a row for each chart.
	// They are valid only as long as that list is; an object without a list gives an empty vector.
	static std::vector<CPendingLightmap*> Pending(CObject3D* o) {
		std::vector<CPendingLightmap*> v;
		if (o->PendingLightmaps)
			for (CElement<CPendingLightmap>* e = o->PendingLightmaps->First; e; e = e->next) v.push_back(&e->value);
		return v;
	}
};

TEST(Lightmaps, SizeClassFromTheChartArea) {
	// The areas sit on both sides of the two steps: 6.0 is still class 1 and 6.25 is class 2, 35
	// is still class 2 and 36 is class 4.
	struct Case {
		float a, b;
		int sizeMode, kind, cls, side;
	} cases[] = {
	    {2.0f, 3.0f, 0, 2, 1, 2},  // 6.0
	    {2.5f, 2.5f, 0, 2, 2, 4},  // 6.25
	    {5.0f, 7.0f, 0, 2, 2, 4},  // 35
	    {6.0f, 6.0f, 0, 2, 4, 8},  // 36
	    {2.0f, 3.0f, 1, 2, 4, 8},  // size mode 1: exterior objects always class 4
	    {2.0f, 3.0f, 1, 0, 1, 2},  // but not interior ones
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(testing::Message() << c.a << " x " << c.b << " mode " << c.sizeMode << " kind " << c.kind);
		BakeWorld w;
		w.s->BakeStep = c.sizeMode;
		const int i = w.AddBaked(Rect(c.a, c.b, c.kind));
		// The order is fixed: the first call lays out the charts, and the second bakes their pages
		// and insets the coordinates the first one left. The size mode has to be set before both.
		w.s->CreateLightmapWorldObject1(i);
		w.s->CreateLightmapWorldObject2(0, i);
		const std::vector<CPendingLightmap*> p = BakeWorld::Pending(w.s->WorldObjects[i]);
		// One flat rectangle is one chart, and a chart has eight pages.
		ASSERT_EQ(p.size(), 8u);
		for (CPendingLightmap* r : p) EXPECT_EQ(r->Class, c.cls);
		// The bake leaves the chart's class in the mass field of its vertices, as a float.
		const CObject3D* o = w.s->WorldObjects[i];
		for (int v = 0; v < o->nVertices; v++) EXPECT_EQ(o->Vertices[v].mass, static_cast<float>(c.cls));
		// the chart's pages and indices
		for (int f = 0; f < o->nFaces; f++) {
			// Both triangles share the chart, so both name its first page, 8, and the one after
			// it.
			EXPECT_EQ(o->Faces[f].nL, 8);
			EXPECT_EQ(o->Faces[f].nL2, 9);
		}
		// The second step releases the chart records once the pages exist.
		EXPECT_EQ(o->lightmapCharts, nullptr);
		(void)c.side;
	}
}

TEST(Lightmaps, DecimationKeepsEveryFthTexelWithoutAveraging) {
	ScenePtr s{NewScene()};
	s->LightmapSize = 8;
	std::vector<unsigned char> src(8 * 8 * 4);
	for (int y = 0; y < 8; y++)
		for (int x = 0; x < 8; x++)
			for (int c = 0; c < 4; c++) src[(y * 8 + x) * 4 + c] = static_cast<unsigned char>(x + 16 * y + 64 * c);
	// With f = 2, result texel (1, 1) has to be source texel (2, 2), whose channel 0 is 2 + 16 * 2
	// = 34. An average over the 2 x 2 block of 34, 35, 50 and 51 would give about 42, so filtering
	// shows up at once. High values wrap to a byte in the source and in the expected value alike.
	for (int f : {1, 2, 4}) {
		// The mt variants return an array of their own that the caller must delete[]. The plain
		// ones return the scene's LightmapBuffer, which the next call reuses and which must not be
		// deleted here.
		unsigned char* own = f == 1 ? s->scale1mt(src.data()) : (f == 2 ? s->scale2mt(src.data()) : s->scale4mt(src.data()));
		unsigned char* shared = f == 1 ? s->scale1(src.data()) : (f == 2 ? s->scale2(src.data()) : s->scale4(src.data()));
		EXPECT_EQ(shared, s->LightmapBuffer);
		const int side = 8 / f;
		for (int y = 0; y < side; y++)
			for (int x = 0; x < side; x++)
				for (int c = 0; c < 4; c++) {
					const unsigned char want = static_cast<unsigned char>(f * x + 16 * f * y + 64 * c);
					EXPECT_EQ(own[(y * side + x) * 4 + c], want);
					EXPECT_EQ(shared[(y * side + x) * 4 + c], want);
				}
		delete[] own;
	}
	EXPECT_EQ(modulo(7, 5), 2);
	// The result takes the sign of the divisor: -7 gives 3, where the % operator would give -2.
	EXPECT_EQ(modulo(-7, 5), 3);
	EXPECT_EQ(modulo(-10, 5), 0);
}

TEST(Lightmaps, CoordinatesInsetIntoTheTile) {
	// With SIZE_LIGHTMAPS 4 a class-1 tile is one texel: every chart vertex at its centre.
	BakeWorld w;
	// Set after the world is built, because its constructor writes 8. Building w2 further down
	// brings the 8 back for the second half.
	SIZE_LIGHTMAPS = 4;
	const int i = w.AddBaked(Rect(2.0f, 3.0f));
	w.s->CreateLightmapWorldObject1(i);
	w.s->CreateLightmapWorldObject2(0, i);
	const CObject3D* o = w.s->WorldObjects[i];
	for (int v = 0; v < o->nVertices; v++) {
		EXPECT_FLOAT_EQ(o->Vertices[v].Map2.x, 0.5f);
		EXPECT_FLOAT_EQ(o->Vertices[v].Map2.y, 0.5f);
	}
	// class 4 with S 8: the chart's 0..1 span inset by half a texel of eight
	BakeWorld w2;
	const int j = w2.AddBaked(Rect(6.0f, 6.0f));
	w2.s->CreateLightmapWorldObject1(j);
	CObject3D* r = w2.s->WorldObjects[j];
	// The second step rewrites Map2 in place, so the plain coordinates have to be saved between
	// the two calls.
	std::vector<CVector2> before;
	for (int v = 0; v < r->nVertices; v++) before.push_back(r->Vertices[v].Map2);
	w2.s->CreateLightmapWorldObject2(0, j);
	for (int v = 0; v < r->nVertices; v++) {
		// The scale is 0.875 and the offset 0.0625: 0 goes to 0.0625 and 1 to 0.9375, the centres
		// of the first and last of eight texels.
		EXPECT_FLOAT_EQ(r->Vertices[v].Map2.x, before[v].x * (7.5f / 8.0f - 0.5f / 8.0f) + 0.5f / 8.0f);
		EXPECT_FLOAT_EQ(r->Vertices[v].Map2.y, before[v].y * (7.5f / 8.0f - 0.5f / 8.0f) + 0.5f / 8.0f);
	}
}

TEST(Lightmaps, ReservationSkipsWhatIsNotBakeable) {
	BakeWorld w;
	// object 1: three charts (three squares of different planes)
	CObject3D* three = new CObject3D;
	{
		// The three normals point along y, x and z, so no two squares can share a chart.
		CObject3D* a = Rect(2, 2);
		CObject3D* b = MakeFan({{0, 0, 0}, {0, 2, 0}, {0, 2, 2}, {0, 0, 2}}, CVector{1, 0, 0}, 2);
		CObject3D* c = MakeFan({{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}}, CVector{0, 0, 1}, 2);
		three->Init(12, 6);
		int v = 0, f = 0;
		for (CObject3D* m : {a, b, c}) {
			for (int k = 0; k < 4; k++) three->Vertices[v + k] = m->Vertices[k];
			for (int k = 0; k < 2; k++) {
				three->Faces[f] = m->Faces[k];
				// Each square numbers its vertices from 0, so its indices are shifted by the
				// vertices already copied: index 2 of the second square becomes 6.
				three->Faces[f].Init(m->Faces[k].i0 + v, m->Faces[k].i1 + v, m->Faces[k].i2 + v);
				f++;
			}
			v += 4;
			DeleteMesh(m);
		}
		three->SetFaces();
		three->CalculateNormals(-1);
		three->Status = 2;
	}
	// Rows are added in order, so a row's position is also its object index in the checks below: 1
	// and 5 are baked, 0, 2, 3 and 4 are skipped.
	struct Row {
		CObject3D* mesh;
		int what; // 0 plain, 1 skeleton, 2 node set, 3 morph keys, 4 no light map
	} rows[] = {{Rect(2, 2), 1}, {three, 0}, {Rect(2, 2), 2}, {Rect(2, 2), 3}, {Rect(2, 2), 4}, {Rect(2, 2), 0}};
	for (const Row& r : rows) {
		const int i = w.AddBaked(r.mesh);
		if (r.what == 1) w.s->Trees[i] = new CTree;
		if (r.what == 2) w.s->nNodes[i] = 1;
		if (r.what == 3) r.mesh->nKeys = 1;
		if (r.what == 4) w.s->WorldSwitch[i] = 1;
	}
	w.s->BakeWorldObjectsOnPool();
	// After the bake lightmapBase is the index just past the object's pages, not its first one:
	// three charts of eight pages fill 8 to 31, which leaves 32.
	EXPECT_EQ(w.s->WorldObjects[1]->lightmapBase, 8 + 24);
	const std::vector<int> faces = {8, 8, 16, 16, 24, 24};
	for (int f = 0; f < 6; f++) EXPECT_EQ(w.s->WorldObjects[1]->Faces[f].nL, faces[f]) << f;
	// the last object follows directly: the skipped ones took no indices
	EXPECT_EQ(w.s->WorldObjects[5]->Faces[0].nL, 32);
	// Object 5 has one chart and takes 32 to 39.
	EXPECT_EQ(w.s->NextLightmap, 40);
	for (int i : {0, 2, 3, 4}) {
		EXPECT_EQ(BakeWorld::Pending(w.s->WorldObjects[i]).size(), 0u) << i;
		EXPECT_EQ(w.s->WorldObjects[i]->Faces[0].nL, 0) << i;
	}
	EXPECT_EQ(BakeWorld::Pending(w.s->WorldObjects[1]).size(), 24u);
	EXPECT_EQ(BakeWorld::Pending(w.s->WorldObjects[5]).size(), 8u);
	// The skeleton belongs to this test, and the node and key counts were set with no data behind
	// them, so all three marks are taken back before the scene is destroyed.
	delete w.s->Trees[0];
	w.s->Trees[0] = nullptr;
	w.s->nNodes[2] = 0;
	w.s->WorldObjects[3]->nKeys = 0;
}

// [SECTION] Against the float32 reference

std::string Json(const CVector& v) {
	std::ostringstream o;
	// Nine significant digits are enough to bring a float32 back exactly, so the reference starts
	// from the same numbers as the scene.
	o.precision(9);
	o << "[" << v.x << "," << v.y << "," << v.z << "]";
	return o.str();
}
// Alpha is left out; the reference gets three components.
std::string Json(const CRGBA& c) {
	return Json(CVector{c.r, c.g, c.b});
}

struct Reference {
	int cls = 0;
	std::vector<unsigned char> pages[8];
};

// Bakes 24 random rectangles, writes their charts, lights and settings as JSON, has a python
// script bake the same input, and compares the pages byte by byte. The calls go straight to the
// two bake steps instead of the pool, so that each object can have its own mode.
TEST(Lightmaps, PagesMatchAFloat32Reference) {
	std::mt19937 rng(21);
	std::uniform_real_distribution<float> unit(-1.0f, 1.0f), len(1.0f, 7.0f), pos(-5.0f, 5.0f);
	std::uniform_int_distribution<int> pick(0, 99);
	BakeWorld w;
	w.s->LightReach = 12.0f;
	w.s->SunColor.Init(0.9f, 0.8f, 0.6f);
	w.s->Ambient.Init(0.1f, 0.15f, 0.2f, 1.0f);
	w.s->ShadowColor.Init(0.05f, 0.1f, 0.12f, 1.0f);
	const int nLights = 3;
	struct Light {
		CVector p;
		float r, g, b, att, range;
	} lights[nLights] = {{{1, 2, 1}, 1.0f, 0.5f, 0.25f, 0.08f, 20.0f},
	                     {{-3, 1, 4}, 0.3f, 0.9f, 0.6f, 0.3f, 9.0f},
	                     {{2, -2, -3}, 0.7f, 0.7f, 1.0f, 0.05f, 30.0f}};
	for (int l = 0; l < nLights; l++)
		w.api.SetLightPoint(l, lights[l].p, lights[l].r, lights[l].g, lights[l].b, lights[l].att, lights[l].range);
	w.api.NbLights = nLights;
	std::ostringstream js;
	js.precision(9);
	js << "[";
	const int objects = 24;
	std::vector<std::vector<CVector>> charts(objects);
	for (int n = 0; n < objects; n++) {
		// a rectangle of random size and orientation, placed somewhere near the lights
		CVector a{unit(rng), unit(rng), unit(rng)};
		a.Normalise();
		CVector b;
		// Crossing with a fixed direction gives a side perpendicular to a. N as b x a then follows
		// Rect, where z x x is +y.
		b.cross(a, CVector{0.3f, 1.0f, 0.2f});
		b.Normalise();
		const float la = len(rng), lb = len(rng);
		CVector N;
		N.cross(b, a);
		// The remainders by 3, 5, 6 and 7 mix the cases: object 10 is exterior, single and in size
		// mode 1, object 6 is interior and underwater.
		CObject3D* o = MakeFan({{0, 0, 0}, a * la, a * la + b * lb, b * lb}, N, n % 3 == 0 ? 0 : 2);
		// The reference is told which objects are underwater, while the scene has only the name to
		// go by, with the word in the middle of it.
		if (n % 5 == 1) std::snprintf(o->Name, sizeof(o->Name), "XUNDERWATERY");
		o->Coo.Init(pos(rng), pos(rng), pos(rng));
		o->Calculate();
		const int single = n % 7 == 3;
		const int sizeMode = n % 6 == 4;
		for (int k = 0; k < 6; k++) {
			const int r = pick(rng);
			// About a fifth of the slots get -666, a fifth -1, and the rest a light number: a draw
			// of 25 gives 25 % 3 = 1. One light may fill several slots.
			o->lightSlots[k] = r < 20 ? -666 : (r < 80 ? r % nLights : -1);
		}
		// the charts as the reservation computes them, from a copy
		CObject3D* copy = o->Duplicate2();
		// The returned array is the caller's to delete[]. It holds six vectors per chart, indexed
		// by the face tag; tags start at 1, so the record at 0 is passed over and the highest tag
		// is the number of charts.
		CVector* rec = copy->CalculateLightmapCoordinates(1);
		int count = 0;
		for (int f = 0; f < copy->nFaces; f++) count = std::max(count, copy->Faces[f].tag);
		for (int t = 1; t <= count; t++) charts[n].insert(charts[n].end(), rec + 6 * t, rec + 6 * t + 6);
		delete[] rec;
		DeleteMesh(copy);
		const int i = w.AddBaked(o);
		w.s->FastLighting = single;
		w.s->BakeStep = sizeMode;
		w.s->CreateLightmapWorldObject1(i);
		w.s->CreateLightmapWorldObject2(0, i);
		// The 8 and 12 repeat the LightmapSize and LightReach set above as literals, so a change
		// to one needs the other.
		js << (n ? "," : "") << "{\"S\":8,\"F\":12,\"sizeMode\":" << sizeMode << ",\"kind\":" << o->Status
		   << ",\"underwater\":" << (n % 5 == 1 ? "true" : "false") << ",\"single\":" << (single ? "true" : "false")
		   << ",\"position\":" << Json(o->Coo) << ",\"sunDir\":" << Json(w.s->SunDirection)
		   << ",\"sunColor\":" << Json(w.s->SunColor) << ",\"tint\":" << Json(w.s->FirstColor)
		   << ",\"ambient\":" << Json(w.s->Ambient) << ",\"second\":" << Json(w.s->ShadowColor) << ",\"lights\":[";
		for (int l = 0; l < nLights; l++)
			js << (l ? "," : "") << "{\"pos\":" << Json(lights[l].p) << ",\"color\":" << Json(CVector{lights[l].r, lights[l].g, lights[l].b})
			   << ",\"att\":" << lights[l].att << ",\"range\":" << lights[l].range << "}";
		js << "],\"slots\":[";
		for (int k = 0; k < 6; k++) js << (k ? "," : "") << o->lightSlots[k];
		js << "],\"charts\":[";
		for (size_t c = 0; c < charts[n].size(); c += 6) {
			js << (c ? "," : "") << "[";
			for (int k = 0; k < 6; k++) js << (k ? "," : "") << Json(charts[n][c + k]);
			js << "]";
		}
		js << "]}";
	}
	js << "]";
	w.s->FastLighting = 0;
	w.s->BakeStep = 0;
	const std::string in = testing::TempDir() + "lightmap_bake_in_" + std::to_string(getpid()) + ".json",
	                  out = testing::TempDir() + "lightmap_bake_out_" + std::to_string(getpid()) + ".bin";
	{
		// The inner block closes the stream, and so flushes it, before python opens the file.
		std::ofstream f(in);
		f << js.str();
	}
	const std::string cmd = "/usr/bin/python3 " ENGINE_FIXTURES "/lightmap_bake.py " + in + " " + out;
	ASSERT_EQ(std::system(cmd.c_str()), 0) << "python3 with numpy and tests/fixtures/lightmap_bake.py are needed";
	std::ifstream f(out, std::ios::binary);
	std::vector<unsigned char> ref((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
	size_t at = 0;
	int compared = 0, worst = 0;
	for (int n = 0; n < objects; n++) {
		const std::vector<CPendingLightmap*> p = BakeWorld::Pending(w.s->WorldObjects[n]);
		// Six vectors per chart against eight pages per chart: one chart gives 6 / 6 * 8 = 8.
		ASSERT_EQ(p.size(), charts[n].size() / 6 * 8) << n;
		for (size_t c = 0; c < p.size(); c += 8) {
			ASSERT_LE(at + 4, ref.size());
			// The output has, per chart, a four-byte class in the machine's own byte order and
			// then eight pages of four bytes per texel. A class 2 chart has side 4 and takes 4 + 8
			// * 64 = 516 bytes.
			int cls;
			std::memcpy(&cls, &ref[at], 4);
			at += 4;
			EXPECT_EQ(p[c]->Class, cls) << "object " << n;
			const int side = 8 * cls / 4;
			for (int k = 0; k < 8; k++) {
				// Checked before the bytes are read, so a short output ends the test instead of
				// running past the buffer.
				ASSERT_LE(at + side * side * 4, ref.size());
				for (int b = 0; b < side * side * 4; b++) {
					const int d = std::abs(static_cast<int>(p[c + k]->Texels[b]) - static_cast<int>(ref[at + b]));
					worst = std::max(worst, d);
					EXPECT_LE(d, 1) << "object " << n << " page " << k << " byte " << b;
					compared++;
				}
				at += side * side * 4;
			}
		}
	}
	// Leftover bytes would mean the script baked more charts than the scene, or larger ones.
	EXPECT_EQ(at, ref.size());
	// Guards against a pass that compared little: 24 single charts of class 1 would give only 24 *
	// 8 * 16 = 3072 bytes, so larger classes must occur too.
	EXPECT_GT(compared, 5000);
	EXPECT_LE(worst, 1);
	std::remove(in.c_str());
	std::remove(out.c_str());
}

TEST(LightmapPool, WorkerCountsAndTheLowestIdleWorker) {
	// The worker count is held between 1 and 32, so 0 cores still gives one worker.
	EXPECT_EQ(LM_WorkerCount(1), 1);
	EXPECT_EQ(LM_WorkerCount(8), 8);
	EXPECT_EQ(LM_WorkerCount(64), 32);
	EXPECT_EQ(LM_WorkerCount(0), 1);
	// A worker's box holds the object it is baking, or -1 when idle. With boxes 1 and 3 idle the
	// answer is 1, and once box 1 is filled it is 3.
	LM_STARTED = 4;
	const int boxes[4] = {5, -1, 7, -1};
	for (int w = 0; w < 4; w++) LM_obj_num[w].store(boxes[w]);
	EXPECT_EQ(LM_THBusy(), 1);
	LM_obj_num[1].store(3);
	EXPECT_EQ(LM_THBusy(), 3);
	// These are globals shared with the pool, so the boxes go back to idle and the count to 0 for
	// later tests.
	for (int w = 0; w < 4; w++) LM_obj_num[w].store(-1);
	LM_STARTED = 0;
}

TEST(LightmapPool, DuplicatesShareTheTreesAndCleanGeneratorsKeepsThem) {
	BakeWorld w;
	w.s->SunTree = new CBSPLight;
	CVector origin{0, 0, 0};
	CList<CTriangles> list;
	CTriangles t;
	t.normal.Init(0, 1, 0);
	t.triangles.Add(CTriangle{{0, 0, 0}, {1, 0, 0}, {0, 0, 1}});
	list.Add(t);
	w.s->SunTree->Add(&list, origin);
	w.s->LightTrees[0] = new CBSPLight;
	w.s->LightTrees[0]->Add(&list, origin);
	// With one light only slot 0 gets a copy in each worker's row; slot 1 stays null.
	w.api.NbLights = 1;
	w.s->DuplicateBaseBSP();
	for (int k = 0; k < MAX_LIGHTMAP_WORKERS; k++) {
		ASSERT_NE(w.s->WorkerSunTrees[k], nullptr);
		ASSERT_NE(w.s->WorkerLightTrees[k][0], nullptr);
		// Equal root pointers show that a worker's copy is a new holder around the same tree, not
		// a deep copy. CleanGenerators may therefore drop the holders but must leave the roots to
		// the scene.
		EXPECT_EQ(w.s->WorkerSunTrees[k]->trees.First->value, w.s->SunTree->trees.First->value);
		EXPECT_EQ(w.s->WorkerLightTrees[k][0]->trees.First->value, w.s->LightTrees[0]->trees.First->value);
		EXPECT_EQ(w.s->WorkerLightTrees[k][1], nullptr);
	}
	w.s->CleanGenerators();
	for (int k = 0; k < MAX_LIGHTMAP_WORKERS; k++) {
		EXPECT_EQ(w.s->WorkerSunTrees[k], nullptr);
		EXPECT_EQ(w.s->WorkerLightTrees[k][0], nullptr);
	}
	// the trees are still whole (a freed root would be a use after free under ASan)
	CVector p{0.2f, 1.0f, 0.2f};
	EXPECT_FALSE(w.s->SunTree->Lighted(p));
	EXPECT_FALSE(w.s->LightTrees[0]->Lighted(p));
	list.Free();
}

TEST(LightmapPool, NothingToBakeStartsAndStopsThePool) {
	BakeWorld w;
	// Stands in for the machine's core count; the 0 at the end takes the override away again.
	LM_TEST_CORES = 3;
	w.s->BakeWorldObjectsOnPool();
	// The worker count outlives the bake, while the started and running counts fall back to 0.
	// Each of the three workers raises its exit flag as it leaves.
	EXPECT_EQ(LM_NBTH, 3);
	EXPECT_EQ(LM_STARTED, 0); // joined
	for (int k = 0; k < 3; k++) EXPECT_EQ(LM_TH_EXIT[k].load(), 1);
	EXPECT_EQ(LM_THREADS.load(), 0);
	LM_TEST_CORES = 0;
}

} // namespace

namespace {

TEST(Lightmaps, FoliageGridFromTheRandomSequence) {
	ScenePtr s{NewScene()};
	// The grid is built from rand(), so the test seeds it here and again before its own version,
	// which must then draw the same numbers in the same order.
	std::srand(5);
	s->RandomShadows();
	ASSERT_NE(s->foliageGrid, nullptr);
	int* first = s->foliageGrid;
	s->RandomShadows(); // made once
	EXPECT_EQ(s->foliageGrid, first);
	// the same sequence of rand() calls, written from the description
	std::srand(5);
	std::vector<int> g(128 * 128);
	for (int r = 0; r < 128; r++)
		for (int q = 0; q < 128; q++) {
			// Drawn for every cell before the checkerboard test. Inside the || it would be skipped
			// on odd cells, and each later draw would be out of step.
			const bool dense = std::rand() % 1000 > 380;
			g[r * 128 + q] = ((r + q) % 2 == 1 || dense) ? 700 : 0;
		}
	for (int pass = 0; pass < 8; pass++) {
		// Swaps along the rows come first, then down the columns. The loop order decides which
		// draw governs which swap, and a cell paired with itself still uses up a draw.
		for (int r = 0; r < 128; r++)
			for (int q = 0; q < 128; q++)
				for (int x = 0; x < 128; x++)
					if (std::rand() % 1000 > 500) std::swap(g[r * 128 + q], g[r * 128 + x]);
		for (int q = 0; q < 128; q++)
			for (int r = 0; r < 128; r++)
				for (int y = 0; y < 128; y++)
					if (std::rand() % 1000 > 500) std::swap(g[r * 128 + q], g[y * 128 + q]);
	}
	int dense = 0;
	for (int k = 0; k < 128 * 128; k++) {
		// Stops at the first difference, since one draw out of step would upset most cells after
		// it.
		ASSERT_EQ(s->foliageGrid[k], g[k]) << k;
		dense += g[k] == 700;
	}
	// Swaps only move values, so the share is that of the first fill: half the cells by the
	// checkerboard, and 619 in 1000 of the other half, about 0.81.
	EXPECT_NEAR(dense / (128.0 * 128.0), 0.8, 0.05);
}

} // namespace
