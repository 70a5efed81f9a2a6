// Test support: a GLX context on a hidden window (tests run under Xvfb with llvmpipe) and the
// glslangValidator reference compiler. Main thread of the test process only.
#include "GlTestContext.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Checks program texts in two ways: in the process, through a GL driver, and outside it, through
// glslangValidator on temporary files. The driver path goes through open_context, which sets up
// one display, window and context and fills this table of entry points; it has to succeed before a
// pointer here is called. The validator path needs no context: it writes the text to a file, runs
// the tool through a pipe and removes the file. Both report through GlCompileResult, whose ok
// starts false.
struct Context {
	bool tried = false;
	bool ok = false;
	Display* display = nullptr;
	Window window = 0;
	GLXContext context = nullptr;
	PFNGLCREATESHADERPROC CreateShader = nullptr;
	PFNGLSHADERSOURCEPROC ShaderSource = nullptr;
	PFNGLCOMPILESHADERPROC CompileShader = nullptr;
	PFNGLGETSHADERIVPROC GetShaderiv = nullptr;
	PFNGLGETSHADERINFOLOGPROC GetShaderInfoLog = nullptr;
	PFNGLCREATEPROGRAMPROC CreateProgram = nullptr;
	PFNGLATTACHSHADERPROC AttachShader = nullptr;
	PFNGLLINKPROGRAMPROC LinkProgram = nullptr;
	PFNGLGETPROGRAMIVPROC GetProgramiv = nullptr;
	PFNGLGETPROGRAMINFOLOGPROC GetProgramInfoLog = nullptr;
	PFNGLDELETESHADERPROC DeleteShader = nullptr;
	PFNGLDELETEPROGRAMPROC DeleteProgram = nullptr;
	PFNGLGENPROGRAMSARBPROC GenProgramsARB = nullptr;
	PFNGLBINDPROGRAMARBPROC BindProgramARB = nullptr;
	PFNGLPROGRAMSTRINGARBPROC ProgramStringARB = nullptr;
	PFNGLDELETEPROGRAMSARBPROC DeleteProgramsARB = nullptr;
};

// The function-local static is made on first use and has no destructor of its own, so window and
// context last as long as the process.
Context& context() {
	static Context c;
	return c;
}

template <class F> void load(F& f, const char* name) {
	f = reinterpret_cast<F>(glXGetProcAddress(reinterpret_cast<const GLubyte*>(name)));
}

bool open_context() {
	Context& c = context();
	// A failed attempt is remembered too: later calls return the stored false without contacting
	// the display again.
	if (c.tried) return c.ok;
	c.tried = true;
	c.display = XOpenDisplay(nullptr);
	if (!c.display) return false;
	// GLX_RGBA and GLX_DOUBLEBUFFER are flags without a value, while GLX_DEPTH_SIZE takes the
	// minimum that follows; None ends the list.
	int attributes[] = {GLX_RGBA, GLX_DEPTH_SIZE, 24, GLX_DOUBLEBUFFER, None};
	XVisualInfo* visual = glXChooseVisual(c.display, DefaultScreen(c.display), attributes);
	if (!visual) return false;
	Window root = RootWindow(c.display, visual->screen);
	XSetWindowAttributes wa = {};
	// The chosen visual may differ from the root window's, and X rejects such a window unless it
	// gets a colormap made for that visual.
	wa.colormap = XCreateColormap(c.display, root, visual->visual, AllocNone);
	c.window =
	    XCreateWindow(c.display, root, 0, 0, 16, 16, 0, visual->depth, InputOutput, visual->visual, CWColormap, &wa);
	c.context = glXCreateContext(c.display, visual, nullptr, True);
	XFree(visual);
	if (!c.context || !glXMakeCurrent(c.display, c.window, c.context)) return false;
	load(c.CreateShader, "glCreateShader");
	load(c.ShaderSource, "glShaderSource");
	load(c.CompileShader, "glCompileShader");
	load(c.GetShaderiv, "glGetShaderiv");
	load(c.GetShaderInfoLog, "glGetShaderInfoLog");
	load(c.CreateProgram, "glCreateProgram");
	load(c.AttachShader, "glAttachShader");
	load(c.LinkProgram, "glLinkProgram");
	load(c.GetProgramiv, "glGetProgramiv");
	load(c.GetProgramInfoLog, "glGetProgramInfoLog");
	load(c.DeleteShader, "glDeleteShader");
	load(c.DeleteProgram, "glDeleteProgram");
	load(c.GenProgramsARB, "glGenProgramsARB");
	load(c.BindProgramARB, "glBindProgramARB");
	load(c.ProgramStringARB, "glProgramStringARB");
	load(c.DeleteProgramsARB, "glDeleteProgramsARB");
	c.ok = c.CreateShader && c.GenProgramsARB && c.ProgramStringARB;
	return c.ok;
}

