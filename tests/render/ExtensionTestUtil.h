#pragma once
// Shared by the render-extension tests: a started C3DAPI of the test's own on the 64 x 64 pbuffer (surface 0 of
// 32 x 32), drawing onto the screen target, and small geometry helpers. Include after mesh/Object3D.h.
#include <GL/gl.h>
#include <GL/glext.h>

#include <string>
#include <vector>

#include "GLTestContext.h"
#include "render/3DAPIBase.h"
#include "render/BuiltinEffects.h"
#include "render/GLDispatch.h"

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
	// a draw leaves the winding of its mesh: culling back on with video start's winding, as a 2D quad expects it
	r->SetParams(4, 1);
	r->SetParams(4, 5);
	GLProc<PFNGLBINDFRAMEBUFFEREXTPROC>("glBindFramebufferEXT")(GL_FRAMEBUFFER_EXT, 0);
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

// GL calls recorded through the dispatch table while a Recording lives: polygon offsets, their switching off,
// indexed draws (passed on), stencil operations by their pass operation and front-face windings.

namespace glrec {
struct Event {
	std::string kind;
	float a = 0.0f;
};
inline std::vector<Event> events;
inline void GLAPIENTRY RecOffset(GLfloat f, GLfloat) {
	events.push_back({"offset", f});
}
inline void GLAPIENTRY RecDisable(GLenum cap) {
	if (cap == GL_POLYGON_OFFSET_FILL) events.push_back({"nooffset"});
	glDisable(cap);
}
inline void GLAPIENTRY RecElements(GLenum m, GLsizei n, GLenum t, const GLvoid* p) {
	events.push_back({"draw", float(n)});
	glDrawElements(m, n, t, p);
}
inline void GLAPIENTRY RecRange(GLenum m, GLuint s, GLuint e, GLsizei n, GLenum t, const GLvoid* p) {
	events.push_back({"draw", float(n)});
	GLProc<PFNGLDRAWRANGEELEMENTSPROC>("glDrawRangeElements")(m, s, e, n, t, p);
}
inline void GLAPIENTRY RecStencilOp(GLenum a, GLenum b, GLenum c) {
	events.push_back({c == GL_INCR_WRAP ? "incr" : c == GL_DECR_WRAP ? "decr" : "stencilop"});
	glStencilOp(a, b, c);
}
inline void GLAPIENTRY RecFrontFace(GLenum m) {
	events.push_back({m == GL_CW ? "cw" : "ccw"});
	glFrontFace(m);
}
struct Recording {
	decltype(GLTable.PolygonOffset) o = GLTable.PolygonOffset;
	decltype(GLTable.Disable) x = GLTable.Disable;
	decltype(GLTable.DrawElements) d = GLTable.DrawElements;
	decltype(GLTable.DrawRangeElements) dr = GLTable.DrawRangeElements;
	decltype(GLTable.StencilOp) so = GLTable.StencilOp;
	decltype(GLTable.FrontFace) ff = GLTable.FrontFace;
	Recording() {
		events.clear();
		GLTable.PolygonOffset = RecOffset;
		GLTable.Disable = RecDisable;
		GLTable.DrawElements = RecElements;
		GLTable.DrawRangeElements = RecRange;
		GLTable.StencilOp = RecStencilOp;
		GLTable.FrontFace = RecFrontFace;
	}
	~Recording() {
		GLTable.PolygonOffset = o;
		GLTable.Disable = x;
		GLTable.DrawElements = d;
		GLTable.DrawRangeElements = dr;
		GLTable.StencilOp = so;
		GLTable.FrontFace = ff;
	}
	static int Count(const char* kind) {
		int n = 0;
		for (const Event& e : events) n += e.kind == kind;
		return n;
	}
};
} // namespace glrec
