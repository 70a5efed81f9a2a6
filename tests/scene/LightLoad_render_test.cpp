// Whole loads through the lighting road on the render tests' pbuffer context: Python-written files with world
// objects, precalc meshes and light maps load with their pages and buffers; a file without light maps bakes on
// load; the automatic save of such a load writes a file whose own load saves the same bytes again.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "SceneTestUtil.h"
#include "StructureTestUtil.h"
#include "mesh/LightmapSize.h"
#include "mesh/Object3D.h"
#include "render/3DAPIBase.h"
#include "scene/ZEB.h"

#include "GLTestContext.h"

namespace {

using Bytes = std::vector<unsigned char>;

std::string Temp(const std::string& name) {
	return testing::TempDir() + "lightload_" + std::to_string(getpid()) + "_" + name;
}

bool PyWrite(const std::string& json, const std::string& path) {
	const std::string cmd = "/usr/bin/python3 " ENGINE_FIXTURES "/zebfile.py write '" + path + "'";
	FILE* p = popen(cmd.c_str(), "w");
	if (!p) return false;
	std::fwrite(json.data(), 1, json.size(), p);
	return pclose(p) == 0;
}

// One field of the Python parser's output for a file ("" when absent; "error" names a parse failure).
std::string PyField(const std::string& path, const std::string& key) {
	const std::string cmd = "/usr/bin/python3 " ENGINE_FIXTURES "/zebfile.py parse '" + path + "'";
	FILE* p = popen(cmd.c_str(), "r");
	if (!p) return "";
	std::string value, line;
	char buf[4096];
	while (std::fgets(buf, sizeof(buf), p)) {
		line += buf;
		if (line.back() != '\n') continue;
		line.pop_back();
		const size_t eq = line.find('=');
		if (eq != std::string::npos && (line.substr(0, eq) == key || line.substr(0, eq) == "error"))
			value = line.substr(0, eq) == "error" ? "error: " + line.substr(eq + 1) : line.substr(eq + 1);
		line.clear();
	}
	pclose(p);
	return value;
}

Bytes ReadAll(const std::string& path) {
	std::ifstream in(path, std::ios::binary);
	return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::pair<std::string, float>> gProgress;
void Progress(const char* text, float f) {
	gProgress.emplace_back(text, f);
}

// A world square and its precalc copy whose face uses light map 8 (both coordinate sets inside the tile).
const char* kGeometry = R"("settings": {"version": 4},
	"worlds": {"objects": [{"name": "w", "vertices": [[0, 0, 0, 0, 0], [1, 0, 0, 1, 0], [0, 1, 0, 0, 1]],
	                        "faces": [[0, 1, 2, 3, 3, 1, 6]]}]},
	"precalc": {"objects": [{"vertices": [[0, 0, 0, 0, 0, 0.25, 0.25], [1, 0, 0, 1, 0, 0.75, 0.25],
	                                      [0, 1, 0, 0, 1, 0.25, 0.75]],
	                         "faces": [[0, 1, 2, 3, 0, 0, 0, 8, 8]]}]})";

// The same square whose precalc faces name every page of the bake's one chart (8 to 15): nL2 8 with nL 14 marks
// 7 to 14, nL2 9 with nL 15 marks 8 to 15.
const char* kChartGeometry = R"("settings": {"version": 4},
	"worlds": {"objects": [{"name": "w", "vertices": [[0, 0, 0, 0, 0], [1, 0, 0, 1, 0], [0, 1, 0, 0, 1]],
	                        "faces": [[0, 1, 2, 3, 3, 1, 6]]}]},
	"precalc": {"objects": [{"vertices": [[0, 0, 0, 0, 0, 0.25, 0.25], [1, 0, 0, 1, 0, 0.75, 0.25],
	                                      [0, 1, 0, 0, 1, 0.25, 0.75]],
	                         "faces": [[0, 1, 2, 3, 0, 0, 0, 14, 8], [0, 2, 1, 3, 0, 0, 0, 15, 9]]}]})";

