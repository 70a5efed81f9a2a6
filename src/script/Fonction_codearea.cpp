// A function's native code area: every statement's generated code is copied into one anonymous
// mapping, which is writable only while it is filled and executable only after that, never both. The
// one road for the native back end and for code placed by hand: a function whose code cannot be
// made executable is refused, and running it records the fault.
//
// Thread that compiles; runs only read the statements' pointers into the area.
#include "script/CodeArea.h"
#include "script/DebugLog.h"
#include "script/Program.h"

#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <utility>

const char* const MSG_CODE_AREA = "native code area could not be mapped";

namespace {
void* Map(size_t bytes, int prot) {
	void* area = mmap(nullptr, bytes, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	return area == MAP_FAILED ? nullptr : area;
}
bool Protect(void* area, size_t bytes, int prot) {
	return mprotect(area, bytes, prot) == 0;
}

bool Inside(const void* p, const void* area, int32_t size) {
	const char* a = static_cast<const char*>(area);
	const char* q = static_cast<const char*>(p);
	return area && q >= a && q < a + size;
}
} // namespace

void* (*ScriptCodeAreaMap)(size_t, int) = Map;
bool (*ScriptCodeAreaProtect)(void*, size_t, int) = Protect;

void Fonction::ReleaseCodeArea() {
	if (!codeArea) return;
	for (int k = 0; statements && k < statementCount; k++) {
		OperationScaned& s = statements[k];
		if (Inside(s.code, codeArea, codeSize)) {
			s.code = nullptr;
			s.codeLength = 0;
		}
		if (Inside(s.storeCode, codeArea, codeSize)) {
			s.storeCode = nullptr;
			s.storeCodeLength = 0;
		}
	}
	munmap(codeArea, (size_t)codeSize);
	codeArea = nullptr;
	codeFill = codeSize = 0;
}

bool Fonction::PlaceCodeArea() {
	size_t total = 0;
	bool outside = false; // a piece not yet in the function's area
	for (int k = 0; statements && k < statementCount; k++) {
		const OperationScaned& s = statements[k];
		for (auto [piece, length] : {std::pair<const void*, int16_t>{s.code, s.codeLength},
		                             std::pair<const void*, int16_t>{s.storeCode, s.storeCodeLength}}) {
			if (!piece) continue;
			if (length > 0) total += (size_t)length;
			outside |= !Inside(piece, codeArea, codeSize);
		}
	}
	// everything already placed (the back end may map the area itself): nothing to do
	if (!outside) return true;
	void* const old = codeArea;
	const int32_t oldSize = codeSize;
	void* area = total > 0 && total <= (size_t)INT32_MAX ? ScriptCodeAreaMap(total, PROT_READ | PROT_WRITE) : nullptr;
	bool placed = area != nullptr || total == 0;
	char* fill = static_cast<char*>(area);
	for (int k = 0; statements && k < statementCount; k++) {
		OperationScaned& s = statements[k];
		for (auto [piece, length] : {std::pair<void**, int16_t>{&s.code, s.codeLength},
		                             std::pair<void**, int16_t>{&s.storeCode, s.storeCodeLength}}) {
			if (!*piece) continue;
			const bool inOld = Inside(*piece, old, oldSize);
			if (area && length > 0) {
				std::memcpy(fill, *piece, (size_t)length);
				if (!inOld) std::free(*piece);
				*piece = fill;
				fill += length;
			} else {
				// nothing to run, or nowhere to put it: never leave a pointer to be entered
				if (!inOld) std::free(*piece);
				*piece = nullptr;
				if (&s.code == piece)
					s.codeLength = 0;
				else
					s.storeCodeLength = 0;
			}
		}
	}
	if (old) munmap(old, (size_t)oldSize);
	codeArea = area;
	codeSize = area ? (int32_t)total : 0;
	codeFill = area ? (int32_t)(fill - static_cast<char*>(area)) : 0;
	if (area) placed = ScriptCodeAreaProtect(area, total, PROT_READ | PROT_EXEC);
	if (placed) return true;
	// never run code that is not in an executable area: drop every piece
	AddDebug(MSG_CODE_AREA, name ? name : "");
	for (int k = 0; k < statementCount; k++) {
		OperationScaned& s = statements[k];
		s.code = s.storeCode = nullptr; // all of them lie in the area or were freed above
		s.codeLength = s.storeCodeLength = 0;
	}
	if (codeArea) munmap(codeArea, (size_t)codeSize);
	codeArea = nullptr;
	codeFill = codeSize = 0;
	compileFailed = 2;
	return false;
}
