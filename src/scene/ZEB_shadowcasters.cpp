// The shadow-map casters: one vertex buffer of an object drawn part by part into a map (its distance to the
// light packed into the colour) or with the map-comparing effect of the stencil marking; the culling tests of
// the map renders (the map's view, the shadow prism against the camera's view, the on-screen reach of a
// sphere); and the shadow settings handed to the objects' own effects of every scene of the frame.
// Globals: none. Reads the renderer's world and view matrices. Main thread only, inside the drawing of a frame.
#include <algorithm>
#include <cmath>
#include <vector>

#include "ZEBAddedLocal.h"

using namespace added;

namespace {

// The object's own caster effect (0) or stencil-pass effect (1).
CVertexBuffer* OwnShadowEffect(const CObject3D* o, int k) {
	return o ? static_cast<CVertexBuffer*>(o->SceneShadowPtr[k]) : nullptr;
}

enum class Pass { Depth, Stencil };

// The four object casters differ in their default effect, the morph variables and whether they mark the map
// as drawn; everything else is this one walk over the buffer's material parts.
void CastParts(ZEB* z, CVertexBuffer* vb, CObject3D* o, int light, bool morph, Pass pass) {
	C3DAPIBASE* r = z->Renderer;
	if (!r || !vb || !o) return;
	const bool lod = r->LOD;
	if (pass == Pass::Depth && !r->lodLocked) {
		const CVector d = z->Eye - r->WorldMatrix.Translation();
		if (z->lodDistance >= 0.0f && o->lodDistance < 0.0f && d.Norme() > z->lodDistance) r->SetLOD(true);
		if (light == DAY_LIGHT ? z->lodDayShadowMaps != 0 : z->lodLightShadowMaps != 0) r->SetLOD(true);
	}
	CVertexBuffer* fallback;
	if (pass == Pass::Depth)
		fallback = z->Effects[morph ? FX_SHADOWZBUFFER_MORPH : FX_SHADOWZBUFFER];
	else
		fallback = z->Effects[morph ? SLOT_CURRENT_SHADOWMAPPING_MORPH : SLOT_CURRENT_SHADOWMAPPING];
	std::vector<int> parts(vb->Groups.nb + 1);
	const int n = z->GetMaterialRelatives(vb, parts.data());
	for (int k = 0; k < n; k++) {
		CObject3D* m = z->GetMaterialObject(o, parts[k]);
		r->SetFlag(k == 0 ? -1 : k);
		CVertexBuffer* e = Either(OwnShadowEffect(m, pass == Pass::Depth ? 0 : 1), fallback);
		if (!e) continue;
		if (pass == Pass::Stencil) e->setMatrixViewProj("VIEWPROJ");
		if (morph) {
			r->SetEffect(e);
			e->setFloat("Interpolant", vb->MorphBlend);
			e->MorphKeyA = vb->MorphKeyA;
			e->MorphKeyB = vb->MorphKeyB;
		}
		e->setMatrixWorld("WORLD");
		// the drawn object's vectors (or the clone's), never those of the material object
		ParameterVectors(e, o, z);
		r->SetEffect(e);
		r->SetVertexBuffer(vb);
		r->DrawVertexBuffer();
		r->SetEffect(nullptr);
		if (pass == Pass::Depth) z->shadowMapDirty = 1;
	}
	r->SetFlag(-1);
	z->Resetnfo(vb);
	r->SetLOD(lod);
}

// p as a point in the view space of V.
CVector ViewPoint(const CMatrix& V, const CVector& p) {
	return CVector{p.x * V.m[0] + p.y * V.m[4] + p.z * V.m[8] + V.m[12],
	               p.x * V.m[1] + p.y * V.m[5] + p.z * V.m[9] + V.m[13],
	               p.x * V.m[2] + p.y * V.m[6] + p.z * V.m[10] + V.m[14]};
}

// Below it a view depth gives no usable projection.
constexpr float DEPTH_EPSILON = 1e-6f;

} // namespace