// Eight cache pages of class 4, then one class-2 page of a colour of its own (RGBA texels in forms 1 and 2).
std::string Pages(const std::string& form) {
	const std::string alpha = form == "1" || form == "2" ? ", 255" : "";
	std::string pages;
	for (int k = 0; k < 8; k++) pages += R"({"m": 4, "fill": [)" + std::to_string(10 + k) + ", 20, 30" + alpha + "]}, ";
	return R"("lightmaps": {"form": )" + form + R"(, "S": 16, "pages": [)" + pages +
	       R"({"m": 2, "fill": [200, 100, 50)" + alpha + "]}]}";
}

struct LoadWorld : World {
	C3DAPIBASE* api = nullptr;
	std::vector<std::string> files;
	bool Start() {
		if (!GLTestContext()) return false;
		api = new C3DAPIBASE;
		s->Renderer = api;
		s->LightmapSize = 16;
		s->InitLightmaps();
		s->progressCallback = Progress;
		gProgress.clear();
		return true;
	}
	~LoadWorld() {
		s->Clean();
		if (api) {
			api->ReleaseLightmaps();
			delete api;
		}
		s->Renderer = nullptr;
		SIZE_LIGHTMAPS = 16;
		for (const std::string& f : files) std::remove(f.c_str());
	}
	std::string Path(const std::string& name) {
		files.push_back(Temp(name));
		return files.back();
	}
	Bytes Kept(int n) {
		CLightmap* lm = CList<CLightmap>::ValueOf(api->LightmapList->GetElement(n));
		if (!lm || !lm->backup) return {};
		return Bytes(lm->backup, lm->backup + lm->backupBytes);
	}
	int Index(const char* text) const {
		for (size_t k = 0; k < gProgress.size(); k++)
			if (gProgress[k].first == text) return static_cast<int>(k);
		return -1;
	}
};

TEST(LightLoad, PythonFileWithLightMapsLoadsItsPagesAndBuffers) {
	for (const std::string form : {"5", "3", "2", "1"}) {
		SCOPED_TRACE(testing::Message() << "form " << form);
		LoadWorld w;
		ASSERT_TRUE(w.Start()) << "no GLX context: run under xvfb-run";
		w.s->dayLightPlantMode = 1;
		const std::string p = w.Path("pages.zeb");
		// form 3 pages are zlib streams, which a reader takes for record storage 0
		const std::string storage = form == "3" || form == "2" ? "0" : "2";
		ASSERT_TRUE(PyWrite(R"({"header": {"recordStorage": )" + storage + R"(, "realtimeFlags": 33}, )" + kGeometry +
		                        ", " + Pages(form) + "}",
		                    p))
		    << "python3 and tests/fixtures/zebfile.py are needed";
		ASSERT_EQ(w.s->Load(p.c_str(), 0x400 | 0x4), 1u) << (w.s->LoadFailure ? w.s->LoadFailure : "");
		EXPECT_EQ(w.s->LoadFailure, nullptr);
		ASSERT_EQ(w.api->LightmapList->Length(), 9) << "the file's pages, no bake";
		EXPECT_EQ(w.s->lightingMode, 1);
		const Bytes page = w.Kept(8);
		// a class-2 tile of S 16 is 8 x 8; pages of forms 1 and 2 are whole S x S tiles
		const size_t side = form == "1" || form == "2" ? 16u : 8u;
		ASSERT_EQ(page.size(), side * side * 4u);
		for (size_t k = 0; k < page.size(); k += 4) {
			ASSERT_EQ(page[k], 200) << k;
			ASSERT_EQ(page[k + 1], 100) << k;
			ASSERT_EQ(page[k + 2], 50) << k;
		}
		ASSERT_NE(w.s->WorldVB[0], nullptr) << "the load's buffer step ran";
		EXPECT_EQ(w.s->WorldVB[0]->Flags & ~0x800000u, 0x200287u);
		// the road's reports sit between the choice of road and the final steps
		const int road = w.Index("ligthing and shadows..."), bumps = w.Index("bump map void..."),
		          buffers = w.Index("vertex buffer creations..."), end = w.Index("settings...");
		ASSERT_GE(road, 0);
		EXPECT_EQ(bumps, road + 1);
		EXPECT_EQ(buffers, bumps + 1);
		EXPECT_EQ(end, buffers + 1);
		EXPECT_FLOAT_EQ(gProgress[bumps].second, 0.8f);
		EXPECT_FLOAT_EQ(gProgress[buffers].second, 0.9f);
		// byte 358 = 33: the low and high nibbles
		EXPECT_EQ(w.s->bumpUnitModeLow, 1);
		EXPECT_EQ(w.s->HorizonMaps, 2);
	}
}

