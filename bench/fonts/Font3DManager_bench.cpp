// 3D text: every printable glyph (0x21 to 0x7E) of DejaVu Sans built bevelled with 6 points per curve, and a
// 40-character string merged into one mesh with its edge buffer, against FreeType decomposing the same glyphs'
// outlines alone (loading included), the floor of any build. The edge buffer of a 1,000-character string
// against the build of the glyph meshes that string is made of. The strings need the renderer for their
// effects and buffers.

#include <benchmark/benchmark.h>

#include <freetype/ftoutln.h>

#include "BenchRenderer.h"
#include "fonts/Font3DManager.h"
#include "generators/Generator.h"
#include "mesh/Object3D.h"
#include "render/VertexBuffer.h"

#include <memory>
#include <string>

namespace {

const char* const FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

void Settings(CFont3DManager* f) {
	f->setParams(6, 100);
	f->setParams(7, 30);
	f->setParams(9, 1);
	f->setParams(10, 800);
	f->setParams(11, 6);
}

void BM_GenChar(benchmark::State& state) {
	CFont3DManager f;
	f.init(0);
	if (!f.load(FONT)) return state.SkipWithError("no DejaVu Sans");
	Settings(&f);
	for (auto _ : state) {
		f.clean();
		for (int c = 0x21; c <= 0x7E; c++) f.genChar((char)c, f.curveSteps, 2);
	}
}
BENCHMARK(BM_GenChar)->Unit(benchmark::kMillisecond);

int Count(const FT_Vector*, void* n) {
	++*static_cast<int*>(n);
	return 0;
}
int Conic(const FT_Vector*, const FT_Vector*, void* n) {
	*static_cast<int*>(n) += 6;
	return 0;
}
int Cubic(const FT_Vector*, const FT_Vector*, const FT_Vector*, void* n) {
	*static_cast<int*>(n) += 6;
	return 0;
}

void BM_FreeTypeDecompose(benchmark::State& state) {
	FT_Library lib;
	FT_Face face;
	if (FT_Init_FreeType(&lib) || FT_New_Face(lib, FONT, 0, &face)) return state.SkipWithError("no DejaVu Sans");
	FT_Set_Char_Size(face, 8192, 0, 0, 0);
	const FT_Outline_Funcs funcs = {Count, Count, Conic, Cubic, 0, 0};
	for (auto _ : state) {
		int points = 0;
		for (int c = 0x21; c <= 0x7E; c++) {
			FT_Load_Glyph(face, FT_Get_Char_Index(face, c), FT_LOAD_NO_BITMAP);
			FT_Outline_Decompose(&face->glyph->outline, &funcs, &points);
		}
		benchmark::DoNotOptimize(points);
	}
	FT_Done_Face(face);
	FT_Done_FreeType(lib);
}
BENCHMARK(BM_FreeTypeDecompose)->Unit(benchmark::kMillisecond);

// The manager on the started renderer with DejaVu Sans open; false, with the benchmark marked, without them.
bool OnRenderer(CFont3DManager* f, C3DAPIBASE** r, benchmark::State& state) {
	*r = Renderer();
	if (!*r) {
		state.SkipWithError("no GL context");
		return false;
	}
	f->init(0);
	f->set(*r);
	if (!f->load(FONT)) {
		state.SkipWithError("no DejaVu Sans");
		return false;
	}
	return true;
}

// The glyphs are cached after the first string, as in use: this is the merge, the buffers' conversion and the
// edge buffer.
void BM_GenString(benchmark::State& state) {
	CFont3DManager f;
	C3DAPIBASE* r = nullptr;
	if (!OnRenderer(&f, &r, state)) return;
	Settings(&f);
	f.buildDrawBuffers = 1;
	const char* text = "The quick brown fox jumps over a lazy dog";
	for (auto _ : state) f.genString(text);
}
BENCHMARK(BM_GenString)->Unit(benchmark::kMillisecond);

// 1,000 characters of text, flat-sided with 2 points per curve.
std::string Thousand() {
	std::string t;
	while (t.size() < 1000) t += "Pack my box with five dozen liquor jugs, then sphinx of black quartz judge my vow. ";
	return t.substr(0, 1000);
}

void ThousandSettings(CFont3DManager* f) {
	f->setParams(6, 100);
	f->setParams(11, 2);
}

// The glyphs of the text laid along X and merged as genString merges them, into an accumulator with room for
// them all (genString's own 50,000 faces hold about 600 of these 1,000 characters).
CObject3D* MergeAll(CFont3DManager* f, const std::string& text) {
	constexpr int ROOM = 400000;
	std::unique_ptr<CVertex[]> vertices(new CVertex[ROOM]);
	std::unique_ptr<CFace[]> faces(new CFace[ROOM]);
	CGenerator gen;
	gen.vertices = vertices.get();
	gen.faces = faces.get();
	gen.maxVertices = gen.maxFaces = ROOM;
	float x = 0;
	for (char c : text) {
		CObject3D* mesh = c == ' ' ? nullptr : f->getChar(c);
		if (mesh) {
			CMatrix M, N;
			M.Id();
			M.Translation(x, 0, 0);
			N.Id();
			mesh->Calculate(&M, &N);
			gen.AddCalc(mesh);
		}
		x += f->getHorizontalAdvanceChar(c);
	}
	return gen.pResObjet();
}

// The edge buffer alone, of the merged mesh of the 1,000 characters.
void BM_StringEdges(benchmark::State& state) {
	CFont3DManager f;
	C3DAPIBASE* r = nullptr;
	if (!OnRenderer(&f, &r, state)) return;
	ThousandSettings(&f);
	CObject3D* mesh = MergeAll(&f, Thousand());
	for (auto _ : state) {
		CVertexBuffer edges;
		edges.SetAPI(r);
		edges.CreateDegeneratedEdgesDynamic(mesh);
		benchmark::DoNotOptimize(edges.nVertices);
		edges.Release();
	}
	state.counters["faces"] = mesh->nFaces;
	DeleteMesh(mesh);
}
BENCHMARK(BM_StringEdges)->Unit(benchmark::kMillisecond);

// The peer: building, from an empty cache, the glyph meshes of the same 1,000 characters (each distinct one
// once, as the cache does).
void BM_StringGlyphMeshes(benchmark::State& state) {
	CFont3DManager f;
	f.init(0);
	if (!f.load(FONT)) return state.SkipWithError("no DejaVu Sans");
	ThousandSettings(&f);
	const std::string text = Thousand();
	for (auto _ : state) {
		f.clean();
		for (char c : text) benchmark::DoNotOptimize(f.getChar(c));
	}
}
BENCHMARK(BM_StringGlyphMeshes)->Unit(benchmark::kMillisecond);

} // namespace
