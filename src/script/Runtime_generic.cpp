// Generic values and generic statements: the operators of ScGeneric, the per-thread pool of
// temporaries, the evaluator of generic value trees, its type evaluator and the destination store.
//
// Every subscript, element and field index is checked against the storage of the variable it
// indexes; a bad one records "Indices are overpassing array boundary." and the statement stores
// nothing. Kinds without a defined value give the vector (0, 0, 0), never a pointer to undefined
// floats. Runs on the thread that runs the script function.
#include "script/OpNode.h"
#include "script/Program.h"
#include "script/ScGeneric.h"
#include "script/ScriptLocal.h"
#include "script/ScriptRuntime.h"
#include "script/Tree.h"

#include <cstring>

// Computes script expressions whose operands may be scalars, vectors, matrices or pixels, and
// stores the result in a script variable. There are two roads: nonePtrGenericOp evaluates a node
// tree and stores through a destination node, while the text functions split a coded string at its
// operators on each call; both end in the same ScGeneric operators. Operator results live in a
// per-thread pool that a statement gives back when it ends, so a value has to be stored before
// that. A reference to a variable is not copied but points at the variable's own floats. The type
// evaluator walks the same tree for the kind alone, so a change to one walk needs the matching
// change in the other.
const char* const MSG_GENERIC_EXHAUSTED = "Generic temporaries exhausted.";

// Handed out from the bottom up, with pos_temp_sc_generic as the index of the next free float.
// Nothing is freed singly: a statement sets the index back to where it found it, and pointers
// taken since then must no longer be used.
thread_local float temp_sc_generic[SC_GENERIC_POOL_FLOATS];

namespace {

// what a statement running on this thread has seen
thread_local int genericDepth = 0;
// Set by the first request that does not fit while a statement runs, and it keeps later requests
// from recording the fault again. OperatorKind also sets it for a moment to silence the pool.
thread_local bool poolExhausted = false;
// handed out past the pool; zeroed at every use
thread_local float overflowScratch[16];

} // namespace

// [SECTION] Pool and operators

int ScGenericFloats(uint8_t kind) {
	switch (kind) {
		case SC_GENERIC_VECTOR:
			return 3;
		case SC_GENERIC_MATRIX:
			return 16;
		case SC_GENERIC_PIXEL:
			return 2;
		// A scalar is held in the ScGeneric itself, so it needs no pool floats; an unknown kind
		// also counts as zero floats, which makes loops and copies over it do nothing.
		default:
			return 0;
	}
}

// Returns n zeroed floats. A request that does not fit leaves the index alone and gets
// overflowScratch, whose 16 floats hold the largest kind, so the caller never receives null. The
// size is compared with the room left instead of adding it to the index, so a large n cannot
// overflow the sum.
float* ScGenericTake(int n) {
	if (n < 0 || n > SC_GENERIC_POOL_FLOATS - pos_temp_sc_generic || pos_temp_sc_generic < 0) {
		if (!poolExhausted) ScriptFault(MSG_GENERIC_EXHAUSTED);
		// a statement faults once; outside any statement there is none to mark, and each use past the pool faults
		if (genericDepth > 0) poolExhausted = true;
		std::memset(overflowScratch, 0, sizeof overflowScratch);
		return overflowScratch;
	}
	float* p = temp_sc_generic + pos_temp_sc_generic;
	pos_temp_sc_generic += n;
	std::memset(p, 0, sizeof(float) * (size_t)n);
	return p;
}

ScGeneric ScGenericScalar(float x) {
	ScGeneric g;
	g.kind = SC_GENERIC_SCALAR;
	g.scalar = x;
	return g;
}

namespace {

// Result buffer for an operator, zero-filled. Callers compare values with overflowScratch before
// writing: past the pool, every result shares those same 16 floats, and they have to stay zero.
ScGeneric Make(uint8_t kind) {
	ScGeneric g;
	g.kind = kind;
	g.values = ScGenericTake(ScGenericFloats(kind));
	return g;
}

// a * b, a / b, a + b, a - b
enum class Op { Mul, Div, Add, Sub };

float Apply(Op op, float a, float b) {
	switch (op) {
		case Op::Mul:
			return a * b;
		case Op::Div:
			return a / b;
		case Op::Add:
			return a + b;
		default:
			return a - b;
	}
}

// component-wise over n floats; a null side is the scalar s
ScGeneric Componentwise(uint8_t kind, Op op, const float* l, float ls, const float* r, float rs) {
	ScGeneric out = Make(kind);
	if (out.values == overflowScratch) return out; // past the pool the value stays zero
	const int n = ScGenericFloats(kind);
	for (int i = 0; i < n; i++) out.values[i] = Apply(op, l ? l[i] : ls, r ? r[i] : rs);
	return out;
}

// Applies the first three rows of a row-major 4 x 4 matrix to a point, taking the fourth component
// as 1; the fourth row is not read. With an identity matrix whose m[3] is 5, the vector (1, 2, 3)
// becomes (6, 2, 3).
ScGeneric Transform(const float* m, const float* v) {
	ScGeneric out = Make(SC_GENERIC_VECTOR);
	if (out.values == overflowScratch) return out;
	float r[3];
	for (int row = 0; row < 3; row++)
		r[row] = ((m[4 * row] * v[0] + m[4 * row + 1] * v[1]) + m[4 * row + 2] * v[2]) + m[4 * row + 3];
	std::memcpy(out.values, r, sizeof r);
	return out;
}

// Tells the kinds whose content is behind values. The operators use it to test that pointer for
// null, which has no meaning for a scalar.
bool Pointed(uint8_t kind) {
	return kind == SC_GENERIC_VECTOR || kind == SC_GENERIC_MATRIX || kind == SC_GENERIC_PIXEL;
}

} // namespace

// The answer for undefined operations and for refused struct reads. Each call takes three floats
// from the pool, so it can itself be the request that exhausts it.
ScGeneric ScGenericZeroVector() {
	return Make(SC_GENERIC_VECTOR);
}

