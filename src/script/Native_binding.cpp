// The binding of a host call's arguments to the callee's parameter slots, ahead of the call
// (script/NativeCode.h).
//
// Reads the caller's locals and the program's globals at generation time; thread that compiles only.
#include "script/NativeCode.h"
#include "script/OpNode.h"
#include "script/Program.h"

#include <cstdlib>
#include <cstring>

namespace {

// the local or global structure a two-byte "V" or "G" reference names, else null
Variable* StructureArgument(Fonction* caller, const char* text) {
	if (!text || std::strlen(text) != 2) return nullptr;
	const int index = (unsigned char)text[1] - 128;
	if (index < 0) return nullptr;
	if (text[0] == 'V') return index < caller->localCount && caller->locals ? &caller->locals[index] : nullptr;
	if (text[0] == 'G') return index < caller->globalCount && caller->globals ? &caller->globals[index] : nullptr;
	return nullptr;
}

} // namespace

int BasicFloatCompileNodeParamsFonctions(unsigned char* out, Fonction* caller, Fonction* callee, OpNode* first) {
	int count = 0;
	for (OpNode* a = first; a; a = a->subscript)
		if (++count > SCRIPT_MAX_PARAMETERS) return -1; // no slot to bind it to: the call stays interpreted
	int n = 0;
	int slot = 0;
	for (OpNode* a = first; a; a = a->subscript, slot++) {
		Variable* p = &callee->params[slot];
		if (p->varType == VAR_FLOAT && a->operandB && !a->operandB->intAddress && a->operandB->floatAddress) {
			// a plain float goes into a float slot as it is, which the evaluator would give
			if (n + NATIVE_MAX_PIECE > native_buffer_limit) return -1;
			n += code_floatfloatptr(out + n, &p->floatValue, a->operandB->floatAddress);
		} else if (p->varType == VAR_INT || p->varType == VAR_FLOAT) {
			if (!native_float_slot_walker || !a->operandB) return -1;
			// evaluated at the caller's counters, so that slots an enclosing expression holds survive
			const int16_t b = caller->boolTempCount, i = caller->intTempCount, f = caller->floatTempCount;
			if (f >= NATIVE_SLOTS || n + NATIVE_MAX_PIECE > native_buffer_limit) return -1;
			// the walker measures its room from where it starts
			native_buffer_limit -= n;
			const int w = native_float_slot_walker(out + n, caller, a->operandB);
			native_buffer_limit += n;
			caller->boolTempCount = b, caller->intTempCount = i, caller->floatTempCount = f;
			if (w < 0 || n + w + NATIVE_MAX_PIECE > native_buffer_limit) return -1;
			n += w;
			float* value = &caller->floatTemps[f];
			n += p->varType == VAR_FLOAT ? code_floatfloatptr(out + n, &p->floatValue, value)
			                             : code_intfloatptr(out + n, &p->intValue, value);
		} else if (p->varType == VAR_STRUCT) {
			Variable* v = StructureArgument(caller, a->nodeText);
			if (!v) continue;
			if (n + NATIVE_MAX_PIECE > native_buffer_limit) return -1;
			n += code_ptrptrstatic64(out + n, (unsigned*)&p->floatData, v->floatData);
			n += code_ptrptrstatic64(out + n, (unsigned*)&p->intData, v->intData);
			n += code_ptrptrstatic(out + n, (unsigned*)&p->varType, (unsigned)v->varType);
			n += code_ptrptrstatic(out + n, (unsigned*)&p->structIndex, (unsigned)v->structIndex);
			// the instance count the guarded field reads of the callee check against
			n += code_ptrptrstatic(out + n, (unsigned*)&p->elementCount, (unsigned)v->elementCount);
			// and the bytes behind the data, which the callee's interpreted reads check against
			n += code_ptrptrstatic(out + n, (unsigned*)&p->dataBytes, (unsigned)v->dataBytes);
		}
	}
	return n;
}

// [SECTION] Calls of script functions from generated code

bool ScriptCalleeCallable(const Fonction* callee) {
	return callee && callee->hostKind == 0 && !callee->hasStringArgs && !callee->parallel && !callee->variadic;
}

bool ScriptCalleeReturnsValue(const Fonction* callee) {
	for (int a = 0; callee->statements && a < callee->statementCount; a++) {
		const OperationScaned& s = callee->statements[a];
		if (s.statementKind == TYPE_RETOUR && ((s.valueText && s.valueText[0]) || s.valueTree)) return true;
	}
	return false;
}

// [SECTION] Calls of host functions from generated code

