// The slot walkers: expression trees into templates whose every value lives in a memory slot of the
// function's floatTemps or intTemps (script/NativeCode.h).
//
// Globals: native_generation_failed, native_buffer_limit, native_float_slot_walker. Thread that
// compiles only.
#include "script/NativeCode.h"
#include "script/DebugLog.h"
#include "script/OpNode.h"
#include "script/Program.h"

#include <bit>
#include <cstring>

// The flag sticks: once set, the walkers stop early but still return a position, so callers must
// test the flag before they use the bytes. Whoever starts a new generation clears it first.
bool native_generation_failed = false;
// Highest position the pieces may reach, relative to the out pointer in use. Code that passes on
// out + pos has to lower it by pos for that time.
int native_buffer_limit = 16384;

namespace {

// A constant's address is that of a cell inside its own node; a variable's address lies elsewhere.
bool IsIntConstant(const OpNode* n) {
	return n->intAddress == &n->varIndex;
}
bool IsFloatConstant(const OpNode* n) {
	return n->floatAddress == &n->floatConstant;
}
bool PlainInt(const OpNode* n) {
	return n && n->intAddress;
}
bool PlainFloat(const OpNode* n) {
	return n && !n->intAddress && n->floatAddress;
}
bool Plain(const OpNode* n) {
	return PlainInt(n) || PlainFloat(n);
}

// no room for one more piece: the statement stays interpreted
bool NoRoom(int pos) {
	// Room is asked for a whole largest piece, so one call covers the next piece whatever it is.
	// The answer is also true after an earlier failure, so callers need no separate test of the
	// flag.
	if (pos < 0 || pos + NATIVE_MAX_PIECE > native_buffer_limit) native_generation_failed = true;
	return native_generation_failed;
}

// Takes the next float slot. When none is left it sets the flag and still returns slot 0, so the
// caller has a valid address to go on with until the output is dropped.
float* FloatSlot(Fonction* f) {
	if (f->floatTempCount >= NATIVE_SLOTS || f->floatTempCount < 0) {
		native_generation_failed = true;
		return &f->floatTemps[0];
	}
	return &f->floatTemps[f->floatTempCount++];
}
// Same rule as FloatSlot, on the int counter.
int32_t* IntSlot(Fonction* f) {
	if (f->intTempCount >= NATIVE_SLOTS || f->intTempCount < 0) {
		native_generation_failed = true;
		return &f->intTemps[0];
	}
	return &f->intTemps[f->intTempCount++];
}

} // namespace

// Emits mov rax, cell; cmp dword [rax], 0; je with a 32-bit distance. That is 10 + 9 = 19 bytes,
// and NATIVE_SKIP_ZERO has to agree with it. The distance stays 0 until NativeSkipEnd fills it in,
// and rax is overwritten.
int NativeSkipZero(unsigned char* out, const int32_t* cell) {
	const uint64_t at = (uint64_t)(uintptr_t)cell;
	out[0] = 0x48;
	out[1] = 0xB8;
	std::memcpy(out + 2, &at, 8);
	const unsigned char rest[] = {0x83, 0x38, 0x00, 0x0F, 0x84, 0, 0, 0, 0};
	std::memcpy(out + 10, rest, sizeof rest);
	return NATIVE_SKIP_ZERO;
}

void NativeSkipEnd(unsigned char* out, int at, int to) {
	// The CPU counts the distance from the end of the jump. With the skip at 100 and the target at
	// 150 the jump ends at 119, so 31 is written into its last four bytes, at 115.
	const int32_t rel = to - (at + NATIVE_SKIP_ZERO);
	std::memcpy(out + at + NATIVE_SKIP_ZERO - 4, &rel, 4);
}

