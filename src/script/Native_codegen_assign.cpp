// Assignment code generation: a statement's value and index pieces, the complete stores into
// tables and structure fields, and the runs of consecutive complete statements (script/NativeCode.h).
//
// Globals: the work buffer below, native_generation_failed, native_buffer_limit. Thread that
// compiles only.
#include "script/NativeCode.h"
#include "script/OpNode.h"
#include "script/Program.h"
#include "script/ScriptRuntime.h"
#include "script/Tree.h"

#include <cstdlib>
#include <cstring>

namespace {

unsigned char coding[NATIVE_WORK_BUFFER];

bool PlainInt(const OpNode* n) {
	return n && n->intAddress;
}
bool PlainFloat(const OpNode* n) {
	return n && !n->intAddress && n->floatAddress;
}

// a heap copy of the piece with its ret; null when it cannot be had
void* Piece(const unsigned char* code, int n) {
	if (n < 0 || n + 1 > INT16_MAX) return nullptr;
	unsigned char* p = (unsigned char*)std::malloc((size_t)n + 1);
	if (!p) return nullptr;
	std::memcpy(p, code, (size_t)n);
	p[n] = 0xC3;
	return p;
}

void EndRun(Fonction* f) {
	f->lastGenerated = f->mergeHead = -1;
}

void DropPieces(OperationScaned* op) {
	std::free(op->code);
	std::free(op->storeCode);
	op->code = op->storeCode = nullptr;
	op->codeLength = op->storeCodeLength = 0;
}

// the count the store's guard checks: elements of the table, bytes of the text, instances of the
// structure
const int32_t* CountCell(Fonction* f, const OpNode* d) {
	const int k = d->nodeKind;
	Variable* v = nullptr;
	if (k == 20 || k == 38 || k == 25 || k == 48 || k == 49)
		v = f->locals && d->varIndex >= 0 && d->varIndex < f->localCount ? &f->locals[d->varIndex] : nullptr;
	else if (k == 21 || k == 39 || k == 26 || k == 44 || k == 45)
		v = f->globals && d->varIndex >= 0 && d->varIndex < f->globalCount ? &f->globals[d->varIndex] : nullptr;
	else if (k == 23 || k == 41 || k == 28)
		v = d->varIndex >= 0 && d->varIndex < SCRIPT_MAX_PARAMETERS ? &f->params[d->varIndex] : nullptr;
	if (!v) return nullptr;
	return k == 25 || k == 26 || k == 28 ? &v->charCapacity : &v->elementCount;
}

// The last installed statement whose code holds a guarded access, which may set the fault byte.
const Fonction* faultFunction = nullptr;
int faultIndex = -1;

// the code refers to the fault byte it is generated with
bool MayFault(const unsigned char* code, int n) {
	const uint64_t cell = (uint64_t)(uintptr_t)native_cells.fault;
	for (int k = 0; k + 8 <= n; k++)
		if (std::memcmp(code + k, &cell, 8) == 0) return true;
	return false;
}

// movabs rax, fault; cmp byte [rax], 0; je over; movabs rax, lineCell; mov dword [rax], line + 1; ret:
// a run stops after the statement that faulted, as the statement loop stops after it, and leaves the
// statement's line for the fault's record; without a fault the check costs what a bare test costs
constexpr int FAULT_CHECK = 32;
int FaultCheck(unsigned char* out, const Fonction* f, int line) {
	const uint64_t cell = (uint64_t)(uintptr_t)native_cells.fault;
	// the line cell beside the fault byte the code tests (NativeRecordFault reads the two together)
	int32_t* lineCell = f->nativeCells && native_cells.fault == &f->nativeCells->fault ? &f->nativeCells->faultLine
	                                                                                  : &VAL_FAULT_LINE;
	const uint64_t at = (uint64_t)(uintptr_t)lineCell;
	const uint32_t held = (uint32_t)line + 1;
	out[0] = 0x48;
	out[1] = 0xB8;
	std::memcpy(out + 2, &cell, 8);
	const unsigned char test[] = {0x80, 0x38, 0x00, 0x74, 0x11, 0x48, 0xB8};
	std::memcpy(out + 10, test, sizeof test);
	std::memcpy(out + 17, &at, 8);
	out[25] = 0xC7;
	out[26] = 0x00;
	std::memcpy(out + 27, &held, 4);
	out[31] = 0xC3;
	return FAULT_CHECK;
}

// The last installed statement whose code calls a script or host function, which may record a fault.
const Fonction* callFunction = nullptr;
int callIndex = -1;

// the code calls a script function through one of its entries, or a host function (its fault entry)
bool MayCall(const unsigned char* code, int n) {
	const uint64_t entries[] = {(uint64_t)(uintptr_t)&NativeEnterInt, (uint64_t)(uintptr_t)&NativeEnterFloat,
	                            (uint64_t)(uintptr_t)&NativeEnterStatement, (uint64_t)(uintptr_t)&NativeHostFaultedInt,
	                            (uint64_t)(uintptr_t)&NativeHostFaultedFloat};
	for (int k = 0; k + 8 <= n; k++)
		for (const uint64_t e : entries)
			if (std::memcmp(code + k, &e, 8) == 0) return true;
	return false;
}

// movabs rax, record; cmp qword [rax], 0; je +1; ret: a run stops after a statement whose callee (a
// script function's run, a host function) recorded a fault, as the statement loop stops after it
constexpr int CALL_CHECK = 17;
int CallCheck(unsigned char* out) {
	const uint64_t cell = (uint64_t)(uintptr_t)&SCRIPT_RUNTIME_ERROR;
	out[0] = 0x48;
	out[1] = 0xB8;
	std::memcpy(out + 2, &cell, 8);
	const unsigned char rest[] = {0x48, 0x83, 0x38, 0x00, 0x74, 0x01, 0xC3};
	std::memcpy(out + 10, rest, sizeof rest);
	return CALL_CHECK;
}

// Installs a complete statement of n bytes in the work buffer: merged into the open run when the
// statement before was complete and the run stays within its 16-bit length, else a new run.
void Install(Fonction* f, int index, OperationScaned* op, int n) {
	OperationScaned* head =
	    f->mergeHead >= 0 && f->mergeHead < f->statementCount ? &f->statements[f->mergeHead] : nullptr;
	const bool faults = MayFault(coding, n), calls = MayCall(coding, n);
	const int faultCheck = faultFunction == f && faultIndex == index - 1 ? FAULT_CHECK : 0;
	const int callCheck = callFunction == f && callIndex == index - 1 ? CALL_CHECK : 0;
	const int check = faultCheck + callCheck;
	if (index == f->lastGenerated + 1 && head && head->code && head->codeLength > 0 &&
	    n + check <= NATIVE_WORK_BUFFER && (int)head->codeLength - 1 + check + n + 1 <= INT16_MAX) {
		if (check) {
			std::memmove(coding + check, coding, (size_t)n);
			if (faultCheck) FaultCheck(coding, f, f->statements[index - 1].sourceLine);
			if (callCheck) CallCheck(coding + faultCheck);
			n += check;
		}
		faultFunction = faults ? f : nullptr;
		faultIndex = faults ? index : -1;
		callFunction = calls ? f : nullptr;
		callIndex = calls ? index : -1;
		const int m = head->codeLength;
		void* old = head->code;
		f->InitAsmCode(head, m + n);
		if (!head->code) {
			head->code = old;
			head->codeLength = (int16_t)m;
			EndRun(f);
			return;
		}
		unsigned char* to = (unsigned char*)head->code;
		std::memcpy(to, old, (size_t)m - 1);
		std::memcpy(to + m - 1, coding, (size_t)n);
		to[m - 1 + n] = 0xC3;
		std::free(old);
		head->nextStatement = (int16_t)(index + 1);
		op->statementKind = TYPE_MERGED;
		op->nextStatement = (int16_t)(index + 1);
		f->lastGenerated = (int16_t)index;
		return;
	}
	op->code = Piece(coding, n);
	if (!op->code) {
		EndRun(f);
		return;
	}
	faultFunction = faults ? f : nullptr;
	faultIndex = faults ? index : -1;
	callFunction = calls ? f : nullptr;
	callIndex = calls ? index : -1;
	op->codeLength = (int16_t)(n + 1);
	op->nextStatement = (int16_t)(index + 1);
	op->statementKind = TYPE_OPGENERATED;
	f->lastGenerated = f->mergeHead = (int16_t)index;
}

// an incomplete statement: its piece for the handler, and the run ends
void KeepPiece(Fonction* f, int index, OperationScaned* op, int n) {
	op->code = Piece(coding, n);
	op->codeLength = op->code ? (int16_t)(n + 1) : 0;
	op->nextStatement = (int16_t)(index + 1);
	EndRun(f);
}

// the value into slot 0 of floatTemps: on the x87 stack and stored there in register mode, else by
// the float slot walker
int ValueCode(Fonction* f, OpNode* value) {
	f->InitGenCode();
	if (f->regFloat == 1 && !value->intAddress && !value->floatAddress) {
		const int n = NativeRegisterWalk(f, coding, 0, value);
		if (!native_generation_failed && n + NATIVE_MAX_PIECE <= NATIVE_WORK_BUFFER)
			return n + code_fstp(coding + n, &f->floatTemps[0]);
		native_generation_failed = false;
		f->InitGenCode();
	}
	return f->CodeFloatNodeRecursEvalueSymbolicExpression(nullptr, coding, 0, value);
}

} // namespace

