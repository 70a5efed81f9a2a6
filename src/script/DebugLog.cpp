// The script debug log.
//
// Globals: the settings and list of DebugLog.h, and the lock that serialises reports (any thread).
#include "script/DebugLog.h"
#include "script/ScriptLocal.h"

#include <cstdio>
#include <cstring>
#include <mutex>

// Records script messages either in an in-memory list (mode 2) or in a text file (mode 1); in
// other modes reports are dropped. The AddDebug variants all go through Report, which reads the
// current line and function name from the atomics that the setters fill in. ActiveDebug has to
// choose the mode before SetDebugFileName, which prepares the matching target. BadUseFunction
// stands apart and checks the balance of one source line.
std::atomic<int> active_mode_debug{0};
std::atomic<int> position_in_script_debug{0};
std::atomic<int> position_in_script_debug_prog{0};
std::atomic<char*> function_in_script_debug{nullptr};
char filename_debug[DEBUG_FILENAME];
CList<char*> list_debug_strings;

namespace {

std::mutex debugLock; // the list, its file and filename_debug

const char* Text(const char* s) {
	return s ? s : "";
}

// The caller holds debugLock. The list stores bare pointers, so each string is deleted before Free
// drops them.
void EmptyList() {
	for (char** p = list_debug_strings.GetFirst(); p; p = list_debug_strings.GetNext()) delete[] * p;
	list_debug_strings.Free();
	list_debug_strings.CacheIndex = -1;
}

void Append(char* entry) {
	rs_str_clean2_reentrant(entry);
	list_debug_strings.Add(entry);
	list_debug_strings.CacheIndex = -1;
}

// Named falls back to the Plain wording while no function name is set; in the file both read the
// same.
enum class Form { Named, Plain, Line0 };

int Report(Form form, const char* message, const char* context) {
	std::lock_guard<std::mutex> hold(debugLock);
	const int mode = active_mode_debug.load();
	const int line = position_in_script_debug.load() - 1;
	const char* fn = function_in_script_debug.load();
	message = Text(message);
	context = Text(context);
	if (mode == 2) {
		// The list owns this buffer until EmptyList; snprintf cuts longer text to DEBUG_ENTRY.
		char* entry = new char[DEBUG_ENTRY];
		if (form == Form::Line0)
			std::snprintf(entry, DEBUG_ENTRY, "In line 0, %s -> [%s]", context, message);
		else if (form == Form::Named && fn)
			std::snprintf(entry, DEBUG_ENTRY, "In line %d, In function %s, \"%s\" -> [%s]", line, fn, context, message);
		else
			std::snprintf(entry, DEBUG_ENTRY, "In line %d, \"%s\" -> [%s]", line, context, message);
		Append(entry);
		return mode;
	}
	if (mode == 1) {
		// Opened and closed per report, so every entry is flushed; a failed open returns -1.
		FILE* f = std::fopen(filename_debug, "a");
		if (!f) return -1;
		if (form == Form::Line0)
			std::fprintf(f, "In line 0, %c%s%c\n", '"', context, '"');
		else
			std::fprintf(f, "In line %d, %c%s%c\n", line, '"', context, '"');
		std::fprintf(f, "%s\n", message);
		return std::fclose(f);
	}
	return mode;
}

} // namespace

void ActiveDebug(int mode) {
	active_mode_debug = mode;
	position_in_script_debug = 0;
}

int SetDebugFileName(const char* name) {
	std::lock_guard<std::mutex> hold(debugLock);
	const int mode = active_mode_debug.load();
	// In list mode the name is ignored and the old entries are discarded.
	if (mode == 2) {
		EmptyList();
		return 0;
	}
	if (mode != 1) return 0;
	std::snprintf(filename_debug, DEBUG_FILENAME, "%s", Text(name));
	FILE* f = std::fopen(filename_debug, "w");
	if (!f) return -1;
	std::fputs("Starting debug result....\n", f);
	return std::fclose(f);
}

int CleanDebug() {
	std::lock_guard<std::mutex> hold(debugLock);
	EmptyList();
	return 0;
}

int AddDebug(const char* message, const char* context) {
	return Report(Form::Named, message, context);
}
int AddDebug2(const char* message, const char* context) {
	return Report(Form::Plain, message, context);
}
int AddDebug00(const char* message, const char* context) {
	return Report(Form::Line0, message, context);
}

void SetLineDebug(int line) {
	position_in_script_debug = line;
}
void SetLineDebugProg(int line) {
	position_in_script_debug_prog = line;
}
void SetFnDebug(char* name) {
	// Keeps the pointer, not a copy, so the name must outlive later reports.
	function_in_script_debug = name;
}

int BadUseFunction(const char* line) {
	bool dq = false, sq = false;
	int parens = 0, brackets = 0;
	for (int i = 0; line[i]; i++) {
		const char c = line[i];
		if (c == '"')
			dq = !dq;
		else if (c == '\'' && !dq)
			sq = !sq;
		else if (!dq && !sq) {
			if (c == '(')
				parens++;
			else if (c == ')')
				parens--;
			else if (c == '[')
				brackets++;
			else if (c == ']')
				brackets--;
		}
	}
	// The first failing check wins: a["x leaves a bracket and a quote open and gives -1, not -2.
	if (brackets > 0) return -1;
	if (dq) return -2;
	if (sq) return -3;
	if (parens != 0) return -4;
	return 0;
}