ScGeneric ScGeneric::operator*(ScGeneric right) {
	const uint8_t l = kind, r = right.kind;
	if (l == SC_GENERIC_SCALAR && r == SC_GENERIC_SCALAR) return ScGenericScalar(scalar * right.scalar);
	// This test comes before every branch that reads through values, so those branches can rely on
	// non-null pointers.
	if ((Pointed(l) && !values) || (Pointed(r) && !right.values)) return ScGenericZeroVector();
	if (l == r && (l == SC_GENERIC_VECTOR || l == SC_GENERIC_PIXEL))
		return Componentwise(l, Op::Mul, values, 0, right.values, 0);
	if ((l == SC_GENERIC_VECTOR || l == SC_GENERIC_PIXEL) && r == SC_GENERIC_SCALAR)
		return Componentwise(l, Op::Mul, values, 0, nullptr, right.scalar);
	if (l == SC_GENERIC_SCALAR && (r == SC_GENERIC_VECTOR || r == SC_GENERIC_PIXEL))
		return Componentwise(r, Op::Mul, nullptr, scalar, right.values, 0);
	// Both orders of a vector and a matrix give the same transform; the vector is never treated as
	// a row multiplied from the left.
	if (l == SC_GENERIC_VECTOR && r == SC_GENERIC_MATRIX) return Transform(right.values, values);
	if (l == SC_GENERIC_MATRIX && r == SC_GENERIC_VECTOR) return Transform(values, right.values);
	// If the left matrix moves x by 5 and the right one scales by 2, then p[0] = 2 and p[3] = 2 *
	// 5 = 10. A point with x = 1 goes to 12, which is (1 + 5) * 2: move first, then scale.
	if (l == SC_GENERIC_MATRIX && r == SC_GENERIC_MATRIX) {
		// read row by row this is right x left: the product applied to a vector applies left first
		float p[16];
		const float* L = values;
		const float* R = right.values;
		for (int i = 0; i < 4; i++)
			for (int j = 0; j < 4; j++)
				p[4 * i + j] =
				    (R[4 * i] * L[j] + R[4 * i + 1] * L[4 + j]) + (R[4 * i + 2] * L[8 + j] + R[4 * i + 3] * L[12 + j]);
		ScGeneric out = Make(SC_GENERIC_MATRIX);
		if (out.values != overflowScratch) std::memcpy(out.values, p, sizeof p);
		return out;
	}
	return ScGenericZeroVector();
}

ScGeneric ScGeneric::operator/(ScGeneric right) {
	const uint8_t l = kind, r = right.kind;
	if (l == SC_GENERIC_SCALAR && r == SC_GENERIC_SCALAR) return ScGenericScalar(scalar / right.scalar);
	if ((Pointed(l) && !values) || (Pointed(r) && !right.values)) return ScGenericZeroVector();
	// Dividing by a scalar multiplies by its reciprocal, which can differ in the last bit from
	// dividing each component. A zero divisor records no fault: (0, 1, 2) / 0 multiplies by
	// infinity and gives (NaN, inf, inf).
	if ((l == SC_GENERIC_VECTOR || l == SC_GENERIC_PIXEL) && r == SC_GENERIC_SCALAR)
		return Componentwise(l, Op::Mul, values, 0, nullptr, 1.0f / right.scalar);
	if (l == r && (l == SC_GENERIC_VECTOR || l == SC_GENERIC_PIXEL))
		return Componentwise(l, Op::Div, values, 0, right.values, 0);
	if (l == SC_GENERIC_SCALAR && (r == SC_GENERIC_VECTOR || r == SC_GENERIC_PIXEL))
		return Componentwise(r, Op::Div, nullptr, scalar, right.values, 0);
	return ScGenericZeroVector();
}

namespace {

// A scalar is accepted on the right of a vector or pixel and applied to each component: (1, 2, 3)
// + 2 gives (3, 4, 5). With the scalar on the left, or with a matrix on either side, the pair is
// undefined and gives the zero vector.
ScGeneric SumOrDifference(const ScGeneric& left, const ScGeneric& right, Op op) {
	const uint8_t l = left.kind, r = right.kind;
	if (l == SC_GENERIC_SCALAR && r == SC_GENERIC_SCALAR) return ScGenericScalar(Apply(op, left.scalar, right.scalar));
	if ((Pointed(l) && !left.values) || (Pointed(r) && !right.values)) return ScGenericZeroVector();
	const bool lv = l == SC_GENERIC_VECTOR || l == SC_GENERIC_PIXEL;
	const bool rv = r == SC_GENERIC_VECTOR || r == SC_GENERIC_PIXEL;
	if (lv && rv) {
		// a vector with a pixel gives a pixel of their first two components
		const uint8_t kind = l == r ? l : SC_GENERIC_PIXEL;
		return Componentwise(kind, op, left.values, 0, right.values, 0);
	}
	if (lv && r == SC_GENERIC_SCALAR) return Componentwise(l, op, left.values, 0, nullptr, right.scalar);
	return ScGenericZeroVector();
}

} // namespace

ScGeneric ScGeneric::operator+(ScGeneric right) {
	return SumOrDifference(*this, right, Op::Add);
}

ScGeneric ScGeneric::operator-(ScGeneric right) {
	return SumOrDifference(*this, right, Op::Sub);
}

// [SECTION] Evaluation of value trees