int AccessStore(Fonction* f, OperationScaned* op, unsigned char* out, int mode, int endSize) {
	const OpNode* d = op->destTree;
	if (!d || !op->destAddress) return 0;
	const int k = d->nodeKind;
	const bool isChar = k == 25 || k == 26 || k == 28, isInt = k == 20 || k == 21 || k == 23,
	           isFloat = k == 38 || k == 39 || k == 41;
	if (!isChar && !isInt && !isFloat) return 0;
	const int32_t* count = CountCell(f, d);
	if (!count) return 0;
	unsigned char** T = (unsigned char**)op->destAddress;
	using Dii = int (*)(unsigned char*, unsigned char**, const int*, const int*, const int*);
	using Dif = int (*)(unsigned char*, unsigned char**, const int*, const float*, const int*);
	using Edi = int (*)(unsigned char*, unsigned char**, const int*, const int*);
	using Edf = int (*)(unsigned char*, unsigned char**, const float*, const int*);
	// the plain and _p forms write the same bytes; the plain ones stand for both
	static const Dii dii[3][3] = {{code_storechardii, code_addstorechardii, code_substorechardii},
	                              {code_storeintdii, code_addstoreintdii, code_substoreintdii},
	                              {code_storefloatdii, code_addstorefloatdii, code_substorefloatdii}};
	static const Dif dif[3][3] = {{code_storechardif, code_addstorechardif, code_substorechardif},
	                              {code_storeintdif, code_addstoreintdif, code_substoreintdif},
	                              {code_storefloatdif, code_addstorefloatdif, code_substorefloatdif}};
	static const Edi edi[3][3] = {{code_storeeaxchardi, code_addstoreeaxchardi, code_substoreeaxchardi},
	                              {code_storeeaxintdi, code_addstoreeaxintdi, code_substoreeaxintdi},
	                              {code_storeeaxfloatdi, code_addstoreeaxfloatdi, code_substoreeaxfloatdi}};
	static const Edf edf[3][3] = {{code_storeeaxchardf, code_addstoreeaxchardf, code_substoreeaxchardf},
	                              {code_storeeaxintdf, code_addstoreeaxintdf, code_substoreeaxintdf},
	                              {code_storeeaxfloatdf, code_addstoreeaxfloatdf, code_substoreeaxfloatdf}};
	const int e = isChar ? 0 : isInt ? 1 : 2;
	const int m = mode < 0 || mode > 2 ? 0 : mode;
	const OpNode* v = op->valueTree;
	const OpNode* s = d->subscript;
	int n = 0;
	auto piece = [&](void* code, int length) {
		if (!code || length - endSize < 0) return false;
		std::memcpy(out + n, code, (size_t)(length - endSize));
		n += length - endSize;
		return true;
	};
	int32_t* slot0 = &f->intTemps[0];
	if (PlainInt(v) || PlainFloat(v)) {
		if (PlainInt(s)) {
			n += PlainInt(v) ? dii[e][m](out, T, s->intAddress, v->intAddress, count)
			                 : dif[e][m](out, T, s->intAddress, v->floatAddress, count);
		} else if (PlainFloat(s)) {
			n += code_fldistp(out, s->floatAddress, slot0);
			n += PlainInt(v) ? dii[e][m](out + n, T, slot0, v->intAddress, count)
			                 : dif[e][m](out + n, T, slot0, v->floatAddress, count);
		} else {
			if (!piece(op->storeCode, op->storeCodeLength)) return 0;
			n += PlainInt(v) ? edi[e][m](out + n, T, v->intAddress, count)
			                 : edf[e][m](out + n, T, v->floatAddress, count);
		}
		return n;
	}
	if (!piece(op->code, op->codeLength)) return 0;
	if (PlainInt(s)) {
		n += dif[e][m](out + n, T, s->intAddress, &f->storeValue, count);
	} else if (PlainFloat(s)) {
		n += code_fldistp(out + n, s->floatAddress, slot0);
		n += dif[e][m](out + n, T, slot0, &f->storeValue, count);
	} else {
		if (!piece(op->storeCode, op->storeCodeLength)) return 0;
		n += edf[e][m](out + n, T, &f->storeValue, count);
	}
	return n;
}

