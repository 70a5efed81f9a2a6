// Byte-code generation of assignment values, table and struct stores, offset-register statements,
// conditions and host calls into a statement's block, and the runs of complete statements. Every
// value is computed in single precision with the run time's own functions, the way the tree
// interpreter computes it (an int argument too goes through its single-precision value, as the
// interpreter binds it), so a block gives the interpreter's result bit for bit; a tree the generator
// does not cover leaves the statement to the interpreter.
//
// Globals: the offset-register caches (written by offset-register statements); the owner function's
// temporary counters and run state (the compiling thread).
#include "script/ByteCode.h"
#include "script/ByteCode_ops.h"
#include "script/OpNode.h"
#include "script/Program.h"
#include "script/Variable.h"

#include "script/DebugLog.h"
#include "script/FloatOps.h"
#include "script/NativeCode.h"

#include <cstdlib>
#include <cstring>

namespace {

// the call node CallNode may give a script call record for, in the statement being generated, and
// whether it gave one
const OpNode* allowed_script_call = nullptr;
bool script_call_made = false;

// after a statement with a script call: the block ends there if a fault was recorded
void EndScriptCall(ByteCodeBlock* b) {
	b->CodeAddInstruction(BYTECODE_SCRIPTCHECK, nullptr, nullptr);
}

constexpr int TEMP_LIMIT = 128;

// the local (0), global (1) or parameter (2) variable of a node's number; null outside its table
// (nothing is recorded: this is compile time)
Variable* VarOf(Fonction* f, int table, int index) {
	if (index < 0) return nullptr;
	switch (table) {
		case 0: return f->locals && index < f->localCount ? &f->locals[index] : nullptr;
		case 1: return f->globals && index < f->globalCount && index < SCRIPT_MAX_VARIABLES ? &f->globals[index] : nullptr;
		default: return index < SCRIPT_MAX_PARAMETERS ? &f->params[index] : nullptr;
	}
}

const TranslationVars* HostOf(const Fonction* f, int index) {
	if (!f->translationVars || index < 0) return nullptr;
	for (int k = 0; f->translationVars[k].type != -1; k++)
		if (k == index) return &f->translationVars[k];
	return nullptr;
}

// the local (kinds 20, 38) or global (21, 39) table a node names, or null
Variable* TableVariable(Fonction* f, const OpNode* n) {
	const bool local = n->nodeKind == 20 || n->nodeKind == 38;
	if (!local && n->nodeKind != 21 && n->nodeKind != 39) return nullptr;
	Variable* v = VarOf(f, local ? 0 : 1, n->varIndex);
	return v && (n->nodeKind >= 38 ? v->floatData : v->intData) ? v : nullptr;
}

// Where a table node's elements lie. Local and global tables are addressed as they are now; host
// tables through the record's pointer as it is now, with the record's count read as the code runs;
// parameter tables and strings through the slot's or variable's pointer and count as the code runs,
// since a call or a text store rebinds them.
struct TableRef {
	void* base = nullptr; // the elements, or where their pointer lies (pointer forms)
	bool pointer = false;
	int element = 1; // 0 char, 1 int, 2 float
	int32_t bound = BYTECODE_NO_BOUND;
	const int32_t* boundAt = nullptr;
};

bool TableRefOf(Fonction* f, const OpNode* n, TableRef* t) {
	const int kind = n->nodeKind;
	switch (kind) {
		case 20:
		case 21:
		case 38:
		case 39: {
			Variable* v = TableVariable(f, n);
			if (!v) return false;
			t->element = kind >= 38 ? 2 : 1;
			t->base = kind >= 38 ? v->floatData : v->intData;
			t->bound = v->elementCount;
			return true;
		}
		case 22:
		case 40: {
			const TranslationVars* h = HostOf(f, n->varIndex);
			if (!h || !(kind == 22 ? (void*)h->intAddress : (void*)h->floatAddress)) return false;
			t->element = kind == 22 ? 1 : 2;
			t->base = kind == 22 ? (void*)h->intAddress : (void*)h->floatAddress;
			t->boundAt = &h->elementCount;
			return true;
		}
		case 23:
		case 41: {
			Variable* v = VarOf(f, 2, n->varIndex);
			if (!v) return false;
			t->element = kind == 23 ? 1 : 2;
			t->pointer = true;
			t->base = kind == 23 ? (void*)&v->intData : (void*)&v->floatData;
			t->boundAt = &v->elementCount;
			return true;
		}
		case 25:
		case 26:
		case 28: {
			Variable* v = VarOf(f, kind == 25 ? 0 : kind == 26 ? 1 : 2, n->varIndex);
			if (!v) return false;
			t->element = 0;
			t->pointer = true;
			t->base = &v->charData;
			t->boundAt = &v->charCapacity;
			return true;
		}
		default: return false;
	}
}

// The struct field a node of kinds 44 to 53 reads: the variable, its definition and the field's word
// offset. Field arrays (46, 47, 50, 51) stay with the interpreter.
struct FieldRef {
	Variable* var = nullptr;
	bool param = false;
	bool isFloat = false;
	int offset = 0;      // words from the start of an element
	int elementSize = 0; // words
};

bool FieldRefOf(Fonction* f, const OpNode* n, FieldRef* r) {
	const int kind = n->nodeKind;
	if (kind != 44 && kind != 45 && kind != 48 && kind != 49 && kind != 52 && kind != 53) return false;
	r->param = kind >= 52;
	r->isFloat = (kind & 1) != 0;
	r->var = VarOf(f, kind <= 45 ? 1 : kind <= 49 ? 0 : 2, n->varIndex);
	if (!r->var || !f->structDefs || !f->structCount) return false;
	const int s = r->var->structIndex;
	if (s < 0 || s >= *f->structCount || s >= SCRIPT_MAX_STRUCTURES) return false;
	const UDStructure& d = f->structDefs[s];
	if (n->fieldRef < 0 || n->fieldRef >= d.fieldCount || d.structSize < 4) return false;
	r->offset = d.fieldOffsets[n->fieldRef];
	r->elementSize = d.structSize / 4;
	if (!r->param && !(r->isFloat ? r->var->floatData : r->var->intData)) return false;
	return r->offset >= 0 && r->offset < 32768 && r->elementSize < 32768;
}

struct Gen {
	ByteCodeBlock* b;
	Fonction* f;
	bool ok = true;

