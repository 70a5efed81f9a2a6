// The binding of a host call's arguments to the callee's parameter slots, ahead of the call
// (script/NativeCode.h).
//
// Reads the caller's locals and the program's globals at generation time; thread that compiles only.
#include "script/NativeCode.h"
#include "script/OpNode.h"
#include "script/Program.h"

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
		if (p->varType == VAR_INT || p->varType == VAR_FLOAT) {
			if (!native_float_slot_walker || !a->operandB) return -1;
			// evaluated at the caller's counters, so that slots an enclosing expression holds survive
			const int16_t b = caller->boolTempCount, i = caller->intTempCount, f = caller->floatTempCount;
			const int w = native_float_slot_walker(out + n, caller, a->operandB);
			caller->boolTempCount = b, caller->intTempCount = i, caller->floatTempCount = f;
			if (w < 0) return -1;
			n += w;
			float* value = &caller->floatTemps[f];
			n += p->varType == VAR_FLOAT ? code_floatfloatptr(out + n, &p->floatValue, value)
			                             : code_intfloatptr(out + n, &p->intValue, value);
		} else if (p->varType == VAR_STRUCT) {
			Variable* v = StructureArgument(caller, a->nodeText);
			if (!v) continue;
			n += code_ptrptrstatic64(out + n, (unsigned*)&p->floatData, v->floatData);
			n += code_ptrptrstatic64(out + n, (unsigned*)&p->intData, v->intData);
			n += code_ptrptrstatic(out + n, (unsigned*)&p->varType, (unsigned)v->varType);
			n += code_ptrptrstatic(out + n, (unsigned*)&p->structIndex, (unsigned)v->structIndex);
			// the instance count the guarded field reads of the callee check against
			n += code_ptrptrstatic(out + n, (unsigned*)&p->elementCount, (unsigned)v->elementCount);
		}
	}
	return n;
}