void Fonction::FGenCode(int index, OperationScaned* op, int destState, bool destRegFloat) {
	(void)destRegFloat; // index trees go through the int slot walker either way
	if (nativeState < 1 || !op || !op->operatorText || !op->destTree || !op->valueTree || !floatTemps || !intTemps) {
		EndRun(this);
		return;
	}
	const char k = op->operatorText[0];
	if (k != '=' && k != '+' && k != '-') {
		EndRun(this);
		return;
	}
	native_generation_failed = false;
	native_buffer_limit = NATIVE_WORK_BUFFER;
	OpNode* d = op->destTree;
	const bool indexed = destState >= 2;
	if (!indexed) {
		InitGenCode();
		int n = -1;
		if (k == '=' && (d->intAddress || d->floatAddress)) {
			if (regFloat == 1) {
				NativeIndexShareBegin(this, op->valueTree, nullptr);
				n = CodeOpGenRegFloatNodeRecursEvalueSymbolicExpression(op, coding, 0, op->valueTree);
				NativeIndexShareEnd();
			}
			if (regFloat != 1 || native_generation_failed) {
				// the slot road, also for a register tree it could not take (a call with values waiting)
				native_generation_failed = false;
				InitGenCode();
				n = CodeOpGenFloatNodeRecursEvalueSymbolicExpression(op, coding, 0, op->valueTree);
			}
			if (native_generation_failed) return EndRun(this);
			return Install(this, index, op, n);
		}
		// += and -= on a plain variable in register mode: the value on the x87 stack, added or
		// subtracted in float, an int truncated once
		if (k != '=' && regFloat == 1 && (d->intAddress || d->floatAddress)) {
			NativeIndexShareBegin(this, op->valueTree, nullptr);
			n = NativeRegisterWalk(this, coding, 0, op->valueTree);
			NativeIndexShareEnd();
			if (native_generation_failed || n + NATIVE_MAX_PIECE > NATIVE_WORK_BUFFER) return EndRun(this);
			if (d->intAddress)
				n += k == '+' ? code_addfistp(coding + n, d->intAddress) : code_subfistp(coding + n, d->intAddress);
			else
				n += k == '+' ? code_addfstp(coding + n, d->floatAddress) : code_subfstp(coding + n, d->floatAddress);
			return Install(this, index, op, n);
		}
		// the value into slot 0; the handler stores (or adds) it through the destination
		n = ValueCode(this, op->valueTree);
		if (native_generation_failed) return EndRun(this);
		return KeepPiece(this, index, op, n);
	}
	const int mode = k == '=' ? 0 : k == '+' ? 1 : 2;
	VarOperationsPtr(this, index, destState);
	// a computed value into an int or float element: the value held on the x87 stack, no pieces
	if (mode == 0) {
		const int whole = NativeElementAssign(this, op, coding, CountCell(this, d));
		if (whole > 0) {
			DropPieces(op);
			return Install(this, index, op, whole);
		}
	}
	// the value piece, through storeValue
	int n = ValueCode(this, op->valueTree);
	if (native_generation_failed || n + NATIVE_MAX_PIECE > NATIVE_WORK_BUFFER) return EndRun(this);
	n += code_floatfloatptr(coding + n, &storeValue, &floatTemps[0]);
	op->code = Piece(coding, n);
	if (!op->code) return EndRun(this);
	op->codeLength = (int16_t)(n + 1);
	op->nextStatement = (int16_t)(index + 1);
	// the index piece, returning the index in eax
	InitGenCode();
	n = d->subscript ? CodeIntNodeRecursEvalueSymbolicExpression(nullptr, coding, 0, d->subscript) : -1;
	if (n < 0 || native_generation_failed || n + NATIVE_MAX_PIECE > NATIVE_WORK_BUFFER) {
		DropPieces(op);
		return EndRun(this);
	}
	n += code_return_func(coding + n, &intTemps[0]);
	op->storeCode = Piece(coding, n);
	if (!op->storeCode) {
		DropPieces(op);
		return EndRun(this);
	}
	op->storeCodeLength = (int16_t)(n + 1);
	// the complete store
	const int kind = d->nodeKind;
	int total = 0;
	if (kind == 44 || kind == 48 || kind == 45 || kind == 49) {
		const int32_t* count = CountCell(this, d);
		if (!op->destAddress || !count ||
		    op->codeLength - 1 + op->storeCodeLength - 1 + NATIVE_MAX_PIECE > NATIVE_WORK_BUFFER) {
			DropPieces(op);
			return EndRun(this);
		}
		std::memcpy(coding, op->code, (size_t)op->codeLength - 1);
		total = op->codeLength - 1;
		std::memcpy(coding + total, op->storeCode, (size_t)op->storeCodeLength - 1);
		total += op->storeCodeLength - 1;
		unsigned char** F = (unsigned char**)op->destAddress;
		const int S = op->structStride;
		const bool isFloat = kind == 45 || kind == 49;
		using Field = int (*)(unsigned char*, unsigned char**, const float*, int, const int*);
		static const Field fields[2][3] = {
		    {code_storeintstructf, code_addstoreintstructf, code_substoreintstructf},
		    {code_storefloatstructf, code_addstorefloatstructf, code_substorefloatstructf}};
		total += fields[isFloat][mode](coding + total, F, &storeValue, S, count);
	} else {
		if (op->codeLength - 1 + op->storeCodeLength - 1 + NATIVE_MAX_PIECE > NATIVE_WORK_BUFFER) {
			DropPieces(op);
			return EndRun(this);
		}
		total = AccessStore(this, op, coding, mode, 1);
		// host tables and other destinations: the two pieces stay for the handler
		if (total == 0) return;
	}
	DropPieces(op);
	Install(this, index, op, total);
}