	float* NewFloat() {
		if (f->floatTempCount >= TEMP_LIMIT - 1) {
			ok = false;
			return f->floatTemps;
		}
		return &f->floatTemps[f->floatTempCount++];
	}
	int32_t* NewInt() {
		if (f->intTempCount >= TEMP_LIMIT - 1) {
			ok = false;
			return f->intTemps;
		}
		return &f->intTemps[f->intTempCount++];
	}

	static bool FloatConstant(const OpNode* n) { return n->floatAddress == &n->floatConstant; }
	static bool IntConstant(const OpNode* n) { return n->intAddress == &n->varIndex; }

	void Emit(int op, void* p1, void* p2, void* p3) {
		ByteCodeInstruction* i = b->list.Add(ByteCodeInstruction());
		b->list.CacheIndex = -1;
		i->opcode = op;
		i->line = native_statement_line;
		i->op1 = p1;
		i->op2 = p2;
		i->op3 = p3;
	}
	void EmitImm(int op, void* p1, void* p2, uint32_t imm) {
		Emit(op, p1, p2, nullptr);
		b->list.Last->value.immediate = imm;
	}
	// a plain variable or constant: reading it cannot fault
	static bool Leaf(const OpNode* n) { return n->intAddress || n->floatAddress; }
	// the records emit() appends, skipped while the int at divisor is 0
	template <typename Body> void UnlessZero(int32_t* divisor, Body emit) {
		Emit(BYTECODE_SKIPZERO, nullptr, divisor, nullptr);
		ByteCodeInstruction* skip = &b->list.Last->value;
		const int before = b->list.nb;
		emit();
		skip->immediate = (uint32_t)(b->list.nb - before);
	}
	static uint32_t Bits(float x) {
		uint32_t u;
		std::memcpy(&u, &x, 4);
		return u;
	}
	// an int the interpreter takes through its single-precision value: a constant a single float holds
	// exactly as it is, anything else rounded (a literal or variable past 2^24 loses its low bits, and
	// 2^31 - 1 leaves the int range)
	static bool ExactInSingle(const OpNode* n) {
		return IntConstant(n) && n->varIndex >= -(1 << 24) && n->varIndex <= (1 << 24);
	}
	void IntThroughSingle(int32_t* dst, const OpNode* leaf) {
		if (ExactInSingle(leaf)) {
			Emit(BYTECODE_MOVII, dst, leaf->intAddress, nullptr);
			return;
		}
		float* t = NewFloat();
		Emit(BYTECODE_MOVFI, t, leaf->intAddress, nullptr);
		Emit(BYTECODE_MOVIF, dst, t, nullptr);
	}

	// an operand: a leaf in place, anything else computed into a new float temporary
	struct Operand {
		void* at;
		bool isFloat;
		const OpNode* leaf; // null when computed
	};
	Operand Take(OpNode* n) {
		if (!n) {
			ok = false;
			return {f->floatTemps, true, nullptr};
		}
		if (n->intAddress) return {n->intAddress, false, n};
		if (n->floatAddress) return {n->floatAddress, true, n};
		float* t = NewFloat();
		Float(n, t);
		return {t, true, nullptr};
	}

	// n's value as a float into dst; temporaries taken inside are given back
	void Float(OpNode* n, float* dst) {
		if (!ok) return;
		if (!n) {
			ok = false;
			return;
		}
		const int16_t floatMark = f->floatTempCount, intMark = f->intTempCount;
		if (n->intAddress) {
			if (IntConstant(n))
				EmitImm(BYTECODE_MOVLITERALFI, dst, nullptr, (uint32_t)n->varIndex);
			else
				Emit(BYTECODE_MOVFI, dst, n->intAddress, nullptr);
			return;
		}
		if (n->floatAddress) {
			if (FloatConstant(n))
				EmitImm(BYTECODE_MOVLITERALFF, dst, nullptr, Bits(n->floatConstant));
			else
				Emit(BYTECODE_MOVFF, dst, n->floatAddress, nullptr);
			return;
		}
		switch (n->nodeKind) {
			case 1:
			case 3: AddOrMultiply(n, dst, n->nodeKind == 1); break;
			case 4: Divide(n, dst); break;
			case 2: Chain(n, dst); break;
			case 5: Remainder(n, dst); break;
			case 14: Builtin(n, dst); break;
			case 42:
			case 43: {
				// shifts are int work: the int value, then to float
				int32_t* t = NewInt();
				Int(n, t);
				Emit(BYTECODE_MOVFI, dst, t, nullptr);
				break;
			}
			case 20:
			case 21:
			case 22:
			case 23:
			case 25:
			case 26:
			case 28:
			case 38:
			case 39:
			case 40:
			case 41: TableLoad(n, dst, false); break;
			case 44:
			case 45:
			case 48:
			case 49:
			case 52:
			case 53: FieldLoad(n, dst, false); break;
			case 11: CallNode(n, dst, false); break;
			default: ok = false; break;
		}
		f->floatTempCount = floatMark;
		f->intTempCount = intMark;
	}

	// an element of a table or string into dst, as a float or an int
	void TableLoad(OpNode* n, void* dst, bool asInt) {
		TableRef t;
		if (!n->subscript || !TableRefOf(f, n, &t)) {
			ok = false;
			return;
		}
		void* index = IndexOf(n->subscript);
		if (!ok) return;
		const int op = (t.pointer ? BYTECODE_FSTRP : BYTECODE_FSTR) + (asInt ? 3 : 0) + t.element;
		Emit(op, dst, t.base, index);
		b->list.Last->value.bound = t.bound;
		b->list.Last->value.boundAt = t.boundAt;
	}

