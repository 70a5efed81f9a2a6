// The rewriting steps of a section text: compound assignments and if/else statements.
#include <gtest/gtest.h>

#include <cstring>

#include "EffectTestUtil.h"

namespace {

struct RewriteCase {
	const char* in;
	const char* out;
};

TEST(EffectAddSub, CompoundAssignmentsBecomePlain) {
	const RewriteCase cases[] = {
	    {"x=y;", "x=y;"},
	    {"col.rgb+=c.rgb*val.yyy;", "col.rgb=col.rgb+c.rgb*val.yyy;"},
	    {"a*=b+c;", "a=a*(b+c);"},
	    {"a*=b;", "a=a*b;"},
	    {"r5.g-=r1.a*r4.g;", "r5.g=r5.g-r1.a*r4.g;"},
	    {"a/=b;", "a=a/b;"},
	    {"if(k){a+=b;}", "if(k){a=a+b;}"},
	    {"}else{a-=b;", "}else{a=a-b;"},
	    {"c+=sample(0,tmp.xy);", "c=c+sample(0,tmp.xy);"},
	    // the right side stays whole where the operator would split it
	    {"a-=b+c;", "a=a-(b+c);"},
	    {"a-=-b;", "a=a-(-b);"},
	    {"a/=b*c;", "a=a/(b*c);"},
	    {"a+=b-c;", "a=a+b-c;"},
	    // the destination is what stands before the operator, brackets included
	    {"x[i-1]-=b;", "x[i-1]=x[i-1]-b;"},
	    // a closing brace before the statement is kept apart from the destination
	    {"if(k){a+=b;}c+=d;", "if(k){a=a+b;}c=c+d;"},
	    // a name that ends in "if" is no if
	    {"calcdiff(a)+=b;", "calcdiff(a)=calcdiff(a)+b;"},
	    {"elsewhere+=b;", "elsewhere=elsewhere+b;"},
	};
	for (const RewriteCase& c : cases) {
		auto program = NewProgram();
		EXPECT_EQ(Own(program->str_parse_addsub(c.in)), c.out) << c.in;
		EXPECT_FALSE(program->conditionError) << c.in;
	}
}

TEST(EffectAddSub, UnclosedIfHeadIsAConditionError) {
	auto program = NewProgram();
	Own(program->str_parse_addsub("if(k{a+=b;"));
	EXPECT_TRUE(program->conditionError);
}

TEST(EffectIfElse, BracesAreMadeExplicit) {
	const RewriteCase cases[] = {
	    {"if(a>b)x=y;elsex=z;", "if(a>b){x=y;}else{x=z;}"},
	    {"if(a>b){x=y;}elsex=z;", "if(a>b){x=y;}else{x=z;}"},
	    {"if(a>b)x=y;else{x=z;}", "if(a>b){x=y;}else{x=z;}"},
	    {"if(a>b)if(c<d)x=y;q=r;", "if(a>b){if(c<d){x=y;}}q=r;"},
	    // only right after an if body is "else" a keyword
	    {"elsewhere=1;", "elsewhere=1;"},
	    {"x=calcdiff(a);", "x=calcdiff(a);"},
	};
	for (const RewriteCase& c : cases) EXPECT_EQ(Own(str_extend_c(c.in)), c.out) << c.in;
}

std::string Rewrite(CVertexProgram* program, const char* text) {
	return Own(program->str_if_else_virg_treatment(text));
}

// The other targets: branch-free selects in the reserved registers r11, r10, r9.
struct SelectFixture : ::testing::Test {
	std::unique_ptr<CVertexProgram> program = NewProgram();
	void SetUp() override {
		program->model3 = 0;
		strcpy(RIF, "r11");
		strcpy(RIFTMP, "r10");
		strcpy(RIFTMP2, "r9");
	}
};

TEST_F(SelectFixture, BlendOfThenAndElseValues) {
	EXPECT_EQ(Rewrite(program.get(), "if(a>b){x=y;z.xy=w.xy;}else{x=v;}q=r;"),
	          "r11.x=sge(a,b)\nr11.y=slt(a,b)\nr10=(y)*r11.x\nr9=(v)*r11.y\nx=r10+r9\n"
	          "r10.xy=(w.xy)*r11.x\nr10.zw=(z.xy)*r11.y\nz.xy=r10.xy+r10.zw\nq=r\n");
	EXPECT_EQ(Rewrite(program.get(), "if(a<b)x=y;"),
	          "r11.x=sge(b,a)\nr11.y=slt(b,a)\nr10=(y)*r11.x\nr9=(x)*r11.y\nx=r10+r9\n");
	// only in the else branch: the then side keeps the old value
	EXPECT_EQ(Rewrite(program.get(), "if(a>=b){}else{c.x=d;}"),
	          "r11.x=sge(a,b)\nr11.y=slt(a,b)\nr11.z=(c.x)*r11.x\nr11.w=(d)*r11.y\nc.x=r11.z+r11.w\n");
	EXPECT_EQ(Rewrite(program.get(), "if(a>b){p.xyz=q;}"),
	          "r11.x=sge(a,b)\nr11.y=slt(a,b)\nr10.xyz=(q)*r11.x\nr9.xyz=(p.xyz)*r11.y\np.xyz=r10.xyz+r9.xyz\n");
}

TEST_F(SelectFixture, JumpsBecomeGuardedStatements) {
	EXPECT_EQ(Rewrite(program.get(), "if(i>=n){break;}"), "if(i>=n)break;\n");
	EXPECT_EQ(Rewrite(program.get(), "if(i<n){continue;}"), "if(i<n)continue;\n");
	program->discardText[0] = 0;
	strcpy(program->discardText, "discard");
	EXPECT_EQ(Rewrite(program.get(), "if(c.a<0.5){discard;}"), "if(c.a<0.5)discard;\n");
	// statements after the jump never run
	EXPECT_EQ(Rewrite(program.get(), "if(a>b){x=y;break;z=w;}"),
	          "r11.x=sge(a,b)\nr11.y=slt(a,b)\nr10=(y)*r11.x\nr9=(x)*r11.y\nx=r10+r9\nif(a>b)break;\n");
	// a jump in the else branch is taken where the condition fails, and the then side still assigns
	EXPECT_EQ(Rewrite(program.get(), "if(a>b){x=y;}else{break;}"),
	          "r11.x=sge(a,b)\nr11.y=slt(a,b)\nr10=(y)*r11.x\nr9=(x)*r11.y\nx=r10+r9\nif(a<=b)break;\n");
	EXPECT_EQ(Rewrite(program.get(), "if(a>b){break;}else{x=y;}"),
	          "r11.x=sge(a,b)\nr11.y=slt(a,b)\nr10=(x)*r11.x\nr9=(y)*r11.y\nx=r10+r9\nif(a>b)break;\n");
	// the else branch in the same order as the then branch reads what it should
	EXPECT_EQ(Rewrite(program.get(), "if(a>b){x=y;z=x;}else{x=v;z=x;}"),
	          "r11.x=sge(a,b)\nr11.y=slt(a,b)\nr10=(y)*r11.x\nr9=(v)*r11.y\nx=r10+r9\n"
	          "r10=(x)*r11.x\nr9=(x)*r11.y\nz=r10+r9\n");
	// a variable named like a jump is an assignment
	EXPECT_EQ(Rewrite(program.get(), "if(a>b){breakpoint=1;}"),
	          "r11.x=sge(a,b)\nr11.y=slt(a,b)\nr10=(1)*r11.x\nr9=(breakpoint)*r11.y\nbreakpoint=r10+r9\n");
	// an if that opens a function body follows the head
	EXPECT_EQ(Rewrite(program.get(), "floatf(vec4p){if(p.x>0){r=p;}p.y;};"),
	          "floatf(vec4p){r11.x=sge(p.x,0)\nr11.y=slt(p.x,0)\nr10=(p)*r11.x\nr9=(r)*r11.y\nr=r10+r9\np.y\n}\n");
	// calls alone write nothing
	EXPECT_EQ(Rewrite(program.get(), "if(a>b){f(x);}"), "");
	EXPECT_FALSE(program->conditionError);
}

TEST_F(SelectFixture, InexpressibleConditionsAreRefused) {
	const char* refused[] = {
	    "if(a==b){x=y;}", // equality has no select form
	    "if(a!=b){x=y;}",
	    "if(a){x=y;}",                     // no comparison
	    "if(a>b&&c<d){x=y;}",              // combined tests
	    "if(a>b){if(c<d){x=y;}}",          // nested ifs
	    "if(a>b){x=y;x=x+1;}",             // the second value would replace the first
	    "if(a>b){x=y;z=w;}else{z=x;x=v;}", // z would read the x already blended
	};
	for (const char* text : refused) {
		auto p = NewProgram();
		p->model3 = 0;
		Rewrite(p.get(), text);
		EXPECT_TRUE(p->conditionError) << text;
	}
	// a name that ends in "if" is a call, not an if
	EXPECT_EQ(Rewrite(program.get(), "x=calcdiff(a);"), "x=calcdiff(a)\n");
	EXPECT_FALSE(program->conditionError);
}

TEST(EffectIfElse, HighLevelFormKeepsRealBranches) {
	auto program = NewProgram();
	program->model3 = 1;
	EXPECT_EQ(Rewrite(program.get(), "if(a>b){x=y;}else{x=z;}w=1;"), "#if(a>b)\nx=y\n#else\nx=z\n#endif\nw=1\n");
	EXPECT_EQ(Rewrite(program.get(), "if(a>b){if(c<d){x=y;}}"), "#if(a>b)\n#if(c<d)\nx=y\n#endif\n#endif\n");
	EXPECT_EQ(Rewrite(program.get(), "if(a==b)x=y;"), "#if(a==b)\nx=y\n#endif\n");
	// a block that is no if body keeps its braces
	EXPECT_EQ(Rewrite(program.get(), "if(a>b){{x=y;}z=w;}"), "#if(a>b)\n{x=y\n}z=w\n#endif\n");
	EXPECT_EQ(Rewrite(program.get(), "x=calcdiff(a);"), "x=calcdiff(a)\n");
	EXPECT_FALSE(program->conditionError);
	Rewrite(program.get(), "if(a){x=y;}");
	EXPECT_TRUE(program->conditionError);
	EXPECT_STREQ(program->errorStatement, "if(a)");
	auto unclosed = NewProgram();
	unclosed->model3 = 1;
	Rewrite(unclosed.get(), "if((a>b){x=y;}");
	EXPECT_TRUE(unclosed->conditionError);
	auto after_error = NewProgram();
	after_error->model3 = 1;
	after_error->syntaxError = 1;
	EXPECT_EQ(after_error->str_if_else_virg_treatment("x=y;"), nullptr);
}

} // namespace
