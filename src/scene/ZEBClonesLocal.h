// What the clone passes share: the checks a record passes before anything of it is read, the state a clone's
// scripts see, its visibility script's verdict, the own-drawing switches and the pose of a skinned clone's tree.
// Main thread only, inside the drawing of a frame.
#pragma once

#include <cstdint>

#include "mesh/Object3D.h"
#include "render/3DAPIBase.h"
#include "scene/Skeleton.h"
#include "scene/ZEB.h"
#include "script/Program.h"

namespace clones {

enum { KIND_TREE, KIND_MORPH_WORLD, KIND_ADDED, KIND_MORPH_ADDED };
enum { SCRIPT_DRAW = 0, SCRIPT_VISIBILITY = 2 };

inline Fonction* Script(const ZEBClone& c, int k) {
	return reinterpret_cast<Fonction*>(static_cast<uintptr_t>(c.scripts[k]));
}

inline void Run(Fonction* f) {
	if (f) f->intExecute(nullptr, nullptr);
}

inline float Sq(const CVector& a, const CVector& b) {
	const CVector d = a - b;
	return d.x * d.x + d.y * d.y + d.z * d.z;
}

// The object a clone repeats, or null for a record that names none: a kind past the four, an object past its
// table. Nothing else of the record is read before this.
inline CObject3D* SourceOf(const ZEB* z, const ZEBClone& c) {
	if (c.source < 0 || c.sourceKind > KIND_MORPH_ADDED) return nullptr;
	const bool world = c.sourceKind == KIND_TREE || c.sourceKind == KIND_MORPH_WORLD;
	const int n = world ? z->nWorldObjects : z->nAddedObjects;
	if (c.source >= n || c.source >= MAX_WORLD_OBJECTS) return nullptr;
	return world ? z->WorldObjects[c.source] : z->AddedObjects[c.source];
}

inline bool IsAdded(const ZEBClone& c) {
	return c.sourceKind == KIND_ADDED || c.sourceKind == KIND_MORPH_ADDED;
}

// The state a clone's scripts and the object passes read while it is drawn.
inline void Expose(ZEB* z, int i) {
	const ZEBClone& c = z->Clones[i];
	z->currentClone = i;
	z->clonePosition = c.position;
	z->cloneRotation = c.rotation;
	z->cloneVSParams = c.bounds[0];
	z->clonePSParams = c.bounds[1];
}

// The visibility script's verdict (false without a script).
inline bool Vetoed(ZEB* z, const ZEBClone& c) {
	z->cloneDrawFlag = 1;
	z->cloneObjectOverride = -1;
	Fonction* f = Script(c, SCRIPT_VISIBILITY);
	if (!f) return false;
	Run(f);
	return z->cloneDrawFlag == 0;
}

// The own-drawing switches: off while a clone is drawn, so that clone-only objects are drawn then only.
inline void OwnDrawing(ZEB* z, bool on) {
	z->drawingClones = on ? 1 : 0;
	z->FrameWords[1] = on ? 1 : 0;
}

// The clones the later passes walk: in view this frame, with an object their table holds.
inline CObject3D* InView(const ZEB* z, const ZEBClone& c) {
	return c.visible ? SourceOf(z, c) : nullptr;
}

inline int Count(const ZEB* z) {
	return z->nClones < 0 ? 0 : (z->nClones > MAX_CLONES ? MAX_CLONES : z->nClones);
}

// The tree of skinned clone i posed for its draw: from its keys, or its own palette copied into the tree (one
// matrix per bone the tree holds), the world matrix then the identity for a palette already in the world.
// False when the clone's object has no tree.
inline bool PoseTree(ZEB* z, int i) {
	const ZEBClone& c = z->Clones[i];
	CTree* tree = c.source >= 0 && c.source < MAX_WORLD_OBJECTS ? z->Trees[c.source] : nullptr;
	if (!tree) return false;
	if (c.ownPose == 0) {
		z->CloneAnimWoInterpolateTree(i);
		return true;
	}
	int bones = 0;
	if (tree->root) tree->GetNbEntries(tree->root, &bones);
	if (bones > tree->nPalette) bones = tree->nPalette;
	if (c.palette && tree->palette)
		for (int b = 0; b < bones; b++) tree->palette[b] = c.palette[b];
	if (c.ownPose == 1) z->Renderer->LoadWorldMatrixId();
	return true;
}

// Clone i of a skinned or morphing object (kinds 0, 1, 3) through its object pass, in that pass's mode for light
// (the tree and key-morph passes number them alike); what the pass returns, 0 for a record of another kind or a
// skinned clone without a tree. The caller has loaded the clone's matrix.
inline int DrawPosed(ZEB* z, ZEB* main, int i, int light, int mode) {
	const ZEBClone& c = z->Clones[i];
	const CVector V = c.matrix.Translation();
	int drawn = 0;
	OwnDrawing(z, false);
	if (c.sourceKind == KIND_TREE && PoseTree(z, i))
		drawn = z->WorldObjectTreeDrawing(light, c.source, c.home, V, mode, c.ownPose, main);
	else if (c.sourceKind == KIND_MORPH_WORLD)
		drawn = z->DrawKeyMorphObject(light, c.source, c.home, V, c.keyFrom, c.keyTo, c.keyFraction, mode, main);
	else if (c.sourceKind == KIND_MORPH_ADDED)
		drawn = z->DrawKeyMorphObjectAdded(light, c.source, c.home, V, c.keyFrom, c.keyTo, c.keyFraction, mode, main);
	OwnDrawing(z, true);
	return drawn;
}

} // namespace clones
