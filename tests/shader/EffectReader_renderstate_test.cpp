// The [RENDER_STATE] reader, its value and keyword lookups, the [MACROS] reader and IsRegisterIn.
#include <gtest/gtest.h>

#include <cstring>

#include "EffectTestUtil.h"

namespace {

// Checks how effect text becomes numeric codes, render-state fields, Direct3D names and macro
// records. The render-state tests share the global RS: ReadStates resets it, str_get_RS fills it
// from the text and moves the position on, and the test then looks at the fields. A refused
// section leaves the offending token in the global s_tmp_error. The macro tests look instead at
// the list and the syntaxError flag of their own program, and the last test asks which registers a
// list of code lines writes.
struct ValueCase {
	const char* text;
	int code;
};

TEST(EffectRenderStates, ValueTexts) {
	const ValueCase cases[] = {
	    {"TRUE", 508}, {"SRCALPHA", 519}, {"POINT", 572}, {"TWOSIDED", 666}, {"OFFSET_7", 556},
	    {"0X1F", 31},  {"0X1f", 16},      {"0XA0", 160},  {"0X", 0},         {"2", 2},
	    {"15", 15},    {"BOGUS", -1},     {"", -1},       {"1E5", -1},
	};
	// Keywords give their code, numbers their value, and other text -1. Only capital hexadecimal
	// digits count: "0X1F" is 16 + 15 = 31, but in "0X1f" the f counts as 0, which leaves 16.
	for (const ValueCase& c : cases) EXPECT_EQ(str_int_value(c.text), c.code) << c.text;
	EXPECT_EQ(char_hexa('0'), 0);
	EXPECT_EQ(char_hexa('9'), 9);
	EXPECT_EQ(char_hexa('F'), 15);
	EXPECT_EQ(char_hexa('f'), 0);
	EXPECT_EQ(hexa_char(11), 'B');
	// Just the low byte is written, as two digits: 0x1A5 loses its leading 1.
	EXPECT_STREQ(str_convert_dec_to_hex(0x1A5), "0xA5");
	EXPECT_STREQ(str_get_int_value_name(31), "0x1F");
	EXPECT_STREQ(str_get_int_value_name(520), "INVSRCALPHA");
	// A code with neither a name nor a hexadecimal form gives null, so a caller must test the
	// pointer before using the text.
	EXPECT_EQ(str_get_int_value_name(999), nullptr);
}

TEST(EffectRenderStates, KeywordLookups) {
	// The result is the address of the field inside RS, with the bracketed index already applied.
	// This lookup is case-sensitive, whereas the section reader also accepts keywords in lower
	// case.
	EXPECT_EQ(str_ptr_to_var("CULL"), &RS.CullMode);
	EXPECT_EQ(str_ptr_to_var("MIP[15]"), &RS.MipFilter[15]);
	EXPECT_EQ(str_ptr_to_var("cull"), nullptr);
	EXPECT_STREQ(str_d3d_translate_op("DSTBLEND"), "DestBlend");
	EXPECT_STREQ(str_d3d_translate_op("MAG[3]"), "MagFilter[3]");
	EXPECT_EQ(str_d3d_translate_op3("MAG[3]"), nullptr); // flag 0
	EXPECT_STREQ(str_d3d_translate_op3("ADDRESSU[2]"), "AddressU[2]");
	EXPECT_EQ(str_d3d_translate_op("STENCIL"), nullptr);
	EXPECT_STREQ(str_d3d_translate_value("LEQUAL"), "LessEqual");
	EXPECT_STREQ(str_d3d_translate_value("REPEAT"), "Wrap");
	EXPECT_EQ(str_d3d_translate_value("STENCIL"), nullptr); // no effect name
	// The reverse lookup goes by address, so the pointer must lead into RS itself.
	EXPECT_STREQ(str_get_ptr_to_var_name(&RS.TexCoordIndex[2]), "TEXTURECOORDINATE[2]");
}

// Reads a section into a fresh RS; the program holds the declared textures.
bool ReadStates(CVertexProgram* program, const char* text, int* pos) {
	// Without the reset, fields set by an earlier section would remain, and the checks for
	// RS_UNDEFINED or null would fail.
	RS_Reset(&RS);
	return str_get_RS(text, pos, program);
}

TEST(EffectRenderStates, BlendDefaultsAndPlainValues) {
	auto program = NewProgram();
	int pos = 0;
	// Turning blending on without naming a factor fills in both: 519 is SRCALPHA and 520 is
	// INVSRCALPHA.
	ASSERT_TRUE(ReadStates(program.get(), "blend true\ncull 2\nalphaRef 0X1F\n", &pos));
	EXPECT_EQ(RS.AlphaBlendEnable, 508);
	EXPECT_EQ(RS.SrcBlend, 519);
	EXPECT_EQ(RS.DestBlend, 520);
	EXPECT_EQ(RS.CullMode, 2);
	EXPECT_EQ(RS.AlphaRef, 31);
	EXPECT_EQ(RS.ZEnable, RS_UNDEFINED);

	// The reader has moved the position along the first text, so it must return to 0 before
	// another text is read.
	pos = 0;
	// Naming one factor switches off both defaults: the source is ONE and the destination stays
	// undefined.
	ASSERT_TRUE(ReadStates(program.get(), "BLEND TRUE SRCBLEND ONE", &pos));
	EXPECT_EQ(RS.SrcBlend, 518);
	EXPECT_EQ(RS.DestBlend, RS_UNDEFINED);
}

TEST(EffectRenderStates, SectionEndsAtTheNextHeader) {
	auto program = NewProgram();
	const char* text = "ZBUFFER FALSE\n  [PASS1] CULL NONE";
	int pos = 0;
	ASSERT_TRUE(ReadStates(program.get(), text, &pos));
	// The position stops on the bracket of the header, after the indentation: 14 characters of the
	// first line plus 2 spaces give 16. The CULL behind it is left unread.
	EXPECT_EQ(pos, int(strstr(text, "[PASS1]") - text));
	EXPECT_EQ(RS.ZEnable, 509);
	EXPECT_EQ(RS.CullMode, RS_UNDEFINED);
}

TEST(EffectRenderStates, TextureBindingsUseDeclaredNames) {
	auto program = NewProgram();
	// Textures must be declared before the section is read, since a binding is looked up among the
	// declared names, with pixel and vertex textures kept apart.
	program->new_texture("Base");
	program->new_texture("Bump");
	program->new_vs_texture("Height");
	int pos = 0;
	ASSERT_TRUE(ReadStates(program.get(), "TEXTURE[0] Bump texture[15] Base TEXTUREVS[2] Height", &pos));
	EXPECT_STREQ(RS.Texture[0], "Bump");
	EXPECT_STREQ(RS.Texture[15], "Base");
	EXPECT_STREQ(RS.TextureVS[2], "Height");
	EXPECT_EQ(RS.Texture[1], nullptr);
}

struct ErrorCase {
	const char* text;
	const char* first;
};

TEST(EffectRenderStates, ErrorsNameTheFirstOffendingTokenAndReadOn) {
	const ErrorCase cases[] = {
	    {"TEXTURE[0] Missing CULL CW", "Missing"}, // undeclared, case kept
	    {"TEXTURE[16] Base", "TEXTURE[16]"},       // no such stage
	    {"TEXTUREVS[0] Base", "Base"},             // a pixel texture is no vertex texture
	    {"WOBBLE CULL CW", "WOBBLE"},
	    {"CULL SIDEWAYS ZBUFFER TRUE", "SIDEWAYS"},
	    {"CULL", "CULL"},
	};
	for (const ErrorCase& c : cases) {
		auto program = NewProgram();
		program->new_texture("Base");
		int pos = 0;
		EXPECT_FALSE(ReadStates(program.get(), c.text, &pos)) << c.text;
		// An unknown keyword, a bad value or an undeclared texture is reported as written; a
		// keyword at the end of the text with no value reports itself.
		EXPECT_STREQ(s_tmp_error, c.first) << c.text;
	}
	// The pairs after an error are still read: after an unknown keyword the next token is a keyword.
	auto program = NewProgram();
	int pos = 0;
	EXPECT_FALSE(ReadStates(program.get(), "WOBBLE CULL CW", &pos));
	EXPECT_EQ(RS.CullMode, 515);
}

TEST(EffectRenderStates, OverlongTokenIsAnError) {
	auto program = NewProgram();
	std::string text = "CULL CW " + std::string(300, 'A') + " ZBUFFER TRUE";
	int pos = 0;
	EXPECT_FALSE(ReadStates(program.get(), text.c_str(), &pos));
	// Only the start of the token is compared, so the test does not fix how much of the 300
	// characters is kept.
	EXPECT_EQ(std::string(s_tmp_error).substr(0, 4), "AAAA");
}

TEST(EffectMacros, RecordsWithNestedBraces) {
	auto program = NewProgram();
	// The brace that balances the opening one ends a macro, so the next may follow with no
	// separator. The outer braces are dropped, inner ones stay, and each semicolon in the body
	// becomes a line end.
	ASSERT_TRUE(program->Translate_Macros("lerp3(a,b,t){r=a+(b-a)*t;{q=r;}}twice(x){x=x*2;}"));
	ASSERT_EQ(program->macroList.nb, 2);
	Macro* first = program->macroList.GetFirst();
	EXPECT_STREQ(first->name, "lerp3");
	EXPECT_STREQ(first->parameters, "a,b,t");
	EXPECT_STREQ(first->body, "r=a+(b-a)*t\n{q=r\n}");
	// GetNext continues from where GetFirst left the list, so the two calls must keep this order.
	Macro* second = program->macroList.GetNext();
	EXPECT_STREQ(second->name, "twice");
	EXPECT_STREQ(second->parameters, "x");
	EXPECT_STREQ(second->body, "x=x*2\n");
	EXPECT_EQ(second->returnKind, 0);
}

TEST(EffectMacros, MalformedMacrosAreRefused) {
	// In turn: no parameter list, one closing brace too many, and a body that is never closed.
	const char* bad[] = {"noparens{x=1;}", "f(a){x=1;}}", "f(a){x=1;"};
	for (const char* text : bad) {
		auto program = NewProgram();
		EXPECT_FALSE(program->Translate_Macros(text)) << text;
		EXPECT_TRUE(program->syntaxError) << text;
	}
	auto program = NewProgram();
	// A body this long is refused outright, and no shortened macro is recorded.
	std::string huge = "big(a){" + std::string(3000, 'x') + ";}";
	EXPECT_FALSE(program->Translate_Macros(huge.c_str()));
	EXPECT_EQ(program->macroList.nb, 0);
}

TEST(EffectRegisters, IsRegisterInComparesTheWholeDestination) {
	auto program = NewProgram();
	CList<Code> list;
	// Both the assignment and the instruction form name a destination, so "mul r3, r1, r2" writes
	// r3. r1 is merely read there, and therefore does not count.
	Fill(*program, list, {"r31 = a", "mul r3, r1, r2", "r3.xy = b.xy", "x = r3"});
	EXPECT_TRUE(program->IsRegisterIn(3, &list));
	EXPECT_TRUE(program->IsRegisterIn(31, &list));
	EXPECT_FALSE(program->IsRegisterIn(1, &list));
	CList<Code> other;
	// r31 must not pass for r3 because of its first digit, and the space before r30 must not hide
	// it.
	Fill(*program, other, {"r31.x = a", " r30 = b"});
	EXPECT_FALSE(program->IsRegisterIn(3, &other));
	EXPECT_TRUE(program->IsRegisterIn(30, &other));
}

} // namespace
