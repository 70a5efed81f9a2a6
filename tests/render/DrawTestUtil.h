#pragma once
// Shared by the effect and draw tests: one started renderer on the 64 x 64 pbuffer, effect texts the
// translator handles today, glslangValidator as an independent check of generated texts, and read-back of
// pixels and GL state with plain GL calls (outside the engine's dispatch table).
#include <GL/gl.h>
#include <GL/glext.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "GLTestContext.h"
#include "render/3DAPIBase.h"
#include "render/BuiltinEffects.h"
#include "render/EffectParameter.h"
#include "shader/VertexProgram.h"

// How many vertex attribute arrays GL has turned on, by its own state.
inline int EnabledAttribArrays() {
	GLint attributes = 0;
	glGetIntegerv(GL_MAX_VERTEX_ATTRIBS, &attributes);
	auto get = GLProc<PFNGLGETVERTEXATTRIBIVPROC>("glGetVertexAttribiv");
	int n = 0;
	for (GLint a = 0; a < attributes; a++) {
		GLint on = 0;
		get((GLuint)a, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &on);
		n += on ? 1 : 0;
	}
	return n;
}

// The started renderer of these tests; the built-in effects are pointed at it on every call, since another
// test file may start a renderer of its own later.
inline C3DAPIBASE* DrawRenderer() {
	static C3DAPIBASE* r = nullptr;
	if (!r && GLTestContext()) {
		r = new C3DAPIBASE;
		r->NbSecondary = 2;
		r->SetTileSecondary(32);
		if (r->InitVideoWindowed(64, 64, 0) != 1) r = nullptr;
	}
	if (r) {
		for (BuiltinRecord* b = BUILTIN; b->Effect; b++) b->Effect->API = r;
		// other tests may leave a stencil pass, a surface or a smaller viewport selected, and a draw leaves the
		// winding of its mesh: culling back on with video start's winding, as a 2D quad expects it
		r->SetParams(9, 20);
		r->SetParams(9, 13);
		r->SetParams(4, 1);
		r->SetParams(4, 5);
		GLProc<PFNGLBINDFRAMEBUFFEREXTPROC>("glBindFramebufferEXT")(GL_FRAMEBUFFER_EXT, 0);
		glViewport(0, 0, 64, 64);
		glDisable(GL_SCISSOR_TEST);
		// and vertex arrays turned on or off with plain GL calls, which the renderer's record of the context's
		// arrays does not see: forgotten, so that the next draw turns every array off before its own go on
		ForgetAttribArrays();
		// A texture upload leaves its texture bound, and a draw whose texture records do not cover a sampler
		// samples whatever its unit holds: nothing bound, so that a test relying on a leftover texture (video
		// start's white one, another test's page) fails in any order, alone too.
		GLint units = 0;
		glGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &units);
		for (int unit = std::min<int>(units, VP_MAX_TEXTURES) - 1; unit >= 0; unit--) {
			glActiveTexture(GL_TEXTURE0 + unit);
			glBindTexture(GL_TEXTURE_2D, 0);
		}
	}
	return r;
}

// A textured effect the translator handles without pixel built-ins: the pass modulates the texture by the
// vertex colour through render states. Both matrices are parameters; culling is off.
inline const char* TexturedEffect() {
	return "[VERTEXFORMAT]\nXYZ DIFFUSE TEX0\n[DEFINES]\nTEXTURE Tex;\nMATRIX WORLD;\nMATRIX VIEWPROJ;\n"
	       "VECTOR VECLIGHT;\n[TECHNIQUE]\n[PASS0]\n[POSITION]\npos = iPos *4 WORLD;\noPos = pos *4 VIEWPROJ;\n"
	       "[DIFFUSE]\noDiffuse = iDiffuse;\n[MAPPING0]\noTexture0.xy = iTexture0.xy;\n[RENDER_STATE]\n"
	       "Texture[0] Tex\nTextureCoordinate[0] TexCoo0\nCOLOROP[0] MODULATE\nCOLORARG1[0] TEXTURE\n"
	       "COLORARG2[0] DIFFUSE\nALPHAOP[0] MODULATE\nALPHAARG1[0] TEXTURE\nALPHAARG2[0] DIFFUSE\nCULL NONE\n[END]\n";
}

// A colour effect whose pixel part reads a pixel-shader vector: Out = Diffuse * TINT.
inline const char* TintEffect() {
	return "[VERTEXFORMAT]\nXYZ DIFFUSE\n[DEFINES]\nMATRIX MODEL;\nPSVECTOR TINT;\n[TECHNIQUE]\n[PASS0]\n"
	       "[POSITION]\noPos = iPos *4 MODEL;\n[DIFFUSE]\noDiffuse = iDiffuse;\n[SHADER]\nOut = Diffuse * TINT;\n"
	       "[RENDER_STATE]\nCULL NONE\n[END]\n";
}

struct GlslangResult {
	bool ok = false;
	std::string log;
};

