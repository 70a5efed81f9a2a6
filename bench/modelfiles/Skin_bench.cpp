// Skinned animation: ComputeFrame and UpdateVertexBuffers of a model whose skinned mesh of n vertices follows 40
// bones, each vertex weighted over up to four of them; the time against n shows how the frame scales.
#include <benchmark/benchmark.h>

#include <cstring>

#include "mesh/Object3D.h"
#include "modelfiles/Basic3D.h"
#include "render/3DAPIBase.h"

namespace {

// Builds a skinned grid over a tree of animated bones and times one animation step of it at
// several sizes. MakeSkinned fills the model in memory; BM_SkinnedFrame attaches a render API and
// creates the vertex buffers before the loop, since each pass poses the bones and then refreshes
// those buffers.
constexpr int BONES = 40;

void MakeSkinned(BASIC3D& b, int n) {
	for (int k = 1; k <= BONES; k++) {
		BASIC3D_Mesh* bone = b.meshes.Add(k);
		bone->parent = k == 1 ? -1 : k / 2; // a binary tree of bones
		bone->position.Init(0.1f * k, 0.0f, 0.0f);
		bone->rotation.Init(1.0f, 0.01f * k, 0.0f, 0.0f);
		bone->rotation.Normalise();
		for (int f = 0; f < 16; f++) {
			BASIC3D_Key* key = bone->keys.InsertLast();
			key->frame = f;
			key->position = new CVector{0.01f * f * k, 0.02f * f, 0.0f};
		}
	}
	BASIC3D_Mesh* s = b.meshes.Add(BONES + 1);
	s->flags = BASIC3D_SKINNED;
	CObject3D* o = new CObject3D();
	const int side = 250;
	// Whole rows only, so n has to be a multiple of 250 for the item count to match the vertices
	// built: 12500 gives 50 rows and 2 * 49 * 249 = 24402 faces.
	const int rows = n / side;
	o->Init(rows * side, 2 * (rows - 1) * (side - 1));
	int f = 0;
	for (int y = 0; y < rows; y++)
		for (int x = 0; x < side; x++) {
			o->Vertices[y * side + x].Stok.Init(static_cast<float>(x), static_cast<float>(y), 0.0f);
			o->Vertices[y * side + x].Norm.Init(0.0f, 0.0f, 1.0f);
			if (y + 1 < rows && x + 1 < side) {
				const int a = y * side + x;
				o->Faces[f++].Init(a, a + 1, a + side);
				o->Faces[f++].Init(a + 1, a + side + 1, a + side);
			}
		}
	o->SetFaces();
	s->object = o;
	s->skin = new BASIC3D_SkinVertex[o->nVertices];
	s->skinCount = o->nVertices;
	for (int v = 0; v < o->nVertices; v++) {
		BASIC3D_SkinVertex& sv = s->skin[v];
		sv.count = static_cast<int16_t>(1 + v % 4);
		for (int i = 0; i < sv.count; i++) {
			// Steps of 13 keep one vertex's bones distinct, as 0, 13, 26 and 39 differ modulo 40:
			// vertex 3 takes bones 22, 35, 8 and 21, at 0.25 each.
			sv.bones[i] = static_cast<int16_t>(1 + (v * 7 + i * 13) % BONES);
			sv.weights[i] = 1.0f / sv.count;
			sv.offsets[i] = o->Vertices[v].Stok;
		}
	}
}

void BM_SkinnedFrame(benchmark::State& state) {
	// Declared before the model that points to it, so it is destroyed after the model.
	C3DAPIBASE api;
	BASIC3D b;
	b.render = &api;
	MakeSkinned(b, static_cast<int>(state.range(0)));
	if (!b.CalculateVertexBuffers(0x87)) state.SkipWithError("no buffers");
	int frame = 1;
	for (auto _ : state) {
		b.ComputeFrame(frame, 0.5f);
		b.UpdateVertexBuffers();
		frame = frame % 15 + 1;
	}
	state.SetItemsProcessed(state.iterations() * state.range(0));
	b.FreeVertexBuffers();
}

} // namespace

BENCHMARK(BM_SkinnedFrame)->Arg(12500)->Arg(25000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);