	// a struct field into dst, as a float or an int: the first element's field in one record, any
	// other element's through the index (or the offset register that holds it)
	void FieldLoad(OpNode* n, void* dst, bool asInt) {
		FieldRef r;
		if (!FieldRefOf(f, n, &r)) {
			ok = false;
			return;
		}
		Variable* v = r.var;
		void* base = r.param ? (r.isFloat ? (void*)&v->floatData : (void*)&v->intData) : (r.isFloat ? v->floatData : v->intData);
		const int shape = (asInt ? 2 : 0) + (r.isFloat ? 1 : 0) + (r.param ? 4 : 0);
		if (!n->subscript) {
			if (!r.param) { // the optimiser makes these leaves; a tree built otherwise still runs
				ok = false;
				return;
			}
			b->CodeAddInstructionStruct(BYTECODE_FNSINTZ + shape, dst, base, (unsigned)r.offset);
			b->list.CacheIndex = -1;
			b->list.Last->value.boundAt = &v->elementCount;
			return;
		}
		int32_t* index = static_cast<int32_t*>(IndexOf(n->subscript));
		if (!ok) return;
		b->CodeAddInstructionStruct(BYTECODE_FNSINT + shape, dst, base, (unsigned)r.offset, index, r.elementSize,
		                            r.param ? nullptr : v);
		b->list.CacheIndex = -1;
		if (r.param) b->list.Last->value.boundAt = &v->elementCount;
	}

	// a call of a host-bound function, its result into dst as a float or an int; a script function's
	// only where the statement allows it (ScriptCallAllowed)
	void CallNode(OpNode* n, void* dst, bool asInt) {
		Fonction* callee = f->FonctionAt(n->varIndex);
		if (callee && callee->hostKind == 0 && n == allowed_script_call && ScriptCalleeCallable(callee)) {
			if (!Bind(callee, n->subscript)) return;
			b->CodeAddScriptCall(asInt ? BYTECODE_SCRIPTINT : BYTECODE_SCRIPTFLOAT, dst, callee, f);
			script_call_made = true;
			return;
		}
		if (!callee || (callee->hostKind != 1 && callee->hostKind != 2)) {
			ok = false;
			return;
		}
		if (!Bind(callee, n->subscript)) return;
		const bool floatFunction = callee->hostKind == 2;
		if (floatFunction ? !callee->hostFloatFunction : !callee->hostIntFunction) {
			ok = false;
			return;
		}
		const int op = (asInt ? BYTECODE_INTFUNCTIONINT : BYTECODE_FLOATFUNCTIONINT) + (floatFunction ? 1 : 0);
		b->CodeAddInstructionFunction(op, dst, callee, callee->params);
		b->list.CacheIndex = -1;
	}

	// The arguments into the callee's slots in order, each as the interpreter binds it: an int slot
	// takes the single-precision value truncated, a float slot the value, a struct slot a whole
	// variable by reference. Anything else leaves the call to the interpreter.
	bool Bind(Fonction* callee, OpNode* arguments) {
		if (!ok) return false;
		if (callee->variadic || callee->hasStringArgs || callee->parallel) {
			ok = false;
			return false;
		}
		int slotIndex = 0;
		for (OpNode* a = arguments; a && ok; a = a->subscript, slotIndex++) {
			if (slotIndex >= SCRIPT_MAX_PARAMETERS) {
				ok = false;
				break;
			}
			Variable& slot = callee->params[slotIndex];
			const int16_t mark = f->floatTempCount;
			OpNode* value = a->operandB;
			switch (slot.varType) {
				case VAR_FLOAT:
				case VAR_INT: {
					if (!value) {
						ok = false;
						break;
					}
					const bool toInt = slot.varType == VAR_INT;
					void* into = toInt ? (void*)&slot.intValue : (void*)&slot.floatValue;
					if (value->floatAddress) {
						const bool c = FloatConstant(value);
						if (c)
							EmitImm(toInt ? BYTECODE_MOVLITERALIF : BYTECODE_MOVLITERALFF, into, nullptr,
							        Bits(value->floatConstant));
						else
							Emit(toInt ? BYTECODE_MOVIF : BYTECODE_MOVFF, into, value->floatAddress, nullptr);
					} else if (value->intAddress && !toInt) {
						if (IntConstant(value))
							EmitImm(BYTECODE_MOVLITERALFI, into, nullptr, (uint32_t)value->varIndex);
						else
							Emit(BYTECODE_MOVFI, into, value->intAddress, nullptr);
					} else if (IntConstant(value) && value->varIndex >= -(1 << 24) && value->varIndex <= (1 << 24)) {
						// exact in single precision, so the same as through the float value
						EmitImm(BYTECODE_MOVLITERALII, into, nullptr, (uint32_t)value->varIndex);
					} else {
						float* t = NewFloat();
						Float(value, t);
						Emit(toInt ? BYTECODE_MOVIF : BYTECODE_MOVFF, into, t, nullptr);
					}
					break;
				}
				case VAR_STRUCT: {
					const char* text = a->nodeText;
					const bool single = text && (text[0] == 'V' || text[0] == 'G') && text[1] && !text[2];
					Variable* v = single ? VarOf(f, text[0] == 'V' ? 0 : 1, (unsigned char)text[1] - 128) : nullptr;
					if (!v || !v->floatData || !v->intData) {
						ok = false;
						break;
					}
					Emit(BYTECODE_PTRPTR, &slot.floatData, &v->floatData, nullptr);
					Emit(BYTECODE_PTRPTR, &slot.intData, &v->intData, nullptr);
					Emit(BYTECODE_PTRINT, &slot.varType, &v->varType, nullptr);
					Emit(BYTECODE_PTRINT, &slot.structIndex, &v->structIndex, nullptr);
					// what the callee's bound checks read
					Emit(BYTECODE_PTRINT, &slot.elementCount, &v->elementCount, nullptr);
					Emit(BYTECODE_PTRINT, &slot.dataBytes, &v->dataBytes, nullptr);
					break;
				}
				case VAR_STRING: ok = false; break;
				default: break; // nothing is bound to other slots
			}
			f->floatTempCount = mark;
		}
		return ok;
	}

	// an element index: an int leaf in place, anything else through the int walker
	void* IndexOf(OpNode* sub) {
		if (sub->intAddress) return sub->intAddress;
		int32_t* t = NewInt();
		Int(sub, t);
		return t;
	}

