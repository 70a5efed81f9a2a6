// Feeds arbitrary text (script texts are outside input) through every rs_str_ routine, the constant
// evaluators and the debug log: each must finish without reading or writing outside its buffers.
// The first byte chooses the character sought and a position.
#include "script/ConstExpr.h"
#include "script/DebugLog.h"
#include "script/ScriptStrings.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {
// Copies every byte of the string, embedded NULs included, then adds `extra` zero bytes; the
// default of one is the terminator.
std::vector<char> Copy(const std::string& s, size_t extra = 1) {
	std::vector<char> v(s.begin(), s.end());
	v.resize(v.size() + extra, 0);
	return v;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	if (size == 0) return 0;
	const char ch = (char)data[0];
	const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
	const char* t = text.c_str();
	// The length stops at the first NUL, so it can be smaller than text.size().
	const int len = (int)std::strlen(t);
	// Gives a position from -1 to len, so both just before the text and its terminator are tried.
	// With len 3, a first byte of 5 gives 5 % 5 - 1 = -1 and 9 gives 3. An empty text gives 0.
	const int at = len ? (uint8_t)data[0] % (len + 2) - 1 : 0;

	using Clean = bool (*)(char*);
	for (Clean fn : {rs_str_clean, rs_str_clean2, rs_str_clean_gui, rs_str_clean21, rs_str_clean00}) {
		// A fresh copy for each routine, as they take a writable pointer and one's edits must not
		// reach the next.
		std::vector<char> w = Copy(text);
		fn(w.data());
	}

	rs_str_char(t, ch);
	rs_str_char_gui(t, ch);
	rs_str_char_gui2(t, ch);
	rs_str_char_from(t, at, ch);
	rs_str_char_prths_from(t, at, ch);
	rs_str_char_count(t, ch);
	for (char sep : {ch, ','}) {
		// Starting last at -1 lets the first call run; after that, a call that leaves pos unmoved
		// ends the loop, even if it returned true.
		int pos = 0, last = -1;
		while (pos != last && rs_str_parse_char(t, &pos, sep)) last = pos;
	}
	rs_str_return_parentheses(t);
	rs_str_return_guillemet(t);
	rs_str_return_char(t);
	rs_str_return_crochets(t);
	rs_str_return_crochets_dim2(t);
	rs_str_get_vector(t);
	rs_str_get_pixel(t);
	rs_str_valid(t);
	rs_str_parentheses(t);
	isnumb(t);

	RS_FreeAll();
	memstring();
	rs_str_add(t, t);
	RS_FreeAll();

	poslenrs_str_char(t, at, len, ch);
	poslenrs_str_char_prths(t, at, len + 5);
	poslenrs_str_chartutu(t, at, len, ch);
	rs_str_charprthsgui(t, ch);
	rs_str_charprthsgui_e(t, ch);
	rs_str_char_prths(t, ch);
	rs_str_char_prths_guil(t, ch);
	rs_str_is_parentheses_englobant(t);
	rs_str_test_if_valid(t);
	rs_str_return_string_apostrophes(t);
	rs_str_interval_get_end_ptr(t, at);
	int open, dot;
	rs_str_interval_get(t, &open, &dot);
	rs_str_is_begin(t);
	rs_str_is_end(t);

	// Half of the full size, so a NUL in the first half makes both texts read the same.
	const std::string half = text.substr(0, text.size() / 2);
	rs_str_matchbasic(t, half.c_str());
	rs_str_match(t, half.c_str());
	rs_i_str_match(t, half.c_str());
	rs_str_matchg(t, half.c_str());
	rs_str_matching(t, half.c_str());

	rs_str_apostrophes_return_string(t);
	rs_str_apostrophes_return_str(t);
	rs_str_parentheses_return_str(t);
	rs_str_parentheses_return_str2(t);
	rs_str_parentheses_return_str3(t);
	rs_str_intervals_return_str(t);
	rs_str_parentheses_end_return_ptr(t);

	// Three zero bytes leave room for two added characters and the terminator.
	std::vector<char> wide = Copy(text, 3);
	rs_str_add_parentheses(wide.data());
	std::vector<char> cut(text.size() + 1);
	rs_str_cut(t, at, len, cut.data());
	rs_str_return_operator_if(t);
	delete[] rs_str_return_operator_left(t);
	delete[] rs_str_return_operator_right(t);
	// Evictprth takes both by pointer, so it gets copies.
	int p = at, n = len;
	Evictprth(t, &p, &n);

	evalueexpressionsimple(t, 0, len);
	evalueexpressionsimplefloat(t, 0, len);
	evalueexpressionsimple(t, at, len);

	BadUseFunction(t);
	ActiveDebug(2);
	AddDebug(t, t);
	AddDebug00(t, half.c_str());
	CleanDebug();
	ActiveDebug(0);
	return 0;
}
