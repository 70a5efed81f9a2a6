// The statement compiler: loops, conditions, assignments, write masks, the ARB pixel result and
// the phase marker; then declarations, built-in constants and pass compilation.
#include <gtest/gtest.h>

#include <algorithm>

#include "CompilerTestUtil.h"
#include "GlTestContext.h"
#include "shader/EffectReader.h"

namespace {

TEST(CompilerStatements, LoopsWithTheirCounters) {
	auto vp = ProgramFor(Target::Glsl);
	vp->new_constant("a", 2);
	vp->new_constant("b", 2);
	// The counter's name comes from the nesting depth, letter and number alike, and a while counts
	// as a level: this rep is the second open loop and gets b1, whereas the lone rep(2) below gets
	// a0.
	std::vector<std::string> lines = Script(*vp, "while(a.x<b.x)\nrep(4)\nendrep\nendwhile\n");
	EXPECT_EQ(lines, (std::vector<std::string>{"while (a.x<b.x)", "{", "for (int b1=0;b1<4;b1++)", "{", "}", "}"}));
	EXPECT_EQ(vp->openLoops, 0);
	EXPECT_FALSE(AnyError(*vp));

	auto hlsl = ProgramFor(Target::Hlsl3);
	EXPECT_EQ(Script(*hlsl, "rep(2)\nendrep"),
	          (std::vector<std::string>{"[loop] for (int a0=0;a0<2;a0++)", "{", "}"}));
	auto metal = ProgramFor(Target::Metal);
	EXPECT_EQ(Script(*metal, "rep(2)\nendrep")[0], "for (int a0=0;a0<2;a0++)");

	// the comparison form without model 3
	auto arb = ProgramFor(Target::Arb);
	arb->new_constant("a", 2);
	arb->new_constant("b", 2);
	EXPECT_EQ(Script(*arb, "while(a.x>=b.y)")[0], "while (a.x>=b.y)");
	EXPECT_EQ(arb->openLoops, 1); // left open
	EXPECT_STREQ(arb->loopStatement, "while(a.x>=b.y)");

	// five nested loops have no counter letter
	auto deep = ProgramFor(Target::Glsl);
	Script(*deep, "rep(1)\nrep(1)\nrep(1)\nrep(1)\nrep(1)");
	EXPECT_TRUE(deep->loopError);
}

TEST(CompilerStatements, ConditionsInBothForms) {
	auto glsl = ProgramFor(Target::Glsl);
	// A second argument of 1 declares the name and hands it the next free register, so x is r0 and
	// y is r1. FirstPassDeclaresAssignedNames passes 0 to look a name up without declaring it.
	glsl->var("x", 1);
	glsl->var("y", 1);
	EXPECT_EQ(Script(*glsl, "#if(x.x>=y.x)\n#else\n#endif"),
	          (std::vector<std::string>{"if (r0.x>=r1.x)", "{", "}", "else", "{", "}"}));
	EXPECT_EQ(Script(*glsl, "#if((x.x<y.x)&&(y.y>x.y))\n#endif")[0], "if ((r0.x<r1.x)&&(r1.y>r0.y))");
	EXPECT_EQ(glsl->ifDepth, 0);

	auto arb = ProgramFor(Target::Arb);
	Script(*arb, "x=iPos\ny=iNorm");
	EXPECT_EQ(Script(*arb, "#if(x.x>=y.x)")[0], "if (r0.x>=r1.x)");
	EXPECT_EQ(Script(*arb, "if(x.x<y.x)break")[0], "if (r0.x<r1.x) break");
	EXPECT_EQ(Script(*arb, "if(x.x<=y.x)continue")[0], "if (r0.x<=r1.x) continue");
	EXPECT_EQ(Script(*arb, "if(x.x>y.x)discard")[0], "if (r0.x>r1.x) discard");
	// An if with no break, continue or discard behind it yields no line and, as the next check
	// shows, no error.
	EXPECT_TRUE(Script(*arb, "if(x.x>y.x)").empty());
	EXPECT_FALSE(AnyError(*arb));
	// Kept after the AnyError check because it puts an error into the same program.
	Script(*arb, "if(x.x==y.x)break");
	EXPECT_TRUE(arb->conditionError); // == has no comparison form

	auto stray = ProgramFor(Target::Glsl);
	Script(*stray, "#endif");
	EXPECT_TRUE(stray->syntaxError);
}

TEST(CompilerStatements, AssignmentsAndMoves) {
	struct Case {
		Target target;
		const char* script;
		// A name assigned a plain number becomes a scalar under its own name instead of a
		// register, but it still uses up a register number: in the row with t and u, u is r1
		// although r0 does not appear.
		std::vector<std::string> lines;
	} cases[] = {
	    {Target::Glsl, "p=iPos\noPos=p", {"r0 = VertexPosition", "gl_Position = r0"}},
	    {Target::Hlsl3, "oPos=r1", {"o.p0 = r1"}},
	    {Target::Arb, "p=iPos", {"MOV r0,iPos"}},
	    {Target::D3dAsm, "oPos=iPos", {"mov oPos,v0"}},
	    // the value computed straight into the destination needs no move
	    {Target::Glsl, "p=iPos+iPos", {"r0 = VertexPosition + VertexPosition"}},
	    {Target::Glsl, "t=2.0\nu=t*iPos", {"float t", "t = 2.0", "r1 = t * VertexPosition"}},
	    {Target::Hlsl3, "t=2.0", {"float t;", "t = 2.0f"}},
	};
	// Each row gets its own program, so register numbers start again at r0.
	for (const Case& c : cases) {
		auto vp = ProgramFor(c.target);
		EXPECT_EQ(Script(*vp, c.script), c.lines) << c.script << " target " << int(c.target);
		EXPECT_FALSE(AnyError(*vp)) << c.script << " " << vp->errorStatement;
	}
	auto emulated = ProgramFor(Target::Emulated);
	// The emulated target produces no text. The instruction goes to the list that Emulated reads,
	// where a plain move starts with 0 and the product tested further down with 3.
	EXPECT_TRUE(Script(*emulated, "oPos=iPos").empty());
	EXPECT_EQ(Emulated(*emulated).size(), 1u);
	EXPECT_EQ(Emulated(*emulated)[0].substr(0, 2), "0 ");
}

TEST(CompilerStatements, FirstPassDeclaresAssignedNames) {
	auto vp = ProgramFor(Target::Glsl);
	// From a+=b the assigned a is declared and the b it reads is not, a condition declares
	// nothing, and m, assigned a matrix, takes no entry in symbols: hence the count of 1 below.
	vp->compile_init_variables("a+=b", nullptr);
	vp->compile_init_variables("#if(c>d)", nullptr);
	vp->compile_init_variables("m=mat4(iPos,iPos,iPos,iPos)", nullptr);
	EXPECT_STREQ(vp->var("a", 0), "r0");
	EXPECT_FALSE(vp->syntaxError); // a was declared
	EXPECT_EQ(vp->symbols.nb, 1);
	// a name assigned in one statement reads as the same register in the next
	auto two = ProgramFor(Target::Glsl);
	EXPECT_EQ(Script(*two, "a=iPos\nb=a*a"), (std::vector<std::string>{"r0 = VertexPosition", "r1 = r0 * r0"}));
	EXPECT_FALSE(AnyError(*two));
}

TEST(CompilerStatements, WriteMasks) {
	for (const char* good : {"p.zyx", "p.xyzw", "p.rgba", "p.zx", "p"}) {
		auto vp = ProgramFor(Target::Glsl);
		EXPECT_TRUE(vp->CorrectModifiers(good)) << good;
	}
	// Components may come in any order as long as none repeats. xr is a repeat because x and r
	// name the same component, and q belongs to neither the xyzw nor the rgba set.
	for (const char* bad : {"p.xyzx", "p.xx", "p.xr", "p.xq"}) {
		auto vp = ProgramFor(Target::Glsl);
		EXPECT_FALSE(vp->CorrectModifiers(bad)) << bad;
	}
	auto vp = ProgramFor(Target::Glsl);
	Script(*vp, "p=iPos\np.xyzx=iPos.xyzx");
	EXPECT_TRUE(vp->modifierError);
	EXPECT_STREQ(vp->errorStatement, "p.xyzx=iPos.xyzx");
}

TEST(CompilerStatements, ArbPixelProgramEndsInResultColor) {
	auto vp = ProgramFor(Target::Arb);
	vp->inPixelProgram = 1;
	// The product is computed straight into result.color by MUL_SAT, which clamps to 0..1; the
	// bare copy below is a MOV without that suffix. The intermediate t stays in r0.
	std::vector<std::string> lines = Script(*vp, "t=Diffuse\nOut=t*Tex0");
	EXPECT_EQ(lines, (std::vector<std::string>{"MOV r0,fragment.color", "MUL_SAT result.color,r0,fragment.texcoord[0]"}));
	auto plain = ProgramFor(Target::Arb);
	plain->inPixelProgram = 1;
	EXPECT_EQ(Script(*plain, "Out=Diffuse"), (std::vector<std::string>{"MOV result.color,fragment.color"}));
}

TEST(CompilerStatements, PhaseAndUnknownStatements) {
	auto d3d = ProgramFor(Target::D3dAsm);
	// The D3dAsm program copies the word to its output and records it in phaseSeen; the Glsl
	// program below treats it as a syntax error, like the unknown word after it.
	EXPECT_EQ(Script(*d3d, "phase"), (std::vector<std::string>{"phase"}));
	EXPECT_EQ(d3d->phaseSeen, 1);
	EXPECT_FALSE(d3d->syntaxError);
	auto glsl = ProgramFor(Target::Glsl);
	Script(*glsl, "phase");
	EXPECT_TRUE(glsl->syntaxError);
	auto other = ProgramFor(Target::Glsl);
	Script(*other, "nothing");
	EXPECT_TRUE(other->syntaxError);
	EXPECT_STREQ(other->errorStatement, "nothing");
	// a statement longer than 256 characters ends the section without an error
	auto longer = ProgramFor(Target::Glsl);
	std::string text = "p=iPos\n" + std::string("q=") + std::string(300, 'x') + "\nr=iPos";
	// The q statement is 302 characters long. It and the r=iPos after it yield nothing, so just
	// the first line remains.
	EXPECT_EQ(Script(*longer, text.c_str()), (std::vector<std::string>{"r0 = VertexPosition"}));
	EXPECT_FALSE(AnyError(*longer));
}

// ---- Declarations and passes through the whole reader

struct Read {
	std::unique_ptr<CVertexProgram> vp = NewProgram();
	bool ok = false;
	// The constructor runs the whole translation, so a test works on the finished program. It
	// merely records the result in ok, because some tests expect a failure.
	Read(const std::string& effect, unsigned int flags) { ok = vp->read_shader(effect.c_str(), flags); }
};

TEST(CompilerDeclarations, BuiltinConstantsAndGlslForms) {
	Read r("[DEFINES]\nVECTOR v;\nVECTOR arr[3];\nMATRIX m;\nDWORD d;\nCONST c = 1,2,3,4;\nTEXTURE t;\nTEXTUREVS vt;\n"
	       "PSCONST pc = 0.5,0.25,0,1;\nPSVECTOR pv;\n[TECHNIQUE]\n[POSITION]\noPos=iPos;\n[SHADER]\nOut=Diffuse;\n[END]\n",
	       0x43801);
	ASSERT_TRUE(r.ok) << r.vp->errorStatement;
	// Expected order: vertex samplers, then the other constants as written in the effect, then the
	// built-in trigo constants. TEXTUREVS lands in this list and TEXTURE in the pixel list below,
	// so t is absent here. The numbers are floats printed with eight decimals, which is why pi
	// ends as 3.14159274.
	EXPECT_EQ(Lines(r.vp->vertexDeclarations),
	          (std::vector<std::string>{"uniform sampler2D vt;", "uniform vec4 v;", "uniform vec4 arr[3];",
	                                    "uniform mat4 m;", "uniform float d;",
	                                    "const vec4 c = vec4( 1.00000000,2.00000000,3.00000000,4.00000000 );",
	                                    "const vec4 trigo_mod = vec4( 3.14159274,0.15915494,6.28318548,4.71238899 );",
	                                    "const vec4 trigo_cst = vec4( 0.00000000,1.57079637,1.00000000,3.14159274 );",
	                                    "const vec4 trigo_cst2 = vec4( 0.16666667,0.00833333,0.00019841,0.50000000 );",
	                                    "const vec4 trigo_cst3 = vec4( 0.33333334,0.13333334,0.05396825,0.10000000 );",
	                                    "const vec4 trigo_cst4 = vec4( -0.33333334,0.20000000,-0.14285715,0.25000000 );",
	                                    ""}));
	EXPECT_EQ(Lines(r.vp->pixelDeclarations),
	          (std::vector<std::string>{"uniform sampler2D t;",
	                                    "vec4 pc = vec4 ( 0.50000000,0.25000000,0.00000000,1.00000000 );",
	                                    "uniform vec4 pv;"}));
	// the array takes three registers
	EXPECT_STREQ(r.vp->vertexConstantNames[1], "arr");
	EXPECT_STREQ(r.vp->vertexConstantNames[4], "m");
	std::string vertex = Take(r.vp->get_string_vsh(0));
	GlCompileResult checked = GlslangValidate(vertex.c_str(), "vert");
	EXPECT_TRUE(checked.ok) << checked.log << vertex;
}

TEST(CompilerDeclarations, DirectXFamilyAndArbForms) {
	auto vp = NewProgram();
	vp->api = 0;
	vp->model3 = 0;
	// The second argument is the kind, 1 for a matrix and 2 for a vector; the third, where given,
	// is an array length.
	vp->new_constant("m", 1);
	vp->new_constant("v", 2);
	compile_builtin_constants(vp.get(), 0x2);
	EXPECT_EQ(Lines(vp->mainText), (std::vector<std::string>{"MATRIX m;", "VECTOR v;"}));
	// m takes registers 0 to 3 and v takes 4, so the first built-in constant lands in 5.
	EXPECT_STREQ(vp->vertexConstantValues[5], "3.14159274f,0.15915494f,6.28318548f,4.71238899f");
	compile_technique_declarations(vp.get(), 0x2);
	EXPECT_STREQ(vp->psConstantNames[0], "sc1");
	EXPECT_STREQ(vp->psConstantNames[1], "sc2");

	auto arb = ProgramFor(Target::Arb);
	arb->new_constant("v", 2);
	arb->new_constant("arr", 2, 2);
	arb->new_constant("m", 1);
	arb->new_constant("bones", 1, 2);
	compile_technique_declarations(arb.get(), 0x1);
	std::vector<std::string> lines = Lines(arb->vertexDeclarations);
	std::vector<std::string> expected = {
	    "PARAM trigo_mod = { 3.14159274,0.15915494,6.28318548,4.71238899 };",
	};
	// The five trigo lines come first, so the declared constants start at index 5.
	ASSERT_GE(lines.size(), 9u);
	EXPECT_EQ(lines[0], expected[0]);
	EXPECT_EQ(lines[5], "PARAM v = program.env[0];");
	EXPECT_EQ(lines[6], "PARAM arr[2] = { program.env[1..2] };");
	EXPECT_EQ(lines[7], "PARAM m[4] = { state.matrix.program[0] };");
	// The env numbers run on across declarations: v takes 0, arr takes 1 and 2. m is bound to the
	// matrix state and uses none, so the two matrices of bones start at 3 and fill 2 * 4 = 8
	// registers, up to 10.
	EXPECT_EQ(lines[8], "PARAM bones[8] = { program.env[3..10] };");
	EXPECT_EQ(Lines(arb->pixelDeclarations).back(), "PARAM zerocinq = { 0.5,0.5,0.5,0.0 };");
}

std::string AlphaEffect(const char* states) {
	return std::string("[TECHNIQUE]\n[POSITION]\noPos=iPos;\n[SHADER]\nOut=Diffuse;\n[RENDER_STATE]\n") + states +
	       "\n[END]\n";
}

// A row's test is the opposite of its comparison, because it guards a discard: GREATER keeps alpha
// above the reference, so the line reads <=. ALPHAREF is divided by 255 and printed with three
// decimals, 128 / 255 = 0.502. Equality is judged within 0.002, about half a step of 1/255, and
// NEVER uses a condition that holds for negative, zero and positive alpha alike.
TEST(CompilerPasses, AlphaTestPerComparison) {
	struct Case {
		const char* states;
		const char* test; // the line before "{", "discard", "}"; null for none
	} cases[] = {
	    {"ALPHATEST TRUE ALPHAFUNC GREATER", "if (r0.a<=0.063)"},
	    {"ALPHATEST TRUE ALPHAREF 128 ALPHAFUNC GREATER", "if (r0.a<=0.502)"},
	    {"ALPHATEST TRUE ALPHAREF 128 ALPHAFUNC LESS", "if (r0.a>=0.502)"},
	    {"ALPHATEST TRUE ALPHAREF 128 ALPHAFUNC LEQUAL", "if (r0.a>0.502)"},
	    {"ALPHATEST TRUE ALPHAREF 128 ALPHAFUNC GEQUAL", "if (r0.a<0.502)"},
	    {"ALPHATEST TRUE ALPHAREF 128 ALPHAFUNC EQUAL", "if (abs(r0.a-0.502)>0.002)"},
	    {"ALPHATEST TRUE ALPHAREF 128 ALPHAFUNC NOTEQUAL", "if (abs(r0.a-0.502)<=0.002)"},
	    {"ALPHATEST TRUE ALPHAFUNC NEVER", "if (r0.a>=0.0 || r0.a<0.0)"},
	    {"ALPHATEST TRUE ALPHAFUNC ALWAYS", nullptr},
	    {"ALPHAFUNC GREATER", nullptr},
	};
	for (const Case& c : cases) {
		Read r(AlphaEffect(c.states), 0x43801);
		ASSERT_TRUE(r.ok) << c.states << " " << r.vp->errorStatement << r.vp->renderStateErrorText;
		std::vector<std::string> lines = Lines(r.vp->passOpenGLPixelText[0]);
		ASSERT_GE(lines.size(), 2u);
		EXPECT_EQ(lines.back(), "gl_FragColor = r0") << c.states;
		if (c.test) {
			ASSERT_GE(lines.size(), 6u);
			// The alpha test sits directly before the final write to gl_FragColor, so the four
			// lines wanted run from end - 5 up to, but not including, end - 1.
			std::vector<std::string> tail(lines.end() - 5, lines.end() - 1);
			EXPECT_EQ(tail, (std::vector<std::string>{c.test, "{", "discard", "}"})) << c.states;
		} else {
			EXPECT_EQ(Joined(lines).find("discard"), std::string::npos) << c.states;
		}
		std::string fragment = Take(r.vp->get_string_psh(0));
		GlCompileResult checked = GlslangValidate(fragment.c_str(), "frag");
		EXPECT_TRUE(checked.ok) << checked.log << fragment;
	}
}

TEST(CompilerPasses, GlslPassLayout) {
	// without [SHADER] the render states give the pixel program
	Read r("[TECHNIQUE]\n[POSITION]\noPos=iPos;\n[RENDER_STATE]\nCOLOROP[0] SELECTARG1 COLORARG1[0] DIFFUSE\n[END]\n",
	       0x43801);
	ASSERT_TRUE(r.ok) << r.vp->errorStatement;
	std::vector<std::string> pixel = Lines(r.vp->passOpenGLPixelText[0]);
	ASSERT_GE(pixel.size(), 7u);
	// The pass opens with an empty line and the declarations of r0 to r4; the combined colour ends
	// up in r0.
	EXPECT_EQ(std::vector<std::string>(pixel.begin(), pixel.begin() + 6),
	          (std::vector<std::string>{"", "vec4 r0", "vec4 r1", "vec4 r2", "vec4 r3", "vec4 r4"}));
	EXPECT_EQ(pixel.back(), "gl_FragColor = r0");
	EXPECT_EQ(r.vp->pixelProgram, 1);
	std::vector<std::string> temps = Lines(r.vp->passGlslTemporaries[0]);
	EXPECT_EQ(temps, (std::vector<std::string>{"vec4 r29;", "vec4 r30;", "vec4 r31;"}));
	std::string vertex = Take(r.vp->get_string_vsh(0)), fragment = Take(r.vp->get_string_psh(0));
	GlCompileResult linked = GlCompileAndLink(vertex.c_str(), fragment.c_str());
	REQUIRE_GL();
	EXPECT_TRUE(linked.ok) << linked.log << vertex << fragment;
	// the section marks count the vertex lines before each section
	EXPECT_EQ(r.vp->sectionLineMarks[0][0][0], 0);
	// oPos=iPos became one line, so the section after it starts at 1.
	EXPECT_EQ(r.vp->sectionLineMarks[0][0][1], 1);
}

TEST(CompilerPasses, ArbPassDeclaresEveryTemporaryItUses) {
	auto vp = ProgramFor(Target::Arb);
	EffectPass pass;
	const char* position = "oPos=iPos*r15";
	pass.texts[SECTION_POSITION] = position;
	vp->registerUsed[20] = 1; // handed out as a temporary by an earlier statement
	compile_pass(vp.get(), pass);
	std::vector<std::string> temps = Lines(vp->passArbTemporaries[0]);
	// r20 does not occur in the position statement; its registerUsed mark is what asks for it. The
	// check is for presence alone, so further TEMP lines or another order do not fail it.
	for (int k : {0, 11, 20, 29, 30, 31})
		EXPECT_NE(std::find(temps.begin(), temps.end(), "TEMP r" + std::to_string(k)), temps.end()) << k;
}

TEST(CompilerPasses, HighLevelAndFunctionsFailInsteadOfVanishing) {
	// The HLSL pass is translated, from the inputs its program header names.
	Read hlsl("[TECHNIQUE]\nSHADERS MODEL3\n[POSITION]\noPos=iPos;\n[END]\n", 0x2 | 0x42000);
	EXPECT_TRUE(hlsl.ok) << hlsl.vp->errorStatement;
	std::vector<std::string> hlslVertex = Lines(hlsl.vp->passVertexText[0]);
	EXPECT_NE(std::find(hlslVertex.begin(), hlslVertex.end(), "o.p0 = i.v0;"), hlslVertex.end()) << Joined(hlslVertex);
	// A function body ends in its value, not in a return statement of the target.
	Read functions("[TECHNIQUE]\n[FUNCTIONS]\nvec4 f(vec4 p)\n{\n return p;\n}\n[POSITION]\noPos=f(iPos);\n[END]\n",
	               0x43801);
	EXPECT_FALSE(functions.ok);
	// The body now ends in the bare value p, and its brace is closed with a semicolon. Validating
	// the GLSL then shows that the written function and the call in oPos fit together.
	Read valued("[TECHNIQUE]\n[FUNCTIONS]\nvec4 f(vec4 p)\n{\n p;\n};\n[POSITION]\noPos=f(iPos);\n[END]\n", 0x43801);
	ASSERT_TRUE(valued.ok) << valued.vp->errorStatement << " " << valued.vp->unknownName;
	std::string vertex = Take(valued.vp->get_string_vsh(0));
	GlCompileResult checked = GlslangValidate(vertex.c_str(), "vert");
	EXPECT_TRUE(checked.ok) << checked.log << vertex;
}

TEST(CompilerPasses, EmulatedPassFillsItsProgram) {
	// These flags select the emulated target: the pass becomes a CEmulatedVertexProgram that can
	// be run on the CPU.
	Read r("[DEFINES]\nCONST k = 1,2,3,4;\nVECTOR v;\n[TECHNIQUE]\n[POSITION]\noPos=iPos*k;\n[END]\n", 0x4000 | 0x2000);
	ASSERT_TRUE(r.ok) << r.vp->errorStatement;
	CEmulatedVertexProgram* e = r.vp->emulatedPrograms[0];
	ASSERT_NE(e, nullptr);
	EXPECT_EQ(e->constant_set[0], 1);
	EXPECT_EQ(e->constants[0].w, 4.0f);
	EXPECT_EQ(e->constant_set[1], 1); // a vector without value is set to zero
	// The constant is named by its register: that is what the emulator resolves.
	EXPECT_EQ(Emulated(*r.vp), std::vector<std::string>{"3 oPos,v0,c0"});
	// and the translated program runs: (1, 1, 1, 1) * k
	const float position[3] = {1, 1, 1};
	e->Exec(1, position, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 4, 0, nullptr, nullptr, 0);
	// Each output is 1 times the matching component of k, which gives 1, 2 and 3.
	EXPECT_EQ(e->out_positions[0], 1.0f);
	EXPECT_EQ(e->out_positions[1], 2.0f);
	EXPECT_EQ(e->out_positions[2], 3.0f);
}

TEST(CompilerPasses, EmulatedInstructionThatCannotBePlacedFailsTheTranslation) {
	// -k has no form on a machine without negation; the translation must fail, not run on nothing.
	Read r("[DEFINES]\nCONST k = 1,2,3,4;\n[TECHNIQUE]\n[POSITION]\noPos=iPos*(-k);\n[END]\n", 0x4000 | 0x2000);
	EXPECT_FALSE(r.ok);
	EXPECT_STREQ(r.vp->errorStatement, "oPos=iPos*(-k)");
	// The program object exists even after the refusal, so a caller has to look at failed, not at
	// the pointer. No instruction was stored, which leaves code_count at 0.
	ASSERT_NE(r.vp->emulatedPrograms[0], nullptr);
	EXPECT_TRUE(r.vp->emulatedPrograms[0]->failed);
	EXPECT_STREQ(r.vp->emulatedPrograms[0]->refusal, "negated operand");
	EXPECT_EQ(r.vp->emulatedPrograms[0]->code_count, 0);
}

} // namespace
