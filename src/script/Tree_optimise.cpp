// Tree optimisation and validity: constant folding, the binding of leaves to the addresses of their
// values and of maths nodes to their routines, the classification of a tree for the compile driver
// (nativeState, treeHasCall, regFloat, argValidity of the Fonction), and the destination addresses
// of a statement.
//
// Globals: none. Thread that compiles only.
#include "script/FastTrig.h"
#include "script/NativeCode.h"
#include "script/Tree.h"

#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// A constant is recognised by its address pointing into its own node, not by nodeKind. It counts
// as one only after the optimiser has bound it, and a bytewise copy would not count, as its
// address would still point at the original.
bool IsIntConstant(const OpNode* n) {
	return n && n->intAddress == &n->varIndex;
}
bool IsFloatConstant(const OpNode* n) {
	return n && n->floatAddress == &n->floatConstant;
}
// Call it on a constant only; for any other node it returns whatever floatConstant holds. Integers
// beyond 24 bits can round: 16777217 becomes 16777216.
float ConstantValue(const OpNode* n) {
	return IsIntConstant(n) ? (float)n->varIndex : n->floatConstant;
}

// Used when a node turns into a leaf. The pointers are nulled so that a later walk or release of
// the node does not touch the freed children.
void ClearOperands(OpNode* n) {
	FreeOpNode(n->operandA);
	FreeOpNode(n->operandB);
	n->operandA = n->operandB = nullptr;
}

// Maps a node kind to the table its index belongs to. Null stands for a missing table, an index
// out of range or a kind not listed, so callers need no range check of their own.
Variable* Table(Fonction* f, int kind, int index) {
	// kinds by table: local, global, parameter
	switch (kind) {
		case 6:
		case 15:
		case 48:
		case 49:
			return f->locals && index >= 0 && index < f->localCount ? &f->locals[index] : nullptr;
		case 7:
		case 16:
		case 44:
		case 45:
			return f->globals && index >= 0 && index < f->globalCount && index < SCRIPT_MAX_VARIABLES
			           ? &f->globals[index]
			           : nullptr;
		case 9:
		case 18:
			return index >= 0 && index < f->paramCount && index < SCRIPT_MAX_PARAMETERS ? &f->params[index] : nullptr;
		default:
			return nullptr;
	}
}

// The list carries no count and ends at a record of type -1. The walk checks every record up to
// index: with three records before the end mark, index 2 is found and index 3 gives null.
const TranslationVars* HostRecord(const Fonction* f, int index) {
	if (!f->translationVars || index < 0) return nullptr;
	for (int k = 0; k <= index; k++)
		if (f->translationVars[k].type == -1) return nullptr;
	return &f->translationVars[index];
}

// the address of an int or float field in the first instance of a structure variable
void* FieldAddress(Fonction* f, const Variable* v, int field, bool isFloat) {
	if (!v || !f->structDefs || !f->structCount || v->structIndex < 0 || v->structIndex >= *f->structCount)
		return nullptr;
	const UDStructure& s = f->structDefs[v->structIndex];
	if (field < 0 || field >= s.fieldCount || field >= SCRIPT_MAX_FIELDS) return nullptr;
	char* data = (char*)(isFloat ? v->floatData : v->intData);
	// Field offsets are in 4-byte words: word 15 starts at byte 60 and needs dataBytes of at least
	// 64. The result points into the variable's present data block and is good only while that
	// block stays in place.
	const long offset = 4L * s.fieldOffsets[field];
	if (!data || offset < 0 || offset + 4 > v->dataBytes) return nullptr;
	return data + offset;
}

using Routine = float (*)(float);
// The standard functions are overloaded for several types; these wrappers give each one a single
// float signature that fits Routine.
float Tan(float x) {
	return std::tan(x);
}
float Sqrt(float x) {
	return std::sqrt(x);
}
float Cos(float x) {
	return std::cos(x);
}
float Sin(float x) {
	return std::sin(x);
}
float Atan(float x) {
	return std::atan(x);
}
float Asin(float x) {
	return std::asin(x);
}
float Acos(float x) {
	return std::acos(x);
}

// Case matters in these letters: Q is cosquick and q is the standard cosine. Null tells the
// optimiser to leave the node without a routine.
Routine MathRoutine(char code) {
	switch (code) {
		case 'Q':
			return cosquick;
		case 'R':
			return sinquick;
		case 'S':
			return Tan;
		case 'U':
			return f_absolute;
		case 'W':
			return sinfast;
		case 'Y':
			return Sqrt;
		case 'Z':
			return cosfast;
		case 'q':
			return Cos;
		case 'r':
			return Sin;
		case 's':
			return Atan;
		case 'w':
			return Asin;
		case 'z':
			return Acos;
		default:
			return nullptr;
	}
}