// glslangValidator on one generated text (stage "vert" or "frag").
inline GlslangResult Glslang(const char* text, const char* stage) {
	GlslangResult result;
	char path[] = "/tmp/render_glslang_XXXXXX";
	const int fd = mkstemp(path);
	if (fd < 0) return result;
	const std::string data(text ? text : "");
	const bool written = write(fd, data.data(), data.size()) == (ssize_t)data.size();
	close(fd);
	const std::string command = std::string("glslangValidator -d -S ") + stage + " " + path + " 2>&1";
	FILE* pipe = written ? popen(command.c_str(), "r") : nullptr;
	if (pipe) {
		char buffer[512];
		while (fgets(buffer, sizeof buffer, pipe)) result.log += buffer;
		const int status = pclose(pipe);
		result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
	}
	unlink(path);
	return result;
}

// Link status of a program object, asked of the driver directly.
inline int LinkStatus(GLhandleARB program) {
	auto get = GLProc<PFNGLGETOBJECTPARAMETERIVARBPROC>("glGetObjectParameterivARB");
	GLint status = 0;
	get(program, GL_OBJECT_LINK_STATUS_ARB, &status);
	return status;
}

// RGBA bytes of the current read buffer, bottom row first (GL's order).
inline std::vector<unsigned char> ReadRGBA(int w, int h) {
	std::vector<unsigned char> px((size_t)w * h * 4);
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glPixelStorei(GL_PACK_ROW_LENGTH, 0);
	glPixelStorei(GL_PACK_SKIP_ROWS, 0);
	glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
	glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
	return px;
}

// A buffer of positions, colours and UV0 (optionally mirrored in GL buffers) holding one quad: two triangles
// over the square x, y in [x0, x1] at depth 0, white, UV from (0, 0) to (1, 1).
inline void MakeQuad(CVertexBuffer* vb, C3DAPIBASE* r, float x0, float x1, bool glBuffers) {
	vb->Flags = 0x7 | (glBuffers ? VB_GLBUFFERS : 0u);
	vb->API = r;
	vb->Init(4, 6);
	vb->LockVertices();
	const float xs[4] = {x0, x1, x1, x0}, ys[4] = {x0, x0, x1, x1}, us[4] = {0, 1, 1, 0}, vs[4] = {0, 0, 1, 1};
	for (int i = 0; i < 4; i++) {
		vb->SetVertex(i, xs[i], ys[i], 0.0f);
		vb->SetColor(i, 1.0f, 1.0f, 1.0f, 1.0f);
		vb->SetTexCoo(i, us[i], vs[i]);
	}
	vb->UnlockVertices();
	vb->LockIndices();
	vb->SetIndices(0, 0, 1, 2);
	vb->SetIndices(1, 0, 2, 3);
	vb->UnlockIndices();
}

// Fills a buffer already sized for 8 vertices and 12 indices with two quads side by side: x in [-0.9, -0.1]
// (vertices 0-3, indices 0-5) and [0.1, 0.9] (vertices 4-7, indices 6-11), y in [-0.5, 0.5] at depth 0, white;
// setCoords(i) gives vertex i its texture coordinates.
template <class SetCoords> void FillTwoQuads(CVertexBuffer* vb, SetCoords setCoords) {
	vb->LockVertices();
	for (int q = 0; q < 2; q++) {
		const float x0 = q ? 0.1f : -0.9f, x1 = x0 + 0.8f;
		const float xs[4] = {x0, x1, x1, x0}, ys[4] = {-0.5f, -0.5f, 0.5f, 0.5f};
		for (int i = 0; i < 4; i++) {
			vb->SetVertex(4 * q + i, xs[i], ys[i], 0.0f);
			vb->SetColor(4 * q + i, 1.0f, 1.0f, 1.0f, 1.0f);
			setCoords(4 * q + i);
		}
	}
	vb->UnlockVertices();
	vb->LockIndices();
	for (int q = 0; q < 2; q++) {
		vb->SetIndices(2 * q, 4 * q, 4 * q + 1, 4 * q + 2);
		vb->SetIndices(2 * q + 1, 4 * q, 4 * q + 2, 4 * q + 3);
	}
	vb->UnlockIndices();
}

// Fails the test unless effect holds its program after compile on demand; when it does not, the text is
// translated afresh so the failure names the statement the translator stopped on.
#define REQUIRE_COMPILED(effect, text)                                                                                 \
	do {                                                                                                               \
		SetBUILTINVertexBuffer(&effect);                                                                               \
		if (!(effect.Flags & VB_PROGRAM)) {                                                                            \
			auto vp = std::make_unique<CVertexProgram>();                                                              \
			vp->reset(-1);                                                                                             \
			const bool translated = vp->read_shader(text, 0x43801);                                                    \
			FAIL() << #text                                                                                            \
			       << (translated ? " translates, but did not compile in the driver"                                   \
			                      : " does not translate: stopped at \"")                                              \
			       << vp->error_line << "\" (unknown \"" << vp->unknown_name << "\")";                                 \
		}                                                                                                              \
	} while (0)
