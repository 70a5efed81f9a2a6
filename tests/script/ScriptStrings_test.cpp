/*
 * Checks the script text routines against tables that pair an input with its exact result, then
 * against texts too long for their buffers. Cleaners rewrite the caller's buffer in place,
 * searches answer with an index or -1, and many extractors return a pointer into a shared buffer
 * that a later call may overwrite, so results are compared or copied at once. The string pool is
 * global too, and its test empties it before counting blocks. The last test expects over-long
 * input to be refused rather than cut, with the caller's text or position left as it was.
 */
#include "script/ScriptStrings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Gives null a text of its own, so a missing result differs from an empty one. Building a
// std::string from a null pointer would be undefined.
std::string Str(const char* s) {
	return s ? std::string(s) : std::string("<null>");
}

// [SECTION] Cleaning

TEST(ScriptStringsClean, Table) {
	using Fn = bool (*)(char*);
	struct Case {
		const char* name;
		Fn fn;
		const char* in;
		const char* out;
	};
	// Each cleaner has its own rules. clean drops blanks outside both kinds of quotes. clean2
	// turns a written \n into a line end and removes real ones, but leaves an unknown escape such
	// as \q. The gui form protects double quotes only. clean21 removes leading tabs and makes
	// later ones spaces. clean00 works only from the = on, so text without one is unchanged.
	const Case cases[] = {
	    {"clean", rs_str_clean, "int a = 5 ;", "inta=5;"},
	    {"clean", rs_str_clean, "s = \"a b\" + 'c d' ;", "s=\"a b\"+'c d';"},
	    {"clean", rs_str_clean, "a\r\n b", "ab"},
	    // an escaped quote neither opens nor closes the quoted part
	    {"clean", rs_str_clean, "x = \"a\\\" b\" c", "x=\"a\\\" b\"c"},
	    {"clean", rs_str_clean, "' \" ' x", "' \" ' x"},
	    {"clean2", rs_str_clean2, "a\tb\\nc\r\n", "a b\r\nc"},
	    {"clean2", rs_str_clean2, "a\\tb\\qc", "a\tb\\qc"},
	    {"clean2", rs_str_clean2, "end\\", "end\\"},
	    {"gui", rs_str_clean_gui, "f( \"a b\r\n\" , x )", "f(\"a b\r\n\",x)"},
	    {"gui", rs_str_clean_gui, "' a b '", "'ab'"},
	    {"clean21", rs_str_clean21, "\t\tint\ta b\r\n", "int a b"},
	    {"clean21", rs_str_clean21, "  \tx\ty", "  x y"},
	    {"clean21", rs_str_clean21, "\t\\q\tz", "\\q z"},
	    {"clean00", rs_str_clean00, "int a = \"x y\" + 1 ;", "int a =\"x y\"+1;"},
	    {"clean00", rs_str_clean00, "a b\tc", "a b\tc"},
	};
	for (const Case& c : cases) {
		// A writable copy including the terminator, because the cleaners edit in place and a
		// literal must not be modified.
		std::vector<char> buf(c.in, c.in + std::strlen(c.in) + 1);
		EXPECT_TRUE(c.fn(buf.data())) << c.name << ": " << c.in;
		EXPECT_STREQ(buf.data(), c.out) << c.name << ": " << c.in;
	}
}

// [SECTION] Character searches