// Walks the argument nodes with the callee's parameter slots; the first failing argument ends it.
bool ParameterWalk(Fonction* caller, Fonction* callee, OpNode* arguments) {
	int slot = 0;
	for (OpNode* a = arguments; a; a = a->subscript, slot++) {
		const int kind = slot < callee->paramCount && slot < SCRIPT_MAX_PARAMETERS ? callee->params[slot].varType : 0;
		if (kind == VAR_INT || kind == VAR_FLOAT) {
			caller->argValidity = 1;
			caller->TestValidNodeRecursEvalueSymbolicExpression(0, a->operandB);
			if (caller->argValidity == 0) return false;
		} else if (kind == VAR_STRUCT) {
			const char* t = a->nodeText;
			// A structure argument must be exactly two coded bytes, a bare variable. A longer text
			// has an index or field behind it and fails, as does a parameter.
			if (!t || !t[0] || !t[1] || t[2] || t[0] == 'P') return false;
		} else if (kind == VAR_STRING) {
			return false;
		}
	}
	return true;
}

} // namespace

float f_absolute(float x) {
	return std::bit_cast<float>(std::bit_cast<uint32_t>(x) & 0x7FFFFFFFu);
}

// Walks the tree once, folding and binding on the way up and lowering the Fonction's flags as it
// meets nodes that generated code cannot take. It never sets the flags back to their starting
// values, so the caller must do that before a new tree. Recursion handles left operands, while the
// loop follows many right ones.
void Fonction::OptimiseNodeRecursEvalueSymbolicExpression(int depth, OpNode* node) {
	for (; node; depth++) {
		// deeper trees are left to the slot walkers of the code generator
		if (depth >= 6) regFloat = 0;
		const int kind = node->nodeKind;
		if (kind < 1 || kind > 57) return;
		switch (kind) {
			case 1:
			case 3:
			case 4: {
				OptimiseNodeRecursEvalueSymbolicExpression(depth + 1, node->operandA);
				OptimiseNodeRecursEvalueSymbolicExpression(depth + 1, node->operandB);
				OpNode *a = node->operandA, *b = node->operandB;
				const bool ca = IsIntConstant(a) || IsFloatConstant(a), cb = IsIntConstant(b) || IsFloatConstant(b);
				// Operands are optimised first, so a folded child already counts as a constant
				// here: (2 + 3) * 4 becomes 5 * 4 and then 20.
				if (!ca || !cb) return;
				float value;
				if (kind != 4 && IsIntConstant(a) && IsIntConstant(b)) {
					// 32-bit integer arithmetic, wrapping
					const uint32_t x = (uint32_t)a->varIndex, y = (uint32_t)b->varIndex;
					// Unsigned arithmetic is used because signed overflow is undefined in C++:
					// 2147483647 + 1 wraps to -2147483648 before the conversion to float.
					value = (float)(int32_t)(kind == 1 ? x + y : x * y);
				} else {
					// Division comes here even for two integers, so 7 / 2 folds to 3.5, and a zero
					// divisor follows the float rules.
					const float x = ConstantValue(a), y = ConstantValue(b);
					value = kind == 1 ? x + y : kind == 3 ? x * y : x / y;
				}
				// The operands are freed here, so value has to be computed before this call.
				ClearOperands(node);
				node->nodeKind = 13;
				node->floatConstant = value;
				node->floatAddress = &node->floatConstant;
				// ConstantValue asks for an integer constant first, so an old integer address must
				// not remain beside the new float one.
				node->intAddress = nullptr;
				return;
			}
			case 5: {
				OptimiseNodeRecursEvalueSymbolicExpression(depth + 1, node->operandA);
				OptimiseNodeRecursEvalueSymbolicExpression(depth + 1, node->operandB);
				OpNode *a = node->operandA, *b = node->operandB;
				// Folded sums and products are float constants and do not pass this test: 7 % 3
				// folds to 1, but (2 + 5) % 3 stays a node.
				if (!IsIntConstant(a) || !IsIntConstant(b)) return;
				// left to the run time's rule
				if (b->varIndex == 0 || (a->varIndex == INT_MIN && b->varIndex == -1)) return;
				const int32_t value = a->varIndex % b->varIndex;
				ClearOperands(node);
				node->nodeKind = 12;
				node->varIndex = value;
				node->intAddress = &node->varIndex;
				return;
			}
			// A subtraction chain: its terms are optimised one by one but the chain itself is
			// kept, so 5 - 2 stays a node. The links are walked at one common depth, which keeps a
			// long chain from reaching the depth limit by its length.
			case 2: {
				OptimiseNodeRecursEvalueSymbolicExpression(depth + 1, node->operandA);
				OpNode* last = node;
				for (OpNode* link = node->subscript; link; link = link->subscript) {
					OptimiseNodeRecursEvalueSymbolicExpression(depth + 1, link->operandA);
					last = link;
				}
				// With no plus at the end, the last link holds the final term in operandB. For a
				// plain a - b, last is node itself.
				if (last->nodeKind == 2) {
					OptimiseNodeRecursEvalueSymbolicExpression(depth + 1, last->operandB);
					return;
				}
				node = last->nodeKind == 1 ? last->operandB : nullptr;
				continue;
			}
			case 30:
			case 31:
			case 32:
			case 33:
			case 34:
			case 35:
			case 36:
			case 37:
				OptimiseNodeRecursEvalueSymbolicExpression(depth + 1, node->operandA);
				node = node->operandB;
				continue;
			case 6:
			case 7:
			case 9:
				// The address of the variable's own value is stored in the leaf, so the variable
				// tables must not move while the tree is in use. An index outside the table leaves
				// the leaf unbound.
				if (Variable* v = Table(this, kind, node->varIndex)) node->intAddress = &v->intValue;
				return;
			case 15:
			case 16:
			case 18:
				if (Variable* v = Table(this, kind, node->varIndex)) node->floatAddress = &v->floatValue;
				return;
			case 8:
				// A host variable's record already holds an address, which is copied as it is at
				// this moment; a later change to the record does not reach the leaf.
				if (const TranslationVars* t = HostRecord(this, node->varIndex)) node->intAddress = t->intAddress;
				return;
			case 17:
				if (const TranslationVars* t = HostRecord(this, node->varIndex)) node->floatAddress = t->floatAddress;
				return;
			case 10:
				if (hostIntValues && node->varIndex >= 0 && node->varIndex < hostValueCount)
					node->intAddress = &hostIntValues[node->varIndex];
				return;
			case 19:
				if (hostFloatValues && node->varIndex >= 0 && node->varIndex < hostValueCount)
					node->floatAddress = &hostFloatValues[node->varIndex];
				return;
			case 12:
				// Points the constant at itself, which is what lets the parent's folding recognise
				// it.
				node->intAddress = &node->varIndex;
				return;
			case 13:
				node->floatAddress = &node->floatConstant;
				return;
			case 11: {
				OptimiseNodeRecursEvalueSymbolicExpression(depth + 1, node->subscript);
				// Set before the callee is looked up, so an unknown function counts as a call too.
				treeHasCall = 1;
				Fonction* callee = FonctionAt(node->varIndex);
				// a script function is called from generated code only on the native road, through its
				// entry (script/NativeCode.h)
				const bool scriptCall = native_script_calls && ScriptCalleeCallable(callee);
				if (!callee || (callee->hostKind == 0 && !scriptCall) || callee->hostKind == 3) {
					nativeState = 0;
					return;
				}
				// A variadic callee is ruled out even when it is called without arguments, which
				// is why this comes before the return below.
				if (callee->variadic) nativeState = 0;
				if (!node->subscript) return;
				if (callee->hasStringArgs || callee->parallel || callee->variadic) {
					nativeState = 0;
					return;
				}
				if (!ParameterWalk(this, callee, node->subscript)) nativeState = 0;
				return;
			}
			case 14: {
				const char code = node->nodeText ? node->nodeText[0] : 0;
				if (code == 'H') {
					nativeState = 0;
					return;
				}
				const Routine r = MathRoutine(code);
				// An unknown code ends the walk, so the argument of such a node is neither folded
				// nor bound.
				if (!r) return;
				OptimiseNodeRecursEvalueSymbolicExpression(depth + 1, node->subscript);
				node->builtinFunction = r;
				if (code == 'S') regFloat = 0;
				// The inverse routines Atan, Asin and Acos rule out native code, while Tan merely
				// gives up regFloat.
				if (code == 's' || code == 'w' || code == 'z') nativeState = 0;
				return;
			}
			// The destination class is the root's: a table read inside the index (t[k[2]] with t and k of
			// different kinds) must not turn the store into one of its own kind, whose data pointer would
			// be looked for in the wrong slot.
			case 20:
			case 21:
			case 22:
			case 23:
				// The class is stored before the walk goes on into the index, so a call in there
				// that cannot be compiled still puts nativeState back to 0. The class numbers 3,
				// 2, 4 and 66 are also the ones VarOperationsPtr takes as its kind.
				if (depth == 0) nativeState = 3;
				node = node->subscript;
				continue;
			case 25:
			case 26:
			case 28:
				if (depth == 0) nativeState = 2;
				node = node->subscript;
				continue;
			case 38:
			case 39:
			case 40:
			case 41:
				if (depth == 0) nativeState = 4;
				node = node->subscript;
				continue;
			case 44:
			case 45:
			case 48:
			case 49:
				// With an index the element is not known yet, so no address is bound. Without one
				// the field of the first instance has a fixed place, and the node is bound like a
				// plain variable.
				if (node->subscript) {
					OptimiseNodeRecursEvalueSymbolicExpression(depth + 1, node->subscript);
					if (depth == 0) nativeState = 66;
				} else {
					const bool isFloat = kind == 45 || kind == 49;
					void* at = FieldAddress(this, Table(this, kind, node->varIndex), node->fieldRef, isFloat);
					if (at && isFloat)
						node->floatAddress = (float*)at;
					else if (at)
						node->intAddress = (int32_t*)at;
				}
				return;
			case 46:
			case 47:
			case 50:
			case 51:
				// Both indexes are optimised, but neither the node nor its class is touched, so
				// these fields of several elements get no address here.
				if (node->subscript) OptimiseNodeRecursEvalueSymbolicExpression(depth + 1, node->subscript);
				node = node->fieldSubscript;
				continue;
			case 52:
			case 53:
				node = node->subscript;
				continue;
			case 54:
			case 55:
				OptimiseNodeRecursEvalueSymbolicExpression(depth + 1, node->subscript);
				OptimiseNodeRecursEvalueSymbolicExpression(depth + 1, node->fieldSubscript);
				nativeState = 0;
				return;
			case 56:
				OptimiseNodeRecursEvalueSymbolicExpression(depth + 1, node->subscript);
				nativeState = 0;
				return;
			case 57:
				nativeState = 0;
				return;
			default:
				return;
		}
	}
}

