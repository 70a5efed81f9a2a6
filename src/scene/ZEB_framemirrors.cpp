// The frame's mirrors: the records of the distinct reflective planes of the visible ordinary world objects, the
// plain pre-pass, and per record the mirror's pixels marked in the stencil with the mirrored world drawn into
// them, on the screen or into the mirror target that is then laid over the marks (blurred through the
// depth-of-field effect when the plane asks for it); the records emptied at the end.
// Globals: LOGING (read). Writes the renderer's target, stencil, reflection matrix and render states. Main thread
// only, inside a frame.
//
// Index of this file:
// [SECTION] Mirror records
// [SECTION] Plain pre-pass
// [SECTION] Mirror passes
#include <cmath>

#include "base/EngineLog.h"
#include "scene/FrameLocal.h"

using namespace frame;

namespace {

// The mirror target, its texture and the composite's scale mode.
constexpr int MIRROR_TEXTURE = 0, MIRROR_TARGET = 1, MIRROR_SCALE_MODE = 4;
constexpr int FX_DOF = 168;
constexpr int QUAD_TEXTURE = 1023;
constexpr float SAME_NORMAL = 0.999f, SAME_OFFSET = 0.001f;
constexpr float FACING_AWAY = 0.7f; // view direction . normal from which a new plane is seen from behind

float NormalDot(const CPlane& p, const CPlane& q) {
	return p.a * q.a + p.b * q.b + p.c * q.c;
}

// The same plane, facing either way.
bool SamePlane(const CPlane& p, const CPlane& q) {
	const float dot = NormalDot(p, q);
	if (dot > SAME_NORMAL) return std::fabs(p.d - q.d) < SAME_OFFSET;
	if (dot < -SAME_NORMAL) return std::fabs(p.d + q.d) < SAME_OFFSET;
	return false;
}

CObject3D* World(ZEB* z, int i) {
	return i >= 0 && i < Count(z->nWorldObjects) ? z->WorldObjects[i] : nullptr;
}

void ReportOnce(bool* reported, const char* text) {
	if (!*reported && LOGING) EngineLog(text);
	*reported = true;
}

} // namespace

// [SECTION] Mirror records

void frame::CollectMirrorRecords(ZEB* z, const FrameArgs& args, bool normalise) {
	z->nbReflections = 0;
	if (!args.reflections || z->nWorldObjects <= 0) return;
	CVector view = args.lookAt - args.cameraPosition;
	view.Normalise();
	static bool full = false;
	for (int d = 0; d < Count(z->nWorldObjects); d++) {
		CObject3D* o = z->WorldObjects[d];
		if (!o || o->Status != 0 || o->nPlanes <= 0 || !o->visible) continue;
		const int planes = o->nPlanes < 6 ? o->nPlanes : 6;
		for (int k = 0; k < planes; k++) {
			const CPlane& plane = o->Planes[k];
			int match = -1;
			for (int m = 0; m < z->nbReflections; m++)
				if (SamePlane(plane, z->reflections[m].plane)) match = m;
			if (match >= 0) {
				z->reflections[match].mirrors.Add(d);
				continue;
			}
			CVector n{plane.a, plane.b, plane.c};
			n.Normalise();
			if (view.x * n.x + view.y * n.y + view.z * n.z >= FACING_AWAY) continue;
			// a full table opens no record; planes that match one still join it above
			if (z->nbReflections >= MAX_REFLECTIONS) {
				ReportOnce(&full, "SCENE: more mirror planes than mirror records, the rest are not drawn");
				continue;
			}
			refl& record = z->reflections[z->nbReflections++];
			record.mirrors.Free();
			record.plane = plane;
			if (normalise) record.plane.Normalise();
			record.blurRings = o->planeInts[k];
			record.blurStep = o->planeFloats[k];
			record.mirrors.Add(d);
		}
	}
}

void frame::CollectMirrors(ZEB* z, const FrameTechnique&, const FrameArgs& args) {
	CollectMirrorRecords(z, args, false);
}

// [SECTION] Plain pre-pass

void frame::PlainPrepass(ZEB* z, bool passSelection) {
	if (z->noPlainPrepass || z->InverseCulling) return;
	C3DAPIBASE* r = z->Renderer;
	for (int i = 0; i < Count(z->nWorldObjects); i++) {
		CObject3D* o = z->WorldObjects[i];
		if (!o || !o->visible || z->worldObjectUsesEffects[i] || z->Trees[i] || o->Status != 0) continue;
		r->LoadWorldMatrix(o->M);
		r->SetParams(4, 1);
		r->SetParams(4, 5);
		if (passSelection) r->SetParams(18, FIRST_PASS);
		r->SetParams(10, 0);
		r->SetParams(1, 1);
		r->SetParams(1, 259);
		r->SetEffect(nullptr);
		DrawBuffer(r, z->WorldVB[i]);
	}
}