// [SECTION] Loops of one run

namespace {

// the loop's code: the body's run, the checks that end the run after a fault, and the next statement's
// step and test jumping back to the body; the length, or -1
int LoopCode(const Fonction* f, const OperationScaned& loop, const OperationScaned& body, int lastLine,
             unsigned char* out) {
	const int m = body.codeLength - 1;
	constexpr int TAIL = 128; // the checks (49 bytes) and the longest step and test (48)
	if (m <= 0 || m + TAIL > NATIVE_WORK_BUFFER || m + TAIL + 1 > INT16_MAX) return -1;
	int32_t* variable = loop.valueTree ? loop.valueTree->intAddress : nullptr;
	const OpNode* c = loop.destTree;
	const int32_t* limit = c && c->operandB ? c->operandB->intAddress : nullptr;
	if (!variable || !limit) return -1;
	if (loop.statementKind == TYPE_FOR && !(c->nodeKind == 36 && c->operandA && c->operandA->intAddress == variable))
		return -1;
	std::memcpy(out, body.code, (size_t)m);
	int n = m;
	// a guarded access that went out of range, or a fault a callee (or another thread) recorded, ends the
	// run as the statement loop ends it after the statement
	n += FaultCheck(out + n, f, lastLine);
	n += CallCheck(out + n);
	NativePut(out, n, {0x48, 0xB8}); // mov rax, variable
	NativePut64(out, n, variable);
	NativePut(out, n, {0x8B, 0x08, 0x81, 0xC1}); // mov ecx, [rax]; add ecx, step
	NativePut32(out, n, (int32_t)loop.step);
	if (loop.statementKind == TYPE_FOR) {
		// the variable steps, then the loop goes on while !((float)variable >= (float)limit)
		NativePut(out, n, {0x89, 0x08, 0xF3, 0x0F, 0x2A, 0xC1, 0x48, 0xBA}); // mov [rax], ecx; cvtsi2ss xmm0, ecx; mov rdx,
		NativePut64(out, n, limit);
		NativePut(out, n, {0xF3, 0x0F, 0x2A, 0x0A, 0x0F, 0x2F, 0xC1, 0x0F, 0x82}); // cvtsi2ss xmm1, [rdx]; comiss; jb
		NativePut32(out, n, -(n + 4));
		NativePut(out, n, {0xC3});
		return n;
	}
	// the fast forms: the stepped value is kept only below the limit (read again, or the one the for
	// statement fixed, passed in edi)
	if (loop.statementKind == TYPE_FORFAST) {
		NativePut(out, n, {0x48, 0xBA}); // mov rdx, limit
		NativePut64(out, n, limit);
		NativePut(out, n, {0x3B, 0x0A}); // cmp ecx, [rdx]
	} else {
		NativePut(out, n, {0x39, 0xF9}); // cmp ecx, edi
	}
	NativePut(out, n, {0x7D, 0x07, 0x89, 0x08, 0xE9}); // jge out; mov [rax], ecx; jmp body
	NativePut32(out, n, -(n + 4));
	NativePut(out, n, {0xC3});
	return n;
}

} // namespace

