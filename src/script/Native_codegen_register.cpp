// The register walker: shallow expression trees evaluated on the x87 register stack
// (script/NativeCode.h).
//
// Globals: native_generation_failed, native_buffer_limit. Thread that compiles only.
#include "script/DebugLog.h"
#include "script/NativeCode.h"
#include "script/OpNode.h"
#include "script/Program.h"

namespace {

// When a node carries both addresses the int one wins, here and in PlainFloat.
bool PlainInt(const OpNode* n) {
	return n && n->intAddress;
}
bool PlainFloat(const OpNode* n) {
	return n && !n->intAddress && n->floatAddress;
}
bool IsIntConstant(const OpNode* n) {
	return n->intAddress == &n->varIndex;
}

// Counted while generating, not at run time. It is shared by all walks in this file, so each entry
// point sets it before it starts.
int depth = 0; // x87 registers the code being walked holds

// Returns false so that a check can set the flag and report failure in one statement.
bool Fail() {
	native_generation_failed = true;
	return false;
}

// one more value on the x87 stack; the front end's depth limit keeps trees well inside the eight
bool Push(int pos) {
	// Call this before emitting a piece that loads a value. The count goes up even when the check
	// fails; that does no harm, as the whole generation is then dropped and the next entry point
	// sets depth anew. The limit of 7 keeps one of the eight registers free.
	if (++depth > 7) return Fail();
	if (pos < 0 || pos + NATIVE_MAX_PIECE > native_buffer_limit) return Fail();
	return !native_generation_failed;
}

// Tables are 0 for locals, 1 for globals and 2 for parameters. A null result means the index is
// out of range, and callers turn it into a failed generation.
Variable* VariableOf(Fonction* f, int table, int index) {
	switch (table) {
		case 0:
			return f->locals && index >= 0 && index < f->localCount ? &f->locals[index] : nullptr;
		case 1:
			return f->globals && index >= 0 && index < f->globalCount && index < SCRIPT_MAX_VARIABLES
			           ? &f->globals[index]
			           : nullptr;
		case 2:
			return index >= 0 && index < SCRIPT_MAX_PARAMETERS ? &f->params[index] : nullptr;
		default:
			return nullptr;
	}
}
TranslationVars* HostOf(Fonction* f, int index) {
	if (!f->translationVars || index < 0) return nullptr;
	// The host table has no count and ends at an entry of type -1. Scanning from 0 stops there:
	// with the end at entry 3, index 5 returns null at k = 3 and nothing beyond is read.
	for (int k = 0; k <= index; k++)
		if (f->translationVars[k].type == -1) return nullptr;
	return &f->translationVars[index];
}

} // namespace

