// A hidden GLX window and a compatibility context for compiling program texts in tests, and the
// GLSL reference compiler run as a separate process.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

struct GlCompileResult {
	bool ok = false;
	std::string log;
};

// Opens the display and makes a context current once per process; false without a display.
bool GlTestContextAvailable();

// A test that draws or links fails, saying why, when no context can be made.
#define REQUIRE_GL() ASSERT_TRUE(GlTestContextAvailable()) << "no GLX context: run under xvfb-run"

// Compiles both texts as GLSL shaders and links them into one program (the fragment text may be null).
GlCompileResult GlCompileAndLink(const char* vertex_text, const char* fragment_text);

// Loads an ARB assembly program ("!!ARBvp1.0" or "!!ARBfp1.0"); ok when the error position is -1.
GlCompileResult GlLoadArbProgram(const char* text);

// Runs glslangValidator on the text as the given stage ("vert" or "frag").
GlCompileResult GlslangValidate(const char* text, const char* stage);

// Runs one glslangValidator over many texts of one stage (a process per text is far slower); ok when every
// text passes, and on failure the log names the first text that fails, by its index.
GlCompileResult GlslangValidateAll(const std::vector<std::string>& texts, const char* stage);

// Runs glslangValidator's HLSL front end (-D) on the text with the given stage and entry point;
// dx9 accepts the shader model 3 spellings (tex2D, sampler2D).
GlCompileResult GlslangValidateHlsl(const char* text, const char* stage, const char* entry, bool dx9);
