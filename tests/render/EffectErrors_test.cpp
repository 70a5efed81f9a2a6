// The texts of failed effect compilations: messages with their zero-based source lines, the line finders,
// and the numbering of generated texts.
#include "render/EffectErrors.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "shader/VertexProgram.h"

namespace {

std::string Message(const char* text) {
	auto vp = std::make_unique<CVertexProgram>();
	vp->reset(-1);
	EXPECT_FALSE(vp->read_shader(text, 0x43801)) << text;
	char out[EFFECT_MESSAGE_SIZE];
	std::memset(out, 'x', sizeof out);
	ErrorManagement(vp.get(), text, out);
	return out;
}

std::string Numbered(const char* text, int numbered) {
	char* t = addlineinfo(text, numbered);
	std::string s = t ? t : "(null)";
	std::free(t);
	return s;
}

} // namespace

TEST(EffectErrors, MessagesNameTheZeroBasedSourceLine) {
	// the undefined word sits on the third line of the section text, blanks and case aside
	const std::string head =
	    "[VERTEXFORMAT]\nXYZ DIFFUSE\n[DEFINES]\nMATRIX MODEL;\n[TECHNIQUE]\n[PASS0]\n[POSITION]\n";
	const std::string text = head + "oPos = iPos *4 MODEL;\n[DIFFUSE]\n  oDiffuse = iDiffuse  *  Unknown ;\n[END]\n";
	EXPECT_EQ(Message(text.c_str()),
	          "Variable undefined in line : 9 : \"oDiffuse=iDiffuse*Unknown\" unknown \"Unknown\"");
}

TEST(EffectErrors, LineFinders) {
	const char* source = "first line\nsecond\n  a = b  *  c ;\n\nx += y;\nlong = one +\n\n two;\n";
	const struct {
		const char* statement;
		int line;
	} cases[] = {
	    {"a=b*c", 2},         // found in the third line
	    {"A=B*C", 2},         // case does not matter
	    {"x=x+y", 4},         // the expansion is found where its compound form was written
	    {"long=one+two", 5},  // split over lines with a blank between: reported at its first line
	    {"nothing=here", -1}, // not found
	};
	for (const auto& c : cases) EXPECT_EQ(LineDebugReadShader(source, c.statement), c.line) << c.statement;
	char out[1024] = "unchanged";
	PlusMoinsEgalCase("x=x-y*2", out);
	EXPECT_STREQ(out, "x-=y*2");
	std::strcpy(out, "unchanged");
	PlusMoinsEgalCase("x=z+y", out);
	EXPECT_STREQ(out, "unchanged");
	PlusMoinsEgalCase("=x+y", out);
	EXPECT_STREQ(out, "unchanged");
	EXPECT_EQ(LineDebugReadShaderXX(source, "a=b*c", 3), -1);
	EXPECT_EQ(LineDebugReadShaderXX(source, "x=x+y", 3), 4);
	EXPECT_EQ(LineDebugReadShader2("[PASS0]\nb=1;\n[PASS1]\nb=2;\n", "b", 1), 3);
	EXPECT_EQ(GetNumberLines("a\nb\nc"), 3);
	EXPECT_EQ(GetNumberLinesFrom("a\n{\nb}\n", 2), 3);
	EXPECT_EQ(LineBug("f(12,3)"), 12);
	EXPECT_EQ(LineBug("f,(12)"), -1);
}

TEST(EffectErrors, LongStatementIsCutAt127Characters) {
	std::string name(200, 'q');
	std::string text = "[VERTEXFORMAT]\nXYZ DIFFUSE\n[DEFINES]\nMATRIX MODEL;\n[TECHNIQUE]\n[PASS0]\n[POSITION]\n"
	                   "oPos = iPos *4 MODEL;\n[DIFFUSE]\noDiffuse = iDiffuse * " +
	                   name + ";\n[END]\n";
	auto vp = std::make_unique<CVertexProgram>();
	vp->reset(-1);
	ASSERT_FALSE(vp->read_shader(text.c_str(), 0x43801));
	char out[EFFECT_MESSAGE_SIZE + 16];
	std::memset(out, 'z', sizeof out);
	ErrorManagement(vp.get(), text.c_str(), out);
	EXPECT_EQ(std::strlen(out), 127u);
	EXPECT_EQ(std::string(out, 0, 20), "Variable undefined i");
	for (size_t i = EFFECT_MESSAGE_SIZE; i < sizeof out; i++) EXPECT_EQ(out[i], 'z') << i;
}

TEST(EffectErrors, LineNumbering) {
	EXPECT_EQ(Numbered("a\nb", 1), "0001\ta\r\n0002\tb\r\n");
	EXPECT_EQ(Numbered("a\nb\n", 1), "0001\ta\r\n0002\tb\r\n");
	EXPECT_EQ(Numbered("a\nb", 0), "a\r\nb\r\n");
	EXPECT_EQ(Numbered("", 1), "");
	std::string twelve;
	for (int i = 1; i <= 12; i++) twelve += "l" + std::to_string(i) + "\n";
	const std::string n12 = Numbered(twelve.c_str(), 1);
	EXPECT_EQ(n12.rfind("0012\tl12\r\n"), n12.size() - 10);
	EXPECT_NE(n12.find("0009\tl9\r\n0010\tl10\r\n"), std::string::npos);
	// past 9999 only the first four digits are written; a line longer than any fixed buffer stays whole
	std::string many;
	for (int i = 1; i <= 10001; i++) many += "x\n";
	many += std::string(5000, 'w') + "\n";
	const std::string n = Numbered(many.c_str(), 1);
	EXPECT_NE(n.find("9999\tx\r\n1000\tx\r\n1000\tx\r\n1000\t" + std::string(5000, 'w') + "\r\n"), std::string::npos);
}