namespace {

// A node kind of 128 or more marks an operand that is not there, just as a null pointer does. A
// difference with no first operand then starts from the zero vector.
bool Absent(const OpNode* n) {
	return !n || n->nodeKind >= 128;
}

// Subscripts are evaluated as floats and then converted to int. A node without a subscript gives
// 0, the first element.
int32_t Subscript(Fonction* f, OpNode* n) {
	return n ? ScriptFloatToInt(f->FloatNodeRecursEvalueSymbolicExpression(n)) : 0;
}

// Gives null unless structIndex lies inside the function's table of structures, so callers must
// test the result before using sizes or offsets.
const UDStructure* StructureOf(const Fonction* f, const Variable* v) {
	if (!v || v->structIndex < 0 || !f->structDefs || !f->structCount || v->structIndex >= *f->structCount)
		return nullptr;
	return &f->structDefs[v->structIndex];
}

// words [word, word + n) lie inside the variable's float storage
bool InStorage(const Variable* v, int64_t word, int64_t n) {
	// word and n count floats while dataBytes counts bytes, hence the factor 4. With 24 bytes of
	// storage, a vector at word 4 would need (4 + 3) * 4 = 28 bytes and is refused. The sum is
	// done in 64 bits because word comes from a script-supplied element times the structure size.
	if (!v->floatData) {
		PTRFAULT();
		return false;
	}
	if (word < 0 || (word + n) * 4 > (int64_t)v->dataBytes) {
		SEGFAULT();
		return false;
	}
	return true;
}

// element e of a struct variable exists
bool ElementExists(const Variable* v, int32_t e) {
	// A struct variable that is not an array may carry an element count of 0; it still has its one
	// element, so index 0 is accepted.
	const int32_t count = v->elementCount > 0 ? v->elementCount : 1;
	if (e < 0 || e >= count) {
		SEGFAULT();
		return false;
	}
	return true;
}

ScGeneric Pointing(uint8_t kind, float* at) {
	ScGeneric g;
	g.kind = kind;
	g.values = at;
	return g;
}

// Kinds other than 0x81 and 0x82 all fall to vector, so StructValue turns away anything outside
// 0x80 to 0x82 before it asks.
uint8_t KindOfField(uint8_t fieldKind) {
	return fieldKind == 0x81 ? SC_GENERIC_MATRIX : fieldKind == 0x82 ? SC_GENERIC_PIXEL : SC_GENERIC_VECTOR;
}

// the vector, matrix or pixel of element e (for a declared structure its field fieldRef)
ScGeneric StructValue(Fonction* f, Variable* v, int32_t e, int32_t fieldRef) {
	if (!v || v->varType != VAR_STRUCT || !ElementExists(v, e)) return ScGenericZeroVector();
	const UDStructure* s = StructureOf(f, v);
	if (!s) return ScGenericZeroVector();
	// structSize is in bytes and field offsets are in floats, so the size is divided by 4 before
	// they are added. With a 32-byte structure, element 2 and a field at offset 3, the word is 8 *
	// 2 + 3 = 19.
	const int64_t base = (int64_t)(s->structSize / 4) * e;
	uint8_t kind;
	int64_t word = base;
	// Structure indexes 0, 1 and 2 are the built-in vector, matrix and pixel. They have no field
	// to choose, so fieldRef is ignored for them.
	if (v->structIndex <= 2) {
		kind = v->structIndex == 0 ? SC_GENERIC_VECTOR : v->structIndex == 1 ? SC_GENERIC_MATRIX : SC_GENERIC_PIXEL;
	} else {
		if (fieldRef < 0 || fieldRef >= s->fieldCount) {
			SEGFAULT();
			return ScGenericZeroVector();
		}
		const uint8_t fk = s->fieldKinds[fieldRef];
		if (fk != 0x80 && fk != 0x81 && fk != 0x82) return ScGenericZeroVector();
		kind = KindOfField(fk);
		word += s->fieldOffsets[fieldRef];
	}
	if (!InStorage(v, word, ScGenericFloats(kind))) return ScGenericZeroVector();
	// The result points into the variable and is no copy. That holds because operators write only
	// to fresh pool floats; code that changed values in place would change the script's variable.
	return Pointing(kind, (float*)v->floatData + word);
}

// the scalar of field fieldRef, element k, of element e
ScGeneric FieldScalar(Fonction* f, Variable* v, int32_t e, int32_t k, int32_t fieldRef) {
	if (!v || v->varType != VAR_STRUCT || !ElementExists(v, e)) return ScGenericScalar(0);
	const UDStructure* s = StructureOf(f, v);
	if (!s || fieldRef < 0 || fieldRef >= s->fieldCount) {
		SEGFAULT();
		return ScGenericScalar(0);
	}
	const uint8_t fk = s->fieldKinds[fieldRef];
	if (fk != VAR_INT && fk != VAR_INT_ARRAY && fk != VAR_FLOAT && fk != VAR_FLOAT_ARRAY) return ScGenericScalar(0);
	// A field that is not an array may have a count of 0 and is then treated as having one
	// element, so k = 0 is valid for it.
	const int32_t count = s->fieldCounts[fieldRef] > 0 ? s->fieldCounts[fieldRef] : 1;
	if (k < 0 || k >= count) {
		SEGFAULT();
		return ScGenericScalar(0);
	}
	const int64_t word = (int64_t)(s->structSize / 4) * e + k + s->fieldOffsets[fieldRef];
	if (!InStorage(v, word, 1)) return ScGenericScalar(0);
	if (fk == VAR_INT || fk == VAR_INT_ARRAY) return ScGenericScalar((float)((const int32_t*)v->intData)[word]);
	return ScGenericScalar(((const float*)v->floatData)[word]);
}

// element i of an int or float array
ScGeneric ArrayScalar(Variable* v, int32_t i, bool isInt) {
	const void* data = isInt ? v->intData : v->floatData;
	if (!data) {
		PTRFAULT();
		return ScGenericScalar(0);
	}
	// Both limits are tested: the declared element count and the bytes really held. The index is
	// widened to 64 bits before 1 is added, so the largest int cannot wrap.
	if (i < 0 || i >= v->elementCount || ((int64_t)i + 1) * 4 > (int64_t)v->dataBytes) {
		SEGFAULT();
		return ScGenericScalar(0);
	}
	return ScGenericScalar(isInt ? (float)((const int32_t*)data)[i] : ((const float*)data)[i]);
}

// kinds 5..7: a variable whose kind is read at run time
ScGeneric AnyVariable(Fonction* f, OpNode* n, Variable* v) {
	if (!v) return ScGenericZeroVector();
	// A subscript fits only an array or a struct variable, and an array fits only with one. The
	// other pairings, such as a subscripted plain int or an array named alone, give the zero
	// vector without recording a fault.
	if (n->subscript) {
		const int32_t i = Subscript(f, n->subscript);
		if (v->varType == VAR_INT_ARRAY) return ArrayScalar(v, i, true);
		if (v->varType == VAR_FLOAT_ARRAY) return ArrayScalar(v, i, false);
		if (v->varType == VAR_STRUCT) {
			if (n->fieldSubscript) return FieldScalar(f, v, i, Subscript(f, n->fieldSubscript), n->fieldRef);
			return StructValue(f, v, i, n->fieldRef);
		}
		return ScGenericZeroVector();
	}
	if (v->varType == VAR_INT) return ScGenericScalar((float)v->intValue);
	if (v->varType == VAR_FLOAT) return ScGenericScalar(v->floatValue);
	if (v->varType == VAR_STRUCT) {
		if (n->fieldSubscript) return FieldScalar(f, v, 0, Subscript(f, n->fieldSubscript), n->fieldRef);
		return StructValue(f, v, 0, n->fieldRef);
	}
	return ScGenericZeroVector();
}

ScGeneric HostVariable(Fonction* f, OpNode* n) {
	const TranslationVars* t = HostAt(f, n->varIndex);
	if (!t) return ScGenericScalar(0);
	// Type 4 marks an int array and type 1 a plain int; any other type is read through the float
	// address. A host variable without a subscript is treated as one element, which keeps i at 0.
	const bool isInt = n->subscript ? t->type == 4 : t->type == 1;
	const int32_t i = n->subscript ? Subscript(f, n->subscript) : 0;
	const void* at = isInt ? (const void*)t->intAddress : (const void*)t->floatAddress;
	if (!at) {
		PTRFAULT();
		return ScGenericScalar(0);
	}
	const int32_t count = n->subscript ? t->elementCount : 1;
	if (i < 0 || i >= count) {
		SEGFAULT();
		return ScGenericScalar(0);
	}
	return ScGenericScalar(isInt ? (float)t->intAddress[i] : t->floatAddress[i]);
}

ScGeneric HostValue(Fonction* f, OpNode* n) {
	const int index = n->varIndex;
	// The host's table has no stored length: it ends at the entry of type -1, so it is counted on
	// each read. Without a table the count stays 0 and every index faults.
	int entries = 0;
	if (f->translationClass)
		while (f->translationClass[entries].type != -1) entries++;
	if (index < 0 || index >= entries) {
		SEGFAULT();
		return ScGenericScalar(0);
	}
	const bool isInt = f->translationClass[index].type == 1;
	if (isInt ? !f->hostIntValues : !f->hostFloatValues) {
		PTRFAULT();
		return ScGenericScalar(0);
	}
	return ScGenericScalar(isInt ? (float)f->hostIntValues[index] : f->hostFloatValues[index]);
}

// kinds 5 to 7, 11 to 31: the variable table of the node's kind
int TableOfKind(int kind) {
	// Tables are 0 for locals, 1 for globals and 2 for parameters. From 11 on, kinds come in
	// groups of three in that order: kind 21 gives (21 - 11) % 3 = 1, a global.
	if (kind >= 5 && kind <= 7) return kind - 5;
	return (kind - 11) % 3;
}

} // namespace