TEST(ScriptStringsSearch, Table) {
	EXPECT_EQ(rs_str_char("abc", 'c'), 2);
	EXPECT_EQ(rs_str_char("", 'a'), -1);
	EXPECT_EQ(rs_str_char("abc", 'z'), -1);
	// The terminator does not count as part of the text, so searching for it fails.
	EXPECT_EQ(rs_str_char("abc", '\0'), -1);

	EXPECT_EQ(rs_str_char_gui("\"a,b\",c", ','), 5);
	// The escaped quote does not open a quoted part, so the comma at 2 counts. In the next text
	// the escaped quote at 3 does not close it, which hides the comma at 4 and leaves the one at
	// 7.
	EXPECT_EQ(rs_str_char_gui("\\\",x", ','), 2);
	EXPECT_EQ(rs_str_char_gui("\"a\\\",b\",c", ','), 7);
	EXPECT_EQ(rs_str_char_gui("\"a,b", ','), -1);
	EXPECT_EQ(rs_str_char_gui2("{a;b};c", ';'), 5);
	// The closing brace itself can be found, since the depth is back to zero when it is compared.
	EXPECT_EQ(rs_str_char_gui2("{a}", '}'), 2);
	EXPECT_EQ(rs_str_char_gui2("\"{\";x", ';'), 3);

	EXPECT_EQ(rs_str_char_from("a,b,c", 3, ','), 3);
	// The search runs backwards from the given position: from 2 it meets the comma at 1. A start
	// past the end is clipped to the text, a negative one finds nothing.
	EXPECT_EQ(rs_str_char_from("a,b,c", 2, ','), 1);
	EXPECT_EQ(rs_str_char_from("a,b,c", 0, ','), -1);
	EXPECT_EQ(rs_str_char_from("a,b,c", -1, ','), -1);
	EXPECT_EQ(rs_str_char_from("a,b,c", 100, ','), 3);

	EXPECT_EQ(rs_str_char_prths_from("f(a,b),c", 7, ','), 6);
	// From 5, the closing parenthesis, the only comma to the left is inside the pair and does not
	// count.
	EXPECT_EQ(rs_str_char_prths_from("f(a,b),c", 5, ','), -1);
	EXPECT_EQ(rs_str_char_prths_from("x,\"a,b\"", 6, ','), 1);
	EXPECT_EQ(rs_str_char_prths_from("x,\"a,b\"", -2, ','), -1);

	EXPECT_EQ(rs_str_char_count("a,b,,c", ','), 3);
	EXPECT_EQ(rs_str_char_count("", ','), 0);
}

// [SECTION] Extraction

TEST(ScriptStringsExtract, ParseCharFields) {
	const char* text = "a,b,,c";
	int pos = 0;
	std::vector<std::string> fields;
	// An empty field is an empty string and only null ends the loop, so the two adjacent commas
	// yield "". Each field is copied into the vector before the next call.
	for (const char* f; (f = rs_str_parse_char(text, &pos, ',')) != nullptr;) fields.push_back(f);
	EXPECT_EQ(fields, (std::vector<std::string>{"a", "b", "", "c"}));
	// After the last field the position is the length of the text, which is what makes the
	// following call return null.
	EXPECT_EQ(pos, 6);
	int neg = -3;
	EXPECT_EQ(rs_str_parse_char(text, &neg, ','), nullptr);
	EXPECT_EQ(neg, -3);
}

TEST(ScriptStringsExtract, Table) {
	using Fn = char* (*)(const char*);
	struct Case {
		const char* name;
		Fn fn;
		const char* in;
		const char* out; // null: no result
	};
	// Parentheses inside quotes are skipped, but brackets are not: a["]"] ends at the first ] and
	// gives a lone quote. guillemet turns \t into a tab and \n into CR LF, yet leaves an escaped
	// quote escaped. dim2 wants the second pair at the outer level, so the nested b[2] comes back
	// whole.
	const Case cases[] = {
	    {"parentheses", rs_str_return_parentheses, "f(a,(b))+1", "a,(b)"},
	    {"parentheses", rs_str_return_parentheses, "f(\")\")", "\")\""},
	    {"parentheses", rs_str_return_parentheses, "f(", nullptr},
	    {"parentheses", rs_str_return_parentheses, "f(a", nullptr},
	    {"parentheses", rs_str_return_parentheses, "abc", nullptr},
	    {"guillemet", rs_str_return_guillemet, "s = \"a\\tb\" ;", "a\tb"},
	    {"guillemet", rs_str_return_guillemet, "\"a\\\"b\" c", "a\\\"b"},
	    {"guillemet", rs_str_return_guillemet, "\"x\\ny\"", "x\r\ny"},
	    {"guillemet", rs_str_return_guillemet, "no quote", nullptr},
	    {"guillemet", rs_str_return_guillemet, "\"open", nullptr},
	    {"char", rs_str_return_char, "x = 'a b' ;", "a b"},
	    {"char", rs_str_return_char, "x = 'a", nullptr},
	    {"char", rs_str_return_char, "x", nullptr},
	    {"crochets", rs_str_return_crochets, "a[b[1]]", "b[1]"},
	    {"crochets", rs_str_return_crochets, "a[\"]\"]", "\""},
	    {"crochets", rs_str_return_crochets, "a[", nullptr},
	    {"crochets", rs_str_return_crochets, "a", nullptr},
	    {"dim2", rs_str_return_crochets_dim2, "m[2][3]", "3"},
	    {"dim2", rs_str_return_crochets_dim2, "m[2]", nullptr},
	    {"dim2", rs_str_return_crochets_dim2, "m[a[1]].x[b[2]]", "b[2]"},
	    {"dim2", rs_str_return_crochets_dim2, "m[2][3", nullptr},
	};
	for (const Case& c : cases) {
		const char* r = c.fn(c.in);
		EXPECT_EQ(Str(r), Str(c.out)) << c.name << ": " << c.in;
	}
}