// A successful walk emits code that leaves exactly one more value on the x87 stack, and returns
// the position after that code. intTempCount comes back to its entry value, so int slots used
// inside are scratch for the next piece only.
int Fonction::CodeRegFloatNodeRecursEvalueSymbolicExpression(unsigned char* out, int pos, OpNode* n) {
	if (!n) {
		AddDebug("missspelling of definitions", "");
		native_generation_failed = true;
		return 0;
	}
	if (native_generation_failed) return pos;
	const int entryDepth = depth;
	const int16_t entryInt = intTempCount;
	if (n->intAddress || n->floatAddress) {
		if (!Push(pos)) return pos;
		return pos + (n->intAddress ? code_fild(out + pos, n->intAddress) : code_fld(out + pos, n->floatAddress));
	}
	const int kind = n->nodeKind;
	OpNode* a = n->operandA;
	OpNode* b = n->operandB;
	// the right operand combined with st(0): from memory when plain, else pushed and popped into st(1)
	auto combine = [&](OpNode* r, int (*withInt)(unsigned char*, const int*),
	                   int (*withFloat)(unsigned char*, const float*), int (*popping)(unsigned char*)) {
		// A plain operand is used from memory and leaves depth alone. Another tree raises depth by
		// one while it is computed, and the popping form takes it down again. For a + b * c with c
		// plain, depth runs 1, 2, 2 and then 1 after code_faddp.
		if (pos + NATIVE_MAX_PIECE > native_buffer_limit) return (void)Fail();
		if (PlainInt(r)) {
			pos += withInt(out + pos, r->intAddress);
		} else if (PlainFloat(r)) {
			pos += withFloat(out + pos, r->floatAddress);
		} else {
			pos = CodeRegFloatNodeRecursEvalueSymbolicExpression(out, pos, r);
			if (native_generation_failed) return;
			pos += popping(out + pos);
			depth--;
		}
	};
	switch (kind) {
		case 1:
		case 3:
		case 4:
			if (!a || !b) {
				Fail();
				break;
			}
			pos = CodeRegFloatNodeRecursEvalueSymbolicExpression(out, pos, a);
			if (kind == 1) combine(b, code_fiadd, code_fadd, code_faddp);
			if (kind == 3) combine(b, code_fimul, code_fmul, code_fmulp);
			if (kind == 4) combine(b, code_fidiv, code_fdiv, code_fdivp);
			break;
		// A chain of subtractions runs left to right on one register. Each node linked through
		// subscript gives its operandA as a term to subtract, and the last node may carry a
		// closing operandB. Its own nodeKind decides the sign of that one: kind 2 subtracts,
		// another kind adds. So a, links b and c, and closing d of kind 2 give a - b - c - d.
		case 2: {
			pos = CodeRegFloatNodeRecursEvalueSymbolicExpression(out, pos, a);
			OpNode* last = n;
			for (OpNode* link = n->subscript; link && !native_generation_failed; link = link->subscript) {
				last = link;
				combine(link->operandA, code_fisub, code_fsub, code_fsubp);
			}
			if (last->operandB && !native_generation_failed) {
				if (last->nodeKind == 2)
					combine(last->operandB, code_fisub, code_fsub, code_fsubp);
				else
					combine(last->operandB, code_fiadd, code_fadd, code_faddp);
			}
			break;
		}
		// Remainder and shifts work on ints in memory: slot k + 1 takes the left operand and k + 2
		// the right one. Slot k is the result of a remainder. The three must all exist, hence the
		// test on k + 3.
		case 5:
		case 42:
		case 43: {
			const int16_t k = intTempCount;
			if (k + 3 > NATIVE_SLOTS || floatTempCount >= NATIVE_SLOTS) {
				Fail();
				break;
			}
			if (kind == 5) intTempCount++;
			pos = CodeRegFloatNodeRecursEvalueSymbolicExpression(out, pos, b);
			if (kind == 5 && a && !PlainInt(a) && !PlainFloat(a)) {
				// the divisor first, truncated, as the interpreter reads it; a dividend of its own only when
				// the divisor is not 0. Its slot is held while the dividend is computed.
				if (native_generation_failed || pos + 3 * NATIVE_MAX_PIECE > native_buffer_limit) {
					Fail();
					break;
				}
				pos += code_fistp(out + pos, &intTemps[k + 2]);
				depth--;
				const int skip = pos;
				// Emits a jump whose target is still open; NativeSkipEnd fills it in from the
				// position kept in skip.
				pos += NativeSkipZero(out + pos, &intTemps[k + 2]);
				// Slots k to k + 2 are now taken, so scratch used by the dividend starts at k + 3
				// and cannot overwrite the divisor.
				intTempCount = (int16_t)(k + 3);
				native_index_skip_depth++;
				pos = CodeRegFloatNodeRecursEvalueSymbolicExpression(out, pos, a);
				// Lowered before the failure test, so the counter is balanced whether or not the
				// walk succeeded.
				native_index_skip_depth--;
				if (native_generation_failed || pos + 3 * NATIVE_MAX_PIECE > native_buffer_limit) {
					Fail();
					break;
				}
				pos += code_fistp(out + pos, &intTemps[k + 1]);
				depth--;
				// The jump lands on the remainder piece, which therefore also runs for a zero
				// divisor, with slot k + 1 not written. The skipped stretch loads one value and
				// pops it again, so the x87 stack is equally deep on both ways.
				NativeSkipEnd(out, skip, pos);
			} else {
				pos = CodeRegFloatNodeRecursEvalueSymbolicExpression(out, pos, a);
				if (native_generation_failed || pos + 3 * NATIVE_MAX_PIECE > native_buffer_limit) {
					Fail();
					break;
				}
				// A is on top, then B; the int forms take both truncated
				pos += code_fistp(out + pos, &intTemps[k + 1]);
				pos += code_fistp(out + pos, &intTemps[k + 2]);
				depth -= 2;
			}
			if (kind == 5) {
				pos += code_intintmodulo(out + pos, &intTemps[k], &intTemps[k + 1], &intTemps[k + 2]);
				if (!Push(pos)) break;
				pos += code_fild(out + pos, &intTemps[k]);
			} else {
				// This float slot is not reserved, because its value is loaded back at once.
				float* f = &floatTemps[floatTempCount];
				pos += kind == 42 ? code_floatintintshl(out + pos, f, &intTemps[k + 1], &intTemps[k + 2])
				                  : code_floatintintshr(out + pos, f, &intTemps[k + 1], &intTemps[k + 2]);
				if (!Push(pos)) break;
				pos += code_fld(out + pos, f);
			}
			intTempCount = k;
			break;
		}
		case 11: {
			// a host function gets the x87 stack empty; with values waiting on it the tree takes the
			// slot road instead
			if (depth != 0 || pos + NATIVE_MAX_PIECE > native_buffer_limit) {
				Fail();
				break;
			}
			// The parameter code is given out + pos and counts from 0, so the limit is made
			// relative to it. With a limit of 8192 and pos at 200 it may use 7992 bytes. The limit
			// is put back before the result is looked at.
			native_buffer_limit -= pos;
			const int w =
			    CodeRegFloatCompileNodeParamsFonctions(out + pos, this, FonctionAt(n->varIndex), n->subscript);
			native_buffer_limit += pos;
			// A negative length means failure. Push then accounts for the returned value on the
			// x87 stack.
			if (w < 0 || !Push(pos + w)) {
				Fail();
				break;
			}
			pos += w;
			break;
		}
		// The first letter of nodeText picks the function. A letter with no register form, such as
		// 'S', fails the tree here.
		case 14: {
			OpNode* x = n->subscript;
			const char letter = n->nodeText ? n->nodeText[0] : 0;
			if (!x) {
				Fail();
				break;
			}
			// the fast sines and cosines are named by the script: an int argument is pushed and goes
			// through the named variant; the x87's own for the others
			const bool fast = letter == 'Q' || letter == 'Z' || letter == 'R' || letter == 'W';
			if (PlainInt(x) && !fast) {
				int (*op)(unsigned char*, const int*) = letter == 'q'   ? code_fldintcos
				                                        : letter == 'r' ? code_fldintsin
				                                        : letter == 'U' ? code_fldintabs
				                                        : letter == 'Y' ? code_fldintsqrt
				                                                        : nullptr;
				// These pieces load the int themselves, so they count as a push. The float forms
				// below replace st(0) and leave depth unchanged.
				if (!op || !Push(pos)) {
					Fail();
					break;
				}
				pos += op(out + pos, x->intAddress);
				break;
			}
			int (*op)(unsigned char*) = letter == 'Q'   ? code_fldfloatcosquick
			                            : letter == 'R' ? code_fldfloatsinquick
			                            : letter == 'W' ? code_fldfloatsin
			                            : letter == 'Z' ? code_fldfloatcos
			                            : letter == 'U' ? code_fldfloatabs
			                            : letter == 'Y' ? code_fldfloatsqrt
			                            : letter == 'q' ? code_fldfloatcosp
			                            : letter == 'r' ? code_fldfloatsinp
			                                            : nullptr;
			if (!op) {
				Fail();
				break;
			}
			pos = CodeRegFloatNodeRecursEvalueSymbolicExpression(out, pos, x);
			// the sine code uses one register more while it runs
			if (native_generation_failed || depth + 1 > 7 || pos + NATIVE_MAX_PIECE > native_buffer_limit) {
				Fail();
				break;
			}
			pos += op(out + pos);
			break;
		}
		default: {
			// Kinds 20 to 23 are int tables of locals, globals, host and parameters; 38 to 41 are
			// the float ones in the same order. Field kinds come in pairs, even for int and odd
			// for float.
			const bool table = (kind >= 20 && kind <= 23) || (kind >= 38 && kind <= 41);
			const bool chars = kind == 25 || kind == 26 || kind == 28;
			const bool field = kind == 44 || kind == 45 || kind == 48 || kind == 49 || kind == 52 || kind == 53;
			if (!table && !chars && !field) {
				Fail();
				break;
			}
			OpNode* s = n->subscript;
			if (table) {
				const bool isFloat = kind >= 38;
				const int local = kind == 20 || kind == 38, global = kind == 21 || kind == 39,
				          host = kind == 22 || kind == 40;
				Variable* v = local    ? VariableOf(this, 0, n->varIndex)
				              : global ? VariableOf(this, 1, n->varIndex)
				              : host   ? nullptr
				                       : VariableOf(this, 2, n->varIndex);
				TranslationVars* t = host ? HostOf(this, n->varIndex) : nullptr;
				if ((!v && !t) || !s) {
					Fail();
					break;
				}
				const bool param = !host && !local && !global;
				// For a parameter this is the address of the pointer, so the code picks up the
				// array bound at run time. For the others the data pointer itself goes into the
				// code and has to stay valid as long as the code does.
				const void* data = param  ? (isFloat ? (const void*)&v->floatData : (const void*)&v->intData)
				                   : host ? (isFloat ? (const void*)t->floatAddress : (const void*)t->intAddress)
				                          : (isFloat ? v->floatData : v->intData);
				const int32_t* count = host ? &t->elementCount : &v->elementCount;
				// a constant index inside the table reads its element directly
				if (!param && IsIntConstant(s) && s->varIndex >= 0 && s->varIndex < *count && data) {
					if (!Push(pos)) break;
					// The index was checked against the count just now and is not checked again at
					// run time. Index 3 becomes a plain load from data + 3.
					pos += isFloat ? code_fld(out + pos, (const float*)data + s->varIndex)
					               : code_fild(out + pos, (const int*)data + s->varIndex);
					break;
				}
				// the index into eax, then the checked read
				pos = NativeIndexEax(this, out, pos, s);
				intTempCount = entryInt;
				if (native_generation_failed || !Push(pos)) {
					Fail();
					break;
				}
				pos += code_fldtab_eax(out + pos, data, param, isFloat, count);
				break;
			}
			// Stays null when the node has no subscript, which for a field means element 0; a
			// character read is refused in that case.
			const int32_t* index = nullptr;
			if (s && s->intAddress) {
				index = s->intAddress;
			} else if (s) {
				if (intTempCount >= NATIVE_SLOTS) {
					Fail();
					break;
				}
				index = &intTemps[intTempCount];
				pos = CodeIntNodeRecursEvalueSymbolicExpression(nullptr, out, pos, s);
				// The slot may be handed back at once, since the piece emitted next is the one
				// that reads it.
				intTempCount = entryInt;
			}
			if (!Push(pos)) break;
			if (chars) {
				Variable* v = VariableOf(this, kind == 25 ? 0 : kind == 26 ? 1 : 2, n->varIndex);
				if (!v || !index || floatTempCount >= NATIVE_SLOTS) {
					Fail();
					break;
				}
				pos += code_fildstrptr(out + pos, (int*)&floatTemps[floatTempCount], &v->charData, index,
				                       &v->charCapacity);
				break;
			}
			const int tableOf = kind <= 45 ? 1 : kind <= 49 ? 0 : 2;
			Variable* v = VariableOf(this, tableOf, n->varIndex);
			const bool isFloat = kind % 2 == 1;
			if (!v || !v->intData || !structDefs || !structCount || v->structIndex < 0 ||
			    v->structIndex >= *structCount) {
				Fail();
				break;
			}
			const UDStructure& def = structDefs[v->structIndex];
			if (n->fieldRef < 0 || n->fieldRef >= def.fieldCount) {
				Fail();
				break;
			}
			// Both values count 4-byte cells: the direct read below adds off to a float pointer,
			// and a structure of 12 bytes gives a size of 3.
			const int off = def.fieldOffsets[n->fieldRef], size = def.structSize / 4;
			if (s) {
				if (tableOf == 2)
					pos += isFloat ? code_fldstructvaluefloat_p(out + pos, (float* const*)&v->floatData, off, index,
					                                            size, &v->elementCount)
					               : code_fldstructvalueint_p(out + pos, (int* const*)&v->intData, off, index, size,
					                                          &v->elementCount);
				else
					pos += isFloat ? code_fldstructvaluefloat(out + pos, (const float*)v->floatData, off, index, size,
					                                          &v->elementCount)
					               : code_fldstructvalueint(out + pos, (const int*)v->intData, off, index, size,
					                                        &v->elementCount);
			} else if (tableOf == 2) {
				pos += isFloat ? code_fldstructvaluefloat_pzero(out + pos, (float* const*)&v->floatData, off)
				               : code_fldstructvalueint_pzero(out + pos, (int* const*)&v->intData, off);
			} else if (v->elementCount >= 1) {
				pos += isFloat ? code_fld(out + pos, (const float*)v->floatData + off)
				               : code_fild(out + pos, (const int*)v->intData + off);
			} else {
				Fail();
			}
			break;
		}
	}
	intTempCount = entryInt;
	// The rule the callers build on: one value more than on entry. Anything else would shift the
	// operands of the pieces that follow.
	if (!native_generation_failed && depth != entryDepth + 1) Fail();
	return pos;
}

