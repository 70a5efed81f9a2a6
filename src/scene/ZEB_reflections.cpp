// Reflections: the frame's table of mirror planes (refl records, one per distinct plane in view) and the mirror
// of an exterior zone: its choice and the stencil mask or render target it is drawn in, its blurred picture
// and the return to the frame's surface, and the test of what it can show.
// Globals: MUL_ZFAR_REFL. Writes the renderer's target, stencil, mirror matrix and effect contexts. Main thread
// only, inside the drawing of a frame.
#include <cmath>

#include "ZEBAddedLocal.h"

using namespace added;

float MUL_ZFAR_REFL = 1.5f;

namespace {

// The exterior mirror's entries of ReflectionSurfaces.
constexpr int REFLECTION_TEXTURE = 0, REFLECTION_TARGET = 1, REFLECTION_SCREEN_PROJECTION = 4;
constexpr int BLUR_SURFACE = SURFACE_CODE + 6;
constexpr int BLUR_TEXTURE = -7; // surface 6 as a texture
constexpr int FX_DOF = 168;

// An exterior world object that carries mirror planes.
bool ExteriorMirror(const CObject3D* o) {
	return o && o->Status == 2 && o->nPlanes > 0;
}

CMatrix Placed(const CObject3D* o) {
	CMatrix W;
	W.RotationDegre(o->Rot);
	W.Translation(o->Coo);
	return W;
}

float Dot(const CPlane& p, const CPlane& q) {
	return p.a * q.a + p.b * q.b + p.c * q.c;
}

// The same plane, facing either way.
bool SamePlane(const CPlane& p, const CPlane& q) {
	const float dot = Dot(p, q);
	if (dot > 0.999f) return std::fabs(p.d - q.d) < 0.001f;
	if (dot < -0.999f) return std::fabs(p.d + q.d) < 0.001f;
	return false;
}

void ResetContexts(ZEB* z) {
	static bool (*const CALLBACKS[6])(CVertexBuffer*, int, int, int) = {
	    smoothing_set1, smoothing_set2, smoothing_set4, smoothing_set00, smoothing_settex, smoothing_set_ambient};
	for (int k = 0; k < 6; k++) {
		z->Hooks[k].reset();
		z->Hooks[k].setContextFunction(CALLBACKS[k]);
	}
}

int WorldCount(const ZEB* z) {
	return z->nWorldObjects < MAX_WORLD_OBJECTS ? z->nWorldObjects : MAX_WORLD_OBJECTS;
}

// Surface code's size, 0 for a code that names no surface.
void SurfaceSize(const C3DAPIBASE* r, int code, int* w, int* h) {
	const int i = code - SURFACE_CODE;
	const bool ok = i >= 0 && i < MAX_SECONDARY;
	*w = ok ? r->WidthSecondary[i] : 0;
	*h = ok ? r->HeightSecondary[i] : 0;
}

} // namespace

// [SECTION] The frame's mirror planes

bool ZEB::AddReflectionPlane(int d, int k) {
	CObject3D* o = d >= 0 && d < WorldCount(this) ? WorldObjects[d] : nullptr;
	if (!o || k < 0 || k >= 6) return false;
	const CPlane& plane = o->Planes[k];
	int match = -1;
	for (int m = 0; m < nbReflections; m++)
		if (SamePlane(reflections[m].plane, plane)) match = m;
	if (match >= 0) {
		reflections[match].mirrors.Add(d);
		return true;
	}
	CPlane n = plane;
	n.Normalise();
	CVector view = Target - Eye;
	view.Normalise();
	if (!(n.a * view.x + n.b * view.y + n.c * view.z < 0.7f)) return false;
	// a full table takes no further planes; those that match a record still join it above
	if (nbReflections >= MAX_REFLECTIONS) return false;
	refl& record = reflections[nbReflections];
	record.mirrors.Free();
	record.plane = plane;
	record.blurRings = o->planeInts[k];
	record.blurStep = o->planeFloats[k];
	record.mirrors.Add(d);
	nbReflections++;
	return true;
}

void ZEB::GatherReflections() {
	nbReflections = 0;
	const int n = WorldCount(this);
	for (int d = 0; d < n; d++) {
		CObject3D* o = WorldObjects[d];
		if (!o || o->Status != 0 || o->nPlanes <= 0 || !o->visible) continue;
		const int planes = o->nPlanes < 6 ? o->nPlanes : 6;
		for (int k = 0; k < planes; k++) AddReflectionPlane(d, k);
	}
}