// [SECTION] Object casters

void ZEB::DrawShadowMapping(CVertexBuffer* buffer, CObject3D* object, int light) {
	CastParts(this, buffer, object, light, false, Pass::Depth);
}

void ZEB::DrawMorphShadowMapping(CVertexBuffer* buffer, CObject3D* object, int light) {
	CastParts(this, buffer, object, light, true, Pass::Depth);
}

void ZEB::DrawShadowMappingStencil(CVertexBuffer* buffer, CObject3D* object, int light) {
	CastParts(this, buffer, object, light, false, Pass::Stencil);
}

void ZEB::DrawMorphShadowMappingStencil(CVertexBuffer* buffer, CObject3D* object, int light) {
	CastParts(this, buffer, object, light, true, Pass::Stencil);
}

// [SECTION] Culling tests

bool ZEB::OcclusionShadowMap(CVector& centre, float radius) {
	if (!Renderer) return true;
	if ((centre - shadowLightPosition).dot(shadowLightDirection) < -radius) return false; // behind the light
	const CVector v = ViewPoint(Renderer->ViewMatrix, centre);
	if (v.z < -radius) return false;
	if (v.z <= 0.0f) return true; // touches the plane of the map's eye
	const float q = radius / v.z;
	const float x = v.x / v.z, y = v.y / v.z;
	// a perspective map reaches as far as its own frustum, which a wide one (the 135 degrees of a four-direction
	// set) takes well past the fixed slopes: a caster there is in the map and must be drawn into it
	float bx = 1.2f, by = 1.2f;
	const CMatrix& P = Renderer->ProjMatrix;
	if (P.m[15] == 0.0f && P.m[0] != 0.0f && P.m[5] != 0.0f) {
		bx = std::max(bx, 1.0f / std::fabs(P.m[0]));
		by = std::max(by, 1.0f / std::fabs(P.m[5]));
	}
	return x + q >= -bx && x - q <= bx && y + q >= -by && y - q <= by;
}

bool ZEB::BallShadowVisible(CVector& direction, CVector& centre, float radius) {
	CVector U, W;
	U.Base(direction, 0);
	W.Base(direction, 1);
	const CVector normals[4] = {U, U * -1.0f, W, W * -1.0f};
	for (const CVector& n : normals) {
		const CVector on = centre + n * radius;
		bool allOutside = true;
		for (const CVector& q : viewPyramid)
			if (!((q - on).dot(n) > 0.0f)) {
				allOutside = false;
				break;
			}
		if (allOutside) return false;
	}
	return true;
}

float ZEB::DistanceFromView(CVector& point, float radius) {
	if (!Renderer) return 0.0f;
	const CVector v = ViewPoint(Renderer->ViewMatrix, point);
	if (!(v.z > DEPTH_EPSILON)) return 0.0f;
	const float s = Renderer->Focal * radius / v.z;
	if (!(s > 0.0f)) return 0.0f;
	const float P[2] = {v.x / v.z, v.y / v.z};
	if (P[0] + s < -1.0f || P[1] - s > 1.0f || P[0] - s > 1.0f || P[1] + s < -1.0f) return 0.0f;
	float e[2];
	for (int i = 0; i < 2; i++) {
		if (P[i] + s > 1.0f)
			e[i] = 1.0f - P[i];
		else if (P[i] - s < -1.0f)
			e[i] = P[i] + 1.0f;
		else
			e[i] = s;
	}
	return radius * std::max(e[0], e[1]) / s;
}

// [SECTION] Shadow settings of the objects' own effects

void ZEB::SetupVBZs(int light, CVector& position) {
	SetupVBZsSingle(light, position);
	if (SecondaryFlag) return;
	for (CElement<SecondaryScene*>* e = SecondaryScenes.First; e; e = e->next)
		if (e->value && e->value->scene) e->value->scene->SetupVBZsSingle(light, position);
}