// Appends the shader's info log even on success, so warnings survive. Returns 0 after a failed
// compile, with the shader object already deleted.
GLuint compile(GLenum kind, const char* text, GlCompileResult& result) {
	Context& c = context();
	GLuint shader = c.CreateShader(kind);
	c.ShaderSource(shader, 1, &text, nullptr);
	c.CompileShader(shader);
	GLint status = 0;
	c.GetShaderiv(shader, GL_COMPILE_STATUS, &status);
	char log[4096] = {};
	c.GetShaderInfoLog(shader, sizeof log, nullptr, log);
	result.log += log;
	if (!status) {
		c.DeleteShader(shader);
		return 0;
	}
	return shader;
}

} // namespace

bool GlTestContextAvailable() {
	return open_context();
}

GlCompileResult GlCompileAndLink(const char* vertex_text, const char* fragment_text) {
	GlCompileResult result;
	if (!open_context()) {
		result.log = "no GL context";
		return result;
	}
	Context& c = context();
	GLuint vs = compile(GL_VERTEX_SHADER, vertex_text, result);
	// Both stages are compiled before either is checked, so one log can hold the errors of both.
	// Without a fragment text fs stays 0 and is not attached.
	GLuint fs = fragment_text ? compile(GL_FRAGMENT_SHADER, fragment_text, result) : 0;
	if (!vs || (fragment_text && !fs)) return result;
	GLuint program = c.CreateProgram();
	c.AttachShader(program, vs);
	if (fs) c.AttachShader(program, fs);
	c.LinkProgram(program);
	GLint status = 0;
	c.GetProgramiv(program, GL_LINK_STATUS, &status);
	char log[4096] = {};
	c.GetProgramInfoLog(program, sizeof log, nullptr, log);
	result.log += log;
	result.ok = status != 0;
	c.DeleteProgram(program);
	c.DeleteShader(vs);
	if (fs) c.DeleteShader(fs);
	return result;
}

GlCompileResult GlLoadArbProgram(const char* text) {
	GlCompileResult result;
	if (!open_context()) {
		result.log = "no GL context";
		return result;
	}
	Context& c = context();
	// The tag is exactly ten characters long, so the text must have at least that many. Anything
	// but the fragment tag is loaded as a vertex program.
	std::string head(text, 10);
	GLenum kind = head == "!!ARBfp1.0" ? GL_FRAGMENT_PROGRAM_ARB : GL_VERTEX_PROGRAM_ARB;
	GLuint id = 0;
	c.GenProgramsARB(1, &id);
	c.BindProgramARB(kind, id);
	while (glGetError() != GL_NO_ERROR) {
	}
	c.ProgramStringARB(kind, GL_PROGRAM_FORMAT_ASCII_ARB, GLsizei(std::string(text).size()), text);
	// Starts at -2 because -1 means the program was accepted; if the query wrote nothing, the load
	// would count as failed.
	GLint position = -2;
	glGetIntegerv(GL_PROGRAM_ERROR_POSITION_ARB, &position);
	const GLubyte* message = glGetString(GL_PROGRAM_ERROR_STRING_ARB);
	result.log = "error position " + std::to_string(position) + ": " + (message ? (const char*)message : "");
	result.ok = position == -1;
	c.DeleteProgramsARB(1, &id);
	return result;
}