ScGeneric Fonction::GenericNodeRecursEvalueSymbolicExpression(OpNode* n) {
	if (!n) return ScGenericZeroVector();
	const int kind = n->nodeKind;
	switch (kind) {
		case 0:
		case 1:
		case 36: {
			ScGeneric a = GenericNodeRecursEvalueSymbolicExpression(n->operandA);
			ScGeneric b = GenericNodeRecursEvalueSymbolicExpression(n->operandB);
			return kind == 0 ? a * b : kind == 1 ? a + b : a / b;
		}
		// A run of subtractions is a chain linked through subscript, worked off from the left in a
		// loop. For 10 - 2 - 3 + 4 the value starts at 10, the links' operandA take off 2 and 3,
		// and the last link, of kind 1, adds its operandB 4, giving 9.
		case 2: {
			ScGeneric value =
			    Absent(n->operandA) ? ScGenericZeroVector() : GenericNodeRecursEvalueSymbolicExpression(n->operandA);
			OpNode* link = n;
			// a chain cannot be longer than the nodes it was built from; the bound only guards a cycle
			for (int guard = 0; link->subscript && guard < (1 << 20); guard++) {
				link = link->subscript;
				value = value - GenericNodeRecursEvalueSymbolicExpression(link->operandA);
			}
			if (link->nodeKind == 2 && link->operandB)
				value = value - GenericNodeRecursEvalueSymbolicExpression(link->operandB);
			else if (link->nodeKind == 1 && link->operandB)
				value = value + GenericNodeRecursEvalueSymbolicExpression(link->operandB);
			return value;
		}
		// Dot product: three components for vectors, two for pixels. Operands of different kinds,
		// matrices and scalars give scalar 0 without a fault, so the result is a scalar in every
		// case, as the type evaluator says.
		case 3: {
			ScGeneric a = GenericNodeRecursEvalueSymbolicExpression(n->operandA);
			ScGeneric b = GenericNodeRecursEvalueSymbolicExpression(n->operandB);
			if (a.kind != b.kind || !Pointed(a.kind) || a.kind == SC_GENERIC_MATRIX || !a.values || !b.values)
				return ScGenericScalar(0);
			float d = a.values[0] * b.values[0] + a.values[1] * b.values[1];
			if (a.kind == SC_GENERIC_VECTOR) d += a.values[2] * b.values[2];
			return ScGenericScalar(d);
		}
		// Cross product: (1, 0, 0) and (0, 1, 0) give (0, 0, 1). The result buffer comes zeroed,
		// so operands that are not both vectors leave the zero vector.
		case 4: {
			ScGeneric a = GenericNodeRecursEvalueSymbolicExpression(n->operandA);
			ScGeneric b = GenericNodeRecursEvalueSymbolicExpression(n->operandB);
			ScGeneric out = Make(SC_GENERIC_VECTOR);
			if (out.values != overflowScratch && a.kind == SC_GENERIC_VECTOR && b.kind == SC_GENERIC_VECTOR &&
			    a.values && b.values) {
				const float* A = a.values;
				const float* B = b.values;
				const float c[3] = {A[1] * B[2] - A[2] * B[1], A[2] * B[0] - A[0] * B[2], A[0] * B[1] - A[1] * B[0]};
				std::memcpy(out.values, c, sizeof c);
			}
			return out;
		}
		case 5:
		case 6:
		case 7:
			return AnyVariable(this, n, VariableAt(this, kind - 5, n->varIndex));
		case 8:
			return HostVariable(this, n);
		case 9:
			return HostValue(this, n);
		case 10:
			return ScGenericScalar(FloatNodeRecursEvalueSymbolicExpression(n->operandB));
		default:
			break;
	}
	if (kind >= 11 && kind <= 31) {
		Variable* v = VariableAt(this, TableOfKind(kind), n->varIndex);
		if (!v) return kind >= 23 && kind <= 25 ? ScGenericZeroVector() : ScGenericScalar(0);
		// These tests are a ladder and must stay in rising order, since each one relies on the
		// smaller kinds having returned already. A variable whose type at run time is not the one
		// the kind names reads as 0.
		if (kind <= 13) return ScGenericScalar(v->varType == VAR_INT ? (float)v->intValue : 0);
		if (kind <= 16) return ScGenericScalar(v->varType == VAR_FLOAT ? v->floatValue : 0);
		if (kind <= 22) {
			const bool isInt = kind <= 19;
			if (v->varType != (isInt ? VAR_INT_ARRAY : VAR_FLOAT_ARRAY)) return ScGenericScalar(0);
			return ArrayScalar(v, Subscript(this, n->subscript), isInt);
		}
		if (kind <= 25) return StructValue(this, v, 0, n->fieldRef);
		if (kind <= 28)
			return FieldScalar(this, v, Subscript(this, n->subscript), Subscript(this, n->fieldSubscript), n->fieldRef);
		return StructValue(this, v, Subscript(this, n->subscript), n->fieldRef);
	}
	// Whole variables read from the start of their storage, with no element or structure lookup.
	// Kind 36 lies in the middle of this range but is the division handled above.
	if (kind >= 32 && kind <= 38 && kind != 36) {
		Variable* v = VariableAt(this, kind == 33 || kind == 35 || kind == 38 ? 1 : 0, n->varIndex);
		const uint8_t k = kind <= 33 ? SC_GENERIC_VECTOR : kind <= 35 ? SC_GENERIC_MATRIX : SC_GENERIC_PIXEL;
		if (!v || v->varType != VAR_STRUCT || !InStorage(v, 0, ScGenericFloats(k))) return ScGenericZeroVector();
		return Pointing(k, (float*)v->floatData);
	}
	return ScGenericZeroVector();
}