TEST(ScriptStringsExtract, VectorsAndPixels) {
	struct Case {
		const char* in;
		float x, y, z;
	};
	const Case vectors[] = {{"1,2", 1, 2, 0}, {"", 0, 0, 0}, {"1.5,x,3", 1.5f, 0, 3}, {"-1,2,3,4", -1, 2, 3}};
	for (const Case& c : vectors) {
		// A value planted in the shared array: for "1,2" the third component must be written as 0,
		// not left from an earlier call.
		rs_temp_vector[2] = 99.0f;
		const float* v = rs_str_get_vector(c.in);
		ASSERT_EQ(v, rs_temp_vector) << c.in;
		EXPECT_EQ(v[0], c.x) << c.in;
		EXPECT_EQ(v[1], c.y) << c.in;
		EXPECT_EQ(v[2], c.z) << c.in;
	}
	rs_temp_vector[2] = 99.0f;
	const float* p = rs_str_get_pixel("4,5,6");
	// A pixel has two components, so the third field of the text is ignored and z becomes 0.
	EXPECT_EQ(p[0], 4.0f);
	EXPECT_EQ(p[1], 5.0f);
	EXPECT_EQ(p[2], 0.0f);
}

// [SECTION] Tests

TEST(ScriptStringsTests, Table) {
	struct Case {
		const char* s;
		bool valid, parentheses, number;
	};
	// valid only compares the numbers of opening and closing signs: ")(" passes, and a parenthesis
	// inside quotes is counted too. The number test looks at characters alone, so "12-3." and the
	// empty text pass while the e of "1e5" fails.
	const Case cases[] = {
	    {")(", true, false, false},     {"(]", false, true, false},    {"", true, false, true},
	    {"(a)(b)", true, false, false}, {"(a(b))", true, true, false}, {"(", false, true, false},
	    {"(a", false, true, false},     {"a", true, false, false},     {"(\")\")", false, true, false},
	    {"-1.5", true, false, true},    {"1e5", true, false, false},   {"12-3.", true, false, true},
	};
	for (const Case& c : cases) {
		EXPECT_EQ(rs_str_valid(c.s), c.valid) << c.s;
		EXPECT_EQ(rs_str_test_if_valid(c.s), c.valid) << c.s;
		EXPECT_EQ(rs_str_parentheses(c.s), c.parentheses) << c.s;
		EXPECT_EQ(isnumb(c.s), c.number) << c.s;
	}
}

// [SECTION] Pool