// Runs the command, appends what it prints to the log and sets ok from its exit status; false when it cannot start.
static bool RunValidator(const std::string& command, GlCompileResult& result) {
	FILE* pipe = popen(command.c_str(), "r");
	if (!pipe) return false;
	char buffer[512];
	while (fgets(buffer, sizeof buffer, pipe)) result.log += buffer;
	int status = pclose(pipe);
	// Death by a signal counts as failure, and so does a missing tool: the shell itself starts and
	// exits with 127, so the function returns true with ok false.
	result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
	return true;
}

GlCompileResult GlslangValidate(const char* text, const char* stage) {
	GlCompileResult result;
	char path[] = "/tmp/glslang_test_XXXXXX";
	int fd = mkstemp(path);
	if (fd < 0) {
		result.log = "mkstemp failed";
		return result;
	}
	std::string data(text);
	bool written = write(fd, data.data(), data.size()) == ssize_t(data.size());
	close(fd);
	// The file name has no stage suffix, hence -S. Standard error is merged so that messages reach
	// the pipe. The command goes through a shell, so stage must be a plain word.
	std::string command = std::string("glslangValidator -d -S ") + stage + " " + path + " 2>&1";
	if (written) RunValidator(command, result);
	unlink(path);
	return result;
}

GlCompileResult GlslangValidateAll(const std::vector<std::string>& texts, const char* stage) {
	GlCompileResult result;
	std::vector<std::string> paths;
	std::string command = std::string("glslangValidator -d -S ") + stage;
	bool written = true;
	for (const std::string& text : texts) {
		char path[] = "/tmp/glslang_all_XXXXXX";
		int fd = mkstemp(path);
		if (fd < 0) {
			written = false;
			break;
		}
		written = written && write(fd, text.data(), text.size()) == ssize_t(text.size());
		close(fd);
		// Recorded even after a short write, so the cleanup below removes the file.
		paths.push_back(path);
		command += std::string(" ") + path;
	}
	command += " 2>&1";
	const bool started = written && RunValidator(command, result);
	if (!started) result.log = "could not write the texts or start glslangValidator";
	for (const std::string& path : paths) unlink(path.c_str());
	// the joint log only lists file names: find the first text that fails on its own
	for (size_t i = 0; !result.ok && started && i < texts.size(); i++) {
		// When every text passes, one process serves the whole list. If text 2 is the first bad
		// one, the joint run is followed by three single runs, for 0, 1 and 2. If each passes
		// alone, the joint log stays and ok remains false.
		GlCompileResult one = GlslangValidate(texts[i].c_str(), stage);
		if (!one.ok) {
			result.log = "text " + std::to_string(i) + ":\n" + one.log + texts[i];
			break;
		}
	}
	return result;
}

// Runs glslang's HLSL front end on the text with the given entry point.
GlCompileResult GlslangValidateHlsl(const char* text, const char* stage, const char* entry, bool dx9) {
	GlCompileResult result;
	char path[] = "/tmp/glslang_hlsl_XXXXXX";
	int fd = mkstemp(path);
	if (fd < 0) return result;
	std::string data(text);
	bool written = write(fd, data.data(), data.size()) == ssize_t(data.size());
	close(fd);
	// -V asks for SPIR-V generation, whose output is thrown away; only the messages and the exit
	// status matter.
	std::string command = std::string("glslangValidator -D -V -o /dev/null -S ") + stage + " -e " + entry +
	                      (dx9 ? " --hlsl-dx9-compatible " : " ") + path + " 2>&1";
	if (written) RunValidator(command, result);
	unlink(path);
	return result;
}
