// Test support of the built-in library tests: wrapping compiled lines into whole programs, running
// glslang on them and drawing them in Mesa (GLSL fragment shaders, ARB vertex programs).
// Uses the context of GlTestContext. Main thread of the test process only.
#define GL_GLEXT_PROTOTYPES 1
#include "LibraryTestUtil.h"

#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h> // glXGetProcAddress: the ARB program entry points are not exported by libGL
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "GlRender.h"

// Takes one expression from compiled lines to numbers a test can compare. CompileFor yields the
// lines and the value text, and ExpectForms compares them with a table. Statements adds
// terminators, after which the lines are wrapped into a whole GLSL or HLSL program for glslang, or
// drawn: DrawGlsl gives one pixel through GlDraw, while DrawArb runs an assembly vertex program
// once per input and reads one pixel for each. The wrappers share a convention: the lines work on
// registers named r0, r1 and so on, and the result is whatever r0 holds at the end.
Compiled CompileFor(CVertexProgram& vp, const char* destination, const char* expression) {
	nstrings = 0; // a statement of its own: the scratch pool starts empty, as the statement compiler leaves it
	vp.new_temp_register(), vp.new_temp_register(), vp.new_temp_register();
	// the vectors are named as they are in pixel programs
	bool high = (vp.api == 1 && vp.model2) || (vp.api == 0 && vp.model3);
	if (high) vp.inPixelProgram = 1;
	// The check lets a caller pass the same program more than once without declaring a vector
	// twice.
	for (const char* name : {"u0", "u1", "u2", "u3", "u4", "u5"})
		if (vp.is_psvector(name) < 0) vp.new_psvector(name);
	CList<Code> list;
	Compiled c;
	char* value = vp.compile(expression, vp.scratch_copy(destination), &list);
	c.value = value ? value : "(null)";
	c.lines = Lines(list);
	c.error = AnyError(vp);
	return c;
}

Compiled CompileFor(Target target, const char* destination, const char* expression) {
	auto vp = ProgramFor(target);
	return CompileFor(*vp, destination, expression);
}

void ExpectForms(const std::vector<FormCase>& cases) {
	for (const FormCase& c : cases) {
		// The trace adds the expression to each failure message, and EXPECT lets the rest of the
		// table run after a mismatch.
		SCOPED_TRACE(c.expression);
		Compiled r = CompileFor(c.target, c.destination, c.expression);
		EXPECT_FALSE(r.error);
		EXPECT_EQ(r.lines, c.lines);
		EXPECT_EQ(r.value, c.value);
	}
}

std::string Statements(const std::vector<std::string>& lines, bool direct3d) {
	std::string s;
	for (const std::string& l : lines) {
		s += l;
		// The Direct3D family terminates every assignment, the one-line if forms included; only the
		// bare conditions and braces (appended unterminated) stay open.
		bool open = direct3d ? (l == "{" || l == "}" || (l.rfind("if", 0) == 0 && l.back() == ')'))
		                     : is_control_line(l.c_str());
		if (!l.empty() && l.back() != ';' && !open) s += ";";
		s += "\n";
	}
	return s;
}

std::string GlslFragment(const std::vector<std::string>& lines) {
	std::string s = "uniform vec4 u0;\nuniform vec4 u1;\nuniform vec4 u2;\nuniform vec4 u3;\nuniform vec4 u4;\n"
	                "uniform vec4 u5;\nuniform mat4 M;\nvoid main()\n{\n";
	// The zero start gives a register a defined value even when the lines read it before writing
	// it.
	for (int i = 0; i < 16; i++) s += "vec4 r" + std::to_string(i) + " = vec4(0.0);\n";
	return s + Statements(lines) + "gl_FragColor = r0;\n}\n";
}

std::vector<float> DrawGlsl(const std::vector<std::string>& lines, const std::map<std::string, std::vector<float>>& u,
                            std::string* error) {
	std::string fragment = GlslFragment(lines);
	// glslang checks the text first, so a shader it rejects never reaches the Mesa driver.
	GlCompileResult checked = GlslangValidate(fragment.c_str(), "frag");
	if (!checked.ok) {
		*error = checked.log + fragment;
		return {};
	}
	GlDrawInput input;
	const char* vertex = "attribute vec4 VertexPosition;\nvoid main()\n{\ngl_Position = VertexPosition;\n}\n";
	input.vertex = vertex;
	// input only borrows this pointer, so fragment must outlive the GlDraw call.
	input.fragment = fragment.c_str();
	input.vectors = u;
	input.quad = FullQuad(1, 1, 1, 1);
	std::vector<float> pixel = GlDraw(input, 1, 1, error);
	if (pixel.empty()) *error += "\n" + fragment;
	return pixel;
}

