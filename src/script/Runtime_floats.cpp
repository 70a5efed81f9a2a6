// Float runs: whole values copied between a struct-typed variable, named by a coded reference, and
// a float array of the run time. The run is checked against the variable's elements and storage
// (parameters included, against what they are bound to): a bad subscript or a run past the
// storage records the fault and copies nothing.
#include "script/Program.h"
#include "script/ScriptRuntime.h"
#include "script/Tree.h"

#include <cstring>

namespace {

// the first float of the run and true, or false with the fault recorded (or, for a reference that
// names no struct-typed variable, false and nothing recorded)
bool FloatRun(Fonction* f, const char* reference, int count, float** at) {
	if (!reference || count < 0) return false;
	const int length = (int)std::strlen(reference);
	if (length < 2 || !std::strchr("VGP", reference[0])) return false;
	CodedRef r;
	if (!ParseCodedRef(reference, 0, length, &r)) return false;
	Variable* v = const_cast<Variable*>(RefVariableOf(f, r));
	if (!v || v->varType != VAR_STRUCT) return false;
	const UDStructure* s = nullptr;
	if (f->structDefs && f->structCount && v->structIndex >= 0 && v->structIndex < *f->structCount)
		s = &f->structDefs[v->structIndex];
	if (!s) {
		PTRFAULT();
		return false;
	}
	int64_t word = 0;
	if (r.indexOpen >= 0) {
		const int32_t e = f->IntRecursEvalueSymbolicExpression(reference, r.indexOpen, r.indexClose - r.indexOpen + 1);
		const int32_t elements = v->elementCount > 0 ? v->elementCount : 1;
		if (e < 0 || e >= elements) {
			SEGFAULT();
			return false;
		}
		word += (int64_t)e * (s->structSize / 4);
	}
	if (r.field >= 0) {
		if (r.field >= s->fieldCount) {
			SEGFAULT();
			return false;
		}
		word += s->fieldOffsets[r.field];
		if (r.fieldIndexStart >= 0) {
			const int32_t k =
			    f->IntRecursEvalueSymbolicExpression(reference, r.fieldIndexStart, length - r.fieldIndexStart);
			if (k < 0 || k >= (s->fieldCounts[r.field] > 0 ? s->fieldCounts[r.field] : 1)) {
				SEGFAULT();
				return false;
			}
			word += k;
		}
	}
	if (!v->floatData) {
		PTRFAULT();
		return false;
	}
	if ((word + count) * 4 > (int64_t)v->dataBytes) {
		SEGFAULT();
		return false;
	}
	*at = (float*)v->floatData + word;
	return true;
}

} // namespace

void Fonction::VariableFloatsRead(char* reference, float* out, int count) {
	float* at = nullptr;
	if (out && FloatRun(this, reference, count, &at)) std::memcpy(out, at, sizeof(float) * (size_t)count);
}

void Fonction::AffectationFloats(char* reference, float* in, int count) {
	float* at = nullptr;
	if (in && FloatRun(this, reference, count, &at)) std::memcpy(at, in, sizeof(float) * (size_t)count);
}
