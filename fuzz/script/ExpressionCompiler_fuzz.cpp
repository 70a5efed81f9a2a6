// A source expression from the fuzzer through the expression compiler: coded expressions (plain and
// structure mode), call argument lists, coded conditions, the character literal rewrite, the
// structure operand test, and the trees built from what these code (plain trees with optimisation
// and validity, generic trees, assignment nodes, condition trees, method calls), over a function with
// locals, parameters, globals, structures, annex functions and host tables. The first byte picks the
// entry point; any text ends in a result or a refusal through the debug log, never outside a buffer.
// The trees are also run by the tree interpreter, whose faults are recorded, never taken.
// Entry points 8 and 9 build trees straight from the fuzzer's bytes as if they were coded.
#include "../FuzzReplay.h"
#include "script/DebugLog.h"
#include "script/Program.h"
#include "script/ScriptStrings.h"
#include "script/ScriptRuntime.h"
#include "script/Tree.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The host tables are made once; the program is built again for every input (its object kept, with the
// statement scratch area), so what one input's trees store (a text variable given a buffer by alloc, elements, a
// hash) is never what the next one reads.
struct Fixture {
	Program* program = NewScriptProgram();
	int32_t ints[300] = {};
	int32_t classInts[2] = {};
	float classFloats[2] = {};
	TranslationVars vars[301] = {};
	TranslationClass classes[4] = {};
	std::vector<std::string> names;

	Fixture() {
		for (int k = 0; k < 300; k++) names.push_back("T" + std::to_string(k));
		for (int k = 0; k < 300; k++)
			vars[k] = {k % 7 == 3 ? 4 : 1, names[k].c_str(), &ints[k], nullptr, nullptr, nullptr, nullptr, 1};
		vars[300] = {-1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0};
		classes[0] = {1, "Clock"};
		classes[1] = {2, "Light.level"};
		classes[2] = {-1, nullptr};
	}

	Fonction* Build() {
		std::memset(ints, 0, sizeof ints);
		std::memset(classInts, 0, sizeof classInts);
		std::memset(classFloats, 0, sizeof classFloats);
		program->translationVars = vars;
		program->translationClass = classes;
		UDStructure* body = program->NextStructure();
		body->name = ScriptStrDup("body");
		body->NewData(ScriptStrDup("a"), VAR_INT, 1);
		body->NewData(ScriptStrDup("b"), VAR_FLOAT, 1);
		body->NewDataStruct(ScriptStrDup("pos"), 0, 1);
		body->NewDataStruct(ScriptStrDup("path"), 0, 3);
		program->structCount++;
		program->NewVarGlobale(ScriptStrDup("ga"), VAR_INT);
		program->NewVarGlobale1(ScriptStrDup("g"), VAR_INT_ARRAY, 10, 1);
		program->NewVarGlobale1(ScriptStrDup("grid"), VAR_FLOAT_ARRAY, 10, 20);
		program->NewStruct("gs", "body", 2);
		Fonction* two = program->CreateFAnnexes("f", 1);
		TraitementDefinitionDeParametres(two, "int a, float b");
		program->CreateFAnnexes("vf", 1)->variadic = 1;
		Fonction* f = program->CreateFAnnexes("main", 0);
		TraitementDefinitionDeParametres(f, "int n, float i, string t");
		f->NewVar2(ScriptStrDup("x"), VAR_FLOAT, 0, 0, nullptr);
		f->NewVar2(ScriptStrDup("s1"), VAR_STRING, 0, 0, nullptr);
		f->NewVar1(ScriptStrDup("arr"), VAR_INT_ARRAY, 8, 1);
		f->NewStruct(ScriptStrDup("s"), "body", 1);
		f->NewStruct(ScriptStrDup("tab"), "body", 4);
		f->NewStruct(ScriptStrDup("v"), "vector", 1);
		f->NewVar2(ScriptStrDup("h"), VAR_HASH, 0, 0, nullptr);
		f->NewStruct(ScriptStrDup("mx"), "matrix", 1);
		f->NewStruct(ScriptStrDup("px"), "pixel", 1);
		Fonction* host = program->CreateFAnnexes("hostf", 1);
		host->hostKind = 1;
		TraitementDefinitionDeParametres(host, "int a, string b, vector c");
		f->recursive = 1;
		f->hostIntValues = classInts;
		f->hostFloatValues = classFloats;
		f->hostValueCount = 2;
		f->globalCount = program->globalCount;
		return f;
	}

