// Table element indices held in eax: the index code of the simple forms computed in registers, the
// loads and the store that take the index there, and the indices a statement computes once and
// reads again (script/NativeCode.h).
//
// Globals: the statement's shared indices below, native_generation_failed. Thread that compiles only.
#include "script/NativeCode.h"
#include "script/OpNode.h"
#include "script/Program.h"

#include <bit>

namespace {

bool IndexLeaf(const OpNode* n) {
	return n && n->intAddress;
}
bool IndexConstant(const OpNode* n) {
	return n->intAddress == &n->varIndex;
}
// a remainder by a constant power of two 2^k (2 <= 2^k <= 2^30), as the int walker takes it: k, or 0
int Pow2Divisor(const OpNode* n) {
	const OpNode* d = n->operandB;
	const int32_t by = d && IndexLeaf(d) && IndexConstant(d) ? d->varIndex : 0;
	return by >= 2 && by <= (1 << 30) && (by & (by - 1)) == 0 ? std::countr_zero((uint32_t)by) : 0;
}

// An int tree the registers compute as the int walker does: plain ints and int constants, sums and
// products with a plain operand, subtraction chains of plain terms, and remainders by a constant power
// of two. Every operand is an int read as it is (no float truncated), and nothing is skipped.
bool IndexSimple(const OpNode* n, int depth = 0) {
	if (!n || depth > 32) return false;
	if (IndexLeaf(n)) return true;
	switch (n->nodeKind) {
		case 1:
		case 3:
			return n->operandA && n->operandB &&
			       ((IndexLeaf(n->operandB) && IndexSimple(n->operandA, depth + 1)) ||
			        (IndexLeaf(n->operandA) && IndexSimple(n->operandB, depth + 1)));
		case 2: {
			if (!IndexSimple(n->operandA, depth + 1)) return false;
			const OpNode* last = n;
			for (const OpNode* link = n->subscript; link; link = link->subscript) {
				last = link;
				if (!IndexLeaf(link->operandA)) return false;
			}
			return !last->operandB || IndexLeaf(last->operandB);
		}
		case 5:
			return Pow2Divisor(n) && IndexSimple(n->operandA, depth + 1);
		default:
			return false;
	}
}

// mov rax, cell; mov eax, [rax] (the upper half of rax zero)
void LoadCell(unsigned char* out, int& pos, const int32_t* cell) {
	NativePut(out, pos, {0x48, 0xB8});
	NativePut64(out, pos, cell);
	NativePut(out, pos, {0x8B, 0x00});
}

// eax (op)= the plain int: a constant as an immediate, a cell through rdx. op: 0 add, 1 sub, 2 imul.
void CombineLeaf(unsigned char* out, int& pos, const OpNode* leaf, int op) {
	if (IndexConstant(leaf)) {
		if (op == 2)
			NativePut(out, pos, {0x69, 0xC0}); // imul eax, eax, imm32
		else
			NativePut(out, pos, {op == 0 ? (unsigned char)0x05 : (unsigned char)0x2D}); // add / sub eax, imm32
		NativePut32(out, pos, leaf->varIndex);
		return;
	}
	NativePut(out, pos, {0x48, 0xBA}); // mov rdx, cell
	NativePut64(out, pos, leaf->intAddress);
	if (op == 2)
		NativePut(out, pos, {0x0F, 0xAF, 0x02}); // imul eax, [rdx]
	else
		NativePut(out, pos, {op == 0 ? (unsigned char)0x03 : (unsigned char)0x2B, 0x02}); // add / sub eax, [rdx]
}

// the simple tree into eax (the upper half of rax zero); rdx changes
void IndexRegisters(unsigned char* out, int& pos, const OpNode* n) {
	if (IndexLeaf(n)) {
		if (IndexConstant(n)) {
			NativePut(out, pos, {0xB8}); // mov eax, imm32
			NativePut32(out, pos, n->varIndex);
		} else {
			LoadCell(out, pos, n->intAddress);
		}
		return;
	}
	switch (n->nodeKind) {
		case 1:
		case 3: {
			// ints wrap, so the plain operand may come second either way
			const bool leafSecond = IndexLeaf(n->operandB);
			IndexRegisters(out, pos, leafSecond ? n->operandA : n->operandB);
			CombineLeaf(out, pos, leafSecond ? n->operandB : n->operandA, n->nodeKind == 1 ? 0 : 2);
			return;
		}
		case 2: {
			IndexRegisters(out, pos, n->operandA);
			const OpNode* last = n;
			for (const OpNode* link = n->subscript; link; link = link->subscript) {
				last = link;
				CombineLeaf(out, pos, link->operandA, 1);
			}
			if (last->operandB) CombineLeaf(out, pos, last->operandB, last->nodeKind == 2 ? 1 : 0);
			return;
		}
		default: {
			// cdq; shr edx, 32 - k; add eax, edx; and eax, 2^k - 1; sub eax, edx: the remainder of the C
			// division, the dividend's sign kept
			const int k = Pow2Divisor(n);
			IndexRegisters(out, pos, n->operandA);
			NativePut(out, pos, {0x99, 0xC1, 0xEA, (unsigned char)(32 - k), 0x01, 0xD0, 0x25});
			NativePut32(out, pos, (int32_t)((1u << k) - 1));
			NativePut(out, pos, {0x29, 0xD0});
			return;
		}
	}
}

// two index trees that give the same value whenever both are computed in one statement
bool SameIndex(const OpNode* a, const OpNode* b, int depth = 0) {
	if (!a || !b) return a == b;
	if (depth > 32) return false;
	if (IndexLeaf(a) || IndexLeaf(b)) {
		if (!IndexLeaf(a) || !IndexLeaf(b) || IndexConstant(a) != IndexConstant(b)) return false;
		return IndexConstant(a) ? a->varIndex == b->varIndex : a->intAddress == b->intAddress;
	}
	return a->nodeKind == b->nodeKind && SameIndex(a->operandA, b->operandA, depth + 1) &&
	       SameIndex(a->operandB, b->operandB, depth + 1) && SameIndex(a->subscript, b->subscript, depth + 1);
}

// [SECTION] The statement's shared indices

struct SharedIndex {
	const OpNode* tree;
	int32_t* cell;
	bool computed; // the code written so far computes it on every path
};
constexpr int MAX_SHARED = 16;
SharedIndex shared[MAX_SHARED];
int sharedCount = 0;
bool sharing = false;

bool IsTableNode(int k) {
	return (k >= 20 && k <= 23) || (k >= 38 && k <= 41);
}

// the kinds whose code only reads: anything else (a call above all, which may change what the index
// reads) keeps the statement from sharing
bool PureTree(const OpNode* n, int depth = 0) {
	if (!n) return true;
	if (depth > 64) return false;
	if (!n->intAddress && !n->floatAddress) {
		const int k = n->nodeKind;
		const bool known = (k >= 1 && k <= 5) || k == 14 || k == 42 || k == 43 || IsTableNode(k) ||
		                   (k >= 25 && k <= 28) || k == 44 || k == 45 || (k >= 48 && k <= 53);
		if (!known) return false;
	}
	return PureTree(n->operandA, depth + 1) && PureTree(n->operandB, depth + 1) && PureTree(n->subscript, depth + 1) &&
	       PureTree(n->fieldSubscript, depth + 1);
}

// the element indices of the tree worth sharing: simple and more than a plain read
void Collect(const OpNode* n, const OpNode** found, int& count, int depth = 0) {
	if (!n || depth > 64) return;
	if (!n->intAddress && !n->floatAddress && IsTableNode(n->nodeKind) && n->subscript && !IndexLeaf(n->subscript) &&
	    IndexSimple(n->subscript) && count < 64)
		found[count++] = n->subscript;
	Collect(n->operandA, found, count, depth + 1);
	Collect(n->operandB, found, count, depth + 1);
	Collect(n->subscript, found, count, depth + 1);
	Collect(n->fieldSubscript, found, count, depth + 1);
}

SharedIndex* FindShared(const OpNode* index) {
	if (!sharing) return nullptr;
	for (int k = 0; k < sharedCount; k++)
		if (SameIndex(shared[k].tree, index)) return &shared[k];
	return nullptr;
}

} // namespace