void ZEB::EmptyReflections() {
	for (refl& record : reflections) record.mirrors.Free();
	nbReflections = 0;
	if (Renderer) Renderer->LoadReflectionMatrix(CMatrix());
}

// [SECTION] The exterior mirror

bool ZEB::IsExteriorReflection() {
	if (exteriorReflectionOff) return false;
	C3DAPIBASE* r = Renderer;
	if (!r) return false;
	ResetContexts(this);
	ReflectionPlaneFlag = 0;
	reflectionBoxMin.Init(10000000.0f, 10000000.0f, 10000000.0f);
	reflectionBoxMax.Init(-10000000.0f, -10000000.0f, -10000000.0f);
	const float far = ViewLimits[1];
	const int n = WorldCount(this);
	for (int i = 0; i < n; i++) {
		CObject3D* o = WorldObjects[i];
		if (!o || !o->visible || !ExteriorMirror(o)) continue;
		if (o->Coo.y - Target.y >= 0.5f * far) continue;
		if ((o->Coo - Target).Norme() >= far / MUL_ZFAR_REFL + 0.70710677f * o->Radius) continue;
		if (!OcclusionWO(i, 666)) continue;
		const float* b = o->LinkBox;
		reflectionBoxMin.Init(std::fmin(reflectionBoxMin.x, b[0]), std::fmin(reflectionBoxMin.y, b[2]),
		                      std::fmin(reflectionBoxMin.z, b[4]));
		reflectionBoxMax.Init(std::fmax(reflectionBoxMax.x, b[1]), std::fmax(reflectionBoxMax.y, b[3]),
		                      std::fmax(reflectionBoxMax.z, b[5]));
		r->LoadWorldMatrix(Placed(o));
		const CPlane P = o->Planes[0];
		if (P.Distance(Eye) > 0.0f) {
			// the camera sees the mirror from behind: only its surface is drawn, marked in the stencil
			ReflectionPlaneFlag = 1;
			r->SetParams(4, 5);
			r->SetParams(10, 0);
			r->SetParams(1, 1);
			r->SetParams(9, 19);
			r->SetParams(9, 70);
			r->LoadReflectionMatrix(CMatrix());
			for (int j = 0; j < n; j++) {
				CObject3D* m = WorldObjects[j];
				if (!ExteriorMirror(m) || !WorldVB[j]) continue;
				r->LoadWorldMatrix(Placed(m));
				r->SetEffect(nullptr);
				r->SetVertexBuffer(WorldVB[j]);
				r->DrawVertexBuffer();
			}
			r->SetParams(1, 259);
			r->SetParams(9, 20);
			r->SetParams(12, 258);
			return false;
		}
		if (reflectionsToTexture) {
			Surface = r->States.getState("J");
			const int target = ReflectionSurfaces[REFLECTION_TARGET];
			r->SetParams(9, target);
			r->ClearVideoAndZBuffer();
			const bool screen = ReflectionSurfaces[REFLECTION_SCREEN_PROJECTION] != 0;
			r->SetParams(8, screen || Surface == SCREEN_CODE ? 36 : 37);
			r->SetParams(21, 265);
			int w = 0, h = 0;
			SurfaceSize(r, target, &w, &h);
			r->SetViewport(0, 0, w, h);
			if (screen)
				r->SetProjection(r->RecordedScreen[0], r->RecordedScreen[1]);
			else
				r->SetProjection();
			r->LoadViewMatrix(View);
		} else if (r->StencilOn) {
			r->SetAmbient(Ambient.r, Ambient.g, Ambient.b);
			r->SetParams(1, 259);
			CVertexBuffer* ambient = Effects[FX_AMBIENT];
			for (int j = 0; j < n; j++) {
				CObject3D* m = WorldObjects[j];
				if (!ExteriorMirror(m) || !WorldVB[j]) continue;
				const CMatrix W = Placed(m);
				r->LoadWorldMatrix(W);
				r->SetParams(4, 4);
				r->SetParams(10, 0);
				r->SetParams(1, 1);
				r->SetParams(9, 19);
				r->SetParams(12, 24);
				CVertexBuffer* effect = nullptr;
				if (WorldSwitch[j] != 0 && ambient) {
					effect = ambient;
					r->SetEffectContext(&Hooks[HOOK_AMBIENT]);
					r->SetParams(4, 5);
					ambient->setMatrixViewProj("VIEWPROJ");
					ambient->setMatrix("REFLEC", CMatrix());
					ambient->setMatrix("WORLD", W);
					ParameterVectors(ambient, m, this);
					ambient->setRGB("Ambient", Ambient);
				}
				r->SetEffect(effect);
				r->SetVertexBuffer(WorldVB[j]);
				r->DrawVertexBuffer();
				r->SetEffect(nullptr);
				r->SetEffectContext(nullptr);
			}
			// the marked area cleared to black behind the mirror's surface
			r->SetParams(6, 0);
			r->SetParams(4, 5);
			r->SetParams(1, 1);
			r->SetParams(9, 70);
			r->SetParams(12, 26);
			r->SetParams(1, 257);
			r->SetParams(5, 0);
			static_cast<C3DAPI*>(r)->Quad0(0, 0, (float)r->GetWidth(), (float)r->GetHeight(), 0.0f, 0.0f, 1.0f, 1.0f,
			                               0.0f, 0.0f, 0.0f);
			StencilLitPassState(r);
		} else {
			// nowhere to mask the mirrored world: no reflection rather than one over the whole frame
			return false;
		}
		CPlane unit = P;
		unit.Normalise();
		CMatrix R;
		R.Reflection(unit.a, unit.b, unit.c, unit.d);
		r->LoadReflectionMatrix(R);
		MirrorIndex = i;
		reflectionPlane = unit;
		return true;
	}
	return false;
}