void NativeLoops(Fonction* f) {
	if (!f->statements || !f->nativeCells) return;
	for (int a = 0; a + 2 < f->statementCount; a++) {
		OperationScaned& loop = f->statements[a];
		const int k = loop.statementKind;
		if (k != TYPE_FOR && k != TYPE_FORFAST && k != TYPE_FORFASTFIXED) continue;
		const int b = loop.nextStatement - 1;
		if (b <= a + 1 || b >= f->statementCount) continue;
		const int e = f->statements[b].statementKind;
		const int want = k == TYPE_FOR ? TYPE_NEXT : k == TYPE_FORFAST ? TYPE_NEXTFAST : TYPE_NEXTFASTFIXED;
		const OperationScaned& body = f->statements[a + 1];
		if (e != want || body.statementKind != TYPE_OPGENERATED || !body.code || body.codeLength <= 1 ||
		    body.nextStatement != b)
			continue;
		// the check after the body names the body's last statement: each before it has its own check
		const int n = LoopCode(f, loop, body, f->statements[b - 1].sourceLine, coding);
		if (n <= 0) continue;
		std::free(loop.code);
		loop.code = Piece(coding, n - 1);
		loop.codeLength = loop.code ? (int16_t)n : 0;
	}
}

// [SECTION] Return statements

