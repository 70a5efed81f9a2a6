// Helpers of the built-in library tests: one expression compiled for a target, its lines wrapped
// into a whole GLSL fragment shader, HLSL pixel function or ARB vertex program, checked by
// glslangValidator and run in Mesa. Main thread of the test process only.
#pragma once

#include <array>
#include <map>
#include <string>
#include <vector>

#include "CompilerTestUtil.h"
#include "GlTestContext.h"

struct Compiled {
	std::string value; // the text the expression compiled to
	std::vector<std::string> lines;
	bool error = false;
};

// Compiles expression into destination with r0..r2 reserved (temporaries start at r3) and the
// vectors u0..u5 declared.
Compiled CompileFor(CVertexProgram& vp, const char* destination, const char* expression);
Compiled CompileFor(Target target, const char* destination, const char* expression);

// One row of a table of forms: the expression compiled into destination on the target writes these lines
// and has the text `value` as its value.
struct FormCase {
	Target target;
	const char* destination;
	const char* expression;
	std::vector<std::string> lines;
	const char* value;
};
// Checks every row without an error, naming the expression of a row that differs.
void ExpectForms(const std::vector<FormCase>& cases);

// The lines with the statement terminators the front end would add.
std::string Statements(const std::vector<std::string>& lines, bool direct3d = false);

// A fragment shader declaring vec4 r0..r15 (zero), the uniforms u0..u5 and the matrix M, running the lines and
// writing r0 to the colour.
std::string GlslFragment(const std::vector<std::string>& lines);
// The fragment shader of GlslFragment through glslang -d.
GlCompileResult ValidateGlsl(const std::vector<std::string>& lines);
// Draws the lines into one float pixel with the uniforms given; empty with *error set on failure.
std::vector<float> DrawGlsl(const std::vector<std::string>& lines, const std::map<std::string, std::vector<float>>& u,
                            std::string* error);
// The same lines inside an HLSL pixel function (float4 r0..r15, uniforms u0..u5 and M), through glslang -D.
GlCompileResult ValidateHlsl(const std::vector<std::string>& lines);

// Runs the lines in an ARB vertex program once per input vector (read into r1), returning r0 of each
// (four floats per input); the built-in constants are declared with their values, and prelude
// (declarations and instructions) comes before the lines. Empty with *error.
std::vector<float> DrawArb(const std::vector<std::string>& lines, const std::vector<std::array<float, 4>>& inputs,
                           std::string* error, const std::string& prelude = "");