TEST(ScriptStringsPool, BlocksCountAndReuse) {
	// The pool is shared by the whole process, so the counts below only hold from an empty one.
	RS_FreeAll();
	char* a = memstring();
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(nTABSTRINGS, 1);
	EXPECT_EQ(TABSTRINGS[0], a);
	EXPECT_EQ(a[0], 0);
	EXPECT_EQ(a[RS_POOL_BLOCK - 1], 0);
	char* ab = rs_str_add("ab", "cd");
	EXPECT_STREQ(ab, "abcd");
	EXPECT_EQ(nTABSTRINGS, 2);
	EXPECT_EQ(TABSTRINGS[1], ab);

	const std::string s200(200, 'x'), s55(55, 'y'), s56(56, 'y');
	// 200 + 55 = 255 characters plus the terminator is the longest join that succeeds. One more is
	// refused without using up a block, so the count stays at 3.
	char* full = rs_str_add(s200.c_str(), s55.c_str());
	ASSERT_NE(full, nullptr);
	EXPECT_EQ(std::strlen(full), 255u);
	EXPECT_EQ(rs_str_add(s200.c_str(), s56.c_str()), nullptr);
	EXPECT_EQ(nTABSTRINGS, 3);

	ResetTabStrings();
	EXPECT_EQ(nTABSTRINGS, 0);
	// After the reset, slots are numbered from 0 again, so blocks handed out before it must no
	// longer be used.
	char* again = memstring();
	EXPECT_EQ(TABSTRINGS[0], again);
	EXPECT_EQ(nTABSTRINGS, 1);

	// Starts at 1 because the block above already took slot 0. Once all 4096 are taken, both calls
	// return null and the count does not move.
	for (int i = 1; i < RS_POOL_BLOCKS; i++) ASSERT_NE(memstring(), nullptr) << i;
	EXPECT_EQ(nTABSTRINGS, 4096);
	EXPECT_EQ(memstring(), nullptr);
	EXPECT_EQ(rs_str_add("a", "b"), nullptr);
	EXPECT_EQ(nTABSTRINGS, 4096);
	FreeTabStrings();
	EXPECT_EQ(nTABSTRINGS, 0);
	InitTabStrings();
	EXPECT_EQ(nTABSTRINGS, 0);
}

// [SECTION] Scanners of coded texts

TEST(ScriptStringsScan, RangesAndNesting) {
	// The arguments are text, start, length and character, and the answer is an index into the
	// whole text: the range 2 to 4 finds the a at 3.
	EXPECT_EQ(poslenrs_str_char("abcab", 2, 3, 'a'), 3);
	EXPECT_EQ(poslenrs_str_char("abcab", 0, 2, 'c'), -1);
	// the byte after 'T' is an element number, never the character sought
	EXPECT_EQ(poslenrs_str_char("xT(a(", 0, 5, '('), 4);
	EXPECT_EQ(poslenrs_str_char("ab", 0, 100, 'z'), -1);
	// T is the last character here, so skipping the byte after it must not carry the scan past the
	// terminator.
	EXPECT_EQ(poslenrs_str_char("T", 0, 5, 'z'), -1);

	EXPECT_EQ(poslenrs_str_char_prths("(a(b)c)d", 0, 8), 6);
	// The ) at 2 follows T and is therefore a number, so the pair closes at 4. With a length that
	// ends before the match, as in the next check, the answer is -1.
	EXPECT_EQ(poslenrs_str_char_prths("(T)a)", 0, 5), 4);
	EXPECT_EQ(poslenrs_str_char_prths("(a(b)c)d", 0, 5), -1);

	EXPECT_EQ(poslenrs_str_chartutu("(a,b),c", 0, 7, ','), 5);
	EXPECT_EQ(poslenrs_str_chartutu("a(b", 0, 3, '('), 1);
	// The comma at 2 belongs to T, the parenthesis at 3 closes the pair and the comma at 4 is the
	// first one at the outer level.
	EXPECT_EQ(poslenrs_str_chartutu("(T,),c", 0, 6, ','), 4);

	EXPECT_EQ(rs_str_charprthsgui("f(a)+\"+\"+b", '+'), 4);
	EXPECT_EQ(rs_str_charprthsgui("\"+\"(+)+", '+'), 6);
	EXPECT_EQ(rs_str_charprthsgui("a(b)", '('), 1);
	EXPECT_EQ(rs_str_charprthsgui("T(+", '+'), 2);
	EXPECT_EQ(rs_str_charprthsgui_e("(a(b))c", ')'), 5);
	EXPECT_EQ(rs_str_charprthsgui_e("(\")\")", ')'), 4);
	EXPECT_EQ(rs_str_char_prths("(a(b))c", ')'), 5);
	EXPECT_EQ(rs_str_char_prths("(a,b),c", ','), 5);

	// The = at 2 follows ~ and is passed over, which leaves the one at 4.
	EXPECT_EQ(rs_str_char_prths_guil("a~=b=c", '='), 4);
	EXPECT_EQ(rs_str_char_prths_guil("\"=\"(=)=", '='), 6);
	EXPECT_EQ(rs_str_char_prths_guil("\"\\\"=\"=", '='), 5);

	EXPECT_TRUE(rs_str_is_parentheses_englobant("(a+(b))"));
	// It starts and ends with a parenthesis, but the first one closes at 2, so the pair does not
	// enclose the whole text.
	EXPECT_FALSE(rs_str_is_parentheses_englobant("(a)+(b)"));
	EXPECT_TRUE(rs_str_is_parentheses_englobant("("));
	EXPECT_FALSE(rs_str_is_parentheses_englobant("a"));

	EXPECT_TRUE(rs_str_return_string_apostrophes("a\"b"));
	EXPECT_FALSE(rs_str_return_string_apostrophes("a'b"));

	// The position must be that of the opening bracket; the nested pair closes at 5 and the outer
	// one at 6. Any other position, even one past the end, gives -1.
	EXPECT_EQ(rs_str_interval_get_end_ptr("a[b[1]]c", 1), 6);
	EXPECT_EQ(rs_str_interval_get_end_ptr("a[b[1]c", 1), -1);
	EXPECT_EQ(rs_str_interval_get_end_ptr("a[1]", 0), -1);
	EXPECT_EQ(rs_str_interval_get_end_ptr("a[1]", 40), -1);
	int open = 0, dot = 0;
	// The dot at 3 is inside the brackets and is ignored. Both outputs are written on every call,
	// with -1 for a sign that is absent.
	EXPECT_EQ(rs_str_interval_get("t[a.b].pos", &open, &dot), 6);
	EXPECT_EQ(open, 1);
	EXPECT_EQ(rs_str_interval_get("s.pos", &open, &dot), 1);
	EXPECT_EQ(open, -1);
	EXPECT_EQ(rs_str_interval_get("t[1]", &open, &dot), -1);
	EXPECT_EQ(open, 1);
	EXPECT_EQ(dot, -1);

	EXPECT_TRUE(rs_str_is_begin("if (a) {"));
	EXPECT_FALSE(rs_str_is_begin("s = \"{\";"));
	EXPECT_FALSE(rs_str_is_begin("c = '{';"));
	EXPECT_FALSE(rs_str_is_begin("s = \"\\\"{\";"));
	EXPECT_TRUE(rs_str_is_end("}"));
	EXPECT_FALSE(rs_str_is_end("\"}\""));
}

