// The operand translator per target, the operand shape helpers and the built-in chain's exits.
#include <gtest/gtest.h>

#include "CompilerTestUtil.h"

namespace {

// One row is one call of var on a fresh program. The target decides the number suffix, the
// register limit and the names of the built-ins.
struct OperandCase {
	Target target;
	const char* operand;
	const char* expected;
};

TEST(CompilerOperands, NumbersScalarsAndRegistersPerTarget) {
	// A whole number gains ".0", and the HLSL and D3dAsm targets add "f", so "2" becomes "2.0f"; a
	// text with a point keeps its digits, even ".5". A named scalar becomes a component of a
	// built-in constant, with a minus sign carried over. ZSCALE and SPRITEZVALUE are written out
	// as numbers instead. Where two-digit registers stop at r11, the second digit is dropped:
	// r17.x becomes r1.x.
	const OperandCase cases[] = {
	    {Target::Glsl, "2", "2.0"},
	    {Target::Glsl, "-2", "-2.0"},
	    {Target::Glsl, "0.5", "0.5"},
	    {Target::Glsl, ".5", ".5"},
	    {Target::Hlsl3, "2", "2.0f"},
	    {Target::Hlsl3, "0.5", "0.5f"},
	    {Target::D3dAsm, "-3", "-3.0f"},
	    {Target::Emulated, "4", "4.0"},
	    {Target::Glsl, "SCALAR_HALF", "trigo_cst2.w"},
	    {Target::Glsl, "-SCALAR_PI", "-trigo_cst.w"},
	    {Target::Hlsl4, "SCALAR_1DIV5", "trigo_cst4.y"},
	    {Target::D3dAsm, "SCALAR_HALF", "c2.w"}, // trigo_cst2 is the third built-in constant
	    {Target::D3dAsm, "SCALAR_ONE", "c1.z"},
	    {Target::Glsl, "ZSCALE", "0.00002"},
	    {Target::Arb, "-SPRITEZVALUE", "-0.00002"},
	    {Target::Hlsl3, "ZSCALE", "0.00002f"},
	    {Target::Glsl, "r17.x", "r17.x"},
	    {Target::Arb, "r17.x", "r1.x"},     // two-digit names above r11 need model 2 or 3
	    {Target::Arb, "r11.y", "r11.y"},
	    {Target::D3dAsm, "r12", "r1"},
	    {Target::Glsl, "-r3.x", "-r3.x"},
	    {Target::Glsl, "1-r3.xy", "1 - r3.xy"},
	    {Target::Glsl, "r3[0]", "r3"}, // with a bracket no selection is kept
	    {Target::Glsl, "iPos.xyz", "VertexPosition.xyz"},
	    {Target::Glsl, "oTexture1", "gl_TexCoord[1]"},
	    {Target::D3dAsm, "oDiffuse.w", "oD0.w"},
	    {Target::Arb, "iNorm", "iNorm"},
	};
	for (const OperandCase& c : cases) {
		// var leaves marks and error flags in the program, so sharing one between rows would let
		// an earlier operand decide a later result.
		auto vp = ProgramFor(c.target);
		EXPECT_STREQ(vp->var(c.operand, 0), c.expected) << c.operand << " target " << int(c.target);
		EXPECT_FALSE(AnyError(*vp)) << c.operand;
	}
}

TEST(CompilerOperands, BuiltinScalarsAndRegistersLeaveTheirMarks) {
	auto vp = ProgramFor(Target::Glsl);
	vp->var("SCALAR_HALF", 0);
	// Only the constant behind the scalar is marked; its neighbour at index 1 has to stay clear.
	// The marks add up over the calls, as the same program serves the whole test.
	EXPECT_EQ(vp->builtin_used[0][2], 1); // trigo_cst2
	EXPECT_EQ(vp->builtin_used[0][1], 0);
	vp->var("zerocinq", 0);
	EXPECT_EQ(vp->builtin_used[0][5], 1);
	vp->var("r5.x", 0);
	EXPECT_EQ(vp->registerUsed[5], 1);
	EXPECT_EQ(vp->registerHeld[5], 1); // temporaries now avoid it
	EXPECT_NE(vp->new_temp_register(), 5);
}

TEST(CompilerOperands, VariablesKeepTheirRegisterAndComplement) {
	auto vp = ProgramFor(Target::Glsl);
	// The second argument is 1 where a name is assigned and 0 where it is read. The results are
	// kept as strings so that the next call can't alter them, whatever storage var returns.
	std::string first = vp->var("pos", 1);
	std::string other = vp->var("nrm", 1);
	EXPECT_EQ(first, "r0");
	EXPECT_EQ(other, "r1");
	EXPECT_STREQ(vp->var("pos.xy", 0), "r0.xy");
	// The complement of a variable comes back without blanks, "1-r1", while that of a register
	// written directly, "1-r3.xy" in the table above, comes back as "1 - r3.xy". Both spellings
	// are expected.
	EXPECT_STREQ(vp->var("1-nrm", 0), "1-r1");
	EXPECT_STREQ(vp->var("-pos.z", 0), "-r0.z");
	EXPECT_FALSE(vp->syntaxError);
	// read before anything assigned it
	EXPECT_STREQ(vp->var("later", 0), "r2");
	// The name still receives the next free register, r2, after r0 and r1, so the flag is the sign
	// that something was wrong, not the returned text.
	EXPECT_TRUE(vp->syntaxError);
}

TEST(CompilerOperands, UndefinedNamesAreRecordedWhileChecking) {
	auto vp = ProgramFor(Target::Glsl);
	// Undefined names are noted in undefinedName and unknownName with this switch on. The recorded
	// text is the operand as written, selection included.
	vp->checkDefined = 1;
	vp->var("iPos", 0);
	EXPECT_FALSE(vp->undefinedName);
	vp->var("nothing.x", 0);
	vp->var("else_too", 0);
	EXPECT_TRUE(vp->undefinedName);
	EXPECT_STREQ(vp->unknownName, "nothing.x"); // the first one is kept
}

TEST(CompilerOperands, ConstantIndexesPerDialect) {
	struct Case {
		Target target;
		const char* expected;
	} cases[] = {
	    {Target::Glsl, "Bones[2].x"},
	    {Target::Hlsl3, "Bones[2].x"},
	    {Target::Arb, "Bones[8].x"}, // a matrix takes four rows
	};
	for (const Case& c : cases) {
		auto vp = ProgramFor(c.target);
		// The second argument makes Bones a matrix and the third gives it three elements, so index
		// 2 is the last valid one.
		ASSERT_TRUE(vp->new_constant("Bones", 1, 3));
		EXPECT_STREQ(vp->var("Bones[2].x", 0), c.expected) << int(c.target);
		EXPECT_FALSE(AnyError(*vp)) << int(c.target);
	}
	// the register-addressed targets declare arrays element by element
	auto vp = ProgramFor(Target::D3dAsm);
	// Taken before the declarations, so it is the register of Bones0. Each matrix fills four
	// registers, so Bones1, which Bones[1] has to find, begins at first + 4.
	int first = vp->vertexRegisterCount;
	for (int k = 0; k < 3; k++) ASSERT_TRUE(vp->new_constant(("Bones" + std::to_string(k)).c_str(), 1));
	EXPECT_EQ(std::string(vp->var("Bones[1]", 0)), "c" + std::to_string(first + 4));
	// an index past every constant register names nothing, however many digits it has (its register number
	// would overflow)
	for (Target t : {Target::Arb, Target::Glsl, Target::D3dAsm, Target::Emulated})
		for (const char* operand : {"Bones[2048].x", "Bones[1000000000].x", "Bones[99999999999999999999]"}) {
			auto p = ProgramFor(t);
			ASSERT_TRUE(p->new_constant("Bones", 1, 3));
			// The refusal has to come before the index is multiplied by four rows: 1000000000 * 4
			// = 4000000000 is beyond a 32-bit int, and the twenty-digit index doesn't fit in 64
			// bits either. The result is an empty text, not null.
			EXPECT_STREQ(p->var(operand, 0), "") << operand << " target " << int(t);
			EXPECT_TRUE(p->syntaxError) << operand << " target " << int(t);
		}
}

TEST(CompilerOperands, ComputedIndexesAddressPerDialect) {
	struct Case {
		Target target;
		// Arb has to load its address register by a separate instruction first. GLSL and HLSL
		// index in place, GLSL with a cast to int because the register holds floats.
		const char* line;    // the addressing line, empty for none
		const char* operand; // the translation
	} cases[] = {
	    {Target::Arb, "ARL A0.x,r0.x", "M[A0.x].y"},
	    {Target::Glsl, "", "M[int(r0.x)].y"},
	    {Target::Hlsl3, "", "M[r0.x].y"},
	};
	for (const Case& c : cases) {
		auto vp = ProgramFor(c.target);
		ASSERT_TRUE(vp->new_constant("M", 2, 8));
		// The index variable has to be assigned first, since reading an unassigned name raises an
		// error. As the first variable of the program it gets r0.
		vp->var("i", 1); // r0
		CList<Code> list;
		// var takes no list, so an addressing line goes to currentList, which has to point at a
		// list before the call.
		vp->currentList = &list;
		EXPECT_STREQ(vp->var("M[i.x].y", 0), c.operand) << int(c.target);
		std::vector<std::string> lines = Lines(list);
		if (c.line[0]) {
			ASSERT_EQ(lines.size(), 1u) << int(c.target);
			EXPECT_EQ(lines[0], c.line);
		} else {
			EXPECT_TRUE(lines.empty()) << Joined(lines);
		}
	}
	auto vp = ProgramFor(Target::D3dAsm);
	vp->model2 = 1;
	int first = vp->vertexRegisterCount;
	// Declaring element 0 is enough: a computed index needs just the register where the array
	// starts, to which a0.x is added at run time.
	ASSERT_TRUE(vp->new_constant("M0", 2));
	vp->var("i", 1);
	CList<Code> list;
	vp->currentList = &list;
	EXPECT_EQ(std::string(vp->var("M[i.x]", 0)), "c[" + std::to_string(first) + "+a0.x]");
	EXPECT_EQ(Lines(list), std::vector<std::string>{"mova a0.x,r0.x"});
}

TEST(CompilerShapes, WidthsAndFitting) {
	auto vp = ProgramFor(Target::Glsl);
	ASSERT_GE(vp->new_float_var("s"), 0);
	// These parameters are entered by hand, as no function is parsed here. The width of a
	// parameter comes from its kind: 6 counts as two components and 8 as four.
	snprintf(vp->functionParameterNames[0], 64, "%s", "p6");
	vp->functionParameterKinds[0] = 6;
	snprintf(vp->functionParameterNames[1], 64, "%s", "p8");
	vp->functionParameterKinds[1] = 8;
	// A plain name counts as four components and a number as one. The dot in "i.v0" introduces a
	// member, not a selection, so it also counts as four.
	const std::pair<const char*, int> widths[] = {{"2.0", 1}, {"pos", 4},  {"pos.xy", 2}, {"i.v0", 4},
	                                              {"s", 1},   {"p6", 2},   {"p8", 4},     {"r1.xyz", 3}};
	for (const auto& [text, width] : widths) EXPECT_EQ(vp->numberswz(text), width) << text;

	// Shared by two helpers. resfield gives a bare register the destination's selection, or .x for
	// a float, and leaves an existing selection alone. swizzle also repeats a single component to
	// the destination's width, so "d.w" for "n.xy" becomes "d.ww".
	struct Fit {
		const char* destination;
		const char* name;
		const char* expected;
	};
	for (const Fit& f : {Fit{"pos.xyz", "r3", "r3.xyz"}, Fit{"pos", "r3", "r3"}, Fit{"s", "r3", "r3.x"},
	                     Fit{"pos.xyz", "r3.x", "r3.x"}}) {
		// The helpers rewrite the name in place and may lengthen it, so it goes into a buffer with
		// room to spare.
		char name[64];
		snprintf(name, sizeof name, "%s", f.name);
		vp->resfield(f.destination, name);
		EXPECT_STREQ(name, f.expected) << f.destination << " " << f.name;
	}
	for (const Fit& f : {Fit{"n.xyz", "d", "d.xyz"}, Fit{"n.xy", "d.w", "d.ww"}, Fit{"n.xyzw", "d.w", "d.wwww"},
	                     Fit{"n", "d.w", "d.w"}}) {
		char text[64];
		snprintf(text, sizeof text, "%s", f.name);
		vp->swizzle(f.destination, text);
		EXPECT_STREQ(text, f.expected) << f.destination << " " << f.name;
	}
	char out[64];
	// The narrower operand decides the selection: widths 2 and 3 give .xy, 4 and 3 give .xyz, 1
	// and 1 give .x.
	vp->outputfield2(out, "d", "a.xy", "b.xyz");
	EXPECT_STREQ(out, "d.xy");
	vp->outputfield2(out, "d", "a", "b.xyz");
	EXPECT_STREQ(out, "d.xyz");
	vp->outputfield2(out, "d", "1.0", "2.0");
	EXPECT_STREQ(out, "d.x");
}

TEST(CompilerShapes, ArgumentAndSumSplits) {
	auto vp = ProgramFor(Target::Glsl);
	char* items[16];
	// A global counter, set to a known start whatever earlier tests left in it.
	nstrings = 0;
	// A comma inside parentheses doesn't split. An empty text has no items at all, but an empty
	// place between two commas counts as one.
	ASSERT_EQ(vp->multiple_argument_parse_virg("a,f(b,c),d", items), 3);
	EXPECT_STREQ(items[1], "f(b,c)");
	EXPECT_EQ(vp->multiple_argument_parse_virg("", items), 0);
	ASSERT_EQ(vp->multiple_argument_parse_virg("a,,b", items), 3);
	EXPECT_STREQ(items[1], "");
	char *left, *right;
	// The result tells the operator at the split: 1 for minus, 2 for plus, 0 for none. A leading
	// minus belongs to the left operand, and a sign inside brackets is passed over.
	EXPECT_EQ(vp->str_operateur_moins("a-b+c", &left, &right), 1);
	EXPECT_STREQ(left, "a");
	EXPECT_STREQ(right, "b+c");
	EXPECT_EQ(vp->str_operateur_moins("-a+b", &left, &right), 2);
	EXPECT_STREQ(left, "-a");
	EXPECT_EQ(vp->str_operateur_moins("m[i+1]", &left, &right), 0);
	// With api 0 the sampler number picks the register, through outer parentheses too: 3 gives r3,
	// while 7 gives r0. With api 1 nothing is forced and the result is null.
	vp->api = 0;
	EXPECT_STREQ(vp->test_force_register("(sample(3,uv))"), "r3");
	EXPECT_STREQ(vp->test_force_register("sample(7,uv)"), "r0");
	vp->api = 1;
	EXPECT_EQ(vp->test_force_register("sample(3,uv)"), nullptr);
}

TEST(CompilerDispatch, ChainExitsAndFallThrough) {
	auto vp = ProgramFor(Target::Glsl);
	CList<Code> list;
	// case-sensitive names: MAX(a,b) is one operand, an unknown name
	vp->checkDefined = 1;
	char* d = vp->scratch_copy("r0");
	vp->compile("MAX(a,b)", d, &list);
	EXPECT_TRUE(vp->undefinedName);
	EXPECT_TRUE(list.nb == 0);
	// a built-in given the wrong number of arguments takes the empty-argument exit
	auto other = ProgramFor(Target::Glsl);
	// Each exit gets its own program, so the flags checked belong to that call alone.
	char* d2 = other->scratch_copy("r0");
	EXPECT_STREQ(other->compile("QuarterInterpolate(r1)", d2, &list), "");
	EXPECT_TRUE(other->parameterError);
	EXPECT_TRUE(other->syntaxError);
	EXPECT_STREQ(other->errorParameters, "QuarterInterpolate(r1)");
	// an operand wider than its destination
	auto wide = ProgramFor(Target::Glsl);
	char* d3 = wide->scratch_copy("r0.x");
	// Three components don't fit into one, but the operand still comes back unchanged; the
	// mismatch shows in modifierError alone.
	EXPECT_STREQ(wide->compile("r1.xyz", d3, &list), "r1.xyz");
	EXPECT_TRUE(wide->modifierError);
	// Cleared by hand so that the second call shows its own outcome. With pixelOutputTarget set,
	// the same mismatch is accepted.
	wide->modifierError = 0;
	wide->pixelOutputTarget = 1;
	wide->compile("r1.xyz", d3, &list);
	EXPECT_FALSE(wide->modifierError);
}

TEST(CompilerDispatch, ComparisonSelectsPerTarget) {
	struct Case {
		Target target;
		const char* expression;
		// GLSL's conditional operator takes a single bool, so a four-component comparison is
		// written as four lines; HLSL compares the whole vector in one. The emulated target adds
		// no text lines, so its row is empty and its instruction is read through Emulated after
		// the loop.
		std::vector<std::string> lines;
	} cases[] = {
	    {Target::Glsl,
	     "sge(r1,r2)",
	     {"r0.x = ( r1.x >= r2.x ) ? 1.0 : 0.0", "r0.y = ( r1.y >= r2.y ) ? 1.0 : 0.0",
	      "r0.z = ( r1.z >= r2.z ) ? 1.0 : 0.0", "r0.w = ( r1.w >= r2.w ) ? 1.0 : 0.0"}},
	    {Target::Glsl, "slt(r1.x,r2.x)", {"r0 = ( r1.x < r2.x ) ? 1.0 : 0.0"}},
	    {Target::Hlsl3, "sge(r1,r2)", {"r0 = ( r1 >= r2 ) ? 1.0f : 0.0f"}},
	    {Target::Arb, "slt(r1,r2)", {"SLT r0,r1,r2"}},
	    {Target::D3dAsm, "sge(r1,r2)", {"sge r0,r1,r2"}},
	    {Target::Emulated, "sge(r1,r2)", {}},
	};
	for (const Case& c : cases) {
		auto vp = ProgramFor(c.target);
		CList<Code> list;
		char* d = vp->scratch_copy("r0");
		EXPECT_STREQ(vp->compile(c.expression, d, &list), "r0");
		EXPECT_EQ(Lines(list), c.lines) << c.expression << " target " << int(c.target);
		EXPECT_FALSE(AnyError(*vp));
	}
	auto emulated = ProgramFor(Target::Emulated);
	CList<Code> list;
	emulated->compile("sge(r1,r2)", emulated->scratch_copy("r0"), &list);
	EXPECT_EQ(Emulated(*emulated), std::vector<std::string>{"6 r0,r1,r2"});
	// without a top-level comma
	auto bad = ProgramFor(Target::Glsl);
	EXPECT_STREQ(bad->compile("sge(r1)", bad->scratch_copy("r0"), &list), "");
	EXPECT_TRUE(bad->syntaxError);
}

// Operands at and past the operand translator's own buffers (512 characters) and the expression's (768), read
// as operands and as whole expressions, in vertex and pixel programs: each is refused as over a capacity, and what
// comes back is a whole text within one scratch entry (empty or cut), as is every line made. No copy writes past
// its buffer; the sanitized build sees a single byte too many. (An effect's statements are cut at 256 characters
// before they come here, so the lengths are given to the translator's entries themselves.)
TEST(CompilerOperands, OperandsAtAndPastTheBuffersAreRefused) {
	const struct Form {
		const char* name;
		const char* head; // the operand's start, then filled to the length with the filler
		char filler;
		const char* tail;
	} forms[] = {
	    {"name", "v", 'a', ""},
	    {"number", "0.", '5', ""},
	    {"register selection", "r1.", 'x', ""},
	    {"negated name", "-v", 'a', ""},
	    {"complement", "1-v", 'a', ""},
	    {"input selection", "iPos.", 'x', ""},
	    {"constant index", "m[", '1', "]"},
	};
	// The lengths stand on both sides of the 512 and 768 limits, where a missing byte for the
	// terminator would show, and 5000 lies far beyond both. With seven forms, two program kinds
	// and two entries this makes 6 * 7 * 2 * 2 = 168 cases.
	for (size_t length : {511u, 512u, 513u, 767u, 768u, 5000u})
		for (const Form& f : forms)
			for (int pixel = 0; pixel < 2; pixel++)
				for (int expression = 0; expression < 2; expression++) {
					std::string operand = f.head;
					// The filler takes what the head and tail leave: "m[" and "]" at length 512
					// get 509 digits.
					operand += std::string(length - operand.size() - strlen(f.tail), f.filler) + f.tail;
					ASSERT_EQ(operand.size(), length);
					SCOPED_TRACE(std::string(f.name) + " of " + std::to_string(length) +
					             (pixel ? " in a pixel program" : "") + (expression ? " as an expression" : ""));
					auto vp = ProgramFor(Target::Glsl);
					vp->inPixelProgram = (unsigned char)pixel;
					CList<Code> list;
					char destination[STR_POOL_LENGTH] = "r0";
					const char* out =
					    expression ? vp->compile(operand.c_str(), destination, &list) : vp->var(operand.c_str(), 0);
					EXPECT_TRUE(vp->syntaxError) << "over a capacity";
					ASSERT_NE(out, nullptr);
					// strnlen stops at the size of an entry, so a text without a terminator fails
					// the comparison instead of being read past its end.
					EXPECT_LT(strnlen(out, STR_POOL_LENGTH), (size_t)STR_POOL_LENGTH);
					// Strictly below the line size, which leaves a byte for the terminator. The
					// list is handed to compile alone, so for var it stays empty and the loop has
					// nothing to check.
					for (const std::string& line : Lines(list)) EXPECT_LT(line.size(), (size_t)CODE_LINE_SIZE);
				}
}

} // namespace
