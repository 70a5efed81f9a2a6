// The stencil shadow volumes' shared pieces: the edge-buffer builder of one mesh, the variants of the one volume
// drawer (which variables a volume effect receives, how it is bound), the record of one volume draw, and the
// cone test that decides whether the camera may be inside an object's shadow. Main thread only.
#pragma once

#include "base/Matrix.h"
#include "base/Vector.h"

class C3DAPIBASE;
class CObject3D;
class CTree;
class CVertexBuffer;

// Flag words of the edge buffers, by the object they are built from.
constexpr unsigned EDGES_MORPH = 0x128000D;   // morphing world and added objects
constexpr unsigned EDGES_SKINNED = 0x900D;    // skinned world objects: bone weights
constexpr unsigned EDGES_ADDED = 0x300D;      // other added objects, rebuilt after a change of shadow method

// A new edge buffer of mesh for renderer, built with its faces' winding reversed for the time of the build when
// reversed is set, sharing effect's compiled program when effect is not null. Null for a null mesh.
CVertexBuffer* MakeEdgeBuffer(C3DAPIBASE* renderer, CObject3D* mesh, unsigned flags, bool reversed,
                              CVertexBuffer* effect);

// What one kind of volume sends to its effect and how it is bound.
struct ShadowVolumeVariant {
	bool lenAndZNear;  // "Len" and "ZNear" in place of "VAR"
	int world;         // "WORLD": 0 not sent, 1 the renderer's world matrix, 2 the identity
	bool interpolant;  // "Interpolant": the edge buffer's morph blend
	bool params;       // "VSParams", "PSParams": the clone's while a clone pass draws, else the object's
	int palette;       // "PALETTE": 0 none, 1 every node of the tree, 2 the six bone matrices
	bool stencilPass;  // render parameter 9 to 20 before the draw; the effect's states then take over
	bool bindEffect;   // SetEffect(effect) unless the effect is the edge buffer itself
	bool resetEffect;  // SetEffect(null) after the draw
};

// The variants of the scene's drawers.
extern const ShadowVolumeVariant VOLUME_OWN_EFFECT; // a plain edge buffer with the object's own effect
extern const ShadowVolumeVariant VOLUME_MORPH;      // a morphing object's edge buffer
extern const ShadowVolumeVariant VOLUME_TREE;       // a skinned world object's edge buffer
extern const ShadowVolumeVariant VOLUME_WEIGHTED;   // a bone-weighted added object's edge buffer

// One volume draw.
struct ShadowVolumeDraw {
	CVertexBuffer* edges = nullptr;
	CVertexBuffer* effect = nullptr; // receives the variables; may be edges itself
	CObject3D* object = nullptr;     // "VSParams", "PSParams" outside the clone passes; null sends none
	CVector light;                   // world position
	float length = 0.0f;             // extrusion
	CTree* tree = nullptr;           // palette 1
	const CMatrix* bones = nullptr;  // palette 2: six matrices
	CMatrix projection;              // "PROJNEARPLANE"
};

// Whether an eye may lie in the shadow cone cast from apex along axis by a sphere of radius at apex + axis;
// axis is rewritten to the foot of the eye's perpendicular (relative to apex) unless the eye is behind apex.
bool Conic(CVector& apex, CVector& axis, CVector& eye, float radius);
