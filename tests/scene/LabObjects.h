#pragma once
// Objects some shadow-lab suites add to the lab scene for a test and take away after it: a skinned bar (a world
// object with a two-bone skeleton) and a secondary scene holding one cube. Include after ShadowLab.h.
#include <cstdint>

#include "scene/SecondaryScene.h"
#include "scene/Skeleton.h"

// A skinned bar beside the cube, x 1.2 to 1.8 and 0.4 above the floor at its lowest: a world object of the lab
// with a two-bone identity palette (its vertices in the world), no world part; its edges for the volumes.
struct LabSkinnedBar {
	static inline const CVector LO{1.2f, -1.2f, -0.3f}, HI{1.8f, -0.8f, 0.3f};
	ZEB* s;
	int w;
	CObject3D* bar;
	CTree* tree;
	explicit LabSkinnedBar(ZEB* scene) : s(scene) {
		bar = MakeBox(LO, HI);
		for (int v = 0; v < bar->nVertices; v++) {
			CVertex& x = bar->Vertices[v];
			x.Stok = x.Stok + bar->Coo;
			x.Index[0] = x.Index[1] = uint16_t(x.Stok.x > 1.5f ? 1 : 0);
			x.Weight[0] = 1.0f;
			x.Weight[1] = 0.0f;
			x.SetDiffuse(1.0f, 1.0f, 1.0f, 1.0f);
		}
		bar->Coo.Init(0.0f, 0.0f, 0.0f);
		bar->Calculate();
		// its place for the reach tests, and the placement of the draws that take no palette
		bar->M.Id();
		bar->Radius = 0.6f;
		bar->HomeWorldObject = -1;
		w = s->nWorldObjects;
		s->WorldObjects[w] = bar;
		s->nWorldObjects++;
		s->WorldShown[w] = 1;
		tree = new CTree;
		tree->root = new CNode(nullptr, 0);
		CNode* second = new CNode(tree->root, 1);
		tree->root->Add(second);
		second->parent = tree->root;
		tree->nPalette = 2;
		tree->palette = new CMatrix[2];
		tree->palette[0].Id();
		tree->palette[1].Id();
		tree->skinned = 1;
		tree->paletteStamp = 0; // the palette stands as given
		s->Trees[w] = tree;
		s->CalculateBonesDrawingVertexBuffer(w);
		s->InitEdgesVertexBuffers(s);
	}
	CVertexBuffer* Drawn() const { return s->WorldVB[w]; }
	CVertexBuffer* Edges() const { return s->WorldEdgeVB[w] != s->WorldVB[w] ? s->WorldEdgeVB[w] : nullptr; }
	~LabSkinnedBar() {
		for (CVertexBuffer** b : {&s->WorldEdgeVB[w], &s->WorldVB[w]}) {
			if (!*b) continue;
			if (b == &s->WorldEdgeVB[w] && *b == s->WorldVB[w]) {
				*b = nullptr;
				continue;
			}
			(*b)->Release();
			delete *b;
			*b = nullptr;
		}
		tree->Free();
		delete tree;
		s->Trees[w] = nullptr;
		s->WorldShown[w] = 0;
		bar->Free();
		delete bar;
		s->WorldObjects[w] = nullptr;
		s->nWorldObjects = w;
	}
};

// A secondary scene of the lab's effects holding one cube at (-2, -1, 1.2), within 6 of the spot, registered
// with the lab scene; the record places it by its own matrix.
struct LabSecondaryCube {
	ZEB* s;
	ZEB* T = NewScene();
	SecondaryScene record;
	CMatrix placed;
	explicit LabSecondaryCube(ZEB* lab) : s(lab) {
		T->Renderer = lab->Renderer;
		MOVZEBSHADERS(T, lab);
		T->BuiltEffects = 1;
		T->SecondaryFlag = 1;
		T->stencilShadows = 1;
		T->ShadowMode = T->vertexBufferShadowMode = 3;
		CObject3D* c = MakeBox(CVector{-2.4f, -1.4f, 0.8f}, CVector{-1.6f, -0.6f, 1.6f});
		for (int i = 0; i < c->nVertices; i++) c->Vertices[i].SetDiffuse(1.0f, 1.0f, 1.0f, 1.0f);
		c->M.Id();
		c->Radius = c->CalculateRadius();
		c->inViewForLights = 1;
		T->AddedObjects[0] = c;
		T->nAddedObjects = 1;
		T->CreateVertexBufferAdded(0);
		T->AddedShown[0] = 1;
		T->InitEdgesVertexBuffers(lab);
		placed.Id();
		placed.Translation(c->Coo);
		record.scene = T;
		record.MakeFrameMatrices();
		record.addedMatrices[0] = &placed;
		record.addedVisible[0] = 1;
		record.addedWorldObject[0] = -1;
		lab->registerSecondaryScene(&record);
	}
	CObject3D* Cube() const { return T->AddedObjects[0]; }
	~LabSecondaryCube() {
		s->deleteSecondaryScene(&record);
		record.scene = nullptr;
		T->FreeEdgesVertexBuffers(T);
		if (T->AddedVB[0]) {
			T->AddedVB[0]->Release();
			delete T->AddedVB[0];
			T->AddedVB[0] = nullptr;
		}
		for (CVertexBuffer*& e : T->Effects) e = nullptr;
		DeleteScene(T);
	}
};