	// an int operand: an int leaf in place, anything else computed into a new int temporary
	int32_t* TakeInt(OpNode* n) {
		if (!n) {
			ok = false;
			return f->intTemps;
		}
		if (n->intAddress) return n->intAddress;
		int32_t* t = NewInt();
		Int(n, t);
		return t;
	}

	// n's value as an int into dst, in 32-bit ints as the interpreter's int evaluation does
	void Int(OpNode* n, int32_t* dst) {
		if (!ok) return;
		if (!n) {
			ok = false;
			return;
		}
		const int16_t floatMark = f->floatTempCount, intMark = f->intTempCount;
		if (n->intAddress) {
			if (IntConstant(n))
				EmitImm(BYTECODE_MOVLITERALII, dst, nullptr, (uint32_t)n->varIndex);
			else
				Emit(BYTECODE_MOVII, dst, n->intAddress, nullptr);
			return;
		}
		if (n->floatAddress) {
			Emit(BYTECODE_MOVIF, dst, n->floatAddress, nullptr);
			return;
		}
		switch (n->nodeKind) {
			case 1:
			case 3: {
				int32_t* l = TakeInt(n->operandA);
				int32_t* r = TakeInt(n->operandB);
				if (ok) Emit(n->nodeKind == 1 ? BYTECODE_ADDIII : BYTECODE_MULIII, dst, l, r);
				break;
			}
			case 4:
			case 5: {
				// the divisor first; a dividend of its own is read only when the divisor is not 0, as the
				// interpreter reads it, so a fault inside it is not raised for a quotient it never takes
				if (!n->operandA || !n->operandB) {
					ok = false;
					break;
				}
				int32_t* l = nullptr;
				int32_t* r = TakeInt(n->operandB);
				if (Leaf(n->operandA))
					l = TakeInt(n->operandA);
				else
					UnlessZero(r, [&] { l = TakeInt(n->operandA); });
				if (ok) Emit(n->nodeKind == 4 ? BYTECODE_DIVIII : BYTECODE_MODULO, dst, l, r);
				break;
			}
			case 2: {
				int32_t* a = NewInt();
				Int(n->operandA, a);
				OpNode* link = n;
				while (ok && link->subscript) {
					link = link->subscript;
					Emit(BYTECODE_SUBIII, a, a, TakeInt(link->operandA));
				}
				if (link->nodeKind == 2) Emit(BYTECODE_SUBIII, a, a, TakeInt(link->operandB));
				if (link->nodeKind == 1) Emit(BYTECODE_ADDIII, a, a, TakeInt(link->operandB));
				Emit(BYTECODE_MOVII, dst, a, nullptr);
				break;
			}
			case 42:
			case 43: {
				// the count is the right operand's number, as the interpreter reads it
				if (!n->operandB) {
					ok = false;
					break;
				}
				int32_t* l = TakeInt(n->operandA);
				if (ok) Emit(n->nodeKind == 42 ? BYTECODE_SHL : BYTECODE_SHR, dst, l, &n->operandB->varIndex);
				break;
			}
			case 20:
			case 21:
			case 22:
			case 23:
			case 25:
			case 26:
			case 28:
			case 38:
			case 39:
			case 40:
			case 41: TableLoad(n, dst, true); break;
			case 44:
			case 45:
			case 48:
			case 49:
			case 52:
			case 53: FieldLoad(n, dst, true); break;
			case 11: CallNode(n, dst, true); break;
			default: ok = false; break;
		}
		f->floatTempCount = floatMark;
		f->intTempCount = intMark;
	}

	void AddOrMultiply(OpNode* n, float* dst, bool add) {
		const Operand l = Take(n->operandA);
		const Operand r = Take(n->operandB);
		if (!ok) return;
		const int fii = add ? BYTECODE_ADDFII : BYTECODE_MULFII, fif = add ? BYTECODE_ADDFIF : BYTECODE_MULFIF,
		          fff = add ? BYTECODE_ADDFFF : BYTECODE_MULFFF,
		          literal = add ? BYTECODE_ADDLITERALFFF : BYTECODE_MULLITERALFFF;
		if (!l.isFloat && !r.isFloat)
			Emit(fii, dst, l.at, r.at);
		else if (!l.isFloat)
			Emit(fif, dst, l.at, r.at);
		else if (!r.isFloat) // both orders give the same single-precision sum and product
			Emit(fif, dst, r.at, l.at);
		else if (r.leaf && FloatConstant(r.leaf))
			EmitImm(literal, dst, l.at, Bits(r.leaf->floatConstant));
		else if (l.leaf && FloatConstant(l.leaf) && !ScriptIsNaN(l.leaf->floatConstant))
			// with one not-a-number at most, the operands' order gives the same result
			EmitImm(literal, dst, r.at, Bits(l.leaf->floatConstant));
		else
			Emit(fff, dst, l.at, r.at);
	}

	void Divide(OpNode* n, float* dst) {
		const Operand l = Take(n->operandA);
		const Operand r = Take(n->operandB);
		if (!ok) return;
		if (!l.isFloat && !r.isFloat)
			Emit(BYTECODE_DIVFII, dst, l.at, r.at);
		else if (!l.isFloat)
			Emit(BYTECODE_DIVFIF, dst, l.at, r.at);
		else if (!r.isFloat)
			Emit(BYTECODE_DIVFFI, dst, l.at, r.at);
		else if (r.leaf && FloatConstant(r.leaf)) // only a constant divisor becomes a literal
			EmitImm(BYTECODE_DIVLITERALFFF, dst, l.at, Bits(r.leaf->floatConstant));
		else
			Emit(BYTECODE_DIVFFF, dst, l.at, r.at);
	}

	// the term of a chain combined into a: subtracted, or added for a final '+' term
	void Term(OpNode* term, float* a, bool add) {
		if (!term) {
			ok = false;
			return;
		}
		const int16_t mark = f->floatTempCount;
		if (term->floatAddress && FloatConstant(term))
			EmitImm(add ? BYTECODE_ADDLITERALFFF : BYTECODE_SUBLITERALFFF, a, a, Bits(term->floatConstant));
		else if (term->floatAddress)
			Emit(add ? BYTECODE_ADDFFF : BYTECODE_SUBFFF, a, a, term->floatAddress);
		else if (term->intAddress)
			Emit(add ? BYTECODE_ADDFFI : BYTECODE_SUBFFI, a, a, term->intAddress);
		else {
			float* t = NewFloat();
			Float(term, t);
			Emit(add ? BYTECODE_ADDFFF : BYTECODE_SUBFFF, a, a, t);
		}
		f->floatTempCount = mark;
	}