// Judges one argument tree and binds nothing; the answer is argValidity, which ParameterWalk sets
// to 1 beforehand. It is stricter than the optimiser: a call to a script function fails here even
// where native_script_calls would allow it, and so does Tan.
void Fonction::TestValidNodeRecursEvalueSymbolicExpression(int depth, OpNode* node) {
	for (; node; depth++) {
		switch (node->nodeKind) {
			case 1:
			case 3:
			case 4:
			case 5:
			case 30:
			case 31:
			case 32:
			case 33:
			case 34:
			case 35:
			case 36:
			case 37:
				TestValidNodeRecursEvalueSymbolicExpression(depth + 1, node->operandA);
				node = node->operandB;
				continue;
			case 2: {
				TestValidNodeRecursEvalueSymbolicExpression(depth + 1, node->operandA);
				OpNode* last = node;
				for (OpNode* link = node->subscript; link; link = link->subscript) {
					TestValidNodeRecursEvalueSymbolicExpression(depth + 1, link->operandA);
					last = link;
				}
				// The last link keeps its final term in operandB whether it ends in a minus or a
				// plus, so both continue there.
				node = last->nodeKind == 2 || last->nodeKind == 1 ? last->operandB : nullptr;
				continue;
			}
			case 11: {
				Fonction* callee = FonctionAt(node->varIndex);
				if (!callee || callee->hostKind == 0 || callee->hostKind == 3) {
					argValidity = 0;
					return;
				}
				if (!node->subscript) return;
				if (callee->hasStringArgs || callee->parallel || callee->variadic ||
				    !ParameterWalk(this, callee, node->subscript))
					argValidity = 0;
				return;
			}
			case 14: {
				const char code = node->nodeText ? node->nodeText[0] : 0;
				if (code == 'H' || code == 'S' || code == 's' || code == 'w' || code == 'z') {
					argValidity = 0;
					return;
				}
				// strchr also finds the terminating zero, so a missing code would pass as a match
				// without the second test. Other codes end the walk and leave the verdict as it
				// stands.
				if (!std::strchr("QRUWYZqr", code) || !code) return;
				node = node->subscript;
				continue;
			}
			// Int and float arrays that are local, global or from the host are accepted if their
			// index is. The parameter forms 23 and 41 fail below, together with the character
			// arrays.
			case 20:
			case 21:
			case 22:
			case 38:
			case 39:
			case 40:
				node = node->subscript;
				continue;
			case 23:
			case 25:
			case 26:
			case 28:
			case 41:
			case 54:
			case 55:
			case 56:
				argValidity = 0;
				return;
			case 44:
			case 45:
			case 48:
			case 49:
			case 52:
			case 53:
				node = node->subscript;
				continue;
			case 46:
			case 47:
			case 50:
			case 51:
				if (node->subscript) TestValidNodeRecursEvalueSymbolicExpression(depth + 1, node->subscript);
				node = node->fieldSubscript;
				continue;
			default:
				return;
		}
	}
}