GlCompileResult ValidateGlsl(const std::vector<std::string>& lines) {
	std::string fragment = GlslFragment(lines);
	GlCompileResult result = GlslangValidate(fragment.c_str(), "frag");
	if (!result.ok) result.log += fragment;
	return result;
}

GlCompileResult ValidateHlsl(const std::vector<std::string>& lines) {
	std::string s = "float4 u0;\nfloat4 u1;\nfloat4 u2;\nfloat4 u3;\nfloat4 u4;\nfloat4 u5;\nfloat4x4 M;\n"
	                "float4 main() : SV_TARGET\n{\n";
	for (int i = 0; i < 16; i++) s += "float4 r" + std::to_string(i) + " = float4(0.0f, 0.0f, 0.0f, 0.0f);\n";
	s += Statements(lines, true) + "return r0;\n}\n";
	GlCompileResult result;
	char path[] = "/tmp/glslang_library_XXXXXX";
	int fd = mkstemp(path);
	if (fd < 0) return result;
	bool written = write(fd, s.data(), s.size()) == ssize_t(s.size());
	close(fd);
	std::string command = std::string("glslangValidator -D -V -o /dev/null -S frag -e main ") + path + " 2>&1";
	// The tool is not run after a short write, which leaves ok false; the file is removed either
	// way and the failing program is appended to the log.
	FILE* pipe = written ? popen(command.c_str(), "r") : nullptr;
	if (pipe) {
		char buffer[512];
		while (fgets(buffer, sizeof buffer, pipe)) result.log += buffer;
		int status = pclose(pipe);
		result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
	}
	unlink(path);
	if (!result.ok) result.log += s;
	return result;
}

namespace {

struct ArbEntries {
	PFNGLGENPROGRAMSARBPROC Gen = nullptr;
	PFNGLBINDPROGRAMARBPROC Bind = nullptr;
	PFNGLPROGRAMSTRINGARBPROC String = nullptr;
	PFNGLDELETEPROGRAMSARBPROC Delete = nullptr;
};

// The lambda runs once, on the first call, and the pointers are kept for the process. DrawArb
// checks the four for null before load_arb uses them.
const ArbEntries& arb() {
	static ArbEntries e = [] {
		ArbEntries a;
		auto get = [](const char* name) { return glXGetProcAddress(reinterpret_cast<const GLubyte*>(name)); };
		a.Gen = reinterpret_cast<PFNGLGENPROGRAMSARBPROC>(get("glGenProgramsARB"));
		a.Bind = reinterpret_cast<PFNGLBINDPROGRAMARBPROC>(get("glBindProgramARB"));
		a.String = reinterpret_cast<PFNGLPROGRAMSTRINGARBPROC>(get("glProgramStringARB"));
		a.Delete = reinterpret_cast<PFNGLDELETEPROGRAMSARBPROC>(get("glDeleteProgramsARB"));
		return a;
	}();
	return e;
}

// Loads one program and leaves it bound to kind. GL reports position -1 for an accepted program;
// otherwise the message, offset and full text go to *error, the id is deleted and 0 is returned, a
// name GL never hands out.
GLuint load_arb(GLenum kind, const std::string& text, std::string* error) {
	GLuint id = 0;
	arb().Gen(1, &id);
	arb().Bind(kind, id);
	arb().String(kind, GL_PROGRAM_FORMAT_ASCII_ARB, GLsizei(text.size()), text.c_str());
	GLint position = -1;
	glGetIntegerv(GL_PROGRAM_ERROR_POSITION_ARB, &position);
	if (position != -1) {
		const GLubyte* message = glGetString(GL_PROGRAM_ERROR_STRING_ARB);
		*error = std::string(message ? reinterpret_cast<const char*>(message) : "") + " at " +
		         std::to_string(position) + "\n" + text;
		arb().Delete(1, &id);
		return 0;
	}
	return id;
}

} // namespace

