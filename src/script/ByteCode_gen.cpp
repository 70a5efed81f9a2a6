// Byte-code generation of assignment values into a statement's block, and the runs of complete
// statements. Every value is computed in single precision with the run time's own functions, the way
// the tree interpreter computes it, so a block gives the interpreter's result bit for bit; a tree the
// generator does not cover leaves the statement to the interpreter.
//
// Globals: none; the owner function's temporary counters and run state (the compiling thread).
#include "script/ByteCode.h"
#include "script/ByteCode_ops.h"
#include "script/OpNode.h"
#include "script/Program.h"
#include "script/Variable.h"

#include <cstring>

namespace {

constexpr int TEMP_LIMIT = 128;

// the local (kinds 20, 38) or global (21, 39) table a node names, or null
Variable* TableVariable(Fonction* f, const OpNode* n) {
	const bool local = n->nodeKind == 20 || n->nodeKind == 38;
	Variable* table = local ? f->locals : f->globals;
	const int count = local ? f->localCount : f->globalCount;
	if (!table || n->varIndex < 0 || n->varIndex >= count) return nullptr;
	Variable* v = &table[n->varIndex];
	return (n->nodeKind >= 38 ? v->floatData : v->intData) ? v : nullptr;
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
		i->op1 = p1;
		i->op2 = p2;
		i->op3 = p3;
	}
	void EmitImm(int op, void* p1, void* p2, uint32_t imm) {
		Emit(op, p1, p2, nullptr);
		b->list.Last->value.immediate = imm;
	}
	static uint32_t Bits(float x) {
		uint32_t u;
		std::memcpy(&u, &x, 4);
		return u;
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
			case 38:
			case 39: TableLoad(n, dst, false); break;
			default: ok = false; break;
		}
		f->floatTempCount = floatMark;
		f->intTempCount = intMark;
	}

	// an element of a local or global table into dst, as a float or an int
	void TableLoad(OpNode* n, void* dst, bool asInt) {
		Variable* v = TableVariable(f, n);
		if (!v || !n->subscript) {
			ok = false;
			return;
		}
		void* index = IndexOf(n->subscript);
		if (!ok) return;
		const bool isFloat = n->nodeKind >= 38;
		const int op = asInt ? (isFloat ? BYTECODE_IFLOAT : BYTECODE_IINT) : (isFloat ? BYTECODE_FFLOAT : BYTECODE_FINT);
		Emit(op, dst, isFloat ? v->floatData : v->intData, index);
		b->list.Last->value.bound = v->elementCount;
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
			case 3:
			case 4:
			case 5: {
				int32_t* l = TakeInt(n->operandA);
				int32_t* r = TakeInt(n->operandB);
				const int op = n->nodeKind == 1   ? BYTECODE_ADDIII
				               : n->nodeKind == 3 ? BYTECODE_MULIII
				               : n->nodeKind == 4 ? BYTECODE_DIVIII
				                                  : BYTECODE_MODULO;
				if (ok) Emit(op, dst, l, r);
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
			case 38:
			case 39: TableLoad(n, dst, true); break;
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
		else if (l.leaf && FloatConstant(l.leaf))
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

	// through truncated ints, as the interpreter does; a zero divisor gives 0
	void Remainder(OpNode* n, float* dst) {
		int32_t* result = NewInt();
		int32_t* li = NewInt();
		int32_t* ri = NewInt();
		const Operand l = Take(n->operandA);
		const Operand r = Take(n->operandB);
		if (!ok) return;
		Emit(l.isFloat ? BYTECODE_MOVIF : BYTECODE_MOVII, li, l.at, nullptr);
		Emit(r.isFloat ? BYTECODE_MOVIF : BYTECODE_MOVII, ri, r.at, nullptr);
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

	// a comparison or junction into byte temporary b
	void Condition(OpNode* n, uint8_t* into) {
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
			Condition(n->operandA, into);
			Condition(n->operandB, second);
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
		if (l->intAddress && r->intAddress) {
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

} // namespace

int ByteCodeBlock::CodeFloatNodeRecursEvalueSymbolicExpression(OperationScaned* statement, OpNode* node) {
	if (!owner || !owner->floatTemps || !owner->intTemps) return 0;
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
	if (!owner || !owner->floatTemps || !owner->boolTemps || !condition) return 0;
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
	const int kind = dest->nodeKind;
	if (kind != 20 && kind != 21 && kind != 38 && kind != 39) return 0;
	Variable* v = destination ? destination : TableVariable(f, dest);
	if (!v) return 0;
	Gen g{this, f};
	f->intTempCount = 0;
	f->floatTempCount = 0;
	void* at = value->intAddress ? (void*)value->intAddress : (void*)value->floatAddress;
	bool floatValue = value->intAddress == nullptr;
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
	const bool isFloat = kind >= 38;
	const int op = BYTECODE_STOREINTDII + 4 * mode + (isFloat ? 2 : 0) + (floatValue ? 1 : 0);
	g.Emit(op, isFloat ? v->floatData : v->intData, index, at);
	list.Last->value.bound = v->elementCount;
	return 1;
}

void ByteCodeBlock::FGenCode(int index, OperationScaned* statement, int destState, bool /*destRegFloat*/) {
	Fonction* f = owner;
	if (!f || !statement || !f->floatTemps || !f->intTemps) return;
	f->intTempCount = 0;
	f->floatTempCount = 0;
	const char k = statement->operatorText ? statement->operatorText[0] : 0;
	OpNode* dest = statement->destTree;
	const bool plain = dest && (dest->intAddress || dest->floatAddress);
	if (f->nativeState >= 1 && !plain && destState >= 2 && (k == '=' || k == '+' || k == '-') &&
	    AccessStore(f, statement, k == '=' ? 0 : k == '+' ? 1 : 2, nullptr)) {
		InstallComplete(index, statement);
		return;
	}
	// other destinations and offset-register statements stay with their handlers
	if (f->nativeState < 1 || !plain || destState >= 2 || (k != '=' && k != '+' && k != '-')) {
		list.Free();
		EndRun(f);
		return;
	}
	if (k == '=') {
		if (CodeOpGenFloatNodeRecursEvalueSymbolicExpression(statement, statement->valueTree) == 0) {
			list.Free();
			EndRun(f);
			return;
		}
		InstallComplete(index, statement);
		return;
	}
	// "+=" and "-=": the value alone; the handler adds or subtracts it
	if (!CodeFloatNodeRecursEvalueSymbolicExpression(nullptr, statement->valueTree)) list.Free();
	statement->nextStatement = (int16_t)(index + 1);
	EndRun(f);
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