// [SECTION] Type evaluator

namespace {

// the kind an operator gives for two kinds; undefined pairs give the zero vector's kind
uint8_t OperatorKind(int nodeKind, uint8_t l, uint8_t r) {
	// Non-null dummy operands make the operators take the same branch as with real values; a null
	// pointer would turn every pair into the zero vector. Sixteen floats let a matrix be read in
	// full, and nothing writes to them.
	static float vm[16];
	ScGeneric a, b;
	a.kind = l;
	b.kind = r;
	if (l == SC_GENERIC_SCALAR)
		a.scalar = 0;
	else
		a.values = vm;
	if (r == SC_GENERIC_SCALAR)
		b.scalar = 0;
	else
		b.values = vm;
	// the operators' results are thrown away at once: give the pool back
	const int mark = pos_temp_sc_generic;
	const bool exhausted = poolExhausted;
	poolExhausted = true; // a compile-time walk records no run-time fault
	const ScGeneric g = nodeKind == 0 ? a * b : nodeKind == 1 ? a + b : nodeKind == 2 ? a - b : a / b;
	poolExhausted = exhausted;
	pos_temp_sc_generic = mark;
	return g.kind;
}

uint8_t StructKind(const Fonction* f, const Variable* v, int32_t fieldRef) {
	if (!v) return SC_GENERIC_VECTOR;
	// The built-in indexes are answered before the structure table is consulted, so they work for
	// a function that has none. An unknown structure or field counts as a vector, without a fault.
	if (v->structIndex == 1) return SC_GENERIC_MATRIX;
	if (v->structIndex == 2) return SC_GENERIC_PIXEL;
	if (v->structIndex == 0) return SC_GENERIC_VECTOR;
	const UDStructure* s = StructureOf(f, v);
	if (!s || fieldRef < 0 || fieldRef >= s->fieldCount) return SC_GENERIC_VECTOR;
	return KindOfField(s->fieldKinds[fieldRef]);
}

// the variable a node names, without recording a fault for a bad index
const Variable* Peek(const Fonction* f, int table, int index) {
	if (table == 0) return index >= 0 && index < f->localCount && f->locals ? &f->locals[index] : nullptr;
	if (table == 1)
		return index >= 0 && index < f->globalCount && index < SCRIPT_MAX_VARIABLES && f->globals ? &f->globals[index]
		                                                                                          : nullptr;
	return index >= 0 && index < SCRIPT_MAX_PARAMETERS ? &f->params[index] : nullptr;
}

} // namespace

ScGeneric Fonction::GenericNodeRecursEvalueSymbolicExpressionType(OpNode* n) {
	static float vm[16];
	ScGeneric out;
	out.kind = SC_GENERIC_VECTOR;
	// Only the kind of the result carries meaning. The pointer leads to shared static floats, so
	// the caller must not write through it.
	out.values = vm;
	if (!n || n->nodeKind > 38) return out;
	const int kind = n->nodeKind;
	auto kindOf = [&](OpNode* m) { return GenericNodeRecursEvalueSymbolicExpressionType(m).kind; };
	uint8_t k = SC_GENERIC_VECTOR;
	switch (kind) {
		case 0:
		case 1:
		case 36:
			k = OperatorKind(kind, kindOf(n->operandA), kindOf(n->operandB));
			break;
		// Follows the same chain as the value evaluator, folding kinds where that one folds
		// values. The fold has to go from the left, because the kind depends on operand order:
		// vector minus scalar is a vector, while scalar minus vector is undefined.
		case 2: {
			if (Absent(n->operandA)) break;
			k = kindOf(n->operandA);
			OpNode* link = n;
			for (int guard = 0; link->subscript && guard < (1 << 20); guard++) {
				link = link->subscript;
				k = OperatorKind(2, k, kindOf(link->operandA));
			}
			if ((link->nodeKind == 1 || link->nodeKind == 2) && link->operandB)
				k = OperatorKind(link->nodeKind, k, kindOf(link->operandB));
			break;
		}
		case 3:
			k = SC_GENERIC_SCALAR;
			break;
		case 4:
			break;
		case 5:
		case 6:
		case 7: {
			const Variable* v = Peek(this, kind - 5, n->varIndex);
			if (!v) break;
			const bool sub = n->subscript != nullptr;
			// An int or float is a scalar only without a subscript, and an array only with one,
			// matching AnyVariable; other pairings keep the vector kind that its zero vector has.
			if (((v->varType == VAR_INT || v->varType == VAR_FLOAT) && !sub) ||
			    ((v->varType == VAR_INT_ARRAY || v->varType == VAR_FLOAT_ARRAY) && sub))
				k = SC_GENERIC_SCALAR;
			else if (v->varType == VAR_STRUCT)
				k = n->fieldSubscript ? SC_GENERIC_SCALAR : StructKind(this, v, n->fieldRef);
			break;
		}
		case 23:
		case 24:
		case 25:
		case 29:
		case 30:
		case 31:
			k = StructKind(this, Peek(this, TableOfKind(kind), n->varIndex), n->fieldRef);
			break;
		case 32:
		case 33:
			break;
		case 34:
		case 35:
			k = SC_GENERIC_MATRIX;
			break;
		case 37:
		case 38:
			k = SC_GENERIC_PIXEL;
			break;
		default:
			k = SC_GENERIC_SCALAR; // 8 to 22, 26 to 28
			break;
	}
	out.kind = k;
	if (k == SC_GENERIC_SCALAR) out.scalar = 0;
	return out;
}

