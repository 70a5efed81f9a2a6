// Lines of a program's generated texts traced back to the header of the effect section they came from.
#include "render/EffectErrors.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "shader/VertexProgram.h"

namespace {

// The zero-based line of the effect text that is the n-th (from 1) line reading exactly `header`.
int HeaderLine(const std::string& text, const std::string& header, int n) {
	size_t start = 0;
	for (int line = 0; start <= text.size(); line++) {
		size_t end = text.find('\n', start);
		if (end == std::string::npos) end = text.size();
		if (text.compare(start, end - start, header) == 0 && --n == 0) return line;
		start = end + 1;
	}
	return -2;
}

struct Generated {
	std::unique_ptr<CVertexProgram> program;
	std::string text;               // every pass's vertex text, then its pixel text
	std::vector<std::string> lines; // one-based: lines[0] is unused
};

// Translates the effect and joins its generated texts the way the buffer compiles them, pass by pass.
Generated Generate(const char* effect) {
	Generated g;
	g.program = std::make_unique<CVertexProgram>();
	g.program->reset(-1);
	EXPECT_TRUE(g.program->read_shader(effect, 0x43801));
	for (int p = 0; p < g.program->get_pass_count(); p++) {
		for (char* t : {g.program->get_string_vsh(p), g.program->get_string_psh(p)}) {
			if (t) g.text += t;
			std::free(t);
		}
	}
	g.lines.push_back("");
	size_t start = 0;
	while (start < g.text.size()) {
		const size_t end = g.text.find('\n', start);
		g.lines.push_back(g.text.substr(start, end - start));
		start = end + 1;
	}
	return g;
}

// The one-based line of the n-th generated line holding `what`; 0 when there is none.
int LineOf(const Generated& g, const std::string& what, int n) {
	for (size_t i = 1; i < g.lines.size(); i++)
		if (g.lines[i].find(what) != std::string::npos && --n == 0) return (int)i;
	return 0;
}

} // namespace

TEST(EffectErrors, CompiledLinesMapBackToTheirSectionHeaders) {
	const std::string effect = "[VERTEXFORMAT]\nXYZ DIFFUSE\n[DEFINES]\nMATRIX MODEL;\nPSVECTOR TINT;\n[TECHNIQUE]\n"
	                           "[PASS0]\n[POSITION]\noPos = iPos *4 MODEL;\n[DIFFUSE]\noDiffuse = iDiffuse;\n[SHADER]\n"
	                           "Out = Diffuse * TINT;\n[PASS1]\n[POSITION]\noPos = iPos *4 MODEL;\n[SHADER]\n"
	                           "Out = TINT;\n[END]\n";
	Generated g = Generate(effect.c_str());
	ASSERT_EQ(g.program->get_pass_count(), 2);
	const struct {
		const char* generated; // a text of the generated line
		int occurrence;
		const char* header; // the effect line it maps to
		int headerOccurrence;
	} cases[] = {
	    {"gl_Position", 1, "[POSITION]", 1},
	    {"gl_FrontColor", 1, "[DIFFUSE]", 1},
	    {"gl_Color * TINT", 1, "[SHADER]", 1},
	    {"uniform mat4 MODEL", 1, "[PASS0]", 1},
	    {"uniform vec4 TINT", 1, "[PASS0]", 1},
	    {"gl_FragColor", 1, "[SHADER]", 1},
	    {"gl_Position", 2, "[POSITION]", 2},
	    {"r0 = TINT", 1, "[SHADER]", 2},
	    {"attribute vec4 VertexColor", 2, "[PASS1]", 1},
	    {"void main", 4, "[PASS1]", 1},
	};
	for (const auto& c : cases) {
		const int line = LineOf(g, c.generated, c.occurrence);
		ASSERT_GT(line, 0) << c.generated << " is not in\n" << g.text;
		const int expected = HeaderLine(effect, c.header, c.headerOccurrence);
		ASSERT_GE(expected, 0);
		EXPECT_EQ(LineDebugCompileVP(effect.c_str(), g.program.get(), line, g.text.c_str()), expected)
		    << "generated line " << line << ": " << g.lines[line];
	}
	// the first line of pass 1's vertex text and the last line of pass 0's pixel text
	const int pass1 = LineOf(g, "uniform mat4 MODEL", 2);
	EXPECT_EQ(LineDebugCompileVP(effect.c_str(), g.program.get(), pass1, nullptr), HeaderLine(effect, "[PASS1]", 1));
	EXPECT_EQ(LineDebugCompileVP(effect.c_str(), g.program.get(), pass1 - 1, nullptr),
	          HeaderLine(effect, "[PASS0]", 1));
	// beyond every pass, before the first line, past the end of the text given
	const int last = (int)g.lines.size() - 1;
	EXPECT_EQ(LineDebugCompileVP(effect.c_str(), g.program.get(), last, nullptr), HeaderLine(effect, "[PASS1]", 1));
	EXPECT_EQ(LineDebugCompileVP(effect.c_str(), g.program.get(), last + 1, nullptr), -1);
	EXPECT_EQ(LineDebugCompileVP(effect.c_str(), g.program.get(), 0, nullptr), -1);
	EXPECT_EQ(LineDebugCompileVP(effect.c_str(), g.program.get(), 3, "one line\n"), -1);
	EXPECT_EQ(LineDebugCompileVP(nullptr, g.program.get(), 3, nullptr), -1);
	EXPECT_EQ(LineDebugCompileVP(effect.c_str(), nullptr, 3, nullptr), -1);
}

TEST(EffectErrors, PixelProgramOfRenderStatesMapsToItsPass) {
	// no [SHADER]: the pixel program is made from the texture stages, so its lines belong to the pass
	const std::string effect = "[VERTEXFORMAT]\nXYZ DIFFUSE TEX0\n[DEFINES]\nTEXTURE Tex;\nMATRIX MODEL;\n[TECHNIQUE]\n"
	                           "[PASS0]\n[POSITION]\noPos = iPos *4 MODEL;\n[MAPPING0]\noTexture0.xy = iTexture0.xy;\n"
	                           "[RENDER_STATE]\nTexture[0] Tex\nCOLOROP[0] SELECTARG1\nCOLORARG1[0] TEXTURE\n[END]\n";
	Generated g = Generate(effect.c_str());
	ASSERT_EQ(g.program->get_pass_count(), 1);
	const int fragment = LineOf(g, "gl_FragColor", 1), mapping = LineOf(g, "gl_TexCoord[0]", 1);
	ASSERT_GT(fragment, 0) << g.text;
	ASSERT_GT(mapping, 0) << g.text;
	EXPECT_EQ(LineDebugCompileVP(effect.c_str(), g.program.get(), fragment, g.text.c_str()),
	          HeaderLine(effect, "[PASS0]", 1));
	EXPECT_EQ(LineDebugCompileVP(effect.c_str(), g.program.get(), mapping, g.text.c_str()),
	          HeaderLine(effect, "[MAPPING0]", 1));
}