// [SECTION] Matchers

TEST(ScriptStringsMatch, Table) {
	EXPECT_TRUE(rs_str_matchbasic("float x", "float"));
	EXPECT_TRUE(rs_str_matchbasic("x", ""));
	EXPECT_FALSE(rs_str_matchbasic("flo", "float"));

	EXPECT_TRUE(rs_str_match("a+sin(x)", "sin"));
	EXPECT_FALSE(rs_str_match("", "a"));
	// An empty text matches nothing, not even an empty pattern, while a non-empty text matches the
	// empty pattern at 0.
	EXPECT_FALSE(rs_str_match("", ""));
	EXPECT_TRUE(rs_str_match("abc", ""));
	EXPECT_FALSE(rs_str_match("abc", "abcd"));
	EXPECT_EQ(rs_i_str_match("a+sin(x)", "sin"), 2);
	EXPECT_EQ(rs_i_str_match("", "a"), -1);
	EXPECT_EQ(rs_i_str_match("abc", ""), 0);
	EXPECT_EQ(rs_i_str_match("abc", "x"), -1);

	EXPECT_TRUE(rs_str_matchg("\"else\" else", "else"));
	EXPECT_FALSE(rs_str_matchg("x = \"else\";", "else"));

	EXPECT_TRUE(rs_str_matching("a b", "ab"));
	// Blanks, tabs and line ends in the text are skipped, so a keyword split over lines is still
	// recognised.
	EXPECT_TRUE(rs_str_matching(" \tf\r\n or", "for"));
	EXPECT_FALSE(rs_str_matching("a c", "ab"));
}

// [SECTION] Extractors into sname

