// The native road and the processor: what the generated code asks of the processor beyond baseline x86-64, and a
// processor that lacks it getting no native code, with the same results from the other roads.
#include "base/Processor.h"
#include "NativeTestRun.h"
#include "RoadPrograms.h"
#include "ScriptTest.h"
#include "script/CodeArea.h"
#include "script/DebugLog.h"
#include "script/NativeCode.h"
#include "script/Program.h"
#include "script/TextFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool (*const realProtect)(void*, size_t, int) = ScriptCodeAreaProtect;

// what every area made executable needs beyond baseline x86-64 and SSE3, while the audit is on
std::vector<std::string> areaBeyond;
int areasAudited = 0;
bool AuditedProtect(void* area, size_t bytes, int prot) {
	areasAudited++;
	for (const std::string& line : BeyondBaselineAndSse3(static_cast<const unsigned char*>(area), (int)bytes))
		areaBeyond.push_back(line);
	return realProtect(area, bytes, prot);
}

int32_t hostInts[5];
float hostFloats[5];
float HostMix(Variable* p) {
	return p[0].floatValue * 2.0f - (float)p[1].intValue * 0.75f;
}
float HostSink(Variable* p) {
	return p[0].floatValue;
}
int HostHid(Variable* p) {
	if (road_programs::HostRefuses(p[0].intValue)) ScriptFault(road_programs::HOST_REFUSAL);
	return road_programs::HostIdentity(p[0].intValue);
}

struct NativeProcessor : ScriptTest {
	VirtualTextFile file;
	TranslationVars vars[7] = {};
	const uint8_t nativeDefault = SCRIPT_PROG_USE_NATIVE;
	void SetUp() override {
		ScriptTest::SetUp();
		p = NewScriptProgram();
		vars[0] = {4, "hi", hostInts, nullptr, nullptr, nullptr, nullptr, 5};
		vars[1] = {2, "hf", nullptr, hostFloats, nullptr, nullptr, nullptr, 5};
		vars[2].type = -1; // the tables end, the host functions follow
		vars[3].name = "float hmix(float a, int b)";
		vars[3].hostFloatFunction = HostMix;
		vars[4].name = "float hsink(float a)";
		vars[4].hostFloatFunction = HostSink;
		vars[5].name = road_programs::HOST_FUNCTION; // the drawn programs' indices call it
		vars[5].hostIntFunction = HostHid;
		vars[6].type = -1;
	}
	void TearDown() override {
		SCRIPT_PROG_USE_NATIVE = nativeDefault;
		ScriptCodeAreaProtect = realProtect;
		LimitProcessorFeatures(nullptr);
		ScriptTest::TearDown();
	}
	// a whole program on the native road: declarations, functions, then LOOP's body
	Fonction* Load(const std::string& globals, const std::string& functions, const std::string& body) {
		DeleteScriptProgram(p);
		p = NewScriptProgram();
		CleanDebug();
		ScriptClearFault();
		for (int k = 0; k < 5; k++) {
			hostInts[k] = 10 * k - 7;
			hostFloats[k] = 0.375f * (float)k - 0.5f;
		}
		SCRIPT_PROG_USE_NATIVE = 1;
		const std::string t = "{\r\n" + globals + functions + "void LOOP()\r\n{\r\n" + body + "}\r\n}\r\n";
		file.SetText(t.c_str(), t.size());
		EXPECT_TRUE(p->ReadProgramFromFile(&file)) << FirstLog();
		EXPECT_TRUE(p->Prepare(vars, nullptr)) << FirstLog();
		return p->LOOP;
	}
	std::string FirstLog() { return list_debug_strings.First ? list_debug_strings.First->value : ""; }
	static Variable& L(Fonction* f, const char* name) { return f->locals[f->QuelleVariable(name)]; }
	// statements that run generated code
	static int NativeStatements(const Fonction* f) {
		int n = 0;
		for (int k = 0; k < f->statementCount; k++) n += f->statements[k].code != nullptr;
		return n;
	}
};