	// nothing of the input's stays in the kept program
	void Clear() {
		program->Release();
		if (program->annexHead || program->LOOP || program->globalCount != 0 || program->structCount != 3 ||
		    program->statementScratchUsed != 0)
			std::abort();
	}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	if (size == 0) return 0;
	ActiveDebug(2);
	static Fixture fixture;
	Fonction* f = fixture.Build();
	std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
	text.resize(std::strlen(text.c_str())); // the compiler takes NUL-terminated texts
	RS_FreeAll();
	auto trees = [&](const char* coded, bool condition) {
		const int n = (int)std::strlen(coded);
		OpNode* t = condition ? f->NodeEvalueBooleanExpressionPosLen(coded, 0, n)
		                      : f->NodeRecursEvalueSymbolicExpression(coded, 0, n);
		f->nativeState = 1;
		f->regFloat = 1;
		f->OptimiseNodeRecursEvalueSymbolicExpression(0, t);
		f->argValidity = 1;
		f->TestValidNodeRecursEvalueSymbolicExpression(0, t);
		// the tree interpreter: every index is checked, faults only recorded
		ScriptClearFault();
		// the values, for the replay check (fuzz/FuzzReplay.h)
		const float fv = f->FloatNodeRecursEvalueSymbolicExpression(t);
		const int32_t iv = f->IntNodeRecursEvalueSymbolicExpression(t);
		const uint8_t bv = f->EvalueOpTreeBoolean(t);
		if (!std::isnan(fv)) ReplayNote(&fv, sizeof fv);
		ReplayNote(&iv, sizeof iv);
		ReplayNote(&bv, sizeof bv);
		ReplayNote(coded, (size_t)n);
		f->AffectationAddFloatN2(1.5f, t);
		f->AffectationIntN2(3, t);
		f->AffectationFloatN(coded, 2.5f, t);
		FreeOpNode(t);
		if (!condition) {
			FreeOpNode(f->NodeGenericRecursEvalueSymbolicExpression(coded, 0, n));
			for (int type = 0; type < 4; type++) FreeOpNode(f->NodeGenericAffectationVecteurKind(coded, type));
			TypeStructureParam(f, coded);
			TypeCharParam(f, coded);
			f->TypeVariableChar(coded);
		}
	};
	switch (data[0] % 10) {
		case 0:
			trees(f->RecursCompileSymbolicExpression(text.c_str()), false);
			break;
		case 1:
			trees(f->RecursCompileSymbolicExpressionStruct(text.c_str()), false);
			break;
		case 2:
			trees(f->RecursCompileBooleanExpression(text.c_str()), true);
			break;
		case 3:
			f->TypeVariableStructure(text.c_str());
			f->TypeVariableChar2(text.c_str());
			break;
		case 4: {
			std::vector<char> buffer(text.begin(), text.end());
			buffer.resize(buffer.size() + 1 + data[0] / 10);
			ConvertApostrophesToNumber(buffer.data(), buffer.size());
			break;
		}
		case 5: {
			const std::string list = f->CompileParametres(0, text.c_str());
			FreeOpNode(CompileNodeParamsFonctions(f, f->FonctionAt(0), list.c_str()));
			FreeOpNode(CompileNodeParamsFonctionsArgs(f, f->FonctionAt(1), list.c_str()));
			break;
		}
		case 6: {
			char buffer[1024];
			std::snprintf(buffer, sizeof buffer, "%s", text.c_str());
			f->IndexageTableauDim2(buffer);
			break;
		}
		case 7:
			f->GetOOMethod(text.c_str());
			break;
		case 8: {
			trees(text.c_str(), false);
			int32_t size = 0;
			std::free(f->CharPtrEvalueSymbolicExpression(text.c_str(), 0, (int)text.size(), &size));
			break;
		}
		default:
			trees(text.c_str(), true);
			break;
	}
	fixture.Clear();
	RS_FreeAll();
	ScriptClearFault();
	CleanDebug();
	return 0;
}