// [SECTION] Store

void Fonction::NodeAffectationVecteur(OpNode* d, ScGeneric value) {
	if (!d || d->nodeKind > 14) return;
	const int kind = d->nodeKind;
	// Kinds 0, 4 and 8 store a scalar, 2 and 6 a matrix, 10 to 14 a pixel and the rest a vector.
	// Kinds 3, 7, 10 and 11 also pick an element through the subscript.
	const int table = kind == 8 || kind == 9 || kind == 14 ? 2 : (kind <= 3 || kind == 10 || kind == 12) ? 0 : 1;
	Variable* v = VariableAt(this, table, d->varIndex);
	if (!v) return;
	if ((kind == 0 || kind == 4) && v->varType == VAR_STRUCT) {
		// a scalar into one plain field of element e, an int field truncated
		const float x = value.kind == SC_GENERIC_SCALAR ? value.scalar : value.values ? value.values[0] : 0.0f;
		const UDStructure* s = StructureOf(this, v);
		const int32_t e = d->subscript ? IntNodeRecursEvalueSymbolicExpression(d->subscript) : 0;
		if (!s || !ElementExists(v, e)) {
			if (!s) SEGFAULT();
			return;
		}
		// In a destination node fieldRef is a word offset inside the structure, not the field
		// index it is in value nodes. The search finds the field starting at that offset, both to
		// learn its kind and to refuse an offset that starts no field.
		int field = -1;
		for (int k = 0; k < s->fieldCount && field < 0; k++)
			if (s->fieldOffsets[k] == d->fieldRef) field = k;
		const int64_t word = (int64_t)(s->structSize / 4) * e + d->fieldRef;
		if (field < 0 || !InStorage(v, word, 1)) return;
		if (s->fieldKinds[field] == VAR_INT)
			((int32_t*)v->intData)[word] = ScriptFloatToInt(x);
		else if (s->fieldKinds[field] == VAR_FLOAT)
			((float*)v->floatData)[word] = x;
		return;
	}
	if (kind == 0 || kind == 4 || kind == 8) {
		const float x = value.kind == SC_GENERIC_SCALAR ? value.scalar : value.values ? value.values[0] : 0.0f;
		// Both forms are written whatever the variable's declared type, so a later read as int or
		// as float finds the new value.
		v->floatValue = x;
		v->intValue = ScriptFloatToInt(x);
		return;
	}
	const int n = kind == 2 || kind == 6 ? 16 : kind >= 10 ? 2 : 3;
	int64_t word = table == 2 ? 0 : d->fieldRef;
	if (kind == 3 || kind == 7 || kind == 10 || kind == 11) {
		const int32_t e = IntNodeRecursEvalueSymbolicExpression(d->subscript);
		const UDStructure* s = StructureOf(this, v);
		if (!s || !ElementExists(v, e)) {
			if (!s) SEGFAULT();
			return;
		}
		word += (int64_t)(s->structSize / 4) * e;
	}
	if (!InStorage(v, word, n)) return;
	// the value's floats, padded with zeros where it has fewer than the destination takes
	float copy[16] = {};
	// A scalar has no floats to copy, so storing one in a vector writes (0, 0, 0). A vector stored
	// in a matrix fills three floats and zeroes the other thirteen; a matrix stored in a vector
	// gives its first three. The local copy also lets source and destination overlap, as when a
	// variable is assigned from itself.
	const int have = value.values && Pointed(value.kind) ? ScGenericFloats(value.kind) : 0;
	if (have) std::memcpy(copy, value.values, sizeof(float) * (size_t)(have < n ? have : n));
	std::memcpy((float*)v->floatData + word, copy, sizeof(float) * (size_t)n);
}

// [SECTION] Statement

void nonePtrGenericOp(OperationScaned* op) {
	if (!op || !op->ownerFunction || !op->valueTree) return;
	Fonction* f = op->ownerFunction;
	// an inner statement (from a script function called by a scalar part) takes its temporaries above
	// the caller's and gives them back on exit
	const int mark = genericDepth == 0 ? 0 : pos_temp_sc_generic;
	if (genericDepth == 0) poolExhausted = false;
	pos_temp_sc_generic = mark;
	genericDepth++;
	// The fault record is shared by the whole run, so only its change from clear to set shows that
	// this evaluation failed. If a fault was already recorded, a new one cannot be told apart and
	// the value is stored.
	const bool faultedBefore = ScriptFaulted();
	const bool exhaustedBefore = poolExhausted;
	ScGeneric value = f->GenericNodeRecursEvalueSymbolicExpression(op->valueTree);
	// Exhaustion is handled apart from other faults: it stores the zero vector, where a bad
	// subscript stores nothing. The flag stays set when an inner statement runs out, so the
	// statement around it also ends with the zero vector.
	if (poolExhausted && !exhaustedBefore) {
		// what was formed past the pool is meaningless: the statement's value is the zero vector
		std::memset(overflowScratch, 0, sizeof overflowScratch);
		value.kind = SC_GENERIC_VECTOR;
		value.values = overflowScratch;
		f->NodeAffectationVecteur(op->destTree, value);
	} else if (faultedBefore || !ScriptFaulted()) {
		f->NodeAffectationVecteur(op->destTree, value);
	}
	genericDepth--;
	// Given back only after the store: the value may lie in the pool, and evaluating the
	// destination's subscript can call a script function whose own statements take floats above
	// the current index.
	pos_temp_sc_generic = mark;
	// the outermost statement's exhaustion is its own: the thread's next use of the pool reports its own
	if (genericDepth == 0) poolExhausted = false;
}