int native_index_skip_depth = 0;

void NativeIndexShareBegin(Fonction* f, const OpNode* value, const OpNode* destIndex) {
	sharedCount = 0;
	sharing = false;
	native_index_skip_depth = 0;
	if (!f->extraTemps || !PureTree(value) || !PureTree(destIndex)) return;
	const OpNode* found[65];
	int count = 0;
	Collect(value, found, count);
	if (destIndex && !IndexLeaf(destIndex) && IndexSimple(destIndex)) found[count++] = destIndex;
	int32_t* cells = (int32_t*)f->extraTemps;
	for (int a = 0; a < count && sharedCount < MAX_SHARED; a++) {
		bool known = false, again = false;
		for (int k = 0; k < sharedCount && !known; k++) known = SameIndex(shared[k].tree, found[a]);
		for (int b = a + 1; b < count && !known && !again; b++) again = SameIndex(found[a], found[b]);
		if (!known && again) {
			shared[sharedCount] = {found[a], &cells[sharedCount], false};
			sharedCount++;
		}
	}
	sharing = sharedCount > 0;
}

void NativeIndexShareEnd() {
	sharedCount = 0;
	sharing = false;
	native_index_skip_depth = 0;
}

int NativeIndexEax(Fonction* f, unsigned char* out, int pos, OpNode* index) {
	if (!index || pos < 0 || pos + NATIVE_MAX_PIECE > native_buffer_limit) {
		native_generation_failed = true;
		return pos;
	}
	SharedIndex* s = FindShared(index);
	if (s && s->computed) {
		LoadCell(out, pos, s->cell);
		return pos;
	}
	if (IndexSimple(index)) {
		IndexRegisters(out, pos, index);
	} else {
		// the int walker into the next slot, read back
		const int16_t entry = f->intTempCount;
		if (entry < 0 || entry >= NATIVE_SLOTS) {
			native_generation_failed = true;
			return pos;
		}
		int32_t* slot = &f->intTemps[entry];
		pos = f->CodeIntNodeRecursEvalueSymbolicExpression(nullptr, out, pos, index);
		f->intTempCount = entry;
		if (native_generation_failed || pos < 0 || pos + NATIVE_MAX_PIECE > native_buffer_limit) {
			native_generation_failed = true;
			return pos;
		}
		LoadCell(out, pos, slot);
		return pos;
	}
	// code under a skip (a dividend not read after a divisor of 0) may not run: later uses compute again
	if (s && native_index_skip_depth == 0) {
		NativePut(out, pos, {0x48, 0xBA}); // mov rdx, cell; mov [rdx], eax
		NativePut64(out, pos, s->cell);
		NativePut(out, pos, {0x89, 0x02});
		s->computed = true;
	}
	return pos;
}