	// the first term, then each link's term, then the last node's second operand; the result is
	// built in a temporary so that a destination read by a later term is not overwritten first
	void Chain(OpNode* n, float* dst) {
		float* a = NewFloat();
		Float(n->operandA, a);
		OpNode* link = n;
		while (ok && link->subscript) {
			link = link->subscript;
			Term(link->operandA, a, false);
		}
		if (link->nodeKind == 2) Term(link->operandB, a, false);
		if (link->nodeKind == 1) Term(link->operandB, a, true);
		Emit(BYTECODE_MOVFF, dst, a, nullptr);
	}

	// through truncated ints of the operands' single-precision values, as the interpreter does; a zero
	// divisor gives 0, and a dividend of its own is then not read
	void Remainder(OpNode* n, float* dst) {
		int32_t* result = NewInt();
		int32_t* li = NewInt();
		int32_t* ri = NewInt();
		if (!n->operandA) {
			ok = false;
			return;
		}
		const Operand r = Take(n->operandB);
		if (!ok) return;
		if (r.isFloat)
			Emit(BYTECODE_MOVIF, ri, r.at, nullptr);
		else
			IntThroughSingle(ri, r.leaf);
		auto dividend = [&] {
			const Operand l = Take(n->operandA);
			if (!ok) return;
			if (l.isFloat)
				Emit(BYTECODE_MOVIF, li, l.at, nullptr);
			else
				IntThroughSingle(li, l.leaf);
		};
		if (Leaf(n->operandA))
			dividend();
		else
			UnlessZero(ri, dividend);
		if (!ok) return;
		Emit(BYTECODE_MODULO, result, li, ri);
		Emit(BYTECODE_MOVFI, dst, result, nullptr);
	}

	void Builtin(OpNode* n, float* dst) {
		const char code = n->nodeText ? n->nodeText[0] : 0;
		int op = -1;
		switch (code) {
			case 'W': op = BYTECODE_SIN; break;
			case 'R': op = BYTECODE_SINQ; break;
			case 'r': op = BYTECODE_SINP; break;
			case 'Z': op = BYTECODE_COS; break;
			case 'Q': op = BYTECODE_COSQ; break;
			case 'q': op = BYTECODE_COSP; break;
			case 'S': op = BYTECODE_TAN; break;
			case 'Y': op = BYTECODE_SQRT; break;
			case 'U': op = BYTECODE_ABS; break;
			default: break;
		}
		// the interpreter gives 0 for a function it has no routine for
		if (op < 0 || (!n->builtinFunction && code != 'U')) {
			ok = false;
			return;
		}
		Operand arg = Take(n->subscript);
		if (!ok) return;
		if (!arg.isFloat) {
			float* t = NewFloat();
			Emit(BYTECODE_MOVFI, t, arg.at, nullptr);
			arg.at = t;
		}
		Emit(op, dst, arg.at, nullptr);
	}

	// a comparison or junction into byte temporary b. Two int operands compare as ints only in a
	// condition that is one comparison, as the interpreter's quick condition does; inside a junction
	// they compare through their single-precision values, as the tree interpreter compares them.
	void Condition(OpNode* n, uint8_t* into, bool root = true) {
		if (!ok) return;
		if (!n) {
			ok = false;
			return;
		}
		const int16_t floatMark = f->floatTempCount;
		if (n->nodeKind == 30 || n->nodeKind == 31) {
			if (f->boolTempCount >= TEMP_LIMIT - 1) {
				ok = false;
				return;
			}
			uint8_t* second = &f->boolTemps[f->boolTempCount++];
			Condition(n->operandA, into, false);
			Condition(n->operandB, second, false);
			Emit(n->nodeKind == 30 ? BYTECODE_AND : BYTECODE_OR, into, into, second);
			f->boolTempCount = (int16_t)(second - f->boolTemps);
			return;
		}
		if (n->nodeKind < 32 || n->nodeKind > 37 || !n->operandA || !n->operandB) {
			ok = false;
			return;
		}
		static const int floatForm[6] = {BYTECODE_EQUAL,    BYTECODE_SUPEQUAL, BYTECODE_INFEQUAL,
		                                 BYTECODE_SUP,      BYTECODE_INF,      BYTECODE_NOTEQUAL};
		static const int intForm[6] = {BYTECODE_EQUALII, BYTECODE_SUPEQUALII, BYTECODE_INFEQUALII,
		                               BYTECODE_SUPII,   BYTECODE_INFII,      BYTECODE_NOTEQUALII};
		static const int literalForm[6] = {BYTECODE_EQUALIIN, BYTECODE_SUPEQUALIIN, BYTECODE_INFEQUALIIN,
		                                   BYTECODE_SUPIIN,   BYTECODE_INFIIN,      BYTECODE_NOTEQUALIIN};
		const int k = n->nodeKind - 32;
		OpNode *l = n->operandA, *r = n->operandB;
		if (root && l->intAddress && r->intAddress) {
			if (IntConstant(r))
				EmitImm(literalForm[k], into, l->intAddress, (uint32_t)r->varIndex);
			else
				Emit(intForm[k], into, l->intAddress, r->intAddress);
			return;
		}
		float* a = NewFloat();
		float* c = NewFloat();
		Float(l, a);
		Float(r, c);
		Emit(floatForm[k], into, a, c);
		f->floatTempCount = floatMark;
	}
};

void EndRun(Fonction* f) {
	f->lastGenerated = -1;
	f->mergeHead = -1;
}

bool HasCall(const OpNode* n, int depth = 0) {
	if (!n || depth > 256) return n != nullptr;
	if (n->nodeKind == 11 || n->nodeKind == 56) return true;
	return HasCall(n->operandA, depth + 1) || HasCall(n->operandB, depth + 1) || HasCall(n->subscript, depth + 1) ||
	       HasCall(n->fieldSubscript, depth + 1);
}

// The script call a plain assignment's value may make in byte code: the value itself, or the left
// operand of a sum or product whose right operand calls nothing. The call then runs before anything
// else of the statement is read, as the interpreter runs it, and nothing the block computed waits in a
// temporary while the callee runs (which may run this function's blocks again).
const OpNode* ScriptCallAllowed(const OpNode* value) {
	if (!value || !native_script_calls) return nullptr;
	if (value->nodeKind == 11) return value;
	if ((value->nodeKind == 1 || value->nodeKind == 3) && value->operandA && value->operandA->nodeKind == 11 &&
	    !HasCall(value->operandB))
		return value->operandA;
	return nullptr;
}

} // namespace