TEST(ScriptStringsSname, Table) {
	using Fn = char* (*)(const char*);
	struct Case {
		const char* name;
		Fn fn;
		const char* in;
		const char* out;
	};
	// string copies the escapes as they are, str decodes them. On an unclosed quote string gives
	// an empty text and str gives the rest. str1 stops at the first ), so f(a,(b)) yields "a,(b";
	// str2 follows nesting and quotes; str3 also refuses a text with ; or {.
	const Case cases[] = {
	    {"string", rs_str_apostrophes_return_string, "x \"a\\n\" y", "a\\n"},
	    {"string", rs_str_apostrophes_return_string, "x \"a", ""},
	    {"str", rs_str_apostrophes_return_str, "p(\"a\\nb\")", "a\r\nb"},
	    {"str", rs_str_apostrophes_return_str, "\"say \\\"hi\\\" \\'x\\'\" tail", "say \"hi\" 'x'"},
	    {"str", rs_str_apostrophes_return_str, "\"open \\q", "open \\q"},
	    {"str", rs_str_apostrophes_return_str, "none", nullptr},
	    {"str1", rs_str_parentheses_return_str, "f(a,(b))", "a,(b"},
	    {"str1", rs_str_parentheses_return_str, "f(a", "a"},
	    {"str1", rs_str_parentheses_return_str, "f", nullptr},
	    {"str2", rs_str_parentheses_return_str2, "f(a,(b),\"x)\")", "a,(b),\"x)\""},
	    {"str2", rs_str_parentheses_return_str2, "f(a", nullptr},
	    {"str2", rs_str_parentheses_return_str2, "f", nullptr},
	    {"str3", rs_str_parentheses_return_str3, "f(a,(b))", "a,(b)"},
	    {"str3", rs_str_parentheses_return_str3, "f(a;b)", nullptr},
	    {"str3", rs_str_parentheses_return_str3, "f(a{b)", nullptr},
	    {"intervals", rs_str_intervals_return_str, "t[a[1]+2].x", "a[1]+2"},
	    {"intervals", rs_str_intervals_return_str, "t[a", nullptr},
	};
	for (const Case& c : cases) EXPECT_EQ(Str(c.fn(c.in)), Str(c.out)) << c.name << ": " << c.in;
	EXPECT_EQ(rs_str_parentheses_end_return_ptr("f(a,(b))+1"), 7);
	EXPECT_EQ(rs_str_parentheses_end_return_ptr("f(\")\")"), 5);
	EXPECT_EQ(rs_str_parentheses_end_return_ptr("f(a"), -1);
}

// [SECTION] Operators

TEST(ScriptStringsOperators, SplitsAndComparisons) {
	struct If {
		const char* s;
		int op;
	};
	// The code follows the order of the tests, not the position in the text: == wins in a<b==c,
	// and != is reported only when no other comparison is present.
	const If ifs[] = {{"a==b", 1}, {"a<=b", 2}, {"a>=b", 3},   {"a<b", 4},   {"a>b", 5},
	                  {"a!=b", 0}, {"a", -1},   {"a!=b<c", 4}, {"a<b==c", 1}};
	for (const If& c : ifs) EXPECT_EQ(rs_str_return_operator_if(c.s), c.op) << c.s;

	struct Split {
		const char* s;
		const char* left;
		const char* right;
	};
	// Leading blanks go from the left part, which keeps the one before the operator. The right
	// part ends at the semicolon. An operator outside the split set stays at the head of the right
	// part: a<b gives a and <b. In x-y=2 the single minus does not split.
	const Split splits[] = {
	    {"  x += 2", "x ", " 2"}, {"x += 2;", "x ", " 2"}, {"a=b;c", "a", "b"}, {"\ti++", "i", ""},
	    {"n-- ;", "n", ""},       {"v*=3", "v", "3"},      {"s~t", "s", "~t"},  {"a<b", "a", "<b"},
	    {"x-y=2", "x-y", "2"},    {"plain", "plain", ""},
	};
	for (const Split& c : splits) {
		char* l = rs_str_return_operator_left(c.s);
		char* r = rs_str_return_operator_right(c.s);
		EXPECT_EQ(Str(l), c.left) << c.s;
		EXPECT_EQ(Str(r), c.right) << c.s;
		// Both halves are separate allocations that the caller must release, with delete[] since
		// they are arrays.
		delete[] l;
		delete[] r;
	}

	char buf[16] = "a+b";
	// Edits the buffer in place, so it needs room for two more characters besides the terminator.
	EXPECT_EQ(rs_str_add_parentheses(buf), buf);
	EXPECT_STREQ(buf, "(a+b)");

	char out[16];
	rs_str_cut("abcdef", 2, 3, out);
	EXPECT_STREQ(out, "cde");
	// A length that runs past the end is cut to what is left, and a start past the end gives an
	// empty text.
	rs_str_cut("abcdef", 4, 10, out);
	EXPECT_STREQ(out, "ef");
	rs_str_cut("abcdef", 2, 0, out);
	EXPECT_STREQ(out, "");
	rs_str_cut("abc", 7, 2, out);
	EXPECT_STREQ(out, "");
	char r[] = "keep";
	RES(r);
	EXPECT_STREQ(r, "keep");
}

