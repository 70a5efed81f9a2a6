// Function records, section cutting with its brace check, and the function head of the error.
#include <gtest/gtest.h>

#include <cstring>

#include "EffectTestUtil.h"

namespace {

// The text arrives with its blanks already removed, so a type word runs straight into the name
// after it: "floatcalcshadow" splits into return kind 1 and "calcshadow", and "vec4pos" into kind
// 4 and "pos". Each ";" in the body is stored as a newline.
TEST(EffectFunctions, WorkedExampleRecord) {
	auto program = NewProgram();
	program->parse_script_ps_functions("floatcalcshadow(vec4pos,floatzval){tmp=sample(2,pos.xy);tmp.x;};");
	ASSERT_EQ(program->pixelFunctionCount, 1);
	const Macro& m = program->pixelFunctions[0];
	EXPECT_STREQ(m.name, "calcshadow");
	EXPECT_STREQ(m.parameters, "pos,zval");
	EXPECT_EQ(m.parameterKinds[0], 4);
	EXPECT_EQ(m.parameterKinds[1], 1);
	EXPECT_EQ(m.returnKind, 1);
	EXPECT_STREQ(m.body, "tmp=sample(2,pos.xy)\ntmp.x\n");
	EXPECT_STREQ(m.signature, "floatcalcshadow(vec4pos,floatzval)");
	// The pixel and vertex tables are separate, so parsing into one must leave the other's count
	// at zero.
	EXPECT_EQ(program->vertexFunctionCount, 0);
}

// One function head and the record it must give. Kinds beyond the last parameter are expected to
// be 0, so short parameter lists are zero-filled.
struct HeadCase {
	const char* text;
	const char* name;
	const char* parameters;
	// A head that starts with no type word, such as "quad(", must give 4.
	int returnKind;
	// Kinds 1 to 4 are component counts, and an "io" prefix adds 4: "iofloat3v" is 3 + 4 = 7,
	// "iovec4a" is 4 + 4 = 8.
	int kinds[4];
};

TEST(EffectFunctions, HeadsAndParameterKinds) {
	const HeadCase cases[] = {
	    {"calcshadowpoint(vec4pos,floatzval,floatdc,floatzz){x;};",
	     "calcshadowpoint",
	     "pos,zval,dc,zz",
	     4,
	     {4, 1, 1, 1}},
	    {"quad(vec2pos,floats){x;};", "quad", "pos,s", 4, {2, 1, 0, 0}},
	    {"vec3f(iofloat3v,iovector2w){x;};", "f", "v,w", 3, {7, 6, 0, 0}},
	    {"float4g(iovec4a,float2b,vector3c){x;};", "g", "a,b,c", 4, {8, 2, 3, 0}},
	    {"h(){x;};", "h", "", 4, {0, 0, 0, 0}},
	};
	for (const HeadCase& c : cases) {
		auto program = NewProgram();
		program->parse_script_vs_functions(c.text);
		ASSERT_EQ(program->vertexFunctionCount, 1) << c.text;
		const Macro& m = program->vertexFunctions[0];
		EXPECT_STREQ(m.name, c.name) << c.text;
		EXPECT_STREQ(m.parameters, c.parameters) << c.text;
		EXPECT_EQ(m.returnKind, c.returnKind) << c.text;
		for (int k = 0; k < 4; k++) EXPECT_EQ(m.parameterKinds[k], c.kinds[k]) << c.text << " parameter " << k;
	}
	// The result is the offset at which the name begins: "iovec2" fills characters 0 to 5, so "w"
	// is at 6. Without a type word the name begins at 0.
	EXPECT_EQ(startname("iovec2w"), 6);
	EXPECT_EQ(startname("iofloat2w"), 8);
	EXPECT_EQ(startname("quad"), 0);
}

TEST(EffectFunctions, SeveralFunctionsInTextOrder) {
	auto program = NewProgram();
	// the second head follows the brace directly: it keeps its first letter
	program->parse_script_vs_functions(
	    "floatcalcshadow1(vec4p){p.x;};floatcalcshadow2(vec4p){if(a){{b;}}p.y;}vec4k(){c;};");
	ASSERT_EQ(program->vertexFunctionCount, 3);
	EXPECT_STREQ(program->vertexFunctions[0].name, "calcshadow1");
	EXPECT_STREQ(program->vertexFunctions[1].name, "calcshadow2");
	// Nested braces are counted, so the body runs to the brace that matches the opening one, and
	// the inner braces stay in the stored text.
	EXPECT_STREQ(program->vertexFunctions[1].body, "if(a){{b\n}}p.y\n");
	EXPECT_STREQ(program->vertexFunctions[2].name, "k");
	// a second pass appends after the first
	program->parse_script_vs_functions("floatcalcshadow1(vec4p){p.z;};");
	// The appended function has the name of an existing one and still gets its own record; nothing
	// is replaced.
	EXPECT_EQ(program->vertexFunctionCount, 4);
}

TEST(EffectFunctions, TablesAndFieldsAreBounded) {
	auto program = NewProgram();
	std::string many;
	// One function more than the table takes. The count must stop at 64 and the error flag must be
	// raised, so a caller can tell a full table from a complete parse.
	for (int k = 0; k < 65; k++) many += "floatf" + std::to_string(k) + "(floatx){x;};";
	program->parse_script_vs_functions(many.c_str());
	EXPECT_EQ(program->vertexFunctionCount, 64);
	EXPECT_TRUE(program->syntaxError);

	auto five = NewProgram();
	// A record is checked for four parameter kinds, so a fifth parameter has to be an error and
	// not a write behind them.
	five->parse_script_vs_functions("f(floata,floatb,floatc,floatd,floate){x;};");
	EXPECT_TRUE(five->syntaxError);

	auto long_body = NewProgram();
	// The 2200 characters exceed what a body may hold. The parse must report this, because a
	// shortened body would be a different shader.
	std::string body = "f(floata){" + std::string(2200, 'x') + ";};";
	long_body->parse_script_vs_functions(body.c_str());
	EXPECT_TRUE(long_body->syntaxError);
}

// Runs any of the section cutters through a member pointer and frees the returned text by way of
// Own. A null result becomes "(null)" here, so the tests that expect null call the cutter
// directly. The position is both input and output: it says where to start and is left where the
// cutter stopped.
std::string Cut(CVertexProgram* program, char* (CVertexProgram::*cutter)(const char*, int*), const char* text,
                int* pos) {
	return Own((program->*cutter)(text, pos));
}

TEST(EffectCutting, StatementSectionEndsAtTheNextHeader) {
	auto program = NewProgram();
	// The model is set by hand because this program never goes through read_effect, which
	// otherwise sets it.
	program->model3 = 1;
	const char* text = "[POSITION]\n  p = iPos ;\n  c += sample(0,tmp.xy);\n[DIFFUSE]\n d = c;\n";
	// "[POSITION]" is ten characters long, so cutting starts just behind the header.
	int pos = 10;
	// Blanks go, ";" becomes a newline, and the compound "c += x" is written out as "c=c+x".
	EXPECT_EQ(Cut(program.get(), &CVertexProgram::str_get_script, text, &pos), "p=iPos\nc=c+sample(0,tmp.xy)\n");
	// The position must rest on the "[" itself, so that the next header can still be read whole.
	EXPECT_EQ(pos, int(strstr(text, "[DIFFUSE]") - text));
	EXPECT_FALSE(program->syntaxError);
}

TEST(EffectCutting, HeadersAndTheTextEndEndAStatement) {
	auto program = NewProgram();
	program->model3 = 1;
	// a statement without its ";" ends at the next header instead of swallowing it
	const char* text = "a=b\n[DIFFUSE]\nc=d;";
	int pos = 0;
	EXPECT_EQ(Cut(program.get(), &CVertexProgram::str_get_script, text, &pos), "a=b\n");
	EXPECT_EQ(std::string(text + pos), "[DIFFUSE]\nc=d;");
	// so does the closing brace of a block
	pos = 0;
	// With model 3 on, a block with a comparison is turned into "#if" and "#endif" lines, and its
	// braces disappear.
	EXPECT_EQ(Cut(program.get(), &CVertexProgram::str_get_script, "if(a>b){x=y;}\n[END]\n", &pos),
	          "#if(a>b)\nx=y\n#endif\n");
	// and the end of the text
	pos = 0;
	EXPECT_EQ(Cut(program.get(), &CVertexProgram::str_get_script, "a=b;\nc=d\n", &pos), "a=b\nc=d\n");
	EXPECT_FALSE(program->syntaxError);
	// an over-long statement is refused, not cut
	auto other = NewProgram();
	std::string longer = "x=" + std::string(300, 'y') + ";";
	pos = 0;
	// Null, together with the error flag, is how a cutter reports failure.
	EXPECT_EQ(other->str_get_script(longer.c_str(), &pos), nullptr);
	EXPECT_TRUE(other->syntaxError);
}

TEST(EffectCutting, FunctionSectionLinesAndBraceCheck) {
	auto program = NewProgram();
	program->model3 = 1;
	const char* text = "\nfloat calcshadow(vec4 pos,float zval)\n{\n\ttmp = sample(2,pos.xy);\n\ttmp.x;\n};\n[END]";
	int pos = 0;
	// Unlike an if block, a function keeps its braces, and the ";" behind the closing one becomes
	// the newline that ends the function.
	EXPECT_EQ(Cut(program.get(), &CVertexProgram::str_get_scriptfns, text, &pos),
	          "floatcalcshadow(vec4pos,floatzval){tmp=sample(2,pos.xy)\ntmp.x\n}\n");
	EXPECT_EQ(std::string(text + pos), "[END]");
	// The head is recorded even when cutting succeeds, without its return type, so this text alone
	// is no sign of an error.
	EXPECT_STREQ(program->errorStatement, "calcshadow(vec4pos,floatzval)");

	auto broken = NewProgram();
	pos = 0;
	// The first function closes with "}" but no ";". The error must name that function, although a
	// second, complete one follows it.
	const char* missing = "float first(vec4 p)\n{\n p.x;\n}\nfloat second(vec4 q)\n{\n q.x;\n};\n";
	EXPECT_EQ(broken->str_get_scriptfns(missing, &pos), nullptr);
	EXPECT_STREQ(broken->errorStatement, "first(vec4p)");
}

// A macro's closing brace needs no ";" and is followed by no newline, unlike that of a function.
TEST(EffectCutting, MacroSectionJoinsLines) {
	auto program = NewProgram();
	program->model3 = 1;
	int pos = 0;
	EXPECT_EQ(Cut(program.get(), &CVertexProgram::str_get_scriptm, "\nlerp(a,b,t)\n{\n r = a;\n}\n[END]\n", &pos),
	          "lerp(a,b,t){r=a\n}");
}

TEST(EffectCutting, FunctionNameOfAnError) {
	const char* text = "float calc(vec4 a, float b)\n{ x;";
	// The search goes backwards from the given position to the parameter list before it, and drops
	// blanks and the return type.
	EXPECT_STREQ(getfnname(text, int(strchr(text, '{') - text)), "calc(vec4a,floatb)");
	// Position 5 lies before any parameter list, so the fallback text comes back in place of null.
	EXPECT_STREQ(getfnname(text, 5), "<Unknown space-time>");
	// Parentheses are matched in pairs: the head ends at the outer ")" and the "y" behind it is
	// left out.
	EXPECT_STREQ(getfnname("f(g(x))y", 8), "f(g(x))");
	EXPECT_TRUE(matchouille("[PASS0]", "[PASS"));
	// This is a prefix test, and a text shorter than the prefix must fail it without being read
	// past its end.
	EXPECT_FALSE(matchouille("[PA", "[PASS"));
}

} // namespace
