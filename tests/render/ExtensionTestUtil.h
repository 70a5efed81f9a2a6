#pragma once
// Shared by the render-extension tests: a started C3DAPI of the test's own on the 64 x 64 pbuffer (surface 0 of
// 32 x 32), drawing onto the screen target, and small geometry helpers. Include after mesh/Object3D.h.
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>

#include <vector>

#include "GLTestContext.h"
#include "render/3DAPIBase.h"
#include "render/BuiltinEffects.h"

// The renderer, its built-in effects pointed at it and the screen selected on every call; null without GL.
inline C3DAPI* ExtensionRenderer() {
	static C3DAPI* r = nullptr;
	if (!GLTestContext()) return nullptr;
	if (!r) {
		r = new C3DAPI;
		r->NbSecondary = 1;
		r->SetTileSecondary(64);
		if (r->InitVideoWindowed(64, 64, 0) != 1) return nullptr;
	}
	for (BuiltinRecord* b = BUILTIN; b->Effect; b++) b->Effect->API = r;
	r->SetParams(9, SCREEN_CODE);
	reinterpret_cast<PFNGLBINDFRAMEBUFFEREXTPROC>(
	    glXGetProcAddress(reinterpret_cast<const GLubyte*>("glBindFramebufferEXT")))(GL_FRAMEBUFFER_EXT, 0);
	r->SetViewport(0, 0, 64, 64);
	return r;
}

inline CVector Cross(const CVector& a, const CVector& b) {
	CVector c;
	c.cross(a, b);
	return c;
}

inline CVector BufferVertex(const CVertexBuffer& vb, int i) {
	return CVector{vb.Vertices[3 * i], vb.Vertices[3 * i + 1], vb.Vertices[3 * i + 2]};
}

inline std::vector<CIndicesSE> Groups(CVertexBuffer& vb) {
	std::vector<CIndicesSE> g;
	for (CElement<CIndicesSE>* e = vb.Groups.First; e; e = e->next) g.push_back(e->value);
	return g;
}

inline void DeleteMesh(CObject3D* m) {
	m->Free();
	delete m;
}