const char* const STRUCTS =
    "struct Q\r\n{\r\nint k;\r\nfloat w;\r\nfloat v;\r\n}\r\nstruct Q qs[4];\r\nstruct Q qone;\r\nfloat acc;\r\n";
const char* const LOCALS =
    "int i;\r\nint j;\r\nint a;\r\nint n;\r\nfloat x;\r\nfloat y;\r\nfloat z;\r\nfloat r;\r\nchar buf[8];\r\n";

} // namespace

// The check itself: it names what needs more than the road asks of the processor, and passes what does not.
TEST_F(NativeProcessor, TheCheckOfTheCodeSeesEveryExtensionBeyondSse3) {
	const struct {
		const char* what;
		std::vector<unsigned char> code;
		bool beyond;
	} cases[] = {
	    {"fisttp dword ptr [rax] (SSE3)", {0xDB, 0x08}, false},
	    {"fld, fstp, fcomip, fstp st(0)", {0xD9, 0x00, 0xD9, 0x18, 0xDF, 0xF1, 0xDD, 0xD8}, false},
	    {"cvtsi2ss xmm0, ecx; comiss xmm0, xmm1 (SSE)", {0xF3, 0x0F, 0x2A, 0xC1, 0x0F, 0x2F, 0xC1}, false},
	    {"cvttsd2si eax, xmm0 (SSE2)", {0xF2, 0x0F, 0x2C, 0xC0}, false},
	    {"cmove eax, ecx; imul eax, [rdx]; movzx eax, byte ptr [rbx + rax]",
	     {0x0F, 0x44, 0xC1, 0x0F, 0xAF, 0x02, 0x0F, 0xB6, 0x04, 0x03},
	     false},
	    {"pshufb xmm0, xmm1 (SSSE3)", {0x66, 0x0F, 0x38, 0x00, 0xC1}, true},
	    {"extractps dword ptr [rdi], xmm0, 0 (SSE4.1)", {0x66, 0x0F, 0x3A, 0x17, 0x07, 0x00}, true},
	    {"crc32 eax, ecx (SSE4.2)", {0xF2, 0x0F, 0x38, 0xF1, 0xC1}, true},
	    {"vaddss xmm0, xmm0, xmm1 (AVX)", {0xC5, 0xFA, 0x58, 0xC1}, true},
	    {"shlx eax, eax, ecx (BMI2)", {0xC4, 0xE2, 0x71, 0xF7, 0xC0}, true},
	    {"popcnt eax, ecx", {0xF3, 0x0F, 0xB8, 0xC1}, true},
	    {"lahf", {0x9F}, true},
	    {"a cut instruction", {0x48, 0xB8, 0x01}, true},
	};
	for (const auto& c : cases)
		EXPECT_EQ(!BeyondBaselineAndSse3(c.code.data(), (int)c.code.size()).empty(), c.beyond) << c.what;
}

// A processor without SSE3 (played by taking the feature away) has no FISTTP: the native road makes no code for
// it, and the program runs as well interpreted. With SSE3 the same program runs natively.
TEST_F(NativeProcessor, AProcessorWithoutSse3GetsNoNativeCodeAndTheSameResults) {
	__builtin_cpu_init();
	const bool processorSse3 = __builtin_cpu_supports("sse3") != 0; // the compiler runtime's reading of cpuid
	const std::string body = std::string(LOCALS) +
	                         "x = 1.5;\r\ny = x * 2;\r\ni = x * 3;\r\nfor (n = 0; n < 4; n++)\r\n{\r\n"
	                         "x = x + n * 0.5;\r\nj = j + x;\r\n}\r\nz = sqrt(x * 4);\r\na = hi[2] + i;\r\n";
	for (const bool allowed : {false, true}) {
		SCOPED_TRACE(allowed ? "SSE3 allowed" : "SSE3 taken away");
		CProcessorFeatures limit;
		limit.sse3 = allowed;
		limit.bmi2 = true;
		LimitProcessorFeatures(&limit);
		EXPECT_EQ(NativeAvailable(), processorSse3 && allowed);
		Fonction* f = Load("", "", body);
		ASSERT_NE(f, nullptr);
		EXPECT_EQ(NativeStatements(f) > 0, processorSse3 && allowed);
		EXPECT_EQ(f->codeArea != nullptr, processorSse3 && allowed);
		f->intExecute(nullptr, nullptr);
		EXPECT_FALSE(ScriptFaulted());
		EXPECT_EQ(L(f, "y").floatValue, 3.0f);
		EXPECT_EQ(L(f, "i").intValue, 4) << "4.5 truncated";
		EXPECT_EQ(L(f, "x").floatValue, 4.5f);
		EXPECT_EQ(L(f, "j").intValue, 10) << "the sums 1.5, 3, 6 and 10.5, each truncated";
		EXPECT_NEAR(L(f, "z").floatValue, 4.2426407f, 1e-6f);
		EXPECT_EQ(L(f, "a").intValue, 13 + 4);
	}
}