namespace {

// the variable a table or field node names, without the run time's fault
Variable* VariableOf(Fonction* f, int table, int index) {
	switch (table) {
		case 0:
			return f->locals && index >= 0 && index < f->localCount ? &f->locals[index] : nullptr;
		case 1:
			// The index must be below the live count and also below the fixed size of the table.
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
	// Each entry up to the wanted one is looked at, because only the type -1 mark tells where the
	// table ends.
	for (int k = 0; k <= index; k++)
		if (f->translationVars[k].type == -1) return nullptr;
	return &f->translationVars[index];
}

// what an element node reads: the variable (or host entry) and where its count stands
struct TableRef {
	// At most one of v and host is set. Both stay null for a kind that is no table or an index out
	// of range, and the walkers check for that.
	Variable* v = nullptr;
	TranslationVars* host = nullptr;
	bool param = false;
};
// Groups the kinds by where the data lives, whether the elements are ints, floats or characters.
// The caller tells those apart by the kind again.
TableRef TableOfNode(Fonction* f, const OpNode* n) {
	TableRef t;
	switch (n->nodeKind) {
		case 20:
		case 38:
		case 25:
			t.v = VariableOf(f, 0, n->varIndex);
			break;
		case 21:
		case 39:
		case 26:
			t.v = VariableOf(f, 1, n->varIndex);
			break;
		case 23:
		case 41:
		case 28:
			t.v = VariableOf(f, 2, n->varIndex);
			t.param = true;
			break;
		case 22:
		case 40:
			t.host = HostOf(f, n->varIndex);
			break;
		default:
			break;
	}
	return t;
}

// A null v means that the field could not be resolved; the other members are then not to be used.
struct FieldRef {
	Variable* v = nullptr;
	int offset = 0, size = 0;
	bool param = false, isFloat = false;
};
FieldRef FieldOfNode(Fonction* f, const OpNode* n) {
	FieldRef r;
	const int kind = n->nodeKind;
	// Fields of globals have kinds up to 45, of locals up to 49, and of parameters above that.
	const int table = kind <= 45 ? 1 : kind <= 49 ? 0 : 2;
	r.v = VariableOf(f, table, n->varIndex);
	r.param = table == 2;
	// Odd kinds are float fields: 45 is the float one and 44 the int one of the same table.
	r.isFloat = kind % 2 == 1;
	// Two numbers are checked before the definition is used: the variable's structure index here
	// and the node's field index below. A failed check clears v.
	if (!r.v || !f->structDefs || !f->structCount || r.v->structIndex < 0 || r.v->structIndex >= *f->structCount) {
		r.v = nullptr;
		return r;
	}
	const UDStructure& def = f->structDefs[r.v->structIndex];
	if (n->fieldRef < 0 || n->fieldRef >= def.fieldCount) {
		r.v = nullptr;
		return r;
	}
	r.offset = def.fieldOffsets[n->fieldRef];
	// The size is turned from bytes into 4-byte cells, so a structure of 20 bytes steps by 5.
	r.size = def.structSize / 4;
	return r;
}

bool IsFieldKind(int k) {
	return k == 44 || k == 45 || k == 48 || k == 49 || k == 52 || k == 53;
}
bool IsTableKind(int k) {
	return (k >= 20 && k <= 23) || k == 25 || k == 26 || k == 28 || (k >= 38 && k <= 41);
}

} // namespace

// the index cell of an element node: a plain int, else its int code into the next int slot
static const int32_t* IndexCell(Fonction* f, unsigned char* out, int* pos, OpNode* index) {
	// A plain int is read where it lives, so the code sees its value at run time and no slot is
	// spent.
	if (index && index->intAddress) return index->intAddress;
	// The address is noted before the walk, because the int walker leaves its result in the first
	// slot that is free when it starts. A missing index is passed on too, and the walker then sets
	// the failure flag.
	int32_t* slot = &f->intTemps[f->intTempCount < NATIVE_SLOTS ? f->intTempCount : 0];
	*pos = f->CodeIntNodeRecursEvalueSymbolicExpression(nullptr, out, *pos, index);
	return slot;
}

// Without a destination the result lands in the float slot that was next on entry, and
// floatTempCount ends one higher. Callers rely on this: they note that slot's address first and
// walk afterwards. intTempCount is always put back. With a float destination the result goes
// straight there and no slot is kept. An int destination is served here only for sums and
// products, which is reported by a negative return value.
int Fonction::CodeFloatNodeRecursEvalueSymbolicExpression(OperationScaned* op, unsigned char* out, int pos, OpNode* n) {
	if (!n) {
		AddDebug("missspelling of definitions", "");
		native_generation_failed = true;
		return 0;
	}
	if (NoRoom(pos)) return pos;
	const int16_t entryFloat = floatTempCount, entryInt = intTempCount;
	OpNode* dest = op ? op->destTree : nullptr;
	// Even a plain value is copied to a slot, so that the promise about the next slot holds for
	// each kind of node.
	if (Plain(n)) {
		float* r = FloatSlot(this);
		if (PlainInt(n))
			pos += IsIntConstant(n) ? code_floatintptrstatic(out + pos, r, n->intAddress)
			                        : code_floatintptr(out + pos, r, n->intAddress);
		else
			pos += IsFloatConstant(n) ? code_floatfloatptrstatic(out + pos, r, n->floatAddress)
			                          : code_floatfloatptr(out + pos, r, n->floatAddress);
		return pos;
	}
	const int kind = n->nodeKind;
	// an int destination takes a sum or product straight from its operands
	if (dest && dest->intAddress && (kind == 1 || kind == 3)) {
		// The operands combine without a float slot between them and the destination. With two
		// ints this matters: a float cannot hold 16777217 and would give 16777216.
		int32_t* d = dest->intAddress;
		OpNode* a = n->operandA;
		OpNode* b = n->operandB;
		const bool add = kind == 1;
		if (PlainInt(a) && PlainInt(b))
			pos += add ? code_intintadd(out + pos, d, a->intAddress, b->intAddress)
			           : code_intintmul(out + pos, d, a->intAddress, b->intAddress);
		else if (PlainInt(a) && PlainFloat(b))
			pos += add ? code_intintfloatadd(out + pos, d, a->intAddress, b->floatAddress)
			           : code_intintfloatmul(out + pos, d, a->intAddress, b->floatAddress);
		else if (PlainFloat(a) && PlainInt(b))
			pos += add ? code_intfloatintadd(out + pos, d, a->floatAddress, b->intAddress)
			           : code_intfloatintmul(out + pos, d, a->floatAddress, b->intAddress);
		else if (PlainFloat(a) && PlainFloat(b))
			pos += add ? code_intfloatfloatadd(out + pos, d, a->floatAddress, b->floatAddress)
			           : code_intfloatfloatmul(out + pos, d, a->floatAddress, b->floatAddress);
		else {
			float* s = &floatTemps[floatTempCount];
			pos = CodeFloatNodeRecursEvalueSymbolicExpression(nullptr, out, pos, a);
			float* t = &floatTemps[floatTempCount < NATIVE_SLOTS ? floatTempCount : 0];
			pos = CodeFloatNodeRecursEvalueSymbolicExpression(nullptr, out, pos, b);
			if (NoRoom(pos)) return pos;
			pos += add ? code_intfloatfloatadd(out + pos, d, s, t) : code_intfloatfloatmul(out + pos, d, s, t);
			// Both operand slots are free again, as the value already sits in the destination.
			floatTempCount = entryFloat;
		}
		intTempCount = entryInt;
		// The complement tells the caller that the destination is written. Position 40 comes back
		// as -41, and 0 would be -1, so the result is negative for each valid position.
		return ~pos;
	}
	const bool intoDest = dest && dest->floatAddress && !dest->intAddress;
	// Writing straight to the destination is fine for pieces that read all operands before they
	// store. The subtraction chain stores step by step and is treated apart.
	float* r = intoDest ? dest->floatAddress : FloatSlot(this);
	const int16_t afterR = floatTempCount;
	switch (kind) {
		case 1:
		case 3:
		case 4: {
			OpNode* a = n->operandA;
			OpNode* b = n->operandB;
			using FFF = int (*)(unsigned char*, float*, const float*, const float*);
			using FFI = int (*)(unsigned char*, float*, const float*, const int*);
			using FIF = int (*)(unsigned char*, float*, const int*, const float*);
			using FII = int (*)(unsigned char*, float*, const int*, const int*);
			// There is one piece for each pairing of operand types, so plain operands are read
			// from their own cells. Only subtrees need a slot, and those always come back as
			// floats.
			const FFF ff = kind == 1 ? code_floatfloatadd : kind == 3 ? code_floatfloatmul : code_floatfloatdiv;
			const FFI fi = kind == 1   ? code_floatfloatintadd
			               : kind == 3 ? code_floatfloatintmul
			                           : code_floatfloatintdiv;
			const FIF iff = kind == 1   ? code_floatintfloatadd
			                : kind == 3 ? code_floatintfloatmul
			                            : code_floatintfloatdiv;
			const FII ii = kind == 1 ? code_floatintintadd : kind == 3 ? code_floatintintmul : code_floatintintdiv;
			if (!a || !b) {
				AddDebug("missspelling of definitions", "");
				native_generation_failed = true;
				return pos;
			}
			if (PlainInt(a)) {
				if (PlainInt(b)) {
					pos += ii(out + pos, r, a->intAddress, b->intAddress);
				} else if (PlainFloat(b)) {
					pos += iff(out + pos, r, a->intAddress, b->floatAddress);
				} else {
					// The slot behind r, where the walk on the next line leaves the right operand.
					float* t = &floatTemps[floatTempCount < NATIVE_SLOTS ? floatTempCount : 0];
					pos = CodeFloatNodeRecursEvalueSymbolicExpression(nullptr, out, pos, b);
					if (NoRoom(pos)) return pos;
					pos += iff(out + pos, r, a->intAddress, t);
				}
			} else if (PlainFloat(a)) {
				if (PlainInt(b)) {
					pos += fi(out + pos, r, a->floatAddress, b->intAddress);
				} else if (PlainFloat(b)) {
					pos += ff(out + pos, r, a->floatAddress, b->floatAddress);
				} else {
					float* t = &floatTemps[floatTempCount < NATIVE_SLOTS ? floatTempCount : 0];
					pos = CodeFloatNodeRecursEvalueSymbolicExpression(nullptr, out, pos, b);
					if (NoRoom(pos)) return pos;
					pos += ff(out + pos, r, a->floatAddress, t);
				}
			} else {
				float* s = &floatTemps[floatTempCount < NATIVE_SLOTS ? floatTempCount : 0];
				pos = CodeFloatNodeRecursEvalueSymbolicExpression(nullptr, out, pos, a);
				// Read again after the first walk, which moved the counter. Starting from slot 0,
				// r is 0, s is 1 and t is 2.
				float* t = &floatTemps[floatTempCount < NATIVE_SLOTS ? floatTempCount : 0];
				pos = CodeFloatNodeRecursEvalueSymbolicExpression(nullptr, out, pos, b);
				if (NoRoom(pos)) return pos;
				pos += ff(out + pos, r, s, t);
			}
			break;
		}
		case 2: {
			// the chain runs in the result slot itself, or in a slot of its own for a destination
			if (!intoDest) floatTempCount = (int16_t)(afterR - 1);
			float* s = &floatTemps[floatTempCount < NATIVE_SLOTS ? floatTempCount : 0];
			pos = CodeFloatNodeRecursEvalueSymbolicExpression(nullptr, out, pos, n->operandA);
			const int16_t afterS = floatTempCount;
			OpNode* last = n;
			// Terms are taken off in order, so 10 - 3 - 2 leaves 10, 7 and then 5 in s. A missing
			// operandA in a link reaches the walker as null and fails there.
			for (OpNode* link = n->subscript; link; link = link->subscript) {
				last = link;
				OpNode* t = link->operandA;
				if (NoRoom(pos)) return pos;
				if (PlainFloat(t)) {
					pos += code_floatfloatsub(out + pos, s, s, t->floatAddress);
				} else if (PlainInt(t)) {
					pos += code_floatintsub(out + pos, s, s, t->intAddress);
				} else {
					float* u = &floatTemps[floatTempCount < NATIVE_SLOTS ? floatTempCount : 0];
					pos = CodeFloatNodeRecursEvalueSymbolicExpression(nullptr, out, pos, t);
					if (NoRoom(pos)) return pos;
					pos += code_floatfloatsub(out + pos, s, s, u);
					// Each term may reuse the same slot behind s, so a long chain needs no more
					// slots than a short one.
					floatTempCount = afterS;
				}
			}
			// Only the last node of the chain can close it with operandB, which is added when that
			// node's kind is not 2.
			if (OpNode* b = last->operandB) {
				const bool subtract = last->nodeKind == 2;
				if (NoRoom(pos)) return pos;
				if (PlainFloat(b)) {
					pos += subtract ? code_floatfloatsub(out + pos, s, s, b->floatAddress)
					                : code_floatfloatadd(out + pos, s, s, b->floatAddress);
				} else if (PlainInt(b)) {
					pos += subtract ? code_floatintsub(out + pos, s, s, b->intAddress)
					                : code_floatintadd(out + pos, s, s, b->intAddress);
				} else {
					float* u = &floatTemps[floatTempCount < NATIVE_SLOTS ? floatTempCount : 0];
					pos = CodeFloatNodeRecursEvalueSymbolicExpression(nullptr, out, pos, b);
					if (NoRoom(pos)) return pos;
					pos += subtract ? code_floatfloatsub(out + pos, s, s, u) : code_floatfloatadd(out + pos, s, s, u);
				}
			}
			if (NoRoom(pos)) return pos;
			// Needed only when the chain ran beside a destination; otherwise s already is r.
			if (r != s) pos += code_floatfloatptr(out + pos, r, s);
			break;
		}
		case 5: {
			// the divisor first, as the interpreter reads it; a dividend of its own only when the divisor
			// does not truncate to 0
			int32_t* k = IntSlot(this);
			float* t = &floatTemps[floatTempCount < NATIVE_SLOTS ? floatTempCount : 0];
			pos = CodeFloatNodeRecursEvalueSymbolicExpression(nullptr, out, pos, n->operandB);
			int32_t* k1 = IntSlot(this);
			int32_t* k2 = IntSlot(this);
			if (NoRoom(pos)) return pos;
			pos += code_intfloatptr(out + pos, k2, t);
			// A plain dividend is just copied, so it gets no jump. The mark is -1 because 0 is a
			// valid position.
			const int skip = Plain(n->operandA) ? -1 : pos;
			if (skip >= 0) pos += NativeSkipZero(out + pos, k2);
			float* s = &floatTemps[floatTempCount < NATIVE_SLOTS ? floatTempCount : 0];
			pos = CodeFloatNodeRecursEvalueSymbolicExpression(nullptr, out, pos, n->operandA);
			if (NoRoom(pos)) return pos;
			pos += code_intfloatptr(out + pos, k1, s);
			// Patched before the remainder piece is emitted, so the jump lands on that piece. It
			// runs for a zero divisor as well, with k1 not written.
			if (skip >= 0) NativeSkipEnd(out, skip, pos);
			pos += code_intintmodulo(out + pos, k, k1, k2);
			pos += code_floatintptr(out + pos, r, k);
			break;
		}
		case 11: {
			if (NoRoom(pos)) return pos;
			// The call code starts again at position 0 from out + pos, so it needs the limit less
			// what is already used. It is given back before w is tested.
			native_buffer_limit -= pos;
			const int w =
			    CodeFloatCompileNodeParamsFonctions(out + pos, r, this, FonctionAt(n->varIndex), n->subscript);
			native_buffer_limit += pos;
			if (w < 0) {
				native_generation_failed = true;
				return pos;
			}
			pos += w;
			break;
		}
		// The first letter of nodeText picks the maths function, and an unknown letter fails the
		// generation. A missing text counts as letter 0 and fails in the same way.
		case 14: {
			OpNode* x = n->subscript;
			const char letter = n->nodeText ? n->nodeText[0] : 0;
			if (!x) {
				AddDebug("missspelling of definitions", "");
				native_generation_failed = true;
				return pos;
			}
			// the fast sines and cosines are named by the script: an int argument goes through a float
			// slot into the named variant; the others take the int directly
			const bool fast = letter == 'Q' || letter == 'Z' || letter == 'R' || letter == 'W';
			if (PlainInt(x) && !fast) {
				int (*fi)(unsigned char*, float*, const int*) = nullptr;
				switch (letter) {
					case 'Q':
					case 'Z':
					case 'q':
						fi = code_floatintcos;
						break;
					case 'R':
					case 'W':
					case 'r':
						fi = code_floatintsin;
						break;
					case 'S':
						fi = code_floatinttan;
						break;
					case 'U':
						fi = code_floatintabs;
						break;
					case 'Y':
						fi = code_floatintsqrt;
						break;
					default:
						break;
				}
				if (!fi) {
					native_generation_failed = true;
					return pos;
				}
				pos += fi(out + pos, r, x->intAddress);
				break;
			}
			int (*ff)(unsigned char*, float*, const float*) = nullptr;
			switch (letter) {
				case 'Q':
					ff = code_floatfloatcosquick;
					break;
				case 'R':
					ff = code_floatfloatsinquick;
					break;
				case 'S':
					ff = code_floatfloattan;
					break;
				case 'U':
					ff = code_floatfloatabs;
					break;
				case 'W':
					ff = code_floatfloatsin;
					break;
				case 'Y':
					ff = code_floatfloatsqrt;
					break;
				case 'Z':
					ff = code_floatfloatcos;
					break;
				case 'q':
					ff = code_floatfloatcosp;
					break;
				case 'r':
					ff = code_floatfloatsinp;
					break;
				default:
					break;
			}
			if (!ff) {
				native_generation_failed = true;
				return pos;
			}
			const float* arg = x->floatAddress;
			// A plain float is handed over in place. Anything else, a plain int for the fast
			// variants included, is first brought into a slot by the walker, which also does the
			// conversion to float.
			if (!PlainFloat(x)) {
				arg = &floatTemps[floatTempCount < NATIVE_SLOTS ? floatTempCount : 0];
				pos = CodeFloatNodeRecursEvalueSymbolicExpression(nullptr, out, pos, x);
				if (NoRoom(pos)) return pos;
			}
			pos += ff(out + pos, r, arg);
			break;
		}
		case 42:
		case 43: {
			// Shifts need int cells for both sides. An int is used in place, a float is converted
			// into a slot, and a tree goes through the int walker. The slot of the first side
			// stays reserved while the second is computed.
			const int32_t* ab[2];
			OpNode* operands[2] = {n->operandA, n->operandB};
			for (int k = 0; k < 2; k++) {
				OpNode* o = operands[k];
				if (PlainInt(o)) {
					ab[k] = o->intAddress;
				} else if (PlainFloat(o)) {
					int32_t* slot = IntSlot(this);
					if (NoRoom(pos)) return pos;
					pos += code_intfloatptr(out + pos, slot, o->floatAddress);
					ab[k] = slot;
				} else {
					ab[k] = &intTemps[intTempCount < NATIVE_SLOTS ? intTempCount : 0];
					pos = CodeIntNodeRecursEvalueSymbolicExpression(nullptr, out, pos, o);
				}
			}
			if (NoRoom(pos)) return pos;
			pos += kind == 42 ? code_floatintintshl(out + pos, r, ab[0], ab[1])
			                  : code_floatintintshr(out + pos, r, ab[0], ab[1]);
			break;
		}
		default:
			if (IsTableKind(kind)) {
				const TableRef t = TableOfNode(this, n);
				// The index code comes before the read, which is given the address of the count
				// and not its present value.
				const int32_t* index = IndexCell(this, out, &pos, n->subscript);
				if (NoRoom(pos)) return pos;
				if (kind == 25 || kind == 26 || kind == 28) {
					if (!t.v) break;
					pos += code_strfloatptr(out + pos, r, &t.v->charData, index, &t.v->charCapacity);
				} else if (t.host) {
					if (kind == 22)
						pos += code_tabfloatintptr(out + pos, r, t.host->intAddress, index, &t.host->elementCount);
					else
						pos += code_tabfloatfloatptr(out + pos, r, t.host->floatAddress, index, &t.host->elementCount);
				} else if (t.v && t.param) {
					if (kind == 23)
						pos +=
						    code_tabfloatintptr_p(out + pos, r, (int* const*)&t.v->intData, index, &t.v->elementCount);
					else
						pos += code_tabfloatfloatptr_p(out + pos, r, (float* const*)&t.v->floatData, index,
						                               &t.v->elementCount);
				} else if (t.v) {
					if (kind < 38)
						pos += code_tabfloatintptr(out + pos, r, (const int*)t.v->intData, index, &t.v->elementCount);
					else
						pos += code_tabfloatfloatptr(out + pos, r, (const float*)t.v->floatData, index,
						                             &t.v->elementCount);
				} else {
					native_generation_failed = true;
				}
				break;
			}
			if (IsFieldKind(kind)) {
				// The field is resolved while generating: offset and size become fixed numbers in
				// the code, so the structure definition must not change afterwards.
				const FieldRef fr = FieldOfNode(this, n);
				if (!fr.v || !fr.v->intData) {
					native_generation_failed = true;
					break;
				}
				// A field without a subscript belongs to element 0 and uses a piece that takes
				// neither index nor count.
				if (n->subscript) {
					const int32_t* index = IndexCell(this, out, &pos, n->subscript);
					if (NoRoom(pos)) return pos;
					const int32_t* count = &fr.v->elementCount;
					if (fr.param)
						pos += fr.isFloat ? code_floatstructvaluefloat_p(out + pos, r, (float* const*)&fr.v->floatData,
						                                                 fr.offset, index, fr.size, count)
						                  : code_floatstructvalueint_p(out + pos, r, (int* const*)&fr.v->intData,
						                                               fr.offset, index, fr.size, count);
					else
						pos += fr.isFloat ? code_floatstructvaluefloat(out + pos, r, (const float*)fr.v->floatData,
						                                               fr.offset, index, fr.size, count)
						                  : code_floatstructvalueint(out + pos, r, (const int*)fr.v->intData, fr.offset,
						                                             index, fr.size, count);
				} else if (fr.param) {
					pos +=
					    fr.isFloat
					        ? code_floatstructvaluefloat_pzero(out + pos, r, (float* const*)&fr.v->floatData, fr.offset)
					        : code_floatstructvalueint_pzero(out + pos, r, (int* const*)&fr.v->intData, fr.offset);
				} else {
					pos += fr.isFloat
					           ? code_floatstructvaluefloatzero(out + pos, r, (const float*)fr.v->floatData, fr.offset)
					           : code_floatstructvalueintzero(out + pos, r, (const int*)fr.v->intData, fr.offset);
				}
				break;
			}
			// calls and anything else: not generated here
			native_generation_failed = true;
			break;
	}
	// Operand slots are released and only r is kept. A destination takes no slot, so the counter
	// then returns to where it was on entry.
	floatTempCount = intoDest ? entryFloat : afterR;
	intTempCount = entryInt;
	return pos;
}

// The int twin of the float walker: the result lands in the int slot that was next on entry,
// intTempCount ends one higher and floatTempCount is unchanged. The first parameter is ignored, so
// a destination is never written here.
int Fonction::CodeIntNodeRecursEvalueSymbolicExpression(OperationScaned*, unsigned char* out, int pos, OpNode* n) {
	if (!n) {
		AddDebug("missspelling of definitions", "");
		native_generation_failed = true;
		return 0;
	}
	if (NoRoom(pos)) return pos;
	const int16_t entryFloat = floatTempCount;
	// Copied into a slot even when it is an int already, to keep the promise about where the
	// result is. Callers that can read in place test PlainInt beforehand.
	if (Plain(n)) {
		int32_t* r = IntSlot(this);
		if (PlainInt(n))
			pos += IsIntConstant(n) ? code_intintptrstatic(out + pos, r, n->intAddress)
			                        : code_intintptr(out + pos, r, n->intAddress);
		else
			pos += IsFloatConstant(n) ? code_intfloatptrstatic(out + pos, r, n->floatAddress)
			                          : code_intfloatptr(out + pos, r, n->floatAddress);
		return pos;
	}
	const int kind = n->nodeKind;
	int32_t* r = IntSlot(this);
	const int16_t afterR = intTempCount;
	// an operand into the next int slot
	auto operand = [&](OpNode* o) {
		// Notes the slot first and then walks, which relies on the walker filling the next free
		// one. pos is captured by reference and moves on with each operand.
		int32_t* slot = &intTemps[intTempCount < NATIVE_SLOTS ? intTempCount : 0];
		pos = CodeIntNodeRecursEvalueSymbolicExpression(nullptr, out, pos, o);
		return slot;
	};
	switch (kind) {
		// Truncating before the operation gives another result than doing it afterwards: 1.6 + 1.6
		// is 1 + 1 = 2 here, while the float walker's 3.2 would end as 3.
		case 1:
		case 3: {
			OpNode* a = n->operandA;
			OpNode* b = n->operandB;
			const bool add = kind == 1;
			// float operands are truncated first, as the interpreter's int evaluation does
			if (PlainInt(a) && PlainInt(b))
				pos += add ? code_intintadd(out + pos, r, a->intAddress, b->intAddress)
				           : code_intintmul(out + pos, r, a->intAddress, b->intAddress);
			else {
				if (!a || !b) {
					native_generation_failed = true;
					break;
				}
				// The first operand keeps its slot while the second is computed, so s and t never
				// share one.
				int32_t* s = operand(a);
				int32_t* t = operand(b);
				if (NoRoom(pos)) return pos;
				pos += add ? code_intintadd(out + pos, r, s, t) : code_intintmul(out + pos, r, s, t);
			}
			break;
		}
		case 2: {
			int32_t* s = r;
			{
				// the first operand straight into the result slot
				intTempCount = (int16_t)(afterR - 1);
				// The counter was set back to r, so this result lands in r itself and the chain
				// goes on there.
				pos = CodeIntNodeRecursEvalueSymbolicExpression(nullptr, out, pos, n->operandA);
			}
			OpNode* last = n;
			for (OpNode* link = n->subscript; link; link = link->subscript) {
				last = link;
				OpNode* t = link->operandA;
				// A plain int term is read in place; other terms are computed into the slot behind
				// r.
				const int32_t* term = PlainInt(t) && t ? t->intAddress : operand(t);
				if (NoRoom(pos)) return pos;
				pos += code_intintsub(out + pos, s, s, term);
				// Gives the term's slot back, so each link uses the same one.
				intTempCount = afterR;
			}
			if (OpNode* b = last->operandB) {
				int32_t* term = operand(b);
				if (NoRoom(pos)) return pos;
				pos +=
				    last->nodeKind == 2 ? code_intintsub(out + pos, s, s, term) : code_intintadd(out + pos, s, s, term);
			}
			break;
		}
		case 4:
		case 5:
		case 42:
		case 43: {
			if (!n->operandA || !n->operandB) {
				native_generation_failed = true;
				break;
			}
			int32_t* s;
			int32_t* t;
			// a remainder by a constant power of two needs no division: the divisor is neither 0 nor -1
			const OpNode* d = n->operandB;
			// 0 stands for a divisor that is not constant, which the range test below rejects.
			const int32_t by = IsIntConstant(d) ? d->varIndex : 0;
			// by & (by - 1) is 0 only for a power of two: 8 & 7 is 0, while 12 & 11 is 8. 1 << 30
			// is the largest power of two that an int32_t holds.
			if (kind == 5 && by >= 2 && by <= (1 << 30) && (by & (by - 1)) == 0) {
				s = PlainInt(n->operandA) ? n->operandA->intAddress : operand(n->operandA);
				if (NoRoom(pos)) return pos;
				// The piece gets the exponent instead of the divisor, so 8 is passed as 3.
				pos += code_intintmodulopow2(out + pos, r, s, std::countr_zero((uint32_t)by));
				break;
			}
			if (kind == 4 || kind == 5) {
				// the divisor first, as the interpreter reads it; a dividend of its own only when the
				// divisor is not 0
				t = operand(n->operandB);
				if (NoRoom(pos)) return pos;
				const int skip = Plain(n->operandA) ? -1 : pos;
				// t stays reserved while the dividend is computed, since operand moved the counter
				// past it. The jump therefore tests a cell that the skipped code does not write.
				if (skip >= 0) pos += NativeSkipZero(out + pos, t);
				s = operand(n->operandA);
				if (NoRoom(pos)) return pos;
				if (skip >= 0) NativeSkipEnd(out, skip, pos);
			} else {
				// Shifts have no zero case to look at first, so their operands are computed left
				// to right.
				s = operand(n->operandA);
				t = operand(n->operandB);
			}
			if (NoRoom(pos)) return pos;
			// Whichever side was computed first, the pieces take the left operand and then the
			// right one. Division and remainder also run when the jump was taken, with s not
			// written.
			pos += kind == 4    ? code_intintdiv(out + pos, r, s, t)
			       : kind == 5  ? code_intintmodulo(out + pos, r, s, t)
			       : kind == 42 ? code_intintshl(out + pos, r, s, t)
			                    : code_intintshr(out + pos, r, s, t);
			break;
		}
		case 11: {
			if (NoRoom(pos)) return pos;
			// Same accounting as in the float walker: the limit is relative for the call code and
			// restored before the result is judged.
			native_buffer_limit -= pos;
			const int w = CodeIntCompileNodeParamsFonctions(out + pos, r, this, FonctionAt(n->varIndex), n->subscript);
			native_buffer_limit += pos;
			if (w < 0) {
				native_generation_failed = true;
				return pos;
			}
			pos += w;
			break;
		}
		default:
			if (IsTableKind(kind)) {
				const TableRef t = TableOfNode(this, n);
				// Nested tables work through this call: an inner element is brought into an int
				// slot first and then serves as the index of the outer one.
				const int32_t* index = IndexCell(this, out, &pos, n->subscript);
				if (NoRoom(pos)) return pos;
				if (kind == 25 || kind == 26 || kind == 28) {
					if (!t.v) {
						native_generation_failed = true;
						break;
					}
					pos += code_strintptr(out + pos, r, &t.v->charData, index, &t.v->charCapacity);
				} else if (t.host) {
					// Host entries keep int and float data behind separate addresses, and kind 22
					// is the int one.
					if (kind == 22)
						pos += code_tabintintptr(out + pos, r, t.host->intAddress, index, &t.host->elementCount);
					else
						pos += code_tabintfloatptr(out + pos, r, t.host->floatAddress, index, &t.host->elementCount);
				} else if (t.v && t.param) {
					if (kind == 23)
						pos += code_tabintintptr_p(out + pos, r, (int* const*)&t.v->intData, index, &t.v->elementCount);
					else
						pos += code_tabintfloatptr_p(out + pos, r, (float* const*)&t.v->floatData, index,
						                             &t.v->elementCount);
				} else if (t.v) {
					if (kind < 38)
						pos += code_tabintintptr(out + pos, r, (const int*)t.v->intData, index, &t.v->elementCount);
					else
						pos +=
						    code_tabintfloatptr(out + pos, r, (const float*)t.v->floatData, index, &t.v->elementCount);
				} else {
					native_generation_failed = true;
				}
				break;
			}
			if (IsFieldKind(kind)) {
				const FieldRef fr = FieldOfNode(this, n);
				// The data test covers parameters too: one with nothing bound while generating is
				// refused, although the code reads its pointer at run time.
				if (!fr.v || !fr.v->intData) {
					native_generation_failed = true;
					break;
				}
				if (n->subscript) {
					// the index always goes through a slot here
					int32_t* index = operand(n->subscript);
					if (NoRoom(pos)) return pos;
					const int32_t* count = &fr.v->elementCount;
					if (fr.param)
						pos += fr.isFloat ? code_intstructvaluefloat_p(out + pos, r, (float* const*)&fr.v->floatData,
						                                               fr.offset, index, fr.size, count)
						                  : code_intstructvalueint_p(out + pos, r, (int* const*)&fr.v->intData,
						                                             fr.offset, index, fr.size, count);
					else
						pos += fr.isFloat ? code_intstructvaluefloat(out + pos, r, (const float*)fr.v->floatData,
						                                             fr.offset, index, fr.size, count)
						                  : code_intstructvalueint(out + pos, r, (const int*)fr.v->intData, fr.offset,
						                                           index, fr.size, count);
				} else if (fr.param) {
					pos +=
					    fr.isFloat
					        ? code_intstructvaluefloat_pzero(out + pos, r, (float* const*)&fr.v->floatData, fr.offset)
					        : code_intstructvalueint_pzero(out + pos, r, (int* const*)&fr.v->intData, fr.offset);
				} else {
					pos += fr.isFloat
					           ? code_intstructvaluefloatzero(out + pos, r, (const float*)fr.v->floatData, fr.offset)
					           : code_intstructvalueintzero(out + pos, r, (const int*)fr.v->intData, fr.offset);
				}
				break;
			}
			// maths functions, calls and anything else: not generated as ints
			native_generation_failed = true;
			break;
	}
	// Everything behind r is released. The caller finds its value in r, which the counter still
	// covers.
	intTempCount = afterR;
	floatTempCount = entryFloat;
	return pos;
}

// Entry for a whole assignment. Plain values become a single move, sums and products into an int
// may be finished inside the walker, and the rest goes through the walker with a conversion where
// needed. Without a destination the value stays in the next float slot.
int Fonction::CodeOpGenFloatNodeRecursEvalueSymbolicExpression(OperationScaned* op, unsigned char* out, int pos,
                                                               OpNode* n) {
	if (!op || !op->destTree) return CodeFloatNodeRecursEvalueSymbolicExpression(nullptr, out, pos, n);
	if (!n) {
		AddDebug("missspelling of definitions", "");
		native_generation_failed = true;
		return 0;
	}
	if (NoRoom(pos)) return pos;
	OpNode* dest = op->destTree;
	// The int address is looked at first, as in PlainInt, so a destination that has both is
	// written as an int.
	if (dest->intAddress && Plain(n)) {
		int32_t* d = dest->intAddress;
		if (PlainInt(n))
			return pos + (IsIntConstant(n) ? code_intintptrstatic(out + pos, d, n->intAddress)
			                               : code_intintptr(out + pos, d, n->intAddress));
		return pos + (IsFloatConstant(n) ? code_intfloatptrstatic(out + pos, d, n->floatAddress)
		                                 : code_intfloatptr(out + pos, d, n->floatAddress));
	}
	if (dest->floatAddress && !dest->intAddress && Plain(n)) {
		float* d = dest->floatAddress;
		if (PlainInt(n))
			return pos + (IsIntConstant(n) ? code_floatintptrstatic(out + pos, d, n->intAddress)
			                               : code_floatintptr(out + pos, d, n->intAddress));
		return pos + (IsFloatConstant(n) ? code_floatfloatptrstatic(out + pos, d, n->floatAddress)
		                                 : code_floatfloatptr(out + pos, d, n->floatAddress));
	}
	// Noted before the walk, because an int destination has to be filled from this slot
	// afterwards.
	float* slot = &floatTemps[floatTempCount < NATIVE_SLOTS ? floatTempCount : 0];
	const int r = CodeFloatNodeRecursEvalueSymbolicExpression(op, out, pos, n);
	// A negative position means that the int destination has been written already; the complement
	// gives the real position back, -41 becoming 40.
	if (r < 0) return ~r;
	if (dest->intAddress) {
		if (NoRoom(r)) return r;
		return r + code_intfloatptr(out + r, dest->intAddress, slot);
	}
	// A float destination was written by the walker itself. With neither address set, the value is
	// simply left in its slot.
	return r;
}

namespace {
// the binding's value arguments go through the float walker
static int BindingWalker(unsigned char* out, Fonction* caller, OpNode* tree) {
	// The walker gives up at once when the flag is set, so it is cleared to learn whether this
	// argument alone fails. An earlier failure is merged back afterwards and not lost.
	const bool before = native_generation_failed;
	native_generation_failed = false;
	// Starts at position 0, so out must point at the place to write and native_buffer_limit must
	// be relative to it. The value ends in the caller's next float slot.
	const int n = caller->CodeFloatNodeRecursEvalueSymbolicExpression(nullptr, out, 0, tree);
	const bool failed = native_generation_failed;
	native_generation_failed = before || failed;
	// -1 is the failure sign, so the length can be used without a look at the flag.
	return failed ? -1 : n;
}
} // namespace

// A pointer, so that the binding code can reach the float walker without naming it.
int (*native_float_slot_walker)(unsigned char* out, Fonction* caller, OpNode* tree) = BindingWalker;