// Checks the callee first and then its arguments; an empty argument list passes. Script functions
// are not refused at this level, and the walk overwrites the caller's argValidity.
bool isParamsCompilables(Fonction* caller, Fonction* callee, OpNode* arguments) {
	if (!callee || callee->hasStringArgs || callee->hostKind == 3 || callee->parallel || callee->variadic) return false;
	return ParameterWalk(caller, callee, arguments);
}

// [SECTION] Destination addresses

bool TypeIntegerOperationsPtr(int kind) {
	switch (kind) {
		case 20:
		case 21:
		case 22:
		case 23:
		case 25:
		case 26:
		case 28:
		case 44:
		case 48:
			return true;
		default:
			return false;
	}
}

// Finds the variable that statement n writes to, if it is a local or a global. Host and parameter
// destinations give null, as does a statement without a destination tree.
Variable* VariableVarOperationsPtr(Fonction* f, int n) {
	if (!f->statements || n < 0 || n >= f->statementCount || !f->statements[n].destTree) return nullptr;
	const OpNode* d = f->statements[n].destTree;
	switch (d->nodeKind) {
		case 20:
		case 25:
		case 38:
		case 48:
		case 49:
			return Table(f, 6, d->varIndex);
		case 21:
		case 26:
		case 39:
		case 44:
		case 45:
			return Table(f, 7, d->varIndex);
		default:
			return nullptr;
	}
}