namespace {

// mov r10, count; cmp eax, [r10]; jb ok; mov r10, fault; mov byte [r10], 1; then the 2-byte zero of the
// form (fldz, or fstp st0 dropping the value) and a jump over the access of `access` bytes
void GuardEax(unsigned char* out, int& pos, const int32_t* count, unsigned char zero0, unsigned char zero1,
              int access) {
	NativePut(out, pos, {0x49, 0xBA});
	NativePut64(out, pos, count);
	NativePut(out, pos, {0x41, 0x3B, 0x02, 0x72, 0x12, 0x49, 0xBA});
	NativePut64(out, pos, native_cells.fault);
	native_statement_guarded = true;
	NativePut(out, pos, {0x41, 0xC6, 0x02, 0x01, zero0, zero1, 0xEB, (unsigned char)access});
}

} // namespace

int code_fldtab_eax(unsigned char* out, const void* data, bool pointerCell, bool isFloat, const int32_t* count) {
	int pos = 0;
	const int access = 10 + (pointerCell ? 3 : 0) + 4;
	GuardEax(out, pos, count, 0xD9, 0xEE, access);
	NativePut(out, pos, {0x49, 0xBA}); // mov r10, data (or the cell holding it)
	NativePut64(out, pos, data);
	if (pointerCell) NativePut(out, pos, {0x4D, 0x8B, 0x12}); // mov r10, [r10]
	const unsigned char load = isFloat ? 0xD9 : 0xDB;     // fld / fild dword [r10+rax*4]
	NativePut(out, pos, {0x41, load, 0x04, 0x82});
	return pos;
}

int code_fstptab_eax(unsigned char* out, unsigned char** T, bool isFloat, const int32_t* count, float* scratch) {
	int pos = 0;
	const int access = (isFloat ? 0 : 16) + 10 + 3 + 4;
	GuardEax(out, pos, count, 0xDD, 0xD8, access);
	if (!isFloat) {
		// the value as a float first, as every road stores it, then truncated
		NativePut(out, pos, {0x49, 0xBA});
		NativePut64(out, pos, scratch);
		NativePut(out, pos, {0x41, 0xD9, 0x1A, 0x41, 0xD9, 0x02}); // fstp [r10]; fld [r10]
	}
	NativePut(out, pos, {0x49, 0xBA});
	NativePut64(out, pos, T);
	NativePut(out, pos, {0x4D, 0x8B, 0x12}); // mov r10, [r10]
	// fstp / fisttp dword [r10+rax*4]
	const unsigned char store = isFloat ? 0xD9 : 0xDB, form = isFloat ? 0x1C : 0x0C;
	NativePut(out, pos, {0x41, store, form, 0x82});
	return pos;
}

int NativeElementAssign(Fonction* f, OperationScaned* op, unsigned char* out, const int32_t* count) {
	OpNode* d = op ? op->destTree : nullptr;
	OpNode* v = op ? op->valueTree : nullptr;
	if (f->regFloat != 1 || !d || !v || v->intAddress || v->floatAddress || !op->destAddress || !d->subscript || !count)
		return 0;
	const int k = d->nodeKind;
	const bool isInt = k == 20 || k == 21 || k == 23, isFloat = k == 38 || k == 39 || k == 41;
	// the index is computed with the value held on the x87 stack: no call there, which gets the stack empty
	if ((!isInt && !isFloat) || !PureTree(d->subscript)) return 0;
	native_generation_failed = false;
	f->InitGenCode();
	NativeIndexShareBegin(f, v, d->subscript);
	// the value stays on the x87 stack while the index is computed
	int pos = NativeRegisterWalk(f, out, 0, v);
	if (!native_generation_failed) pos = NativeIndexEax(f, out, pos, d->subscript);
	NativeIndexShareEnd();
	if (native_generation_failed || pos < 0 || pos + NATIVE_MAX_PIECE > native_buffer_limit) {
		native_generation_failed = false;
		f->InitGenCode();
		return 0;
	}
	return pos + code_fstptab_eax(out + pos, (unsigned char**)op->destAddress, isFloat, count, &f->storeValue);
}
