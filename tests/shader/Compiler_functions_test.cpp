// Calls of user functions and macros: the call line per target, the argument binding and its
// errors, the precedence of macros, function heads and bodies, and effects with a function or a
// macro drawn by Mesa.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "CompilerTestUtil.h"

namespace {

using Strings = std::vector<std::string>;

// The record the front end makes of the shadow function of the effects' light materials.
Macro* AddCalcshadow(CVertexProgram& vp) {
	vp.parse_script_ps_functions("floatcalcshadow(vec4pos,floatzval){tmp=sample(2,pos.xy);tmp.x;};");
	return vp.pixelFunctionCount == 1 ? &vp.pixelFunctions[0] : nullptr;
}

TEST(CompilerFunctions, CallLinePerTarget) {
	auto probe = ProgramFor(Target::Glsl);
	Macro* record = AddCalcshadow(*probe);
	ASSERT_NE(record, nullptr);
	EXPECT_STREQ(record->name, "calcshadow");
	EXPECT_STREQ(record->parameters, "pos,zval");
	EXPECT_EQ(record->parameterKinds[0], 4);
	EXPECT_EQ(record->parameterKinds[1], 1);
	EXPECT_EQ(record->returnKind, 1);
	EXPECT_STREQ(record->body, "tmp=sample(2,pos.xy)\ntmp.x\n");

	struct Case {
		Target target;
		const char* destination;
		const char* value;
		Strings lines;
	} cases[] = {
	    {Target::Glsl, "r3.x", "r3.x", {"r3.x = calcshadow(r1,r2.z)"}},
	    {Target::Glsl, "r3", "r3", {"r3.x = calcshadow(r1,r2.z)"}}, // the result kind gives the width
	    {Target::Hlsl3, "r3", "r3", {"r3.x = calcshadow(r1,r2.z)"}},
	    {Target::Metal, "r3.y", "r3.y", {"r3.y = calcshadow(r1,r2.z)"}},
	    // the subroutine reads its parameters from fresh registers and leaves its value in r11
	    {Target::D3dAsm, "r3", "r11", {"mov r0,r1", "mov r3.xyzw,r2.z", "call l0"}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(int(c.target));
		auto vp = ProgramFor(c.target);
		vp->model2 = 1; // calls exist from model 2 on
		ASSERT_NE(AddCalcshadow(*vp), nullptr);
		CList<Code> list;
		EXPECT_STREQ(vp->compile("calcshadow(r1,r2.z)", vp->scratch_copy(c.destination), &list), c.value);
		EXPECT_EQ(Lines(list), c.lines);
		EXPECT_FALSE(AnyError(*vp));
		if (c.target == Target::D3dAsm) {
			EXPECT_EQ(vp->pixelFunctions[0].parameterRegisters[0], 0);
			EXPECT_EQ(vp->pixelFunctions[0].parameterRegisters[1], 3);
			EXPECT_EQ(vp->registerUsed[11], 1);
		}
	}
}

TEST(CompilerFunctions, ArgumentBinding) {
	// A compound argument is computed first, into a register the call then names.
	auto vp = ProgramFor(Target::Glsl);
	AddCalcshadow(*vp);
	CList<Code> list;
	vp->compile("calcshadow(r1+r2,r2.z)", vp->scratch_copy("r5.x"), &list);
	EXPECT_EQ(Lines(list), (Strings{"r0 = r1 + r2", "r5.x = calcshadow(r0,r2.z)"}));
	EXPECT_FALSE(AnyError(*vp));

	// A float variable takes the value whole.
	auto scalar = ProgramFor(Target::Glsl);
	AddCalcshadow(*scalar);
	scalar->new_float_var("s");
	CList<Code> into;
	EXPECT_STREQ(scalar->compile("calcshadow(r1,r2.z)", scalar->scratch_copy("s"), &into), "s");
	EXPECT_EQ(Lines(into), Strings{"s = calcshadow(r1,r2.z)"});

	struct Failure {
		Target target;
		const char* call;
		const char* detail;
	} failures[] = {
	    {Target::Glsl, "calcshadow(r1)", "forgetten : \"zval\""},
	    {Target::Hlsl4, "calcshadow()", "forgetten : \"pos\""},
	    {Target::Glsl, "calcshadow(nowhere,r2.z)", "unknown : \"nowhere\""},
	    {Target::D3dAsm, "calcshadow(r1)", "forgetten : \"zval\""},
	};
	for (const Failure& f : failures) {
		SCOPED_TRACE(f.call);
		auto bad = ProgramFor(f.target);
		bad->model2 = 1;
		AddCalcshadow(*bad);
		CList<Code> none;
		char* d = bad->scratch_copy("r3");
		EXPECT_STREQ(bad->compile(f.call, d, &none), "r3");
		EXPECT_TRUE(bad->parameterError);
		EXPECT_STREQ(bad->unknownName, f.detail);
		EXPECT_STREQ(bad->errorParameters, f.call);
		for (const std::string& line : Lines(none)) EXPECT_EQ(line.find("call"), std::string::npos) << line;
		if (f.target != Target::D3dAsm) {
			EXPECT_EQ(none.nb, 0);
		}
	}
}

TEST(CompilerFunctions, WhatACallFinds) {
	// A macro hides the function of its name; a function hides the built-in of its name while
	// model 2 is on, and the built-in comes back without it.
	auto vp = ProgramFor(Target::Glsl);
	vp->parse_script_ps_functions("floatdot(vec4a,vec4b){a.x;};");
	CList<Code> list;
	vp->compile("dot(r1,r2)", vp->scratch_copy("r3.x"), &list);
	EXPECT_EQ(Lines(list), Strings{"r3.x = dot(r1,r2)"});
	Macro macro{};
	strcpy(macro.name, "dot");
	strcpy(macro.parameters, "v");
	strcpy(macro.body, "v\n");
	list_append(vp->macroList, macro);
	CList<Code> expanded;
	char* value = vp->compile("dot(r1)", vp->scratch_copy("r3.x"), &expanded);
	ASSERT_EQ(Lines(expanded).size(), 1u);
	EXPECT_EQ(Lines(expanded)[0], std::string(value) + " = r1"); // the formal takes the argument
	EXPECT_EQ(std::string(value).find("dot"), std::string::npos);

	auto plain = ProgramFor(Target::Glsl);
	plain->parse_script_ps_functions("floatdot(vec4a,vec4b){a.x;};");
	plain->model2 = 0;
	plain->api = 1;
	CList<Code> arb;
	plain->compile("dot(r1,r2)", plain->scratch_copy("r3"), &arb);
	EXPECT_EQ(Lines(arb), Strings{"DP3 r3,r1,r2"});

	// Only slots 0 to 31 are searched.
	auto many = ProgramFor(Target::Glsl);
	std::string text;
	for (int i = 0; i < 33; i++) text += "floatf" + std::to_string(i) + "(vec4a){a.x;};";
	many->parse_script_ps_functions(text.c_str());
	ASSERT_EQ(many->pixelFunctionCount, 33);
	EXPECT_EQ(many->psfnnum("f31(r1)"), 31);
	EXPECT_EQ(many->psfnnum("f32(r1)"), -1);
	EXPECT_EQ(many->psfnnum("f31"), -1);
	many->checkDefined = 1;
	CList<Code> unknown;
	many->compile("f32(r1)", many->scratch_copy("r3"), &unknown);
	EXPECT_TRUE(many->undefinedName);
}

TEST(CompilerFunctions, HeadsAndBodies) {
	struct Case {
		Target target;
		const char* text;
		Strings lines;
		const char* head;
		const char* value;
	} cases[] = {
	    {Target::Hlsl3, "float4f(float2a,iofloat2b){a;};", {"return a"}, "float4 f(float2 a,inout float2 b)", "f"},
	    {Target::Glsl,
	     "float4f(float2a,iofloat2b){a;};",
	     {"vec4 f(vec2 a,inout vec2 b)", "{", "", "return a;", "}"},
	     "vec4 f(vec2 a,inout vec2 b)",
	     "r11"},
	    {Target::Glsl,
	     "vec3g(vec3n,floats){t=n*s;t;};",
	     {"vec3 g(vec3 n,float s)", "{", "vec4 r0;", "", "r0 = n * s;", "return r0;", "}"},
	     "vec3 g(vec3 n,float s)",
	     "r11"},
	    {Target::Hlsl4, "floatq(){SCALAR_ONE;};", {"return trigo_cst.z"}, "float q()", "q"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.text);
		auto vp = ProgramFor(c.target);
		vp->parse_script_ps_functions(c.text);
		ASSERT_EQ(vp->pixelFunctionCount, 1);
		CList<Code> list;
		EXPECT_STREQ(vp->compile_function(&vp->pixelFunctions[0], &list), c.value);
		EXPECT_EQ(Lines(list), c.lines);
		EXPECT_STREQ(vp->functionHeader, c.head);
		EXPECT_FALSE(AnyError(*vp));
		EXPECT_STREQ(vp->functionParameterNames[0], ""); // the parameters are gone after the function
	}

	// The Direct3D assembly body reads its parameters from the registers of the call and moves
	// its result into r11.
	auto asm_vp = ProgramFor(Target::D3dAsm);
	asm_vp->model2 = 1;
	AddCalcshadow(*asm_vp);
	CList<Code> call;
	asm_vp->compile("calcshadow(r1,r2.z)", asm_vp->scratch_copy("r3"), &call);
	CList<Code> body;
	EXPECT_STREQ(asm_vp->compile_function(&asm_vp->pixelFunctions[0], &body), "r11");
	Strings lines = Lines(body);
	ASSERT_EQ(lines.size(), 2u);
	EXPECT_EQ(lines[0].substr(0, 5), "texld");
	EXPECT_NE(lines[0].find("r0"), std::string::npos) << lines[0]; // pos is the call's r0
	EXPECT_EQ(lines[1].substr(0, 8), "mov r11,");
	EXPECT_EQ(asm_vp->temporaryInUse[0], 0); // the parameter's reservation ends with the function

	struct Bad {
		const char* text;
		bool syntax, loop;
	} bad[] = {
	    {"floatf(vec4a){a.x+1;};", true, false},
	    {"floatf(vec4a){a.x.y;};", true, false},
	    {"floatf(vec4a){rep(2);t=a;t.x;};", false, true},
	};
	for (const Bad& b : bad) {
		SCOPED_TRACE(b.text);
		auto vp = ProgramFor(Target::Glsl);
		vp->parse_script_ps_functions(b.text);
		CList<Code> list;
		vp->compile_function(&vp->pixelFunctions[0], &list);
		EXPECT_EQ(bool(vp->syntaxError), b.syntax);
		EXPECT_EQ(bool(vp->loopError), b.loop);
	}
}

TEST(CompilerFunctions, MacroExpansionPerTarget) {
	Macro macro{};
	strcpy(macro.name, "sq");
	strcpy(macro.parameters, "v");
	strcpy(macro.body, "t=v*v\nt\n");
	struct Case {
		Target target;
		Strings lines; // with @ the body's temporary and # the formal's
	} cases[] = {
	    {Target::Glsl, {"# = r1", "@ = # * #"}},
	    {Target::Hlsl3, {"# = r1", "@ = # * #"}},
	    {Target::Arb, {"MOV #,r1", "MUL @,#,#"}},
	    {Target::D3dAsm, {"mov #,r1", "mul @,#,#"}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(int(c.target));
		auto vp = ProgramFor(c.target);
		list_append(vp->macroList, macro);
		vp->new_temp_register(), vp->new_temp_register(), vp->new_temp_register(); // r0..r2 stay the caller's
		vp->registerHeld[0] = vp->registerHeld[1] = vp->registerHeld[2] = 1;
		CList<Code> list;
		std::string value = vp->compile("sq(r1)", vp->scratch_copy("r0"), &list);
		Strings lines = Lines(list);
		ASSERT_EQ(lines.size(), 2u);
		// the body's name is a temporary of the expansion and the value is read from it
		std::string T = value, V = lines[0].substr(lines[0][0] == 'm' || lines[0][0] == 'M' ? 4 : 0, 2);
		EXPECT_EQ(T.size(), 2u);
		EXPECT_NE(T, V);
		EXPECT_NE(T, "r0");
		for (std::string expected : c.lines) {
			for (size_t at; (at = expected.find('@')) != std::string::npos;) expected.replace(at, 1, T);
			for (size_t at; (at = expected.find('#')) != std::string::npos;) expected.replace(at, 1, V);
			EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected << "\n"
			                                                                        << Joined(lines);
		}
		EXPECT_FALSE(vp->keepTemporaries);
		EXPECT_FALSE(AnyError(*vp)) << int(vp->syntaxError) << int(vp->modifierError) << int(vp->undefinedName)
		                            << vp->unknownName;
	}
	// A macro that expands itself stops with an error instead of for ever.
	auto endless = ProgramFor(Target::Glsl);
	Macro self{};
	strcpy(self.name, "m");
	strcpy(self.parameters, "v");
	strcpy(self.body, "w=m(v)\nw\n");
	list_append(endless->macroList, self);
	CList<Code> lines;
	endless->compile("m(r1)", endless->scratch_copy("r0"), &lines);
	EXPECT_TRUE(endless->syntaxError);
	EXPECT_EQ(endless->macroDepth, 0);

	auto emulated = ProgramFor(Target::Emulated);
	list_append(emulated->macroList, macro);
	CList<Code> list;
	emulated->compile("sq(r1)", emulated->scratch_copy("r5"), &list);
	Strings ops = Emulated(*emulated);
	ASSERT_EQ(ops.size(), 2u);
	EXPECT_EQ(ops[0].substr(0, 2), "0 "); // the formal's move
	EXPECT_EQ(ops[1].substr(0, 2), "3 "); // the body's product
}

// ---- Whole effects in Mesa: a pixel function and a macro compute what their bodies say.
TEST(CompilerFunctions, FunctionsAndMacrosDrawTheirValues) {
	REQUIRE_GL();
	GlDrawInput input;
	input.vectors["u0"] = {0.25f, -0.5f, 0.75f, 2.0f};
	input.vectors["u1"] = {0.5f, 0.125f, -0.25f, 0.5f};
	input.quad = FullQuad(1, 1, 1, 1);
	struct Case {
		const char* sections;
		const char* statements;
		std::array<double, 4> expected;
	} cases[] = {
	    // blend(a,b,s) = a*s + b, called with a compound argument
	    {"[PSFUNCTIONS]\nvec4 blend(vec4 a,vec4 b,float s)\n{\nt = a * s;\nt = t + b;\nt;\n};\n",
	     "r0 = blend(u0,u1,u1.x+u1.y);\n",
	     {0.25 * 0.625 + 0.5, -0.5 * 0.625 + 0.125, 0.75 * 0.625 - 0.25, 2.0 * 0.625 + 0.5}},
	    // the first component only, from a scalar function
	    {"[PSFUNCTIONS]\nfloat sum2(vec4 a)\n{\nt.x = a.x + a.y;\nt.x;\n};\n",
	     "r0 = u1;\nr0.y = sum2(u0);\n",
	     {0.5, -0.25, -0.25, 0.5}},
	    // a scalar function inside an expression: its value lands in a temporary's first component
	    {"[PSFUNCTIONS]\nfloat sum2(vec4 a)\n{\nt.x = a.x + a.y;\nt.x;\n};\n",
	     "r0 = u1;\nr0.x = sum2(u0) * 2.0;\nr0.z = sum2(u1) + u0.w;\n",
	     {-0.5, 0.125, 2.625, 0.5}},
	    {"[PSFUNCTIONS]\nfloat shadowterm(vec4 p,float z)\n{\nt.x = p.x + z;\nt.x;\n};\n",
	     "r0 = u1;\nr0.x = shadowterm(u0, 0.01);\nr0.y = 1.0 - shadowterm(u1, 0.5);\n",
	     {0.26, 0.0, -0.25, 0.5}},
	    // a macro expanded in place, its local and its formal in temporaries of their own
	    {"[MACROS]\ntwice(v)\n{\nw=v+v;\nw;\n}\n", "r0 = twice(u0);\n", {0.5, -1.0, 1.5, 4.0}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.sections);
		std::string effect = std::string("[VERTEXFORMAT]\nXYZ\n[DEFINES]\nPSVECTOR u0;\nPSVECTOR u1;\n") + c.sections +
		                     "[TECHNIQUE]\nSHADERS\n[POSITION]\noPos = iPos;\n[SHADER]\n" + c.statements +
		                     "Out = r0;\n[END]\n";
		std::vector<float> pixel = TranslateValidateDraw(effect, input);
		if (pixel.size() != 4) continue;
		for (int k = 0; k < 4; k++) EXPECT_NEAR(pixel[size_t(k)], c.expected[size_t(k)], 1e-5) << "component " << k;
	}
}

} // namespace

namespace {

// A compiled function and a call of it, as a whole HLSL text, pass glslang's HLSL front end.
TEST(CompilerFunctions, HlslFunctionsAndCallsPassGlslang) {
	for (Target t : {Target::Hlsl3, Target::Hlsl4}) {
		SCOPED_TRACE(int(t));
		auto vp = ProgramFor(t);
		vp->parse_script_ps_functions(
		    "float4blend(float4a,float4b,floats){t=a*s;t=t+b;t;};floatsum2(float4a){t.x=a.x+a.y;t.x;};");
		ASSERT_EQ(vp->pixelFunctionCount, 2);
		std::string text;
		for (int f = 0; f < 2; f++) {
			CList<Code> body;
			EXPECT_STREQ(vp->compile_function(&vp->pixelFunctions[f], &body), vp->pixelFunctions[f].name);
			text += std::string(vp->functionHeader) + "\n{\n  float4 r0 = 0;\n";
			for (const std::string& line : Lines(body)) text += "  " + line + ";\n";
			text += "}\n";
		}
		CList<Code> call;
		vp->new_temp_register(), vp->new_temp_register();
		vp->compile("blend(r0,r1,r1.x+r0.y)", vp->scratch_copy("r1"), &call);
		vp->compile("sum2(r1)", vp->scratch_copy("r0.w"), &call);
		EXPECT_FALSE(AnyError(*vp)) << vp->unknownName;
		text += "float4 main(float4 u : TEXCOORD0) : COLOR0\n{\n";
		for (int k = 0; k < 6; k++) text += "  float4 r" + std::to_string(k) + " = u;\n";
		for (const std::string& line : Lines(call)) text += "  " + line + ";\n";
		text += "  return r0;\n}\n";
		GlCompileResult r = GlslangValidateHlsl(text.c_str(), "frag", "main", t == Target::Hlsl3);
		EXPECT_TRUE(r.ok) << r.log << text;
	}
}

} // namespace

namespace {

// Macros that call themselves or each other several times each grow as a power of their depth: every shape is
// bounded by the body lines one translation may expand, a refusal fails the translation clearly and ends its
// expansions, and shapes within the bound compile as they did.
TEST(CompilerFunctions, MacroExpansionsAreBoundedPerTranslation) {
	struct Definition {
		std::string name, parameters, body;
	};
	auto chain = [](int macros, int calls) {
		// m0 calls m1 `calls` times, m1 calls m2, ...; the last one is a plain body
		std::vector<Definition> d;
		for (int k = 0; k < macros; k++) {
			std::string body;
			if (k + 1 < macros)
				for (int c = 0; c < calls; c++) body += "w=m" + std::to_string(k + 1) + "(v)\n";
			else
				body = "w=v+v\n";
			d.push_back({"m" + std::to_string(k), "v", body + "w\n"});
		}
		return d;
	};
	struct Case {
		const char* what;
		std::vector<Definition> macros;
		int calls;  // of m0 from the section, one statement each
		bool fails; // the bound refuses the translation
	} cases[] = {
	    {"calls itself once", {{"m0", "v", "w=m0(v)\nw\n"}}, 1, true},
	    {"calls itself twice", {{"m0", "v", "w=m0(v)\nr1=vec4(v.x,v.y,v.z,2.0)\nw=m0(v)\nw\n"}}, 1, true},
	    {"calls itself eight times", {{"m0", "v", [] {
		                                   std::string b;
		                                   for (int k = 0; k < 8; k++) b += "w=m0(v)\n";
		                                   return b + "w\n";
	                                   }()}},
	     1, true},
	    {"two macros calling each other twice",
	     {{"m0", "v", "w=m1(v)\nw=m1(v)\nw\n"}, {"m1", "v", "t=m0(v)\nt=m0(v)\nt\n"}}, 1, true},
	    {"sixteen macros each calling the next twice", chain(16, 2), 1, true},
	    {"three macros each calling the next 200 times", chain(3, 200), 1, true},
	    {"the past-the-bound chain called many times", chain(12, 2), 50, true},
	    {"a macro of one line called 2,000 times", {{"m0", "v", "w=v+v\nw\n"}}, 2000, false},
	    // an expansion inside another ends the outer one's temporaries: the outer one writes a register
	    {"a macro calling another twice, called 1,000 times",
	     {{"m0", "v", "r2=m1(v)\nr2=m1(v)\nr2\n"}, {"m1", "v", "w=v+v\nw\n"}}, 1000, false},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		auto vp = ProgramFor(Target::Glsl);
		for (const Definition& d : c.macros) {
			Macro m{};
			snprintf(m.name, sizeof m.name, "%s", d.name.c_str());
			snprintf(m.parameters, sizeof m.parameters, "%s", d.parameters.c_str());
			snprintf(m.body, sizeof m.body, "%s", d.body.c_str());
			list_append(vp->macroList, m);
		}
		CList<Code> list;
		for (int k = 0; k < c.calls; k++) {
			nstrings = 0;
			vp->compile("m0(r1)", vp->scratch_copy("r0"), &list);
		}
		const size_t lines = Lines(list).size();
		EXPECT_EQ(bool(vp->syntaxError), c.fails) << vp->error_line;
		EXPECT_EQ(vp->macroDepth, 0);
		EXPECT_FALSE(vp->keepTemporaries);
		// a body line compiles into a few target lines at most
		EXPECT_LE(lines, size_t(4 * CVertexProgram::MACRO_LINES)) << "lines";
		if (!c.fails) continue;
		EXPECT_NE(vp->error_line[0], 0) << "says why";
		EXPECT_EQ(vp->macroLinesLeft, 0) << "an expansion was refused";
		// the translation has failed: a further call expands nothing, until the next translation
		vp->compile("m0(r1)", vp->scratch_copy("r0"), &list);
		EXPECT_EQ(Lines(list).size(), lines);
		vp->reset(-1);
		EXPECT_EQ(vp->macroLinesLeft, CVertexProgram::MACRO_LINES);
	}
}

// The same through a whole effect text: the self-calling macro fails the translation with a syntax error, and a
// text calling a macro many times within the bound translates.
TEST(CompilerFunctions, EffectsWithSelfCallingMacrosFailClearly) {
	const std::string head = "[VERTEXFORMAT]\nXYZ\n[DEFINES]\nPSVECTOR u0;\nPSVECTOR u1;\n[MACROS]\n";
	std::string many;
	for (int k = 0; k < 300; k++) many += "r1 = twice(u0);\n";
	struct Case {
		const char* what;
		std::string macros, statements;
		bool ok;
	} cases[] = {
	    {"twice calls itself twice", "twice(v)\n{\nw=v+v;\nr1 = twice(u0);\nr1 = twice(u0);\nw;\n}\n",
	     "r1 = twice(u0);\nr1 = twice(u1);\n", false},
	    {"twice is plain, called 300 times", "twice(v)\n{\nw=v+v;\nw;\n}\n", many, true},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		const std::string text = head + c.macros + "[TECHNIQUE]\nSHADERS\n[POSITION]\noPos = iPos;\n[SHADER]\n" +
		                         c.statements + "Out = r1;\n[END]\n";
		auto vp = NewProgram();
		vp->reset(-1);
		const bool ok = vp->read_shader(text.c_str(), 0x43801);
		EXPECT_EQ(ok, c.ok);
		EXPECT_EQ(bool(vp->syntaxError), !c.ok);
		if (!c.ok) {
			EXPECT_EQ(vp->macroLinesLeft, 0) << "the refusal ended the expansions";
		}
		vp->Free();
	}
}

} // namespace
