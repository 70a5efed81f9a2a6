// Feeds arbitrary text (shader and script sources are outside input) through every str_ helper:
// each must finish on any text without reading or writing outside its buffers.
#include "base/Strings.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	if (size == 0) return 0;
	const char ch = (char)data[0];
	std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
	const char* t = text.c_str();

	using Reader = char* (*)(const char*, int*);
	const Reader readers[] = {str_parse, str_parse_virg, str_parse_virg2, str_parse_virgkeep, str_parse_rl};
	for (Reader r : readers) {
		int pos = 0, last = -1;
		// a reader that stops advancing ends the walk; so does the end of the text
		while (pos != last && r(t, &pos)) last = pos;
	}
	using CharReader = char* (*)(const char*, int*, char);
	const CharReader charReaders[] = {str_parse_char, str_parse_char2, str_parse_char_prt, str_parse_char_prths};
	for (CharReader r : charReaders) {
		int pos = 0, last = -1;
		while (pos != last && r(t, &pos, ch)) last = pos;
	}

	static char out[STR_SPACE_TEXT][STR_POOL_LENGTH];
	str_parse_space(t, out);
	int a, b, c;
	str_parse_couplet(t, &a, &b);
	str_parse_triplet(t, &a, &b, &c);
	float r, g, bl;
	str_get_color(t, &r, &g, &bl);
	str_return_parentheses(t);
	str_return_crochets(t);
	str_apostrophes(t);
	std::vector<char> fmt(text.size() + 8);
	int index = 0;
	str_translate_format(t, fmt.data(), &index);

	str_int(t);
	numb(t);
	str_simple(t);
	str_valid(t);
	str_parentheses(t);
	str_char(t, ch);
	str_char_count(t, ch);
	str_char_prt(t, ch);
	str_last_char(t, ch);
	std::string half = text.substr(0, text.size() / 2);
	str_match(t, half.c_str());
	str_cmp_match(t, half.c_str());
	str_mm(t, half.c_str());
	str_match0(t, half.c_str());
	std::vector<char> cut(text.size() + 1);
	str_cut(t, ch & 63, (int)text.size(), cut.data());

	std::vector<char> w(text.begin(), text.end());
	w.push_back(0);
	str_c(w.data());
	std::vector<char> w2(text.begin(), text.end());
	w2.push_back(0);
	str_clean(w2.data());
	str_clean2(w2.data());
	str_upcase(w2.data());
	return 0;
}