void ZEB::CloseGrugeReflection() {
	C3DAPIBASE* r = Renderer;
	if (!r) return;
	if (reflectionsToTexture) {
		const int target = ReflectionSurfaces[REFLECTION_TARGET];
		// without a mirror chosen there are no blur settings to read: the picture is left as drawn
		CObject3D* o = MirrorIndex >= 0 && MirrorIndex < WorldCount(this) ? WorldObjects[MirrorIndex] : nullptr;
		const int rings = o ? o->planeInts[0] : 0;
		const float step = o ? o->planeFloats[0] : 0.0f;
		CVertexBuffer* dof = Effects[FX_DOF];
		if (rings > 0 && dof) {
			const float W = (float)r->GetWidth(), H = (float)r->GetHeight();
			r->SetParams(9, BLUR_SURFACE);
			r->ClearVideoAndZBuffer();
			int w6 = 0, h6 = 0;
			SurfaceSize(r, BLUR_SURFACE, &w6, &h6);
			r->SetParams(9, 20);
			r->SetParams(12, 258);
			r->SetParams(6, 0);
			r->SetParams(1, 0);
			dof->setVector4("PARAMS", CVector4{0.0f, step, 1.0f, 1.0f / (float)rings});
			r->SetParams(11, 0);
			r->SetParams(4, 5);
			r->SetTexture(ReflectionSurfaces[REFLECTION_TEXTURE]);
			r->SetOverClassQuadEffect(dof);
			r->Quad(0.0f, 0.0f, W, H, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f);
			r->Flush();
			r->SetOverClassQuadEffect(nullptr);
			r->SetParams(9, target);
			r->SetParams(9, 20);
			r->SetParams(4, 5);
			r->SetParams(12, 258);
			r->SetParams(6, 0);
			r->SetParams(1, 0);
			r->SetTexture(BLUR_TEXTURE);
			const float u = w6 > 0 ? W / (float)w6 : 1.0f, v = h6 > 0 ? H / (float)h6 : 1.0f;
			r->Quad(0.0f, 0.0f, W, H, 0.0f, 0.0f, u, v, 1.0f, 1.0f, 1.0f);
			r->Flush();
			r->SetParams(1, 1);
		}
		BackToDrawingSurface(Surface);
		r->LoadViewMatrix(View);
		r->SetParams(1, 1);
		r->SetParams(1, 259);
		r->SetParams(9, 20);
		r->SetParams(12, 258);
	}
	ResetContexts(this);
	if (InverseCulling && !reflectionsToTexture) {
		r->SetParams(1, 259);
		r->SetParams(9, 20);
		r->SetParams(12, 258);
		r->ClearZBuffer();
		r->ClearStencilBuffer();
	}
}

bool ZEB::MiniMaxiRefl(CObject3D* object) {
	if (!object) return false;
	const float* b = object->LinkBox;
	if (b[0] > reflectionBoxMax.x || b[2] > reflectionBoxMax.y || b[4] > reflectionBoxMax.z) return false;
	if (b[1] < reflectionBoxMin.x) return false;
	// no test of the maximum y: an object above the mirrors (smaller y) still counts
	return b[5] >= reflectionBoxMin.z;
}