// Sets destAddress of statement n when kind agrees with the destination node; on a mismatch the
// field keeps its old value. For kinds 2, 3 and 4 it is the address of the data pointer, not of
// the data, so a store has to load the pointer first and sees a block allocated later.
void VarOperationsPtr(Fonction* f, int n, int kind) {
	if (!f->statements || n < 0 || n >= f->statementCount || !f->statements[n].destTree) return;
	OperationScaned& op = f->statements[n];
	const OpNode* d = op.destTree;
	const int k = d->nodeKind;
	// the table a node kind's index names: 0 local, 1 global, 2 parameter
	auto var = [&](int local, int global, int param) -> Variable* {
		if (k == local) return Table(f, 6, d->varIndex);
		if (k == global) return Table(f, 7, d->varIndex);
		if (k == param) return Table(f, 9, d->varIndex);
		return nullptr;
	};
	if (kind == 2) {
		if (Variable* v = var(25, 26, 28)) op.destAddress = &v->charData;
	} else if (kind == 3) {
		if (Variable* v = var(20, 21, 23))
			op.destAddress = &v->intData;
		else if (k == 22)
			if (const TranslationVars* t = HostRecord(f, d->varIndex)) op.destAddress = (void*)&t->intAddress;
	} else if (kind == 4) {
		if (Variable* v = var(38, 39, 41))
			op.destAddress = &v->floatData;
		else if (k == 40)
			if (const TranslationVars* t = HostRecord(f, d->varIndex)) op.destAddress = (void*)&t->floatAddress;
	} else if (kind == 66 && (k == 44 || k == 48 || k == 45 || k == 49)) {
		// Here destAddress is the field itself in the first instance, unlike the pointer addresses
		// above, so it goes stale if the data block is replaced.
		Variable* v = Table(f, k, d->varIndex);
		const bool isFloat = k == 45 || k == 49;
		if (void* at = FieldAddress(f, v, d->fieldRef, isFloat)) {
			op.destAddress = at;
			// The stride is in 4-byte words, so a structure of 48 bytes gives 12. FieldAddress has
			// already checked structIndex, which makes this lookup valid only inside the branch.
			op.structStride = f->structDefs[v->structIndex].structSize / 4;
		}
	}
}