int ByteCodeBlock::CodeFloatNodeRecursEvalueSymbolicExpression(OperationScaned* statement, OpNode* node) {
	if (!owner || !owner->floatTemps || !owner->intTemps) return 0;
	if (!node) {
		AddDebug("missspelling of definitions", "");
		return 0;
	}
	Gen g{this, owner};
	float* dst = statement && statement->destTree && statement->destTree->floatAddress
	                 ? statement->destTree->floatAddress
	                 : nullptr;
	if (!dst) {
		// the value of the block, in the first float temporary, which nothing inside may take
		if (owner->floatTempCount < 1) owner->floatTempCount = 1;
		dst = owner->floatTemps;
	}
	g.Float(node, dst);
	return g.ok ? 1 : 0;
}

int ByteCodeBlock::CodeOpGenFloatNodeRecursEvalueSymbolicExpression(OperationScaned* statement, OpNode* value) {
	OpNode* dest = statement ? statement->destTree : nullptr;
	if (!dest || !dest->intAddress || dest->floatAddress)
		return CodeFloatNodeRecursEvalueSymbolicExpression(statement, value);
	// an int destination takes the single-precision value truncated, as the interpreter stores it
	if (!CodeFloatNodeRecursEvalueSymbolicExpression(nullptr, value)) return 0;
	Gen g{this, owner};
	g.Emit(BYTECODE_MOVIF, dest->intAddress, owner->floatTemps, nullptr);
	return -1;
}

int ByteCodeBlock::CodeOpTreeBoolean(OpNode* condition) {
	if (!owner || !owner->floatTemps || !owner->boolTemps) return 0;
	if (!condition) {
		AddDebug("missspelling of definitions", "");
		return 0;
	}
	Gen g{this, owner};
	if (owner->boolTempCount >= TEMP_LIMIT - 1) return 0;
	uint8_t* into = &owner->boolTemps[owner->boolTempCount++];
	g.Condition(condition, into);
	return g.ok ? 1 : 0;
}

void ByteCodeBlock::InstallComplete(int index, OperationScaned* statement) {
	Fonction* f = owner;
	if (f->mergeHead >= 0 && index == f->lastGenerated + 1 && f->statements[f->mergeHead].byteCode) {
		OperationScaned& head = f->statements[f->mergeHead];
		head.byteCode->Add(this);
		head.nextStatement = (int16_t)(index + 1);
		statement->statementKind = TYPE_MERGED;
		list.Free();
		f->lastGenerated = (int16_t)index;
		return;
	}
	statement->statementKind = TYPE_OPGENERATED;
	statement->nextStatement = (int16_t)(index + 1);
	f->lastGenerated = f->mergeHead = (int16_t)index;
}

int ByteCodeBlock::AccessStore(Fonction* f, OperationScaned* statement, int mode, Variable* destination) {
	OpNode* dest = statement->destTree;
	OpNode* value = statement->valueTree;
	if (!f || !dest || !value || !dest->subscript || !f->floatTemps || !f->intTemps) return 0;
	TableRef t;
	if (!TableRefOf(f, dest, &t)) return 0;
	if (destination && !t.pointer && t.boundAt == nullptr) t.bound = destination->elementCount;
	Gen g{this, f};
	f->intTempCount = 0;
	f->floatTempCount = 0;
	void* at = value->intAddress ? (void*)value->intAddress : (void*)value->floatAddress;
	bool floatValue = value->intAddress == nullptr;
	if (value->intAddress && t.element != 2 && !Gen::ExactInSingle(value)) {
		// the interpreter stores an int through its single-precision value: an int past 2^24 in an
		// int or char element loses its low bits, 2^31 - 1 leaves the int range
		f->floatTempCount = 1;
		g.Emit(BYTECODE_MOVFI, f->floatTemps, value->intAddress, nullptr);
		at = f->floatTemps;
		floatValue = true;
	}
	if (!at) {
		// the value in the first float temporary, which nothing inside may take
		f->floatTempCount = 1;
		g.Float(value, f->floatTemps);
		at = f->floatTemps;
	}
	void* index = g.IndexOf(dest->subscript);
	if (!g.ok) {
		list.Free();
		return 0;
	}
	const int op = t.pointer ? BYTECODE_STORECHARDIIPTR + 6 * mode + 2 * t.element + (floatValue ? 1 : 0)
	                         : BYTECODE_STOREINTDII + 4 * mode + (t.element == 2 ? 2 : 0) + (floatValue ? 1 : 0);
	g.Emit(op, t.base, index, at);
	list.Last->value.bound = t.bound;
	list.Last->value.boundAt = t.boundAt;
	return 1;
}

namespace {

// The store into a field of a struct element: the value through the first float temporary, the
// index an int leaf or computed, the element's field reached through the index or the offset
// register that holds it. False, with nothing kept, for a destination it does not cover.
bool StructStore(ByteCodeBlock* b, Fonction* f, OperationScaned* statement, int mode) {
	OpNode* dest = statement->destTree;
	FieldRef r;
	if (!dest || !dest->subscript || !statement->valueTree || !FieldRefOf(f, dest, &r) || r.param) return false;
	Gen g{b, f};
	f->intTempCount = 0;
	f->floatTempCount = 1;
	g.Float(statement->valueTree, f->floatTemps);
	int32_t* index = static_cast<int32_t*>(g.IndexOf(dest->subscript));
	if (!g.ok) return false;
	int32_t* element0 = static_cast<int32_t*>(r.isFloat ? r.var->floatData : r.var->intData) + r.offset;
	b->CodeAddInstructionStruct(BYTECODE_STOREINTSTRUCTF + 2 * mode + (r.isFloat ? 1 : 0), element0, f->floatTemps,
	                            index, r.elementSize, r.var);
	b->list.CacheIndex = -1;
	return true;
}

} // namespace