TEST(ScriptStringsCoded, Evictprth) {
	struct Case {
		const char* s;
		int pos, len;
		bool removed;
		int outPos, outLen;
	};
	// Enclosing pairs are peeled until none is left: ((a)) goes from 0, 5 to 2, 1. Nothing is
	// removed when the first parenthesis closes early, when it has no partner, or when the range
	// reaches beyond the text, as with (a) and length 10.
	const Case cases[] = {
	    {"((a))", 0, 5, true, 2, 1},  {"(a)+(b)", 0, 7, false, 0, 7}, {"x(a)", 1, 3, true, 2, 1},
	    {"(T)a)", 0, 5, true, 1, 3},  {"(", 0, 1, false, 0, 1},       {"(2", 0, 2, false, 0, 2},
	    {"((2)", 0, 4, false, 0, 4},  {"()", 0, 2, true, 1, 0},       {"a", 0, 1, false, 0, 1},
	    {"(a)", 0, 10, false, 0, 10}, {"(a)", 5, 2, false, 5, 2},
	};
	for (const Case& c : cases) {
		int p = c.pos, n = c.len;
		EXPECT_EQ(Evictprth(c.s, &p, &n), c.removed) << c.s;
		EXPECT_EQ(p, c.outPos) << c.s;
		EXPECT_EQ(n, c.outLen) << c.s;
	}
}

// [SECTION] Hostile texts: too long for a buffer, each refused with its argument unchanged

