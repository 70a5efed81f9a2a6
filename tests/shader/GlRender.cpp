// Test support: drawing a translated GLSL pass with Mesa into a float render target.
// Uses the context of GlTestContext. Main thread of the test process only.
#define GL_GLEXT_PROTOTYPES 1
#include "GlRender.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include "GlTestContext.h"

namespace {

// Draws one quad through a GLSL program into an off-screen float texture and returns the pixels.
// GlDraw needs the shared test context, compiles and links both stages, sets uniforms and vertex
// arrays by name, draws and reads back; FullQuad supplies geometry that fills the viewport. A
// failed step writes its message to *error and leaves the returned vector empty, so emptiness is
// the failure signal. The context outlives each draw, so state changed here is visible to whatever
// draws next.
GLuint compile(GLenum kind, const char* text, std::string* error) {
	GLuint shader = glCreateShader(kind);
	glShaderSource(shader, 1, &text, nullptr);
	glCompileShader(shader);
	GLint status = 0;
	glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
	if (!status) {
		char log[4096] = {};
		glGetShaderInfoLog(shader, sizeof log, nullptr, log);
		*error = log;
		glDeleteShader(shader);
		return 0;
	}
	return shader;
}

} // namespace

GlQuad FullQuad(float r, float g, float b, float a) {
	GlQuad q{};
	// The order suits GL_TRIANGLE_STRIP: corners 0, 1, 2 form the lower left triangle and 1, 2, 3
	// the upper right one.
	const float corners[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
	for (int i = 0; i < 4; i++) {
		q.position[i][0] = corners[i][0];
		q.position[i][1] = corners[i][1];
		q.position[i][2] = 0;
		q.position[i][3] = 1;
		q.colour[i][0] = r;
		q.colour[i][1] = g;
		q.colour[i][2] = b;
		q.colour[i][3] = a;
		// Maps clip space -1..1 to texture space 0..1: (-1 + 1) / 2 = 0 and (1 + 1) / 2 = 1.
		q.texcoord[i][0] = (corners[i][0] + 1) / 2;
		q.texcoord[i][1] = (corners[i][1] + 1) / 2;
	}
	return q;
}

std::vector<float> GlDraw(const GlDrawInput& input, int width, int height, std::string* error) {
	std::vector<float> pixels;
	if (!GlTestContextAvailable()) {
		*error = "no GL context";
		return pixels;
	}
	GLuint vs = compile(GL_VERTEX_SHADER, input.vertex, error);
	if (!vs) return pixels;
	GLuint fs = compile(GL_FRAGMENT_SHADER, input.fragment, error);
	if (!fs) {
		glDeleteShader(vs);
		return pixels;
	}
	GLuint program = glCreateProgram();
	glAttachShader(program, vs);
	glAttachShader(program, fs);
	glLinkProgram(program);
	GLint linked = 0;
	glGetProgramiv(program, GL_LINK_STATUS, &linked);
	if (!linked) {
		char log[4096] = {};
		glGetProgramInfoLog(program, sizeof log, nullptr, log);
		*error = log;
	} else {
		GLuint target = 0, framebuffer = 0, texture = 0;
		glGenTextures(1, &target);
		glBindTexture(GL_TEXTURE_2D, target);
		// Float storage keeps results below 0 and above 1, which an 8-bit target would clamp.
		glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, width, height, 0, GL_RGBA, GL_FLOAT, nullptr);
		glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
		glGenFramebuffers(1, &framebuffer);
		glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
		glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
		if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
			*error = "float render target incomplete";
		} else {
			glUseProgram(program);
			for (const auto& [name, v] : input.vectors) {
				// The program must already be in use, as glUniform4f writes to the current one. A
				// uniform the linker dropped as unused has location -1 and is passed over.
				GLint at = glGetUniformLocation(program, name.c_str());
				if (at >= 0 && v.size() == 4) glUniform4f(at, v[0], v[1], v[2], v[3]);
			}
			if (!input.sampler.empty()) {
				glActiveTexture(GL_TEXTURE0);
				glGenTextures(1, &texture);
				glBindTexture(GL_TEXTURE_2D, texture);
				glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, input.textureSize, input.textureSize, 0, GL_RGBA,
				             GL_UNSIGNED_BYTE, input.texels.data());
				// Only level 0 is uploaded and the default minifying filter wants mipmaps, so
				// without this the texture would be incomplete and sample as black.
				glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
				glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
				GLint at = glGetUniformLocation(program, input.sampler.c_str());
				if (at >= 0) glUniform1i(at, 0);
			}
			glViewport(0, 0, width, height);
			glDisable(GL_DEPTH_TEST);
			glClearColor(0, 0, 0, 0);
			glClear(GL_COLOR_BUFFER_BIT);
			GLint position = glGetAttribLocation(program, "VertexPosition");
			GLint colour = glGetAttribLocation(program, "VertexColor");
			GLint uv = glGetAttribLocation(program, "MultiTexCoord0");
			// With no buffer bound, the pointers below are addresses in client memory, so
			// input.quad must stay alive until glDrawArrays.
			glBindBuffer(GL_ARRAY_BUFFER, 0);
			if (position >= 0) {
				glEnableVertexAttribArray(GLuint(position));
				glVertexAttribPointer(GLuint(position), 4, GL_FLOAT, GL_FALSE, 0, input.quad.position);
			}
			if (colour >= 0) {
				glEnableVertexAttribArray(GLuint(colour));
				glVertexAttribPointer(GLuint(colour), 4, GL_FLOAT, GL_FALSE, 0, input.quad.colour);
			}
			if (uv >= 0) {
				glEnableVertexAttribArray(GLuint(uv));
				glVertexAttribPointer(GLuint(uv), 2, GL_FLOAT, GL_FALSE, 0, input.quad.texcoord);
			}
			glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
			pixels.resize(size_t(width) * size_t(height) * 4);
			glReadPixels(0, 0, width, height, GL_RGBA, GL_FLOAT, pixels.data());
			// Enabled arrays are context state; left on, they would still point into this caller's
			// quad during a later draw.
			for (GLint a : {position, colour, uv})
				if (a >= 0) glDisableVertexAttribArray(GLuint(a));
			glUseProgram(0);
		}
		glBindFramebuffer(GL_FRAMEBUFFER, 0);
		glDeleteFramebuffers(1, &framebuffer);
		glDeleteTextures(1, &target);
		if (texture) glDeleteTextures(1, &texture);
	}
	glDeleteProgram(program);
	glDeleteShader(vs);
	glDeleteShader(fs);
	return pixels;
}
