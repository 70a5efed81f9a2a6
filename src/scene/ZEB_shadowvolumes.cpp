// Stencil shadow volumes: the volume of one object for one light drawn from its edge buffer. Every drawer fills
// a ShadowVolumeDraw and hands it, with the variant of its kind, to the one kernel that sends the volume
// program's variables and draws; the plain edge buffers without an effect of their own are drawn by the
// renderer's built-in stencil effects, which read ExtrudeLength and LightIndex. Conic decides whether the camera
// may be inside an added object's shadow, where the volume needs its caps.
// Reads the renderer's matrices, near distance and lights, Eye, ShadowScale, DynamicLights (of the main scene),
// the edge tables and the clone parameters; writes the edge buffers' LightIndex, ExtrudeLength and
// nIndicesDrawn and the renderer's world matrix. Main thread only, inside the drawing of a frame.
#include "base/MathFast.h"
#include "mesh/Object3D.h"
#include "render/3DAPIBase.h"
#include "render/VertexBuffer.h"
#include "scene/ShadowVolumes.h"
#include "scene/Skeleton.h"
#include "scene/ZEB.h"

const ShadowVolumeVariant VOLUME_OWN_EFFECT = {false, 1, false, true, 0, false, true, true};
const ShadowVolumeVariant VOLUME_MORPH = {false, 1, true, true, 0, false, true, true};
const ShadowVolumeVariant VOLUME_TREE = {false, 0, false, false, 1, true, false, false};
const ShadowVolumeVariant VOLUME_WEIGHTED = {true, 2, false, true, 2, false, false, false};

namespace {

constexpr float VOLUME_RADIUS_FACTOR = 1.4f; // an added object's extrusion: radius x 1.4 + ShadowScale
constexpr int WEIGHTED_BONES = 6;

CVector LightPosition(const C3DAPIBASE* r, int light) {
	return light >= 0 && light < MAX_LIGHTS ? r->Lights[light].position : CVector{};
}

float Radius(const CObject3D* o) {
	return o ? o->Radius : 0.0f;
}

CVertexBuffer* OwnVolumeEffect(const CObject3D* o) {
	return o ? static_cast<CVertexBuffer*>(o->SceneShadowPtr[2]) : nullptr;
}

CMatrix NearProjection(const C3DAPIBASE* r, const CVector& light) {
	return ShadowVolumeProjection(ShadowVolumeNearPlane(r->ViewMatrix, r->Near), light);
}

bool AddedInRange(int a) {
	return a >= 0 && a < MAX_WORLD_OBJECTS;
}

} // namespace

// [SECTION] Cone test

bool Conic(CVector& L, CVector& A, CVector& E, float r) {
	const float a2 = A.x * A.x + A.y * A.y + A.z * A.z;
	// an object centred on the light: nothing to tell its shadow's side by, so the caps are kept
	if (!(a2 > 0.0f)) return true;
	float k = _M_invsqrtf(a2);
	k = k * -0.5f * (a2 * k * k - 3.0f);
	const CVector U = A * k;
	const CVector d = E - L;
	const float t = (d.x * U.x + d.y * U.y + d.z * U.z) * k;
	if (t < 0.0f) return false;
	A = A * t;
	const CVector off = L + A - E;
	const float distance = PassDistance(off.x * off.x + off.y * off.y + off.z * off.z);
	if (distance >= t * r) return t > 1.0f;
	return t + r * k >= 1.0f;
}

// [SECTION] The kernel

void ZEB::DrawShadowVolumeKernel(const ShadowVolumeVariant& v, const ShadowVolumeDraw& d) {
	C3DAPIBASE* r = Renderer;
	CVertexBuffer* E = d.effect;
	if (!r || !d.edges || !E) return;
	if (v.lenAndZNear) {
		E->setFloat("Len", d.length);
		E->setFloat("ZNear", r->Near + SHADOW_NEAR_OFFSET);
	} else {
		E->setVector("VAR", ShadowVolumeVAR(d.length, r->Near));
	}
	E->setPoint("Light", d.light);
	E->setMatrixViewProj("VIEWPROJ");
	E->setMatrix("PROJNEARPLANE", d.projection);
	E->setMatrix("VIEW", r->ViewMatrix);
	if (v.world == 1) E->setMatrixWorld("WORLD");
	if (v.world == 2) E->setMatrix("WORLD", CMatrix());
	if (v.interpolant) E->setFloat("Interpolant", d.edges->MorphBlend);
	if (v.params && (currentClone >= 0 || d.object)) {
		E->setVector4("VSParams", currentClone >= 0 ? cloneVSParams : d.object->vsParams);
		E->setVector4("PSParams", currentClone >= 0 ? clonePSParams : d.object->psParams);
	}
	if (v.palette == 1 && d.tree && d.tree->palette) {
		int n = 0;
		if (d.tree->root) d.tree->GetNbEntries(d.tree->root, &n);
		// a palette relative to the object is placed by the renderer's world matrix
		CMatrix M;
		if (d.tree->paletteStamp < 0) M = r->WorldMatrixGL;
		const int stored = n < d.tree->nPalette ? n : d.tree->nPalette;
		for (int i = 0; i < stored; i++) E->setMatrixArrayElement("PALETTE", i, d.tree->palette[i] * M);
	}
	if (v.palette == 2 && d.bones)
		for (int i = 0; i < WEIGHTED_BONES; i++) E->setMatrixArrayElement("PALETTE", i, d.bones[i]);
	if (v.stencilPass) r->SetParams(9, 20);
	if (v.bindEffect && E != d.edges) r->SetEffect(E);
	r->SetVertexBuffer(d.edges);
	r->DrawVertexBuffer();
	if (v.resetEffect) r->SetEffect(nullptr);
}

