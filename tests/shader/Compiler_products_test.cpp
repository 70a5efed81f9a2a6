// The expression compiler's operators per target: additive chains, products, matrix products.
#include <gtest/gtest.h>

#include "CompilerTestUtil.h"

namespace {

// Feeds short expressions to the compiler and checks the code that comes out, the name of the
// register holding the result, and the error flags. Text targets append their lines to a caller's
// list, while the emulated target records instructions in its current program. Most tests start
// from one prepared program whose declarations decide the register numbers seen in the expected
// output. The remaining tests cover saturation in ARB pixel programs, malformed shapes and a
// program with no free temporary.
struct ExpressionCase {
	Target target;
	const char* source;
	const char* destination;
	const char* result;
	std::vector<std::string> lines;
};

// Operands: vertex constants a, b (VECTOR), M (MATRIX) and the variables v, x (r0, r1).
std::unique_ptr<CVertexProgram> Prepared(Target t) {
	// The order of these declarations is part of the expected output: a, b and M land in c5, c6
	// and c7, and v and x in r0 and r1. A declaration inserted before them would shift the numbers
	// in the tables below.
	auto vp = ProgramFor(t);
	vp->new_constant("a", 2);
	vp->new_constant("b", 2);
	vp->new_constant("M", 1, 4);
	vp->var("v", 1);
	vp->var("x", 1);
	return vp;
}

TEST(CompilerProducts, OperatorFormsPerTarget) {
	// A matrix index counts whole matrices of four rows, so 4M[2] starts at row 2*4 = 8 and reads
	// M[8] to M[11]. When the destination is also an operand, as in a^v into r0, the result goes
	// to another register and the returned name says which. A one-component product asked for as a
	// whole register is spread by a second line, whereas a three-component one keeps its mask in
	// the returned name.
	const ExpressionCase cases[] = {
	    {Target::Glsl, "v*4M", "r5", "r5", {"r5 = M * r0"}},
	    {Target::Hlsl3, "v*4M", "r5", "r5", {"r5 = mul(r0,M)"}},
	    {Target::Metal, "v*4M", "r5", "r5", {"r5 = M * r0"}},
	    {Target::D3dAsm, "v*4M", "r5", "r5", {"m4x4 r5,r0,c7"}},
	    {Target::Arb,
	     "v*4M[2]",
	     "r5",
	     "r5",
	     {"DP4 r5.x,r0,M[8]", "DP4 r5.y,r0,M[9]", "DP4 r5.z,r0,M[10]", "DP4 r5.w,r0,M[11]"}},
	    // the vector is the destination: the product goes to a fresh temporary
	    {Target::Glsl, "v*4M", "r0", "r2", {"r2 = M * r0"}},
	    {Target::Glsl, "v*3M", "r5", "r5", {"r5 = vec4(r0.xyz,0.0)", "r5 = M  * r5", "r5.w = 0.0"}},
	    {Target::Arb,
	     "v*3M",
	     "r5",
	     "r5",
	     {"DP3 r5.x,r0,M[0]", "DP3 r5.y,r0,M[1]", "DP3 r5.z,r0,M[2]", "MOV r5.w,trigo_cst.x"}},
	    {Target::Glsl,
	     "v*2M",
	     "r5",
	     "r5",
	     {"r5.xy = r0.xy", "r5.zw = vec2(0.0,0.0)", "r5 = M  * r5", "r5.zw = vec2(0.0,0.0)"}},
	    {Target::D3dAsm, "a/b", "r5", "r5", {"rcp r2,c6.w", "mul r5,c5,r2"}},
	    {Target::Glsl, "a/b", "r5", "r5", {"r5 = a / b"}},
	    {Target::Glsl, "a|b", "r5", "r5", {"r2.x = dot(a.xyz,b.xyz)", "r5 = r2.xxxx"}},
	    {Target::Glsl, "a|b", "r5.y", "r5.y", {"r5.y = dot(a.xyz,b.xyz)"}},
	    {Target::Arb, "a|b", "r5", "r5", {"DP3 r5,a,b"}},
	    {Target::Glsl, "a^b", "r5", "r5", {"r5.xyz = cross( a.xyz , b.xyz )", "r5.w = 0.0"}},
	    {Target::D3dAsm, "a^v", "r0", "r3", {"mul r2,c5.yzxw,r0.zxyw", "mad r3,-c5.zxyw,r0.yzxw,r2"}},
	    {Target::Glsl, "a.x*b.x", "r5", "r5", {"r5.x = a.x * b.x", "r5 = r5.xxxx"}},
	    {Target::Glsl, "a*2.5", "r5", "r5", {"r5 = a * 2.5"}},
	    {Target::Glsl, "a.xyz*2.0", "r5", "r5.xyz", {"r5.xyz = a.xyz * 2.0"}},
	    {Target::Glsl, "a.x*b.xyz", "r5.xyz", "r5.xyz", {"r5.xyz = a.xxx * b.xyz"}},
	    {Target::Hlsl3, "a*b", "r5", "r5", {"r5 = a * b"}},
	    {Target::D3dAsm, "a*b", "r5", "r5", {"mul r5,c5,c6"}},
	    // additive forms
	    {Target::Glsl, "(a+b)", "r5", "r5", {"r5 = a + b"}},
	    {Target::Glsl, "r1.xyz+b.xyz", "r5", "r5.xyz", {"r5.xyz = r1.xyz + b.xyz"}},
	    {Target::Glsl, "-a+b", "r5", "r5", {"r5 = -a + b"}},
	    {Target::Glsl, "a-b-v", "r5", "r5", {"r5 = a", "r5 = r5 - b", "r5 = r5 - r0"}},
	    {Target::Glsl, "a-b+v-x", "r5", "r5", {"r5 = a", "r5 = r5 - b", "r5 = r5 + r0", "r5 = r5 - r1"}},
	    {Target::Arb, "a-b", "r5", "r5", {"SUB r5,a,b"}},
	    {Target::D3dAsm, "a+b", "r5", "r5", {"add r5,c5,c6"}},
	};
	for (const ExpressionCase& c : cases) {
		auto vp = Prepared(c.target);
		CList<Code> list;
		vp->currentList = &list;
		nstrings = 0;
		char* d = vp->scratch_copy(c.destination);
		// The returned name is compared as well as the lines, because a caller that assumed its
		// own destination would read the wrong register in cases such as v*4M into r0.
		std::string result = vp->compile(c.source, d, &list);
		EXPECT_EQ(result, c.result) << c.source << " target " << int(c.target);
		EXPECT_EQ(Lines(list), c.lines) << c.source << " target " << int(c.target) << "\n" << Joined(Lines(list));
		EXPECT_FALSE(AnyError(*vp)) << c.source << " target " << int(c.target);
	}
}

TEST(CompilerProducts, ArbPixelProgramSaturatesUnlessTheFirstOperandIsAConstant) {
	// In a chain only the last line saturates, so partial sums may leave the range 0 to 1. With
	// 0.8 + 0.6 - 0.5 the result is 0.9; clamping the first sum to 1 would give 0.5. A single
	// subtraction is expected without saturation.
	const ExpressionCase cases[] = {
	    {Target::Arb, "c0*r1", "r5", "r5", {"MUL r5,c0,r1"}},
	    {Target::Arb, "r1*c0", "r5", "r5", {"MUL_SAT r5,r1,c0"}},
	    {Target::Arb, "r1+r2", "r5", "r5", {"ADD_SAT r5,r1,r2"}},
	    {Target::Arb, "r1-r2", "r5", "r5", {"SUB r5,r1,r2"}},
	    {Target::Arb, "r1+r2-r3", "r5", "r5", {"MOV r5,r1", "ADD r5,r5,r2", "SUB_SAT r5,r5,r3"}},
	    {Target::Arb, "r1|r2", "r5", "r5", {"DP3_SAT r5,r1,r2"}},
	};
	for (const ExpressionCase& c : cases) {
		auto vp = ProgramFor(c.target);
		// The mode has to be set before compiling, since it is what brings in the _SAT forms.
		vp->inPixelProgram = 1;
		vp->new_ps_constant("c0");
		CList<Code> list;
		char* d = vp->scratch_copy(c.destination);
		EXPECT_STREQ(vp->compile(c.source, d, &list), c.result) << c.source;
		EXPECT_EQ(Lines(list), c.lines) << c.source;
	}
}

TEST(CompilerProducts, EmulatedTargetWritesInstructions) {
	auto vp = Prepared(Target::Emulated);
	// The front end gives the vector constants a (c5) and b (c6) their start values; the matrix M
	// (c7) stays unset, which is how the emulator tells it from a vector.
	vp->currentEmulatedProgram->Set(5, 1, 2, 3, 4);
	vp->currentEmulatedProgram->Set(6, 5, 6, 7, 8);
	CList<Code> list;
	// The four expressions share one program, so their instructions follow each other in call
	// order. The division takes two, a reciprocal into r2 and a product, which makes five in all.
	vp->compile("a*b", vp->scratch_copy("r5"), &list);
	vp->compile("v*4M", vp->scratch_copy("r6"), &list);
	vp->compile("a/b", vp->scratch_copy("r7"), &list);
	vp->compile("a-b", vp->scratch_copy("r8"), &list);
	EXPECT_TRUE(list.nb == 0);
	EXPECT_FALSE(AnyError(*vp)) << vp->errorStatement;
	EXPECT_EQ(Emulated(*vp),
	          (std::vector<std::string>{"3 r5,c5,c6", "8 r6,r0,c7", "4 r2,c6,", "3 r7,c5,r2", "2 r8,c5,c6"}));
	// The matrix operand went to its matrix slot, the vectors to their registers.
	const CEmulatedVertexProgram* e = vp->currentEmulatedProgram;
	// The text form shows c7 like any other constant, so only the pointers tell whether the
	// operand was taken as a matrix. Index 1 is the v*4M instruction, the second one compiled.
	EXPECT_EQ(e->code[1].matrix, &e->matrices[7]);
	EXPECT_EQ(e->code[1].src2, nullptr);
	EXPECT_EQ(e->code[0].src2, &e->constants[6]);
}

TEST(CompilerProducts, ErrorsOfShapes) {
	struct Case {
		const char* source;
		const char* destination;
		bool syntax, modifiers, undefined;
	} cases[] = {
	    {"a=b", "r5", true, false, false},            // no assignment inside an expression
	    {"a.xyz+b.xy", "r5", false, true, false},     // operand widths differ
	    {"a.xy*b.xyz", "r5", false, true, false},     // product widths differ
	    {"a", "r5.xyzwx", false, true, false},        // destination mask too long
	    {"v*2M", "r5", false, false, true},           // no two-row product in assembly: an error, not silence
	    {"(a+b", "r5", true, false, false},           // unclosed parenthesis
	};
	for (const Case& c : cases) {
		// v*2M is the one case run on ARB, because GLSL has a valid form for the two-row product
		// and would raise no error.
		auto vp = Prepared(strcmp(c.source, "v*2M") ? Target::Glsl : Target::Arb);
		CList<Code> list;
		vp->compile(c.source, vp->scratch_copy(c.destination), &list);
		// All three flags are compared in each case, so an error reported under the wrong kind
		// fails just as a missing one does.
		EXPECT_EQ(bool(vp->syntaxError), c.syntax) << c.source;
		EXPECT_EQ(bool(vp->modifierError), c.modifiers) << c.source;
		EXPECT_EQ(bool(vp->undefinedName), c.undefined) << c.source;
	}
}

TEST(CompilerProducts, RunningOutOfTemporariesIsAnError) {
	auto vp = ProgramFor(Target::Glsl);
	// Marking all 32 registers as held leaves nowhere to keep the first sum while the second is
	// computed.
	for (int k = 0; k < 32; k++) vp->registerHeld[k] = 1;
	CList<Code> list;
	vp->compile("(r1+r2)*(r3+r4)", vp->scratch_copy("r5"), &list);
	EXPECT_TRUE(vp->syntaxError);
	// Lines may have been emitted before the error, so they are searched for a failed register
	// number written as text: -1 itself, or 255, which is what -1 becomes in an unsigned byte.
	for (const std::string& l : Lines(list)) EXPECT_EQ(l.find("r255"), std::string::npos) << l;
	for (const std::string& l : Lines(list)) EXPECT_EQ(l.find("r-1"), std::string::npos) << l;
}

} // namespace
