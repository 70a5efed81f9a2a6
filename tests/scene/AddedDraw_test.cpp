// The added-object drawings' pieces that need no GL: the morph state copied into the buffers, the key count of
// an instance, the context stamps of the registered effects and the stored fog values.
#include <gtest/gtest.h>

#include <memory>

#include "StructureTestUtil.h"
#include "render/3DAPIBase.h"
#include "render/VertexBuffer.h"
#include "scene/ZEB.h"

namespace {

struct MorphScene {
	ScenePtr s{NewScene()};
	OwnedMesh source{new CObject3D}, instance{new CObject3D}, keyless{new CObject3D}, keylessInstance{new CObject3D};
	CVertexBuffer buffers[4], edges[4];
	MorphScene() {
		CObject3D* objects[4] = {source.get(), instance.get(), keyless.get(), keylessInstance.get()};
		for (int i = 0; i < 4; i++) {
			s->AddedObjects[i] = objects[i];
			s->AddedVB[i] = &buffers[i];
			s->AddedEdgeVB[i] = &edges[i];
		}
		s->nAddedObjects = 4;
		source->nKeys = 4; // the count is all the morph state reads; no key arrays behind it
		instance->SharedMesh = 0;
		keylessInstance->SharedMesh = 2;
	}
	~MorphScene() {
		source->nKeys = 0;
		for (int i = 0; i < 4; i++) {
			s->AddedObjects[i] = nullptr;
			s->AddedVB[i] = s->AddedEdgeVB[i] = nullptr;
		}
	}
};

} // namespace

TEST(AddedMorphState, KeysAreClampedToTheSourceAndCopiedIntoBothBuffers) {
	MorphScene m;
	struct Case {
		int object, keyA, keyB;
		int wantA, wantB;
	};
	const Case cases[] = {
	    {0, 7, 1, 3, 1},   // past the last key: the last
	    {0, -2, 4, 0, 3},  // negative: the first
	    {1, 2, 9, 2, 3},   // an instance takes its source's count
	    {3, 1, 1, -1, -1}, // an instance of a source without keys has none
	};
	for (const Case& c : cases) {
		CObject3D* o = m.s->AddedObjects[c.object];
		o->KeyA = c.keyA;
		o->KeyB = c.keyB;
		o->KeyT = 0.25f;
		m.s->SetMorph(c.object);
		for (CVertexBuffer* vb : {&m.buffers[c.object], &m.edges[c.object]}) {
			EXPECT_EQ(vb->MorphKeyA, c.wantA) << "object " << c.object << " key " << c.keyA;
			EXPECT_EQ(vb->MorphKeyB, c.wantB) << "object " << c.object << " key " << c.keyB;
			EXPECT_FLOAT_EQ(vb->MorphBlend, 0.25f);
		}
	}
	// an object that neither morphs nor is an instance keeps its buffers as they are
	m.keyless->KeyA = 5;
	m.buffers[2].MorphKeyA = 77;
	m.s->SetMorph(2);
	EXPECT_EQ(m.buffers[2].MorphKeyA, 77);
	EXPECT_EQ(m.s->HasKeys(0), 4);
	EXPECT_EQ(m.s->HasKeys(1), 4) << "an instance reports its source's keys";
	EXPECT_EQ(m.s->HasKeys(3), 0);
	EXPECT_EQ(m.s->HasKeys(9), 0) << "past the table";
	// no buffer: nothing is written, nothing read past the object
	m.s->AddedVB[0] = nullptr;
	m.edges[0].MorphKeyA = 55;
	m.s->SetMorph(0);
	EXPECT_EQ(m.edges[0].MorphKeyA, 55);
}

TEST(AddedDrawState, ContextStampsGoToEveryRegisteredEffectAndFogIsOnlyStored) {
	ScenePtr s{NewScene()};
	CVertexBuffer a, b;
	CVertexBuffer* slotA = &a;
	CVertexBuffer* slotB = &b;
	CVertexBuffer* empty = nullptr;
	s->Registry[3] = &slotA;
	s->Registry[70] = &slotB;
	s->Registry[71] = &empty;
	s->resetContexts(1234);
	EXPECT_EQ(a.ContextStamp, 1234);
	EXPECT_EQ(b.ContextStamp, 1234);
	for (int k = 0; k < ZEB_REGISTRY; k++) s->Registry[k] = nullptr;

	const int stamp = a.ContextStamp;
	s->SetFog(5, 0.5f, 1.5f, 2.5f);
	EXPECT_EQ(s->FogRange, 5);
	EXPECT_FLOAT_EQ(s->Fog[0], 0.5f);
	EXPECT_FLOAT_EQ(s->Fog[1], 1.5f);
	EXPECT_FLOAT_EQ(s->Fog[2], 2.5f);
	EXPECT_EQ(a.ContextStamp, stamp);
}

TEST(AddedDrawState, TheConstructedSceneDrawsEveryLightWithTheFullMeshes) {
	ScenePtr s{NewScene()};
	EXPECT_EQ(s->lodAddedObject, -1);
	EXPECT_FLOAT_EQ(s->lodDistance, -1.0f);
	EXPECT_EQ(s->currentClone, -1);
	EXPECT_EQ(s->FogRange, 1023);
	CObject3D o;
	EXPECT_FLOAT_EQ(o.lodDistance, -1.0f);
	EXPECT_FLOAT_EQ(o.lodFactor, 1.0f);
	EXPECT_EQ(o.flatAtEnd, 0);
	EXPECT_EQ(o.drawOrder, 0);
}