TEST(LightLoad, EmptySectionTakesNoRoad) {
	LoadWorld w;
	ASSERT_TRUE(w.Start()) << "no GLX context: run under xvfb-run";
	const std::string p = w.Path("empty.zeb");
	ASSERT_TRUE(PyWrite(R"({"header": {"recordStorage": 2}, )" + std::string(kGeometry) +
	                        R"(, "lightmaps": {"form": 5, "S": 16, "pages": []}})",
	                    p));
	EXPECT_EQ(w.s->Load(p.c_str(), 0x400), 0u);
	EXPECT_EQ(w.s->LoadFailure, nullptr);
	EXPECT_EQ(w.s->Header.precalcVersion, 0);
	EXPECT_EQ(w.s->Header.lightmapEncoding, 0);
	EXPECT_EQ(w.Index("bump map void..."), -1);
	EXPECT_EQ(w.s->WorldVB[0], nullptr);
	EXPECT_EQ(w.s->lightingMode, 0);
}

TEST(LightLoad, FileWithoutLightMapsBakesAndItsAutomaticSaveReloadsToTheSameBytes) {
	LoadWorld w;
	ASSERT_TRUE(w.Start()) << "no GLX context: run under xvfb-run";
	w.s->dayLightPlantMode = 1;
	w.s->RandomShadow = 0;
	const std::string p = w.Path("bake.zeb");
	ASSERT_TRUE(
	    PyWrite(R"({"header": {"recordStorage": 2, "realtimeFlags": 1}, )" + std::string(kChartGeometry) + "}", p));
	std::string first = w.Path("auto1.zeb");
	w.s->SetAutoSavingFileName(first.data());
	w.s->SetAutoSavingParameters(true, 0, false, 0);
	ASSERT_EQ(w.s->Load(p.c_str(), 0x400 | 0x4), 1u) << (w.s->LoadFailure ? w.s->LoadFailure : "");
	EXPECT_EQ(w.s->lightingMode, 1);
	EXPECT_EQ(SIZE_LIGHTMAPS, 8) << "plant mode 1 without flags bakes 8-texel tiles";
	const int baked = w.api->LightmapList->Length();
	EXPECT_EQ(baked, 16) << "the cache tiles and the square's eight pages";
	ASSERT_NE(w.s->WorldVB[0], nullptr);
	EXPECT_EQ(w.s->Header.realtimeFlags, 1) << "the automatic save leaves the loaded header";

	// the automatic save holds the bake: form 5 with every page, read by Python
	EXPECT_EQ(PyField(first, "header.lightmapEncoding"), "5");
	EXPECT_EQ(PyField(first, "lightmaps.S"), "8");
	EXPECT_EQ(PyField(first, "lightmaps.n"), std::to_string(baked));

	// its load takes the file's pages (no bake) and saves the same bytes in its own automatic save
	std::vector<Bytes> pages;
	for (int k = 0; k < baked; k++) pages.push_back(w.Kept(k));
	LoadWorld v;
	ASSERT_TRUE(v.Start());
	v.s->dayLightPlantMode = 1;
	std::string second = v.Path("auto2.zeb");
	v.s->SetAutoSavingFileName(second.data());
	v.s->SetAutoSavingParameters(true, 0, false, 0);
	ASSERT_EQ(v.s->Load(first.c_str(), 0x400 | 0x4), 1u) << (v.s->LoadFailure ? v.s->LoadFailure : "");
	ASSERT_EQ(v.api->LightmapList->Length(), baked);
	for (int k = 8; k < baked; k++) {
		const Bytes got = v.Kept(k);
		ASSERT_EQ(got.size(), pages[k].size()) << k;
		for (size_t b = 0; b < got.size(); b += 4)
			ASSERT_TRUE(got[b] == pages[k][b] && got[b + 1] == pages[k][b + 1] && got[b + 2] == pages[k][b + 2])
			    << "page " << k << " texel " << b / 4;
	}
	ASSERT_NE(v.s->WorldVB[0], nullptr);
	const Bytes a = ReadAll(first), b = ReadAll(second);
	ASSERT_FALSE(a.empty());
	EXPECT_TRUE(a == b) << "sizes " << a.size() << " and " << b.size();
}