void NativeReturn(Fonction* f, OperationScaned* op) {
	EndRun(f);
	if (!op || !op->valueTree || !f->floatTemps || !f->intTemps || f->nativeState < 1) return;
	DropPieces(op);
	native_buffer_limit = NATIVE_WORK_BUFFER;
	native_generation_failed = false;
	// the value of a float run, left in slot 0 of floatTemps
	int n = ValueCode(f, op->valueTree);
	if (!native_generation_failed && n >= 0 && n + 1 <= NATIVE_WORK_BUFFER) {
		op->code = Piece(coding, n);
		op->codeLength = op->code ? (int16_t)(n + 1) : 0;
	}
	// the value of an int run, as the int evaluator computes it, returned in eax
	native_generation_failed = false;
	f->InitGenCode();
	n = f->CodeIntNodeRecursEvalueSymbolicExpression(nullptr, coding, 0, op->valueTree);
	if (!native_generation_failed && n >= 0 && n + NATIVE_MAX_PIECE <= NATIVE_WORK_BUFFER) {
		n += code_return_func(coding + n, &f->intTemps[0]);
		op->storeCode = Piece(coding, n);
		op->storeCodeLength = op->storeCode ? (int16_t)(n + 1) : 0;
	}
	native_generation_failed = false;
}

// [SECTION] Call statements

void NativeCallStatement(Fonction* f, int index, OperationScaned* op) {
	OpNode* call = op ? op->valueTree : nullptr;
	// an assignment's operator text is its operator; a call statement's is the coded call
	if (!call || call->nodeKind != 11 || !op->operatorText || op->operatorText[0] != 'F') return EndRun(f);
	Fonction* g = f->FonctionAt(call->varIndex);
	if (!g || g->hasStringArgs || g->hostKind == 3 || g->parallel || g->variadic) return EndRun(f);
	// a script callee whose returns give a value runs of the kind its value is wanted in: without
	// arguments there is nothing to bind, and the loop calls it directly
	const bool entered = g->hostKind == 0 && native_script_calls && !ScriptCalleeReturnsValue(g);
	if (!call->subscript && g->hostKind == 0 && !entered) return EndRun(f);
	if (call->subscript && !isParamsCompilables(f, g, call->subscript)) return EndRun(f);
	DropPieces(op);
	CodeCompileNodeParamsFonctions(0, op, f, g, call->subscript);
	if (!op->code || op->codeLength < 1) return EndRun(f);
	if (g->hostKind == 0 && !entered) {
		// the binding, then the run time calls the function
		op->statementKind = TYPE_ACTIONCODE;
		return EndRun(f);
	}
	// a host call, or a script call through its entry, joins the run like a complete assignment
	const int n = op->codeLength - 1;
	std::memcpy(coding, op->code, (size_t)n);
	DropPieces(op);
	Install(f, index, op, n);
}
