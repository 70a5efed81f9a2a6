// The light-map section on the render tests' pbuffer context: sizes of form 5, round trips of forms 3 and 5
// (also with the zlib record type), the page-marking table, an empty section, and hostile pages.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>
#include <unistd.h> // getpid: temporary files of their own for tests run at once

#include "LightingTestUtil.h"
#include "SceneTestUtil.h"
#include "StructureTestUtil.h"
#include "mesh/LightmapSize.h"
#include "render/3DAPIBase.h"
#include "scene/LightmapSection.h"

#include "GLTestContext.h"

namespace {

// Takes the light-map section out to a temporary file and back through a live renderer, then runs
// the lighting road and the coordinate rescale on the same fixture. Start must succeed before
// anything uses api. Write and Read carry the section as plain bytes, so a test can compare their
// length, hand them to the Python reader or replace them with bad ones. Kept copies a page's bytes
// out of the renderer, which lets pages be compared after the originals are released.
// SIZE_LIGHTMAPS is global and outlives each world, so the destructor sets it back to 16.
struct SectionWorld : World {
	C3DAPIBASE* api = nullptr;
	// Returns false before allocating when there is no GL context, so api stays null and the
	// destructor skips it. The renderer and the page size must be in place before InitLightmaps,
	// which makes the first eight pages, 0 to 7.
	bool Start() {
		if (!GLTestContext()) return false;
		api = new C3DAPIBASE;
		s->Renderer = api;
		s->LightmapSize = 16;
		s->InitLightmaps();
		return true;
	}
	// This body runs before World's own teardown. The light maps are released while the renderer
	// still exists, and the pointer in s is cleared so that the base part never meets a deleted
	// renderer.
	~SectionWorld() {
		// The comma expression frees the mesh and empties its slot in one step, so a slot that is
		// visited again is not freed twice.
		for (CObject3D*& m : s->WorldCompanion[0]) m ? (DeleteMesh(m), m = nullptr) : nullptr;
		if (api) {
			api->ReleaseLightmaps();
			delete api;
		}
		s->Renderer = nullptr;
		SIZE_LIGHTMAPS = 16;
	}
	// Returns a copy, not a view, because the round trip releases the pages between taking the
	// bytes and comparing them. A page without a light map or a kept copy gives an empty vector.
	std::vector<unsigned char> Kept(int n) {
		CLightmap* lm = CList<CLightmap>::ValueOf(api->LightmapList->GetElement(n));
		if (!lm || !lm->backup) return {};
		return std::vector<unsigned char>(lm->backup, lm->backup + lm->backupBytes);
	}
	// The section starts at offset 0 of a new file, so the position after writing is its length.
	// The checks are EXPECT because gtest's ASSERT macros can't be used in a function that returns
	// a value.
	std::vector<unsigned char> Write(int form, int storage) {
		FILE* f = std::tmpfile();
		ZEBOut out;
		out.file = f;
		EXPECT_TRUE(WriteLightmapSection(*s, out, form, storage));
		std::vector<unsigned char> bytes(static_cast<size_t>(std::ftell(f)));
		std::rewind(f);
		EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
		std::fclose(f);
		return bytes;
	}
	// The form and the storage reach the reader through h, which the read may also change, as the
	// empty section shows. The return value is the reader's verdict, and precalc may be null.
	bool Read(const std::vector<unsigned char>& bytes, ZEBFileHeader& h, bool* precalc) {
		FILE* f = std::tmpfile();
		std::fwrite(bytes.data(), 1, bytes.size(), f);
		std::rewind(f);
		ZEBIn in;
		in.file = f;
		// Gives the reader the number of bytes it has, the figure that oversized counts and
		// lengths are held against.
		in.left = bytes.size();
		const bool ok = ReadLightmapSection(*s, in, h, precalc);
		std::fclose(f);
		return ok;
	}
};

// Four bytes per texel. As 37 is odd, a row of 256 bytes holds no value twice, and the seed shifts
// the start: seed 8 begins 88, 125, 162. Swapped pages or shifted bytes therefore show up.
std::vector<unsigned char> Pattern(int texels, int seed) {
	std::vector<unsigned char> v(static_cast<size_t>(texels) * 4);
	for (size_t k = 0; k < v.size(); k++) v[k] = static_cast<unsigned char>((k * 37 + seed * 11) & 0xFF);
	return v;
}

// What the independent Python reader prints for a section file of a form.
std::string PyParse(const std::vector<unsigned char>& bytes, int form, int storage) {
	const std::string path = testing::TempDir() + "lightmap_section_" + std::to_string(getpid()) + ".bin";
	{
		FILE* f = std::fopen(path.c_str(), "wb");
		std::fwrite(bytes.data(), 1, bytes.size(), f);
		// Closing flushes the bytes to disk before the Python process opens the file by name.
		std::fclose(f);
	}
	const std::string cmd = "/usr/bin/python3 " ENGINE_FIXTURES "/lightmap_section.py " + path + " " +
	                        std::to_string(form) + " " + std::to_string(storage) + " 1";
	std::string out;
	// Only standard output is collected. If the reader can't be started the result is empty, and
	// the callers' comparisons with expected text fail.
	if (FILE* p = popen(cmd.c_str(), "r")) {
		char buf[256];
		while (std::fgets(buf, sizeof(buf), p)) out += buf;
		pclose(p);
	}
	std::remove(path.c_str());
	return out;
}

TEST(LightmapSection, FormFiveSizes) {
	SectionWorld w;
	ASSERT_TRUE(w.Start()) << "no GLX context: run under xvfb-run";
	const std::vector<unsigned char> fresh = w.Write(5, 2);
	// Size and page count take 4 bytes each. Each of the eight pages is a 4-byte class and 16 * 16
	// * 3 = 768 bytes of RGB, 6184 bytes in all.
	EXPECT_EQ(fresh.size(), 4u + 4 + 8 * (4 + 768));
	std::string want = "S=16\nn=8\n";
	for (int k = 0; k < 8; k++) want += "page" + std::to_string(k) + "=4,768\n";
	EXPECT_EQ(PyParse(fresh, 5, 2), want) << "python3 and tests/fixtures/lightmap_section.py are needed";
	const int k = w.api->CreateNewLightmap(1);
	ASSERT_EQ(k, 8);
	// A class 1 page has a side of 1 * 16 / 4 = 4 texels, so it adds its 4-byte class and 4 * 4 *
	// 3 = 48 bytes.
	EXPECT_EQ(w.Write(5, 2).size(), fresh.size() + 4 + 48);
}

TEST(LightmapSection, RoundTripsOfFormsThreeAndFive) {
	struct Case {
		int form, storage;
	} cases[] = {{3, 2}, {3, 0}, {3, 1}, {5, 2}, {5, 0}, {5, 1}};
	for (const Case& c : cases) {
		SCOPED_TRACE(testing::Message() << "form " << c.form << " storage " << c.storage);
		SectionWorld w;
		ASSERT_TRUE(w.Start()) << "no GLX context: run under xvfb-run";
		// Classes 4, 2, 1 and 4 give sides of 16, 8, 4 and 16 texels. They become pages 8 to 11
		// after the eight initial ones, hence the twelve pages expected below.
		for (int m : {4, 2, 1, 4}) {
			const int k = w.api->CreateNewLightmap(m);
			const int side = m * 16 / 4;
			const auto p = Pattern(side * side, k);
			w.api->PatchLightmap(k, reinterpret_cast<const char*>(p.data()));
		}
		std::vector<std::vector<unsigned char>> before;
		for (int k = 0; k < 12; k++) before.push_back(w.Kept(k));
		const std::vector<unsigned char> file = w.Write(c.form, c.storage);
		const std::string parsed = PyParse(file, c.form, c.storage);
		EXPECT_NE(parsed.find("n=12\n"), std::string::npos) << parsed;
		EXPECT_EQ(parsed.find("error"), std::string::npos) << parsed;
		// With the old pages gone, the twelve found after the read can only have come from the
		// file.
		w.api->ReleaseLightmaps();
		ZEBFileHeader h;
		h.precalcVersion = 1;
		h.lightmapEncoding = c.form;
		h.recordStorage = c.storage;
		h.lightmapPagesCoded = 1;
		bool precalc = true;
		ASSERT_TRUE(w.Read(file, h, &precalc));
		ASSERT_EQ(w.api->LightmapList->Length(), 12);
		for (int k = 0; k < 12; k++) {
			const std::vector<unsigned char> after = w.Kept(k);
			ASSERT_EQ(after.size(), before[k].size()) << k;
			for (size_t b = 0; b < after.size(); b++) {
				// Every fourth byte is alpha. The pattern puts arbitrary values there that
				// three-byte pages can't carry, so alpha is never compared with the original.
				if (b % 4 == 3) {
					// form 3's RGB pages get alpha 255, not unset bytes; form 5 goes through the RGB patch
					if (c.form == 3) {
						EXPECT_EQ(after[b], 255) << "alpha of an RGB page " << k;
					}
					continue;
				}
				ASSERT_EQ(after[b], before[k][b]) << "light map " << k << " byte " << b;
			}
		}
		EXPECT_TRUE(precalc);
	}
}

TEST(LightmapSection, EmptySectionDropsThePrecalc) {
	SectionWorld w;
	ASSERT_TRUE(w.Start()) << "no GLX context: run under xvfb-run";
	// Two little-endian integers: size 16 and no pages. The read still succeeds, but it clears
	// both header fields and the precalc flag.
	const std::vector<unsigned char> file = {16, 0, 0, 0, 0, 0, 0, 0};
	ZEBFileHeader h;
	h.precalcVersion = 1;
	h.lightmapEncoding = 5;
	bool precalc = true;
	ASSERT_TRUE(w.Read(file, h, &precalc));
	EXPECT_EQ(h.precalcVersion, 0);
	EXPECT_EQ(h.lightmapEncoding, 0);
	EXPECT_FALSE(precalc);
}

TEST(LightmapSection, PageMarkingTable) {
	SectionWorld w;
	ASSERT_TRUE(w.Start()) << "no GLX context: run under xvfb-run";
	// a goes into nL2 and b into nL of a single face. The distance between them decides which
	// neighbours are marked: 20 and 22 mark 19 to 22, while 20 and 27 mark just 20. Marks past the
	// 30 pages are dropped, so 28 and 34 leave 27, 28 and 29, and 40 and 42 leave none.
	struct Case {
		int a, b;
		std::vector<int> marked; // besides 0 .. 7
	} cases[] = {
	    {20, 22, {19, 20, 21, 22}}, {20, 19, {19, 20}}, {20, 21, {20, 21}}, {20, 23, {20, 23}},
	    {20, 24, {20, 23, 24}},     {20, 25, {20, 21, 23, 25}}, {20, 26, {19, 20, 21, 22, 23, 24, 25, 26}},
	    {20, 27, {20}},             {40, 42, {}}, {28, 34, {27, 28, 29}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(testing::Message() << "nL2 " << c.a << " nL " << c.b);
		w.Clear();
		// The world is reused for each case, so the previous companion is freed before its slot is
		// filled again.
		for (CObject3D*& m : w.s->WorldCompanion[0]) m ? (DeleteMesh(m), m = nullptr) : nullptr;
		const int i = w.Add(MakeSquare(0, 1, CVector{0, 1, 0}));
		CObject3D* P = w.s->WorldObjects[i]->Duplicate2();
		// One face is left, so no other face can add marks of its own.
		P->nFaces = 1;
		P->Faces[0].nL2 = c.a;
		P->Faces[0].nL = c.b;
		w.s->WorldCompanion[0][i] = P;
		const std::vector<unsigned char> used = LightmapPageMarks(*w.s, 30);
		std::vector<unsigned char> want(30, 0);
		for (int k = 0; k < 8; k++) want[k] = 1;
		for (int k : c.marked)
			if (k < 30) want[k] = 1;
		EXPECT_EQ(used, want);
	}
}

TEST(LightmapSection, HostilePagesAreRefused) {
	SectionWorld w;
	ASSERT_TRUE(w.Start()) << "no GLX context: run under xvfb-run";
	// Spells each integer as four little-endian bytes: 16 becomes 16, 0, 0, 0 and -1 becomes four
	// bytes of 255.
	auto bytes = [](std::vector<int32_t> ints) {
		std::vector<unsigned char> b;
		for (int32_t v : ints)
			for (int k = 0; k < 4; k++) b.push_back(static_cast<unsigned char>(v >> (8 * k)));
		return b;
	};
	struct Case {
		const char* what;
		int form;
		std::vector<unsigned char> file;
	} cases[] = {
	    {"S 0", 5, bytes({0, 1})},
	    {"S 64", 5, bytes({64, 1})},
	    {"S -1", 3, bytes({-1, 1})},
	    {"n negative", 5, bytes({16, -3})},
	    {"class 3", 5, bytes({16, 1, 3})},
	    {"n beyond the file", 5, bytes({16, 100000, 4})},
	    {"page length past the end", 3, bytes({16, 1, 4, 1 << 30})},
	    {"form 1 cut short", 1, bytes({16, 2, 1, 2, 3})},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		ZEBFileHeader h;
		h.precalcVersion = 1;
		h.lightmapEncoding = c.form;
		h.lightmapPagesCoded = 1;
		EXPECT_FALSE(w.Read(c.file, h, nullptr));
	}
}

} // namespace

namespace {

TEST(LightingRoad, TileSizesTreesAndModes) {
	// S is the page size expected after the bake. In plant mode 1 the flags choose it: 8 for none,
	// 16 for 0x10 and 4 for 0x20. In modes 0 and 2 it is 16 in each case here, even with 0x20.
	struct Case {
		int plantMode;
		unsigned flags;
		int S;
	} cases[] = {{1, 0, 8}, {1, 0x10, 16}, {1, 0x20, 4}, {0, 0, 16}, {0, 0x20, 16}, {2, 0x10, 16}};
	for (const Case& c : cases) {
		SCOPED_TRACE(testing::Message() << "plant mode " << c.plantMode << " flags " << c.flags);
		SectionWorld w;
		ASSERT_TRUE(w.Start()) << "no GLX context: run under xvfb-run";
		w.s->RandomShadow = 0;
		const int i = w.Add(MakeSquare(0, 1, CVector{0, 1, 0}, 0));
		w.s->WorldSwitch[i] = 0;
		w.api->SetLightPoint(0, CVector{0, 2, 0}, 1, 1, 1, 0.1f, 30);
		w.api->NbLights = 1;
		w.s->CalcLinks();
		w.s->Boxes(-1);
		w.s->dayLightPlantMode = c.plantMode;
		// A value other than 0, so that the reset checked below can be seen.
		w.s->settingsValue0 = -5;
		w.s->LightingRoadBake(c.flags, 0);
		EXPECT_EQ(SIZE_LIGHTMAPS, c.S);
		EXPECT_EQ(w.s->LightmapSize, c.S);
		EXPECT_EQ(w.s->lightingMode, 1);
		EXPECT_EQ(w.s->settingsValue0, 0);
		EXPECT_EQ(w.api->LightmapList->Length(), 16); // the cache tiles and the square's eight pages
		EXPECT_EQ(w.s->LightTrees[0] != nullptr, c.plantMode != 1);
		EXPECT_EQ(w.s->SunTree, nullptr); // no exterior object: no sun trees
	}
	// an exterior object brings the sun's trees; a file with light maps takes the road without baking
	SectionWorld w;
	ASSERT_TRUE(w.Start()) << "no GLX context: run under xvfb-run";
	const int i = w.Add(MakeSquare(0, 1, CVector{0, 1, 0}, 2));
	w.s->WorldSwitch[i] = 0;
	w.s->CalcLinks();
	w.s->Boxes(-1);
	w.s->dayLightPlantMode = 0;
	// The nonzero second argument stands for light maps that came from a file: the mode is set,
	// but the count stays at the eight initial pages and no sun tree is built. The call with 0 on
	// the same world then builds it.
	w.s->LightingRoadBake(0, 5);
	EXPECT_EQ(w.s->lightingMode, 1);
	EXPECT_EQ(w.api->LightmapList->Length(), 8);
	EXPECT_EQ(w.s->SunTree, nullptr);
	w.s->RandomShadow = 0;
	w.s->LightingRoadBake(0, 0);
	EXPECT_NE(w.s->SunTree, nullptr);
}

TEST(LightingRoad, RescaleOfThePrecalcCoordinates) {
	SectionWorld w;
	ASSERT_TRUE(w.Start()) << "no GLX context: run under xvfb-run";
	SIZE_LIGHTMAPS = 8;
	w.s->LightmapSize = 8;
	// Start made its pages at size 16, so they are made again at size 8. The next new page is
	// number 8, which shows that the list began afresh.
	w.s->InitLightmaps();
	ASSERT_EQ(w.api->CreateNewLightmap(2), 8);
	ASSERT_EQ(w.api->CreateNewLightmap(1), 9);
	// e is half a texel of the page's own side: 0.5/8 for class 4, 1/8 for class 2 and 2/8 for
	// class 1. A u of e/2 must become e, and 1 - e/2 must become 1 - e. For class 2 that takes
	// 0.0625 to 0.125 and 0.9375 to 0.875, while the middle, 0.5, stays.
	struct Case {
		int kind, nL;
		float u, want;
		int nLAfter;
	} cases[] = {
	    {0, 8, 0.0625f, 0.125f, 8},   {0, 8, 0.9375f, 0.875f, 8}, // class 2, row 1
	    {0, 9, 0.125f, 0.25f, 9},                                  // class 1, row 0: e = 2/8
	    {0, 4, 0.03125f, 0.0625f, 4},                              // class 4, row 2: e = 0.5/8
	    {0, 20, 0.5f, 0.5f, 3},                                    // past the records: 0, then the ambient tile 3 (class 4)
	    {2, 20, 0.5f, 0.5f, 0},                                    // exterior keeps 0 (class 4 of tile 0)
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(testing::Message() << "kind " << c.kind << " nL " << c.nL << " u " << c.u);
		w.Clear();
		for (CObject3D*& m : w.s->WorldCompanion[0]) m ? (DeleteMesh(m), m = nullptr) : nullptr;
		const int i = w.Add(MakeSquare(0, 1, CVector{0, 1, 0}, c.kind));
		CObject3D* P = w.s->WorldObjects[i]->Duplicate2();
		// All faces and vertices get the same values, so checking face 0 and x is enough to tell
		// the cases apart.
		for (int f = 0; f < P->nFaces; f++) P->Faces[f].nL = c.nL;
		for (int v = 0; v < P->nVertices; v++) P->Vertices[v].Map2.Init(c.u, c.u);
		w.s->WorldCompanion[0][i] = P;
		w.s->RescalePrecalcLightmaps(8);
		EXPECT_EQ(P->Faces[0].nL, c.nLAfter);
		for (int v = 0; v < P->nVertices; v++) EXPECT_NEAR(P->Vertices[v].Map2.x, c.want, 1e-6f);
	}
}

} // namespace