// [SECTION] Mirror passes

namespace {

// The record's world objects into the stencil (1 on their pixels); returns the last of them, drawn or not.
int MarkMirror(ZEB* z, refl& record) {
	C3DAPIBASE* r = z->Renderer;
	for (int i = 0; i < Count(z->nWorldObjects); i++)
		if (z->WorldObjects[i]) z->WorldObjects[i]->SeenMark = 0;
	r->ClearStencilBuffer();
	r->LoadReflectionMatrix(CMatrix());
	int* first = record.mirrors.GetFirst();
	if (first) z->Recurs_pPVS(-1, *first, 0, 2);
	int last = -1;
	for (int* v = record.mirrors.GetFirst(); v; v = record.mirrors.GetNext()) {
		last = *v;
		CObject3D* o = World(z, *v);
		if (!o || !o->visible || z->Trees[*v]) continue;
		r->LoadWorldMatrix(o->M);
		r->SetParams(4, 5);
		r->SetParams(10, 0);
		r->SetParams(18, LATER_PASSES);
		r->SetParams(9, 19);
		r->SetParams(12, 24);
		r->SetParams(1, 1);
		r->SetParams(1, 17);
		if (z->worldObjectUsesEffects[*v]) {
			CVertexBuffer* e = z->Effects[FX_AMBIENT];
			r->SetParams(4, 5);
			if (e) {
				e->setMatrix("REFLEC", CMatrix());
				e->setMatrix("WORLD", o->M);
				ObjectParameters(z, e, o);
				e->setRGB("Ambient", z->ShadowColor);
				r->SetEffect(e);
				r->SetEffectContext(&z->Hooks[HOOK_AMBIENT]);
				DrawBuffer(r, z->WorldVB[*v]);
			}
			r->SetEffect(nullptr);
			r->SetEffectContext(nullptr);
		} else {
			r->SetEffect(nullptr);
			DrawBuffer(r, z->WorldVB[*v]);
		}
	}
	r->Flush();
	return last;
}

// The world mirrored in the record's plane, through the mirror matrix, drawn where the caller's states let it.
void Reflect(ZEB* z, refl& record, int last, const FrameArgs& args, bool normalisePlane) {
	C3DAPIBASE* r = z->Renderer;
	CObject3D* o = World(z, last);
	if (normalisePlane && o) o->Planes[0].Normalise();
	CMatrix M;
	M.Reflection(record.plane.a, record.plane.b, record.plane.c, record.plane.d);
	r->LoadReflectionMatrix(M);
	// the effects read the mirror matrix from their own "REFLEC"
	FrameMatrices(z);
	z->DrawMirroredWorld(&record, o, M, args.width, args.height);
}

void PassStates(C3DAPIBASE* r) {
	r->SetParams(4, 5);
	r->SetParams(18, ALL_PASSES);
	r->SetParams(10, 0);
	r->SetParams(1, 1);
	r->SetParams(1, 259);
	r->SetParams(11, 0);
}

// On the screen: the marked pixels' depth sent to the far end by a black full-frame quad, then the mirrored world
// where the stencil holds 1.
void OnScreen(ZEB* z, refl& record, int last, const FrameArgs& args, const MirrorStyle& style) {
	C3DAPIBASE* r = z->Renderer;
	r->SetParams(6, 0);
	r->SetParams(4, 5);
	r->SetParams(1, 1);
	r->SetParams(9, 70);
	r->SetParams(12, 26);
	r->SetParams(1, 257);
	r->SetParams(5, 0);
	r->SetTexture(QUAD_TEXTURE);
	// the render extensions add no data to the renderer: every renderer is one
	static_cast<C3DAPI*>(r)->Quad0(0, 0, args.width, args.height, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f);
	r->SetParams(9, 21);
	r->SetParams(12, 26);
	r->SetParams(4, 5);
	r->SetParams(18, ALL_PASSES);
	r->SetParams(10, 0);
	r->SetParams(1, 0);
	r->SetParams(1, 1);
	r->SetParams(1, 259);
	r->SetParams(11, 0);
	Reflect(z, record, last, args, style.normaliseAtDraw);
}

// Into the mirror target (cleared before the first record only), composited over the marks in mode 1.
void IntoTarget(ZEB* z, refl& record, int m, int last, const FrameArgs& args, const MirrorStyle& style) {
	C3DAPIBASE* r = z->Renderer;
	const int previous = r->States.getState("J");
	r->SetParams(9, z->ReflectionSurfaces[MIRROR_TARGET]);
	r->SetParams(1, 1);
	r->SetParams(12, 258);
	const bool screen = previous == SCREEN_CODE && z->ReflectionSurfaces[MIRROR_SCALE_MODE] == 0;
	const float cw = screen ? (float)r->ScreenWidth : args.width;
	const float ch = screen ? (float)r->ScreenHeight : args.height;
	r->SetParams(8, 36);
	r->SetParams(21, 265);
	r->SetViewport(0, 0, r->GetWidth(), r->GetHeight());
	r->SetProjection(r->ScreenWidth, r->ScreenHeight);
	r->LoadViewMatrix(z->View);
	r->SetParams(9, 20);
	if (m == 0) r->ClearVideoAndZBuffer();
	PassStates(r);
	Reflect(z, record, last, args, style.normaliseAtDraw);
	z->BackToDrawingSurface(previous);
	r->LoadViewMatrix(z->View);
	if (z->mirrorMode == 1) {
		r->SetParams(11, 0);
		r->SetParams(6, 1);
		r->SetParams(4, 5);
		r->SetParams(1, style.compositeDepth);
		r->SetParams(9, 21);
		r->SetParams(12, 26);
		r->SetParams(5, style.compositeStage);
		r->SetTexture(z->ReflectionSurfaces[MIRROR_TEXTURE]);
		const float u = cw > 0.0f ? args.width / cw : 1.0f, v = ch > 0.0f ? args.height / ch : 1.0f;
		CVertexBuffer* dof = z->Effects[FX_DOF];
		if (record.blurRings > 0 && dof) {
			dof->setVector4("PARAMS", CVector4{0.0f, record.blurStep, 1.0f, 1.0f / (float)record.blurRings});
			r->SetOverClassQuadEffect(dof);
			r->Quad(0.0f, 0.0f, args.width, args.height, 0.0f, 0.0f, u, v, 1.0f, 1.0f, 1.0f, 1.0f);
			r->Flush();
			r->SetOverClassQuadEffect(nullptr);
		} else {
			r->Quad(0.0f, 0.0f, args.width, args.height, 0.0f, 0.0f, u, v, 1.0f, 1.0f, 1.0f, 1.0f);
			r->Flush();
		}
	}
	r->SetParams(9, 20);
	r->SetParams(4, 5);
	r->SetParams(18, ALL_PASSES);
	r->SetParams(10, 0);
	r->SetParams(1, 0);
	r->SetParams(1, 1);
	r->SetParams(1, 259);
	r->SetParams(6, 0);
}

} // namespace