// [SECTION] Drawers of a given edge buffer

void ZEB::SetShadowVolumeLength(float length) {
	ShadowScale = length;
}

void ZEB::DrawObjShadowVolume(CVertexBuffer* edges, CObject3D* object, CVector, CVector light, float length) {
	if (!edges || !Renderer) return;
	CVertexBuffer* own = OwnVolumeEffect(object);
	if (!own) {
		// the built-in stencil effect takes its light and length from the buffer; the length argument is
		// for the object's own effect only
		edges->ExtrudeLength = Radius(object) * VOLUME_RADIUS_FACTOR + ShadowScale;
		Renderer->SetVertexBuffer(edges);
		Renderer->DrawVertexBuffer();
		return;
	}
	ShadowVolumeDraw d;
	d.edges = edges;
	d.effect = own;
	d.object = object;
	d.light = light;
	d.length = length;
	d.projection = NearProjection(Renderer, light);
	DrawShadowVolumeKernel(VOLUME_OWN_EFFECT, d);
}

void ZEB::DrawObjMorphShadowVolume(CVertexBuffer* edges, CObject3D* object, CVector, CVector light, float length) {
	if (!edges || !Renderer) return;
	CVertexBuffer* own = OwnVolumeEffect(object);
	ShadowVolumeDraw d;
	d.edges = edges;
	d.effect = own ? own : edges;
	d.object = object;
	d.light = light;
	d.length = length;
	d.projection = NearProjection(Renderer, light);
	DrawShadowVolumeKernel(VOLUME_MORPH, d);
}

void ZEB::DrawObjTreeShadowVolume(int w, CVector, CVector light, float length) {
	if (w < 0 || w >= MAX_WORLD_OBJECTS || !Renderer || !WorldEdgeVB[w] || !Trees[w]) return;
	ShadowVolumeDraw d;
	d.edges = d.effect = WorldEdgeVB[w];
	d.tree = Trees[w];
	d.light = light;
	d.length = length;
	d.projection = NearProjection(Renderer, light);
	DrawShadowVolumeKernel(VOLUME_TREE, d);
}

// [SECTION] Added objects

void ZEB::DrawAddedShadowVolume(int added, int light, CMatrix placement) {
	if (!AddedInRange(added) || !Renderer || !AddedEdgeVB[added]) return;
	CVertexBuffer* edges = AddedEdgeVB[added];
	CObject3D* o = AddedObjects[added];
	Renderer->LoadWorldMatrix(placement);
	edges->LightIndex = light;
	DrawObjShadowVolume(edges, o, CVector{}, LightPosition(Renderer, light),
	                    Radius(o) * VOLUME_RADIUS_FACTOR + ShadowScale);
}

void ZEB::DrawAddedShadowVolumeConic(int added, int light, CObject3D* object, CMatrix placement, ZEB* main) {
	if (!AddedInRange(added) || !Renderer) return;
	const ZEB* decides = main ? main : this;
	CVertexBuffer* edges = AddedEdgeVB[added];
	CVector L = LightPosition(Renderer, light);
	if (decides->DynamicLights == 0) {
		Renderer->LoadWorldMatrix(placement);
		if (!edges) return;
		edges->LightIndex = light;
		DrawObjShadowVolume(edges, object, CVector{}, L, Radius(object) * VOLUME_RADIUS_FACTOR + ShadowScale);
		return;
	}
	CObject3D* o = AddedObjects[added];
	if (!edges || !o) return;
	CVector A = CVector{placement.m[12], placement.m[13], placement.m[14]} + o->BoxCenter - L;
	CVector eye = Eye;
	// outside the shadow the caps are not needed: only the sides count
	if (!Conic(L, A, eye, o->optimalRadius)) edges->nIndicesDrawn = 3 * edges->edgeTriangles;
	Renderer->LoadWorldMatrix(placement);
	edges->LightIndex = light;
	DrawObjShadowVolume(edges, o, CVector{}, L, o->Radius * VOLUME_RADIUS_FACTOR + ShadowScale);
	edges->nIndicesDrawn = edges->nIndices;
}

void ZEB::DrawAddedWeightedShadowVolume(int added, CVector point, CMatrix* bones, int light, float length) {
	if (!AddedInRange(added) || !Renderer || !bones || !AddedEdgeVB[added]) return;
	const CVector L = LightPosition(Renderer, light);
	const CPlane plane = ShadowVolumeNearPlane(Renderer->ViewMatrix, Renderer->Near);
	const float dL = plane.Distance(L), dP = plane.Distance(point);
	// the point lies behind the plane, farther from it than the light: its volume cannot reach the view
	if ((dL < 0.0f ? -dL : dL) < (dP < 0.0f ? -dP : dP) && dP < 0.0f) return;
	ShadowVolumeDraw d;
	d.edges = d.effect = AddedEdgeVB[added];
	d.object = AddedObjects[added];
	d.light = L;
	d.length = length;
	d.bones = bones;
	d.projection = ShadowVolumeProjection(plane, L);
	DrawShadowVolumeKernel(VOLUME_WEIGHTED, d);
}