// [SECTION] Generic text evaluation

namespace {

// Operators inside parentheses or brackets have a depth above 0 and are passed over. A negative
// result means that none was found.
int TopOperator(const char* text, int start, int end, const char* ops) {
	return ScanCoded(text, start, end, [&](int i, int depth, char) { return depth == 0 && std::strchr(ops, text[i]); });
}

// a V, G or P reference: array element, struct value or field, or plain int / float
ScGeneric TextReference(Fonction* f, const char* text, int start, int end) {
	CodedRef r;
	if (!ParseCodedRef(text, start, end, &r)) return ScGenericScalar(0);
	Variable* v = VariableAt(f, r.letter == 'V' ? 0 : r.letter == 'G' ? 1 : 2, r.position);
	if (!v) return ScGenericScalar(0);
	const bool sub = r.indexOpen >= 0;
	// The brackets are part of the text passed on, hence the + 1. The index is evaluated before
	// the variable's type is looked at, so a fault inside it is recorded even where the subscript
	// does not apply.
	const int32_t e = sub ? f->IntRecursEvalueSymbolicExpression(text, r.indexOpen, r.indexClose - r.indexOpen + 1) : 0;
	switch (v->varType) {
		case VAR_INT:
			return ScGenericScalar(sub ? 0 : (float)v->intValue);
		case VAR_FLOAT:
			return ScGenericScalar(sub ? 0 : v->floatValue);
		case VAR_INT_ARRAY:
		case VAR_FLOAT_ARRAY:
			return sub ? ArrayScalar(v, e, v->varType == VAR_INT_ARRAY) : ScGenericScalar(0);
		case VAR_STRUCT: {
			const int field = r.field >= 0 ? r.field : 0;
			if (r.fieldIndexStart >= 0) {
				const int32_t k =
				    f->IntRecursEvalueSymbolicExpression(text, r.fieldIndexStart, end - r.fieldIndexStart);
				return FieldScalar(f, v, e, k, field);
			}
			// a scalar field named without its subscript is its element 0
			const UDStructure* s = StructureOf(f, v);
			// This is done only when the text names a field. Without one, field 0 goes to
			// StructValue, which ignores it for the built-in structures.
			if (r.field >= 0 && s && field < s->fieldCount) {
				const uint8_t fk = s->fieldKinds[field];
				if (fk == VAR_INT || fk == VAR_FLOAT || fk == VAR_INT_ARRAY || fk == VAR_FLOAT_ARRAY)
					return FieldScalar(f, v, e, 0, field);
			}
			return StructValue(f, v, e, field);
		}
		default:
			// an element of a text without a buffer is refused as on the other roads, not read as 0
			if (sub && v->varType == VAR_STRING && !v->charData) {
				PTRFAULT();
				return ScGenericScalar(0);
			}
			if (sub && v->charData) {
				if (e < 0 || (size_t)e >= ScriptTextIndexable(*v)) {
					SEGFAULT();
					return ScGenericScalar(0);
				}
				// Characters are read as unsigned bytes: a byte of 200 gives 200, not -56, on
				// platforms where char is signed.
				return ScGenericScalar((float)(unsigned char)v->charData[e]);
			}
			return ScGenericScalar(0);
	}
}

// the operands of the text, host variables and host values through nodes of the tree's kinds
ScGeneric TextHost(Fonction* f, const char* text, int start, int end) {
	CodedRef r;
	if (!ParseCodedRef(text, start, end, &r)) return ScGenericScalar(0);
	OpNode node;
	node.varIndex = r.position;
	// HostValue needs only the index, so a bare node is enough. A host variable's subscript is
	// text here, which HostVariable cannot evaluate, so its address and bounds tests are repeated
	// below and have to stay in step with it.
	if (r.letter == 'C') return HostValue(f, &node);
	const TranslationVars* t = HostAt(f, r.position);
	if (!t) return ScGenericScalar(0);
	const bool sub = r.indexOpen >= 0;
	const int32_t i = sub ? f->IntRecursEvalueSymbolicExpression(text, r.indexOpen, r.indexClose - r.indexOpen + 1) : 0;
	const bool isInt = sub ? t->type == 4 : t->type == 1;
	if (isInt ? !t->intAddress : !t->floatAddress) {
		PTRFAULT();
		return ScGenericScalar(0);
	}
	if (i < 0 || i >= (sub ? t->elementCount : 1)) {
		SEGFAULT();
		return ScGenericScalar(0);
	}
	return ScGenericScalar(isInt ? (float)t->intAddress[i] : t->floatAddress[i]);
}

ScGeneric TextOperand(Fonction* f, char* text, int start, int end) {
	const char c = text[start];
	// A reference is a letter with at least one more character. Anything else goes whole to the
	// float interpreter and comes back as a scalar.
	if (end - start >= 2 && (c == 'V' || c == 'G' || c == 'P')) return TextReference(f, text, start, end);
	if (end - start >= 2 && (c == 'T' || c == 'C')) return TextHost(f, text, start, end);
	// calls, built-in functions, hash reads and numbers are scalars of the text interpreter
	return ScGenericScalar(f->FloatRecursEvalueSymbolicExpression(text, start, end - start));
}

} // namespace