// With a destination the value is computed on the x87 stack and popped into it, as an int or a
// float. Without one it stays in st(0) for the caller. A destination with neither address fails
// the generation.
int Fonction::CodeOpGenRegFloatNodeRecursEvalueSymbolicExpression(OperationScaned* op, unsigned char* out, int pos,
                                                                  OpNode* n) {
	depth = 0;
	if (!op || !op->destTree) return CodeRegFloatNodeRecursEvalueSymbolicExpression(out, pos, n);
	OpNode* d = op->destTree;
	if (!n) {
		AddDebug("missspelling of definitions", "");
		native_generation_failed = true;
		return 0;
	}
	// plain values: the moves of the slot road
	if (n->intAddress || n->floatAddress) return CodeOpGenFloatNodeRecursEvalueSymbolicExpression(op, out, pos, n);
	pos = CodeRegFloatNodeRecursEvalueSymbolicExpression(out, pos, n);
	if (native_generation_failed || pos + NATIVE_MAX_PIECE > native_buffer_limit) {
		native_generation_failed = true;
		return pos;
	}
	depth = 0;
	if (d->intAddress) return pos + code_fistp(out + pos, d->intAddress);
	if (d->floatAddress) return pos + code_fstp(out + pos, d->floatAddress);
	native_generation_failed = true;
	return pos;
}

// the register walker from an empty x87 stack, for the generators
int NativeRegisterWalk(Fonction* f, unsigned char* out, int pos, OpNode* n, int held) {
	// held tells how many values the code emitted before has left on the stack, so that the depth
	// limit and the empty-stack rule for calls count them too. depth goes back to 0 afterwards
	// because it outlives the call.
	depth = held;
	const int r = f->CodeRegFloatNodeRecursEvalueSymbolicExpression(out, pos, n);
	depth = 0;
	return r;
}