void frame::DrawMirrors(ZEB* z, const FrameArgs& args, const MirrorStyle& style) {
	C3DAPIBASE* r = z->Renderer;
	static bool noStencil = false;
	if (args.reflections && args.mirrors && !z->InverseCulling && !r->StencilOn)
		ReportOnce(&noStencil, "SCENE: no stencil buffer, the mirrors are not drawn");
	if (args.reflections && args.mirrors && !z->InverseCulling && r->StencilOn) {
		const int n = z->nbReflections < MAX_REFLECTIONS ? z->nbReflections : MAX_REFLECTIONS;
		for (int m = 0; m < n; m++) {
			refl& record = z->reflections[m];
			const int last = MarkMirror(z, record);
			if (z->mirrorMode == 0)
				OnScreen(z, record, last, args, style);
			else if (z->mirrorMode > 0)
				IntoTarget(z, record, m, last, args, style);
			r->LoadReflectionMatrix(CMatrix());
			r->SetParams(1, 1);
			r->SetParams(11, 0);
			r->SetParams(9, 20);
		}
		if (n == 0) {
			r->LoadReflectionMatrix(CMatrix());
			r->SetParams(1, 1);
			r->SetParams(11, 0);
			r->SetParams(9, 20);
		}
		r->LoadReflectionMatrix(CMatrix());
		r->SetParams(9, 20);
	}
	for (refl& record : z->reflections) record.mirrors.Free();
}

void frame::MirrorPasses(ZEB* z, const FrameTechnique&, const FrameArgs& args) {
	PlainPrepass(z, true);
	DrawMirrors(z, args, MirrorStyle{});
}