namespace {

// the call of the callee's host function on its parameter slots, the int result in eax, the float one
// pushed; a fault the host records names this statement after it returns
int HostCall(unsigned char* out, Fonction* caller, Fonction* callee) {
	const bool pending = native_statement_guarded;
	return callee->hostKind == 1 ? code_hostcall(out, (const void*)callee->hostIntFunction, callee->params, caller,
	                                             native_statement_line, pending)
	                             : code_hostcallfloat(out, (const void*)callee->hostFloatFunction, callee->params,
	                                                  caller, native_statement_line, pending);
}

// the binding and the call; the length, or -1
int BindAndCall(unsigned char* out, Fonction* caller, Fonction* callee, OpNode* first) {
	if (!callee || (callee->hostKind != 1 && callee->hostKind != 2)) return -1;
	if (callee->hostKind == 1 ? !callee->hostIntFunction : !callee->hostFloatFunction) return -1;
	int n = BasicFloatCompileNodeParamsFonctions(out, caller, callee, first);
	if (n < 0 || n + NATIVE_MAX_PIECE > native_buffer_limit) return -1;
	return n + HostCall(out + n, caller, callee);
}

} // namespace

int CodeFloatCompileNodeParamsFonctions(unsigned char* out, float* R, Fonction* caller, Fonction* callee,
                                        OpNode* first) {
	const int n = BindAndCall(out, caller, callee, first);
	if (n < 0) return -1;
	return n + (callee->hostKind == 1 ? code_int_return_float(out + n, R) : code_float_return_float(out + n, R));
}

int CodeIntCompileNodeParamsFonctions(unsigned char* out, int* R, Fonction* caller, Fonction* callee, OpNode* first) {
	const int n = BindAndCall(out, caller, callee, first);
	if (n < 0) return -1;
	return n + (callee->hostKind == 1 ? code_int_return_int(out + n, R) : code_float_return_int(out + n, R));
}

int CodeRegFloatCompileNodeParamsFonctions(unsigned char* out, Fonction* caller, Fonction* callee, OpNode* first) {
	if (callee && callee->hostKind == 0) {
		// a script function: the binding, then its entry, whose float result is pushed
		if (!native_script_calls || !ScriptCalleeCallable(callee)) return -1;
		int n = BasicFloatCompileNodeParamsFonctions(out, caller, callee, first);
		if (n < 0 || n + NATIVE_MAX_PIECE > native_buffer_limit) return -1;
		return n + code_scriptcallfloat(out + n, (const void*)&NativeEnterFloat, callee, caller, native_statement_line);
	}
	const int n = BindAndCall(out, caller, callee, first);
	if (n < 0) return -1;
	return n + (callee->hostKind == 1 ? code_int_return_stack(out + n, &caller->intTemps[NATIVE_SLOTS - 1])
	                                  : code_float_return_stack(out + n));
}

void CodeCompileNodeParamsFonctions(int, OperationScaned* op, Fonction* caller, Fonction* callee, OpNode* first) {
	static unsigned char coding[NATIVE_WORK_BUFFER];
	if (!op || !caller || !callee || !caller->floatTemps) return;
	const int saved = native_buffer_limit;
	native_buffer_limit = NATIVE_WORK_BUFFER;
	caller->InitGenCode();
	int n = BasicFloatCompileNodeParamsFonctions(coding, caller, callee, first);
	native_buffer_limit = saved;
	if (n < 0 || n + NATIVE_MAX_PIECE > NATIVE_WORK_BUFFER) return;
	if (callee->hostKind == 1 && callee->hostIntFunction) {
		n += HostCall(coding + n, caller, callee);
	} else if (callee->hostKind == 2 && callee->hostFloatFunction) {
		n += HostCall(coding + n, caller, callee);
		coding[n++] = 0xDD; // fstp st(0): the statement leaves the x87 stack as it found it
		coding[n++] = 0xD8;
	} else if (callee->hostKind == 0 && native_script_calls && ScriptCalleeCallable(callee) &&
	           !ScriptCalleeReturnsValue(callee)) {
		// a script function whose returns give no value: its entry runs it as the statement loop would
		n += code_scriptcall(coding + n, (const void*)&NativeEnterStatement, callee, caller, native_statement_line);
	} else if (callee->hostKind != 0) {
		return; // a host form generated code does not call
	}
	if (n + 1 > INT16_MAX) return;
	std::free(op->code);
	caller->InitAsmCode(op, n + 1);
	if (!op->code) return;
	std::memcpy(op->code, coding, (size_t)n);
	((unsigned char*)op->code)[n] = 0xC3;
}