namespace {

// An offset-register statement: register k takes the element offset of the struct variable the
// destination names at the index variable its subscript names, and the struct accesses built after
// it with the same index and element size read the register.
int ByteCodeOffsetStatement(ByteCodeBlock* b, Fonction* f, int index, OperationScaned* statement) {
	const char* text = statement->valueText ? statement->valueText : "";
	char* end = nullptr;
	const long k = std::strtol(text, &end, 10);
	if (!text[0] || *end || k < 0 || k > 3) {
		AddDebug("syntax error...", text);
		return 0;
	}
	const char* d = statement->destText;
	OpNode* sub = statement->destTree ? statement->destTree->subscript : nullptr;
	if (!d || (d[0] != 'V' && d[0] != 'G') || !d[1] || !sub || (sub->nodeKind != 6 && sub->nodeKind != 7)) return 0;
	Variable* s = VarOf(f, d[0] == 'V' ? 0 : 1, (unsigned char)d[1] - 128);
	Variable* i = VarOf(f, sub->nodeKind == 6 ? 0 : 1, sub->varIndex);
	if (!s || !i || !f->structDefs || !f->structCount || s->structIndex < 0 || s->structIndex >= *f->structCount)
		return 0;
	const int size = f->structDefs[s->structIndex].structSize / 4;
	if (size <= 0) return 0;
	sub->intAddress = &i->intValue;
	b->CodeAddInstructionOffset(BYTECODE_OFFSET0 + (int)k, &i->intValue, size);
	b->list.CacheIndex = -1;
	bytecode_offset_structndx[k] = &i->intValue;
	bytecode_offset_structsize[k] = size;
	b->InstallComplete(index, statement);
	return 1;
}

} // namespace

void ByteCodeBlock::FGenCode(int index, OperationScaned* statement, int destState, bool /*destRegFloat*/) {
	Fonction* f = owner;
	if (!f || !statement || !f->floatTemps || !f->intTemps) return;
	f->intTempCount = 0;
	f->floatTempCount = 0;
	const char k = statement->operatorText ? statement->operatorText[0] : 0;
	if (k == '~') {
		if (!ByteCodeOffsetStatement(this, f, index, statement)) {
			list.Free();
			EndRun(f);
		}
		return;
	}
	OpNode* dest = statement->destTree;
	const bool plain = dest && (dest->intAddress || dest->floatAddress);
	const int mode = k == '=' ? 0 : k == '+' ? 1 : 2;
	const bool field = dest && (dest->nodeKind == 44 || dest->nodeKind == 45 || dest->nodeKind == 48 || dest->nodeKind == 49);
	if (f->nativeState >= 1 && !plain && destState >= 2 && (k == '=' || k == '+' || k == '-') &&
	    (field ? StructStore(this, f, statement, mode) : AccessStore(f, statement, mode, nullptr) != 0)) {
		InstallComplete(index, statement);
		return;
	}
	// other destinations stay with their handlers
	if (f->nativeState < 1 || !plain || destState >= 2 || (k != '=' && k != '+' && k != '-')) {
		list.Free();
		EndRun(f);
		return;
	}
	if (k == '=') {
		allowed_script_call = ScriptCallAllowed(statement->valueTree);
		script_call_made = false;
		const int made = CodeOpGenFloatNodeRecursEvalueSymbolicExpression(statement, statement->valueTree);
		const bool called = script_call_made;
		allowed_script_call = nullptr;
		script_call_made = false;
		if (made == 0) {
			list.Free();
			EndRun(f);
			return;
		}
		if (called) EndScriptCall(this);
		InstallComplete(index, statement);
		return;
	}
	// "+=" and "-=": the value alone; the handler adds or subtracts it
	if (!CodeFloatNodeRecursEvalueSymbolicExpression(nullptr, statement->valueTree)) list.Free();
	statement->nextStatement = (int16_t)(index + 1);
	EndRun(f);
}

int ByteCodeBlock::CodeIntNodeRecursEvalueSymbolicExpression(OperationScaned* /*statement*/, OpNode* node) {
	if (!owner || !owner->floatTemps || !owner->intTemps) return 0;
	if (!node) {
		AddDebug("missspelling of definitions", "");
		return 0;
	}
	Gen g{this, owner};
	int32_t* dst = g.NewInt();
	g.Int(node, dst);
	return g.ok ? 1 : 0;
}

int ByteCodeBlock::BasicFloatCompileNodeParamsFonctions(Fonction* caller, Fonction* callee, OpNode* arguments) {
	if (!caller || !callee || !caller->floatTemps || !caller->intTemps) return 0;
	Gen g{this, caller};
	const int16_t mark = caller->floatTempCount;
	const bool bound = g.Bind(callee, arguments);
	caller->floatTempCount = mark;
	return bound ? 1 : 0;
}

int ByteCodeBlock::CodeFloatCompileNodeParamsFonctions(Fonction* caller, Fonction* callee, OpNode* arguments,
                                                       float* result) {
	if (!caller || !callee || !caller->floatTemps || !caller->intTemps) return 0;
	Gen g{this, caller};
	const bool found = callee->hostKind == 1 || callee->hostKind == 2;
	if (found && g.Bind(callee, arguments) && (callee->hostKind == 2 ? callee->hostFloatFunction != nullptr : callee->hostIntFunction != nullptr)) {
		CodeAddInstructionFunction(BYTECODE_FLOATFUNCTIONINT + (callee->hostKind == 2 ? 1 : 0), result, callee, callee->params);
		list.CacheIndex = -1;
		return 1;
	}
	return 0;
}