// A save of the baked scene with save flag 0x8 keeps the precalc without light maps: its load bakes again, to the
// same tiles at the same indices. Saves of the other flags hold the section in the form the flags choose.
TEST(LightLoad, SaveWithoutLightMapsReloadsAndBakesAgain) {
	std::string p;
	auto bake = [&](LoadWorld& w, const char* autosave, int saveFlags) {
		ASSERT_TRUE(w.Start()) << "no GLX context: run under xvfb-run";
		w.s->dayLightPlantMode = 1;
		w.s->RandomShadow = 0;
		if (p.empty()) {
			p = w.Path("bake.zeb");
			ASSERT_TRUE(PyWrite(
			    R"({"header": {"recordStorage": 2, "realtimeFlags": 1}, )" + std::string(kChartGeometry) + "}", p));
		}
		if (autosave) {
			w.s->SetAutoSavingFileName(const_cast<char*>(autosave));
			w.s->SetAutoSavingParameters(true, 0, false, saveFlags);
		}
		ASSERT_EQ(w.s->Load(p.c_str(), 0x400 | 0x4), 1u) << (w.s->LoadFailure ? w.s->LoadFailure : "");
		ASSERT_EQ(w.api->LightmapList->Length(), 16);
	};
	LoadWorld u; // the reference bake, which keeps its pages (no automatic save releases them)
	bake(u, nullptr, 0);
	struct Form {
		int flags;
		bool compress;
		const char* encoding;
	} forms[] = {{0, false, "5"}, {0, true, "3"}, {0x40, false, "3"}, {0x80, false, "3"}, {0x8, true, "0"}};
	for (const Form& f : forms) {
		const std::string out = u.Path("form.zeb");
		ASSERT_TRUE(u.s->Save(out.c_str(), true, 0, f.compress, f.flags));
		EXPECT_EQ(PyField(out, "header.lightmapEncoding"), f.encoding) << f.flags << " " << f.compress;
		EXPECT_EQ(PyField(out, "lightmaps.n"), f.encoding[0] == '0' ? "" : "16") << f.flags << " " << f.compress;
	}

	LoadWorld w;
	const std::string kept = w.Path("precalc_only.zeb");
	bake(w, kept.c_str(), 0x8);
	EXPECT_EQ(PyField(kept, "header.lightmapEncoding"), "0");
	EXPECT_EQ(PyField(kept, "header.precalcVersion"), "3");
	EXPECT_EQ(PyField(kept, "lightmaps.n"), "") << "no section";

	LoadWorld v;
	ASSERT_TRUE(v.Start());
	v.s->dayLightPlantMode = 1;
	v.s->RandomShadow = 0;
	ASSERT_EQ(v.s->Load(kept.c_str(), 0x400 | 0x4), 1u) << (v.s->LoadFailure ? v.s->LoadFailure : "");
	ASSERT_EQ(v.api->LightmapList->Length(), 16) << "baked again";
	for (int k = 0; k < 16; k++) {
		ASSERT_FALSE(u.Kept(k).empty()) << k;
		EXPECT_EQ(v.Kept(k), u.Kept(k)) << "page " << k;
	}
	EXPECT_NE(v.s->WorldVB[0], nullptr);
}

} // namespace

namespace {

// A scene without a render interface has no atlas to bake into: the road still ends and the load succeeds.
TEST(LightLoad, SceneWithoutRendererTakesTheRoad) {
	World w;
	const std::string p = Temp("norender.zeb");
	ASSERT_TRUE(PyWrite(R"({"header": {"recordStorage": 2}, )" + std::string(kChartGeometry) + "}", p));
	w.s->dayLightPlantMode = 1;
	EXPECT_EQ(w.s->Load(p.c_str(), 0x400), 1u);
	EXPECT_EQ(w.s->LoadFailure, nullptr);
	EXPECT_EQ(w.s->lightingMode, 1);
	EXPECT_EQ(w.s->WorldVB[0], nullptr);
	w.s->Clean();
	std::remove(p.c_str());
	SIZE_LIGHTMAPS = 16; // the bake's tile size is global
}

} // namespace