TEST(ScriptStringsHostile, LongTextsAreRefused) {
	// inside quotes, parentheses and brackets, so that every extraction would otherwise find something
	const std::string body(40000, 'a');
	const std::string quoted = "\"" + body + "\"";
	const std::string paren = "f(" + body + ")";
	const std::string brackets = "m[1][" + body + "]";
	const std::string apost = "'" + body + "'";

	using Clean = bool (*)(char*);
	for (Clean fn : {rs_str_clean, rs_str_clean2, rs_str_clean_gui, rs_str_clean21, rs_str_clean00}) {
		std::string t = " x = " + quoted + " ;";
		std::vector<char> buf(t.begin(), t.end());
		buf.push_back(0);
		EXPECT_FALSE(fn(buf.data()));
		// A refusal has to come before the first write, or the text would be half cleaned.
		EXPECT_EQ(std::string(buf.data()), t);
	}
	// the longest text a scratch copy holds is still cleaned
	{
		// With the space, the text has RS_STR_SCRATCH - 1 characters, which just leaves room for
		// the terminator. Cleaning then removes that space.
		std::string t(RS_STR_SCRATCH - 2, 'b');
		t += " ";
		std::vector<char> buf(t.begin(), t.end());
		buf.push_back(0);
		EXPECT_TRUE(rs_str_clean(buf.data()));
		EXPECT_EQ(std::strlen(buf.data()), (size_t)RS_STR_SCRATCH - 2);
	}

	EXPECT_EQ(rs_str_return_parentheses(paren.c_str()), nullptr);
	EXPECT_EQ(rs_str_return_guillemet(quoted.c_str()), nullptr);
	EXPECT_EQ(rs_str_return_char(apost.c_str()), nullptr);
	EXPECT_EQ(rs_str_return_crochets(("a[" + body + "]").c_str()), nullptr);
	EXPECT_EQ(rs_str_return_crochets_dim2(brackets.c_str()), nullptr);
	// the longest result fits
	const std::string fits = "f(" + std::string(RS_STR_SNAME - 1, 'c') + ")";
	ASSERT_NE(rs_str_return_parentheses(fits.c_str()), nullptr);
	EXPECT_EQ(std::strlen(rs_str_sname), (size_t)RS_STR_SNAME - 1);

	int pos = 0;
	EXPECT_EQ(rs_str_parse_char(body.c_str(), &pos, ','), nullptr);
	// The position does not move past a field that was refused, so the caller still knows where it
	// is.
	EXPECT_EQ(pos, 0);
	const std::string field1023 = std::string(1023, 'd') + ",e";
	pos = 0;
	ASSERT_NE(rs_str_parse_char(field1023.c_str(), &pos, ','), nullptr);
	// The position is past the comma at 1023, ready for the field e.
	EXPECT_EQ(pos, 1024);
	EXPECT_EQ(rs_str_get_vector(("1," + body).c_str()), nullptr);
	// The first field, 1, would have fitted, but a refused text leaves no part of itself in the
	// shared vector.
	EXPECT_EQ(rs_temp_vector[0], 0.0f);
	EXPECT_EQ(rs_str_get_pixel(body.c_str()), nullptr);

	EXPECT_EQ(rs_str_apostrophes_return_string(quoted.c_str()), nullptr);
	EXPECT_EQ(rs_str_apostrophes_return_str(quoted.c_str()), nullptr);
	EXPECT_EQ(rs_str_parentheses_return_str(paren.c_str()), nullptr);
	EXPECT_EQ(rs_str_parentheses_return_str2(paren.c_str()), nullptr);
	EXPECT_EQ(rs_str_parentheses_return_str3(paren.c_str()), nullptr);
	EXPECT_EQ(rs_str_intervals_return_str(("a[" + body + "]").c_str()), nullptr);
	const std::string sname511 = "f(" + std::string(511, 'g') + ")";
	// sname holds 511 characters and the terminator; the 512 tried next are refused.
	ASSERT_NE(rs_str_parentheses_return_str2(sname511.c_str()), nullptr);
	EXPECT_EQ(std::strlen(sname), 511u);
	const std::string sname512 = "f(" + std::string(512, 'g') + ")";
	EXPECT_EQ(rs_str_parentheses_return_str2(sname512.c_str()), nullptr);

	EXPECT_FALSE(rs_str_matching(body.c_str(), "a"));
	EXPECT_TRUE(rs_str_matching(std::string(519, 'a').c_str(), "a"));
	EXPECT_FALSE(rs_str_matching(std::string(520, 'a').c_str(), "a"));
	std::vector<char> wide(body.begin(), body.end());
	// The vector has room for both parentheses and the terminator, so the refusal comes from the
	// length limit and not from a lack of memory here.
	wide.resize(wide.size() + 3, 0);
	EXPECT_EQ(rs_str_add_parentheses(wide.data()), nullptr);
	EXPECT_EQ(std::string(wide.data()), body);
	std::string p517(517, 'p');
	// 517 characters, two parentheses and the terminator make exactly 520.
	p517.resize(520, 0);
	EXPECT_NE(rs_str_add_parentheses(p517.data()), nullptr);
	EXPECT_EQ(std::strlen(p517.c_str()), 519u);

	EXPECT_EQ(rs_str_return_operator_left((body + "=1").c_str()), nullptr);
	EXPECT_EQ(rs_str_return_operator_right(("x=" + body).c_str()), nullptr);
	EXPECT_EQ(rs_str_add(body.c_str(), ""), nullptr);

	// the routines without a buffer just answer
	EXPECT_EQ(rs_str_char_gui(quoted.c_str(), ','), -1);
	// The start lies far beyond the text and must be clipped to it, so that the backward search
	// reads only characters that exist.
	EXPECT_EQ(rs_str_char_prths_from(paren.c_str(), 1 << 20, ','), -1);
	EXPECT_EQ(rs_str_charprthsgui(quoted.c_str(), '+'), -1);
	EXPECT_EQ(rs_str_char_count(body.c_str(), 'a'), 40000);
}

} // namespace