int ByteCodeBlock::CodeIntCompileNodeParamsFonctions(Fonction* caller, Fonction* callee, OpNode* arguments,
                                                     int32_t* result) {
	if (!caller || !callee || !caller->floatTemps || !caller->intTemps) return 0;
	Gen g{this, caller};
	const bool found = callee->hostKind == 1 || callee->hostKind == 2;
	if (found && g.Bind(callee, arguments) && (callee->hostKind == 2 ? callee->hostFloatFunction != nullptr : callee->hostIntFunction != nullptr)) {
		CodeAddInstructionFunction(BYTECODE_INTFUNCTIONINT + (callee->hostKind == 2 ? 1 : 0), result, callee, callee->params);
		list.CacheIndex = -1;
		return 1;
	}
	return 0;
}

int ByteCodeBlock::CodeVoidCompileNodeParamsFonctions(Fonction* caller, Fonction* callee, OpNode* arguments) {
	if (!caller || !callee || !caller->floatTemps || !caller->intTemps) return 0;
	Gen g{this, caller};
	if (!g.Bind(callee, arguments)) return 0;
	if (callee->hostKind == 2 && callee->hostFloatFunction)
		CodeAddInstructionFunction(BYTECODE_VOIDFUNCTIONFLOAT, nullptr, callee, callee->params);
	else if (callee->hostKind == 1 && callee->hostIntFunction)
		CodeAddInstructionFunction(BYTECODE_VOIDFUNCTIONINT, nullptr, callee, callee->params);
	else if (callee->hostKind != 0)
		return 0; // a host form the machine does not call
	list.CacheIndex = -1;
	return 1;
}

// [SECTION] The compile driver's byte-code road

void ByteCodeForgetBlocks(Fonction* f) {
	if (!f || !f->statements) return;
	for (int a = 0; a < f->statementCount; a++) {
		delete f->statements[a].byteCode;
		delete f->statements[a].indexByteCode;
		f->statements[a].byteCode = f->statements[a].indexByteCode = nullptr;
	}
}

void ByteCodeCompileStatement(Fonction* f, int index, OperationScaned* s, int destState, bool destRegFloat) {
	delete s->byteCode;
	s->byteCode = new ByteCodeBlock(f);
	s->byteCode->FGenCode(index, s, destState, destRegFloat);
}

void ByteCodeCompileCondition(Fonction* f, OperationScaned* s) {
	delete s->byteCode;
	s->byteCode = new ByteCodeBlock(f);
	f->boolTempCount = f->intTempCount = f->floatTempCount = 0;
	if (s->byteCode->CodeOpTreeBoolean(s->valueTree))
		s->statementKind = TYPE_CONDITIONCODE;
	else
		s->byteCode->list.Free();
	EndRun(f);
}

void ByteCodeCompileCall(Fonction* f, int index, OperationScaned* s) {
	OpNode* call = s->valueTree;
	Fonction* callee = call && call->nodeKind == 11 ? f->FonctionAt(call->varIndex) : nullptr;
	if (s->statementKind != TYPE_ACTION || !callee || !f->floatTemps || !f->intTemps) {
		EndRun(f);
		return;
	}
	// the argument trees get their addresses, as an assignment's value does
	f->nativeState = 1;
	f->treeHasCall = 0;
	f->regFloat = 1;
	f->OptimiseNodeRecursEvalueSymbolicExpression(0, call);
	delete s->byteCode;
	s->byteCode = new ByteCodeBlock(f);
	f->boolTempCount = f->intTempCount = f->floatTempCount = 0;
	const bool host = callee->hostKind == 1 || callee->hostKind == 2;
	if (host && f->nativeState >= 1 && s->byteCode->CodeVoidCompileNodeParamsFonctions(f, callee, call->subscript)) {
		s->byteCode->InstallComplete(index, s);
		return;
	}
	// a script function whose returns give no value: the block binds the arguments and calls it
	if (callee->hostKind == 0 && native_script_calls && f->nativeState >= 1 && ScriptCalleeCallable(callee) &&
	    !ScriptCalleeReturnsValue(callee) &&
	    (!call->subscript || s->byteCode->BasicFloatCompileNodeParamsFonctions(f, callee, call->subscript))) {
		s->byteCode->CodeAddScriptCall(BYTECODE_SCRIPTVOID, nullptr, callee, f);
		EndScriptCall(s->byteCode);
		s->byteCode->InstallComplete(index, s);
		return;
	}
	// another script function: the block binds the arguments and the statement loop calls the callee
	if (callee->hostKind == 0 && call->subscript && callee != f && !callee->parallel && !callee->recursive &&
	    s->byteCode->BasicFloatCompileNodeParamsFonctions(f, callee, call->subscript))
		s->statementKind = TYPE_ACTIONCODE;
	else
		s->byteCode->list.Free();
	s->nextStatement = (int16_t)(index + 1);
	EndRun(f);
}

void ByteCodeCompileReturn(Fonction* f, OperationScaned* s) {
	EndRun(f);
	delete s->byteCode;
	delete s->indexByteCode;
	s->byteCode = s->indexByteCode = nullptr;
	if (!s->valueTree || !f->floatTemps || !f->intTemps || f->nativeState < 1) return;
	ByteCodeBlock* value = new ByteCodeBlock(f);
	f->boolTempCount = f->intTempCount = f->floatTempCount = 0;
	if (value->CodeFloatNodeRecursEvalueSymbolicExpression(nullptr, s->valueTree) && value->list.nb > 0)
		s->byteCode = value;
	else
		delete value;
	ByteCodeBlock* whole = new ByteCodeBlock(f);
	f->boolTempCount = f->intTempCount = f->floatTempCount = 0;
	if (whole->CodeIntNodeRecursEvalueSymbolicExpression(nullptr, s->valueTree) && whole->list.nb > 0) {
		whole->Set();
		s->indexByteCode = whole;
	} else {
		delete whole;
	}
	f->boolTempCount = f->intTempCount = f->floatTempCount = 0;
}

void ByteCodeFinish(Fonction* f) {
	if (!f || !f->statements) return;
	for (int a = 0; a < f->statementCount; a++) {
		OperationScaned& s = f->statements[a];
		if (!s.byteCode) continue;
		s.byteCode->Set();
		if (s.byteCode->recordCount == 0) {
			delete s.byteCode;
			s.byteCode = nullptr;
		}
	}
}