std::vector<float> DrawArb(const std::vector<std::string>& lines, const std::vector<std::array<float, 4>>& inputs,
                           std::string* error, const std::string& prelude) {
	std::vector<float> out;
	if (!GlTestContextAvailable()) {
		*error = "no GL context";
		return out;
	}
	if (!arb().Gen || !arb().Bind || !arb().String || !arb().Delete) {
		*error = "no ARB program entry points";
		return out;
	}
	// The built-in constants with the values the effect reader gives them.
	std::string vp = "!!ARBvp1.0\n"
	                 "PARAM trigo_mod = {3.14159274, 0.15915494, 6.28318548, 4.71238899};\n"
	                 "PARAM trigo_cst = {0.0, 1.57079637, 1.0, 3.14159274};\n"
	                 "PARAM trigo_cst2 = {0.16666667, 0.00833333, 0.00019841, 0.5};\n"
	                 "PARAM trigo_cst3 = {0.33333334, 0.13333334, 0.05396825, 0.1};\n"
	                 "PARAM trigo_cst4 = {-0.33333334, 0.2, -0.14285715, 0.25};\n"
	                 "TEMP r0, r1, r2, r3, r4, r5, r6, r7, r8, r9, r10, r11;\n"
	                 "MOV result.position, vertex.position;\n"
	                 "MOV r1, vertex.texcoord[0];\n"
	                 "MOV r0, vertex.texcoord[0];\n";
	// The prelude follows the constants, registers and input moves, so it can use the constants
	// and change r0 or r1 before the lines run.
	vp += prelude;
	// Each line must hold at least one character, as its last one is read to see whether the
	// semicolon is there.
	for (const std::string& l : lines) vp += l + (l.back() == ';' ? "\n" : ";\n");
	// The result travels as a texture coordinate because a vertex colour can be clamped to 0..1 on
	// its way; the fragment program just copies it out.
	vp += "MOV result.texcoord[0], r0;\nEND\n";
	const std::string fp = "!!ARBfp1.0\nMOV result.color, fragment.texcoord[0];\nEND\n";
	GLuint vertex = load_arb(GL_VERTEX_PROGRAM_ARB, vp, error);
	if (!vertex) return out;
	GLuint fragment = load_arb(GL_FRAGMENT_PROGRAM_ARB, fp, error);
	if (!fragment) {
		arb().Delete(1, &vertex);
		return out;
	}
	int n = int(inputs.size());
	GLuint target = 0, framebuffer = 0;
	glGenTextures(1, &target);
	glBindTexture(GL_TEXTURE_2D, target);
	// One column per input, so pixel i holds the result for inputs[i].
	glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, n, 1, 0, GL_RGBA, GL_FLOAT, nullptr);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
	glGenFramebuffers(1, &framebuffer);
	glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
	glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
	if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
		*error = "float render target incomplete";
	} else {
		std::vector<float> positions;
		// For four inputs x is (2 * i + 1) / 4 - 1, giving -0.75, -0.25, 0.25 and 0.75; a point on
		// a pixel edge could land in the neighbour.
		for (int i = 0; i < n; i++) {
			// one point at the centre of each pixel
			positions.insert(positions.end(), {(2.0f * float(i) + 1.0f) / float(n) - 1.0f, 0.0f, 0.0f, 1.0f});
		}
		glViewport(0, 0, n, 1);
		glDisable(GL_DEPTH_TEST);
		glClearColor(0, 0, 0, 0);
		glClear(GL_COLOR_BUFFER_BIT);
		glEnable(GL_VERTEX_PROGRAM_ARB);
		glEnable(GL_FRAGMENT_PROGRAM_ARB);
		arb().Bind(GL_VERTEX_PROGRAM_ARB, vertex);
		arb().Bind(GL_FRAGMENT_PROGRAM_ARB, fragment);
		glPointSize(1.0f);
		glEnableClientState(GL_VERTEX_ARRAY);
		glEnableClientState(GL_TEXTURE_COORD_ARRAY);
		glBindBuffer(GL_ARRAY_BUFFER, 0);
		glVertexPointer(4, GL_FLOAT, 0, positions.data());
		glTexCoordPointer(4, GL_FLOAT, 0, inputs.data());
		glDrawArrays(GL_POINTS, 0, n);
		out.resize(size_t(n) * 4);
		glReadPixels(0, 0, n, 1, GL_RGBA, GL_FLOAT, out.data());
		glDisableClientState(GL_VERTEX_ARRAY);
		glDisableClientState(GL_TEXTURE_COORD_ARRAY);
		// Left enabled, the two programs would also apply to later draws in the shared context.
		glDisable(GL_VERTEX_PROGRAM_ARB);
		glDisable(GL_FRAGMENT_PROGRAM_ARB);
	}
	glBindFramebuffer(GL_FRAMEBUFFER, 0);
	glDeleteFramebuffers(1, &framebuffer);
	glDeleteTextures(1, &target);
	arb().Delete(1, &vertex);
	arb().Delete(1, &fragment);
	return out;
}