// Everything the road compiles, over the forms of values, stores, calls, loops and conditions, needs no extension
// beyond baseline x86-64 but the SSE3 it asks of the processor.
TEST_F(NativeProcessor, CompiledCodeNeedsNoExtensionButSse3) {
	ASSERT_TRUE(NativeAvailable()) << "the native road needs x86-64 with SSE3";
	areaBeyond.clear();
	areasAudited = 0;
	ScriptCodeAreaProtect = AuditedProtect;
	int statements = 0;
	auto compile = [&](const std::string& globals, const std::string& functions, const std::string& body) {
		Fonction* f = Load(globals, functions, body);
		ASSERT_NE(f, nullptr);
		statements += NativeStatements(f);
	};
	// the forms one by one, and the maths
	compile(STRUCTS, "float scale(float s, int m)\r\n{\r\nacc = acc * 0.5 + s * m;\r\nreturn acc;\r\n}\r\n",
	        std::string(LOCALS) +
	            "i = 2;\r\nx = 1.5;\r\nr = qs[i].w;\r\nqs[i].v = x;\r\nqs[i].k += x;\r\nqone.w = qs[1].v * 2;\r\n"
	            "buf[i] = a;\r\nn = buf[i];\r\nhi[i] -= x;\r\nr = hf[i];\r\nr = hmix(x, a);\r\nhsink(x);\r\n"
	            "y = scale(x, i) + 1;\r\nscale(y, 3);\r\n"
	            "y = sin(x) + cos(y) * tan(x);\r\nz = sqrt(abs(y - 4));\r\nn = a % 4 + (i << 2) + (a >> 1);\r\n"
	            "j = a / (i - 2) + x * y;\r\nj = -j;\r\nz = -z * (x - y / 3);\r\n"
	            "for (i = 0; i < 5; i++)\r\n{\r\nx = x * 1.5 + i;\r\n}\r\n"
	            "while (x > 2)\r\n{\r\nx = x * 0.5;\r\n}\r\n"
	            "if ((x < y) && (n != 3))\r\n{\r\nz = z + 1;\r\n}\r\n"
	            "if ((qs[1].k >= a) || (buf[2] == n))\r\n{\r\nz = z - 1;\r\n}\r\n");
	// and drawn programs over indices of either kind, int quotients, conversions and script calls
	const int batches = 3, perBatch = 20;
	for (int batch = 0; batch < batches; batch++) {
		std::string body;
		for (int seed = 0; seed < perBatch; seed++) {
			road_programs::Draw g{(uint32_t)(batch * perBatch + seed) * 2654435761u + 7};
			std::string program;
			for (int s = 0; s < 6; s++) {
				std::string line;
				do {
					line.clear();
					road_programs::Statement(g, std::to_string(s % 3), &line);
				} while (line.size() > 180); // the reader's longest statement
				program += line;
			}
			body += "if (sel == " + std::to_string(seed) + ")\r\n{\r\n" + program + "}\r\n";
		}
		compile(road_programs::GENERATED + std::string("int sel;\r\n"), road_programs::FUNCTIONS, body);
	}
	EXPECT_GE(areasAudited, 1 + batches);
	EXPECT_GT(statements, 100) << "statements of generated code audited";
	EXPECT_EQ(areaBeyond, std::vector<std::string>{});
}