ScGeneric Fonction::GenericRecursEvalueSymbolicExpression(char* text, int start, int length) {
	if (!text || start < 0 || length <= 0) return ScGenericScalar(0);
	const int size = (int)std::strlen(text);
	if (start >= size) return ScGenericScalar(0);
	if (length > size - start) length = size - start;
	// Start and length are passed by address and may be narrowed by this call, so end must be
	// computed after it. The narrowed length can be 0, which gives scalar 0.
	const int mask = TraitementParenthesesOperations(text, &start, &length);
	const int end = start + length;
	if (length <= 0) return ScGenericScalar(0);
	if ((mask & ~1) == 0) return TextOperand(this, text, start, end);
	const int addSub = TopOperator(text, start, end, "+-");
	// For A+B-C the right side is evaluated as a whole, giving A + (B - C). A minus found first
	// cannot be split that way, since A - (B - C) would be wrong, so differences are worked off
	// from the left in the loop below.
	if (addSub >= 0) {
		if (text[addSub] == '+')
			return GenericRecursEvalueSymbolicExpression(text, start, addSub - start) +
			       GenericRecursEvalueSymbolicExpression(text, addSub + 1, end - addSub - 1);
		// a difference chain: subtract each part up to a '+', whose whole right side is then added
		int from = addSub + 1;
		int next = TopOperator(text, from, end, "+-");
		ScGeneric running;
		// The part before a leading minus is empty and would evaluate to scalar 0; scalar minus
		// vector is undefined and would give the zero vector. Multiplying by -1 keeps the
		// operand's kind: -(1, 2, 3) is (-1, -2, -3).
		if (addSub == start) {
			// a leading minus is the product with -1, as in tree form
			const int partEnd = next >= 0 ? next : end;
			running = ScGenericScalar(-1) * GenericRecursEvalueSymbolicExpression(text, from, partEnd - from);
			if (next < 0) return running;
			if (text[next] == '+')
				return running + GenericRecursEvalueSymbolicExpression(text, next + 1, end - next - 1);
			from = next + 1;
			next = TopOperator(text, from, end, "+-");
		} else {
			running = GenericRecursEvalueSymbolicExpression(text, start, addSub - start);
		}
		// For A-B-C+D, running starts as A, loses B, then C, and meets the '+', where D and all
		// that follows it is evaluated once and added. Each turn moves from past an operator, so
		// the loop ends with the text.
		for (;;) {
			const int partEnd = next >= 0 ? next : end;
			running = running - GenericRecursEvalueSymbolicExpression(text, from, partEnd - from);
			if (next < 0) return running;
			if (text[next] == '+')
				return running + GenericRecursEvalueSymbolicExpression(text, next + 1, end - next - 1);
			from = next + 1;
			next = TopOperator(text, from, end, "+-");
		}
	}
	// Dot '|', cross '^' and '*' share one level of precedence, and all that follows the operator
	// found becomes its right operand: A*B|C is A * (B|C), the vector A scaled by a dot product.
	const int product = TopOperator(text, start, end, "|^*");
	if (product >= 0) {
		ScGeneric a = GenericRecursEvalueSymbolicExpression(text, start, product - start);
		ScGeneric b = GenericRecursEvalueSymbolicExpression(text, product + 1, end - product - 1);
		if (text[product] == '*') return a * b;
		if (text[product] == '|') {
			if (a.kind != b.kind || (a.kind != SC_GENERIC_VECTOR && a.kind != SC_GENERIC_PIXEL) || !a.values ||
			    !b.values)
				return ScGenericScalar(0);
			float d = a.values[0] * b.values[0] + a.values[1] * b.values[1];
			if (a.kind == SC_GENERIC_VECTOR) d += a.values[2] * b.values[2];
			return ScGenericScalar(d);
		}
		ScGeneric out = Make(SC_GENERIC_VECTOR);
		if (out.values != overflowScratch && a.kind == SC_GENERIC_VECTOR && b.kind == SC_GENERIC_VECTOR && a.values &&
		    b.values) {
			const float* A = a.values;
			const float* B = b.values;
			const float c[3] = {A[1] * B[2] - A[2] * B[1], A[2] * B[0] - A[0] * B[2], A[0] * B[1] - A[1] * B[0]};
			std::memcpy(out.values, c, sizeof c);
		}
		return out;
	}
	// only '/' or '#' at depth 0: a subscripted reference, or a scalar of the text interpreter
	return TextOperand(this, text, start, end);
}

void Fonction::AffectationVecteur(char* destination, ScGeneric value) {
	if (!destination) return;
	const int length = (int)std::strlen(destination);
	CodedRef r;
	if (length < 2 || !std::strchr("VGP", destination[0]) || !ParseCodedRef(destination, 0, length, &r)) return;
	Variable* v = VariableAt(this, r.letter == 'V' ? 0 : r.letter == 'G' ? 1 : 2, r.position);
	if (!v) return;
	// A scalar goes into the variable's plain values, whatever the destination's type, index or
	// field; the struct storage is not touched.
	if (value.kind == SC_GENERIC_SCALAR) {
		v->floatValue = value.scalar;
		v->intValue = ScriptFloatToInt(value.scalar);
		return;
	}
	if (!value.values || !Pointed(value.kind)) return;
	// a matrix stores its first three floats, as a vector does
	const int n = value.kind == SC_GENERIC_PIXEL ? 2 : 3;
	int64_t word = 0;
	// A two-character name such as V3, and every P reference, writes at word 0 with no structure
	// looked up. Longer references need a struct variable and use element 0 and field 0 where the
	// text names none.
	if (r.letter != 'P' && length > 2) {
		const int32_t e = r.indexOpen >= 0 ? IntRecursEvalueSymbolicExpression(destination, r.indexOpen,
		                                                                       r.indexClose - r.indexOpen + 1)
		                                   : 0;
		const UDStructure* s = StructureOf(this, v);
		if (!s || v->varType != VAR_STRUCT) {
			SEGFAULT();
			return;
		}
		if (!ElementExists(v, e)) return;
		const int field = r.field >= 0 ? r.field : 0;
		if (field >= s->fieldCount) {
			SEGFAULT();
			return;
		}
		word = (int64_t)e * (s->structSize / 4) + s->fieldOffsets[field];
	}
	if (!InStorage(v, word, n)) return;
	// Memmove, because the value may point into this same variable's storage, even at the very
	// floats being written.
	std::memmove((float*)v->floatData + word, value.values, sizeof(float) * (size_t)n);
}
