/*
 * Checks the text helpers on short literals, mostly through tables that pair a text with the
 * result expected of it. The cleaners, the upcasing and the cut at a line end change the caller's
 * buffer, so those tests pass writable arrays, while the classifiers, searches and matchers take
 * literals. Many rows record edge results a caller has to allow for: empty text, null, unbalanced
 * brackets, an index past the end. The tests share no state and can run in any order.
 */
#include "base/Strings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(StringsClean, CutCleanAndUpcase) {
	char a[] = "abc\r\ndef";
	EXPECT_EQ(str_c(a), 3);
	EXPECT_STREQ(a, "abc");
	char e[] = "";
	EXPECT_EQ(str_c(e), 0);

	// Both cleaners get the same text: str_clean drops spaces with the tab and line ends,
	// str_clean2 keeps the spaces.
	char b[] = " a\tb\r\nc ";
	str_clean(b);
	EXPECT_STREQ(b, "abc");
	char c[] = " a\tb\r\nc ";
	str_clean2(c);
	EXPECT_STREQ(c, " abc ");

	char u[] = "mov r0.xyz, Az{}";
	str_upcase(u);
	EXPECT_STREQ(u, "MOV R0.XYZ, AZ{}");
}

TEST(StringsClassify, Table) {
	struct Case {
		const char* s;
		bool isInt, isValid, isParen;
	};
	// isValid ignores bracket order, so ")(" passes. isParen asks whether the opening bracket
	// stays open up to the last character: "(a)+(b)" fails because it closes at index 2, and "(a"
	// passes though it never closes.
	const Case cases[] = {
	    {"(a[1])", false, true, true}, {")(", false, true, false},   {"(a", false, false, true},
	    {"", true, false, false},      {"(a+b)", false, true, true}, {"(a)+(b)", false, true, false},
	    {"(ab", false, false, true},   {"(", false, false, true},    {"a(b)", false, true, false},
	    {"0123", true, true, false},   {"12a", false, true, false},
	};
	for (const Case& c : cases) {
		EXPECT_EQ(str_int(c.s), c.isInt) << c.s;
		EXPECT_EQ(str_valid(c.s), c.isValid) << c.s;
		EXPECT_EQ(str_parentheses(c.s), c.isParen) << c.s;
	}
	EXPECT_TRUE(chiffre('7'));
	EXPECT_TRUE(chiffre('.'));
	EXPECT_FALSE(chiffre('-'));
	EXPECT_FALSE(chiffre('a'));
}

TEST(StringsClassify, NumbAndSimple) {
	struct Case {
		const char* s;
		bool expect;
	};
	// True does not prove a single number: "" and "1-2" pass too. An 'f' is accepted only as the
	// last character after a number, and exponents are refused.
	const Case numbers[] = {{"12", true}, {"-1.5", true}, {"3.f", true},   {"1-2", true},
	                        {"", true},   {"1.5f", true}, {"f", false},    {"1f2", false},
	                        {"x", false}, {"1ff", false}, {"1.5e3", false}};
	for (const Case& c : numbers) EXPECT_EQ(numb(c.s), c.expect) << c.s;
	EXPECT_FALSE(numb(nullptr));

	const Case simple[] = {{"1-a", true},   {"1-a*b", false}, {"-a", true},   {"a+b", false}, {"+a", false},
	                       {"v.x", true},   {"-", true},      {"1-", true},   {"-2.5", true}, {"-a*b", false},
	                       {"f(x)", false}, {"a^b", false},   {"a|b", false}, {"", true},     {"-(a)", false}};
	for (const Case& c : simple) EXPECT_EQ(str_simple(c.s), c.expect) << c.s;
	EXPECT_TRUE(str_simple(nullptr));
}

TEST(StringsFind, CharactersAndBrackets) {
	EXPECT_EQ(str_char("abcabc", 'c'), 2);
	EXPECT_EQ(str_char("abc", 'z'), -1);
	EXPECT_EQ(str_char_count("a,b,,c", ','), 3);
	EXPECT_EQ(str_char_count("abc", ','), 0);
	// The comma at index 3 is inside the brackets and is skipped; the one at 6 is outside.
	EXPECT_EQ(str_char_prt("f(a,b),c", ','), 6);
	EXPECT_EQ(str_char_prt("(a)", ')'), 2);
	EXPECT_EQ(str_char_prt("f(a,b)", ','), -1);
	// A ')' matches once it brings the depth back to zero: the one at 3 leaves depth 1, the one at
	// 4 leaves 0.
	EXPECT_EQ(str_char_prt("((a))b)", ')'), 4);
}

TEST(StringsFind, LastCharSkipsRegisterPrefixes) {
	struct Case {
		const char* s;
		char c;
		int expect;
	};
	// The result is not always the last occurrence: in "a[b]]" the bracket closing the '[' wins,
	// at 3 and not 4.
	const Case cases[] = {
	    {"o.xyz", '.', 1},
	    {"i.position.x", '.', 10},
	    {"tex[a.x].y", '.', 8},
	    {"float3(a,b,c).x", '.', 13},
	    {"float3(a.x,b,c)", '.', 8}, // the backward search stops at ')', then the bracket rule finds it
	    {"float3(a,b)", ')', 10},
	    {"-o.xyz", '.', 2},
	    {"-i.pos.x", '.', 6},
	    {"-inormal.x", '.', 8},    // '-' + "inormal" of 9 characters: component after the dot
	    {"-inormal12.x", '.', 10}, // ninth character is not '.': search from index 9
	    {"inormal.xyz", '.', 7},
	    {"inormal1.x", '.', 8},
	    {"pixel.xy", '.', 5},
	    {"pixel.color.x", '.', 11},
	    {"pixel[a.x]", '.', 7}, // the plain search from index 6 ignores brackets
	    {"pixel[a]", '.', -1},
	    {"pixel", '.', -1},
	    {"-a.x", '.', 2},
	    {"a[b]]", ']', 3},
	    {"i", '.', -1},
	    {"-i", '.', -1},
	    {"", '.', -1},
	};
	for (const Case& c : cases) EXPECT_EQ(str_last_char(c.s, c.c), c.expect) << c.s << " " << c.c;
}

TEST(StringsMatch, PrefixAndSubstring) {
	EXPECT_TRUE(str_fixed_match("texture0", "texture"));
	EXPECT_FALSE(str_fixed_match("tex", "texture"));
	EXPECT_TRUE(str_match00("abc", ""));
	EXPECT_TRUE(str_mm("abc", "ab"));
	EXPECT_FALSE(str_strcmp_match("abc", "b"));
	// The prefix alone is not enough, so "sin" is not taken for the start of "sinus".
	EXPECT_TRUE(str_match0("sin(x)", "sin"));
	EXPECT_FALSE(str_match0("sinus", "sin"));
	EXPECT_FALSE(str_match0("sin", "sin"));
	EXPECT_TRUE(str_match("abcdef", "cde"));
	EXPECT_FALSE(str_match("abcdef", "cdf"));
	// Empty text fails even against an empty pattern, which any non-empty text here matches.
	EXPECT_FALSE(str_match("", ""));
	EXPECT_TRUE(str_match("ab", ""));
	EXPECT_FALSE(str_match("ab", "abc"));
	EXPECT_TRUE(str_cmp_match("abcdef", "def"));
	EXPECT_FALSE(str_cmp_match("de", "def"));
}

TEST(StringsCut, CopiesAndClamps) {
	char out[16];
	str_cut("abcdef", 2, 3, out);
	EXPECT_STREQ(out, "cde");
	str_cut("abcdef", 2, 0, out);
	EXPECT_STREQ(out, "");
	str_cut("abcdef", 2, -4, out);
	EXPECT_STREQ(out, "");
	str_cut("abcdef", 4, 10, out); // stops at the end of the source
	EXPECT_STREQ(out, "ef");
	// A start beyond the terminator must give an empty result, not a read past the source.
	str_cut("abc", 9, 2, out);
	EXPECT_STREQ(out, "");
}

TEST(StringsColor, SkipsToFirstDigit) {
	// Starting at 9, a component left unwritten cannot pass for a parsed one.
	float r = 9, g = 9, b = 9;
	EXPECT_EQ(str_get_color("color -0.5 1 1", &r, &g, &b), 3);
	EXPECT_FLOAT_EQ(r, 0.5f);
	EXPECT_FLOAT_EQ(g, 1.0f);
	EXPECT_FLOAT_EQ(b, 1.0f);
	EXPECT_EQ(str_get_color("rgb .25 2", &r, &g, &b), 2);
	EXPECT_FLOAT_EQ(r, 25.0f); // the '.' before the first digit is skipped too
	EXPECT_LE(str_get_color("none", &r, &g, &b), 0);
}

// Texts far longer than any fixed buffer the helpers were once built with (ASan checks the overrun).
TEST(StringsScanLongText, TenKilobytesHandledInPlace) {
	std::string big(10240, 'a');
	for (size_t i = 0; i < big.size(); i += 7) big[i] = ' ';
	std::vector<char> t(big.begin(), big.end());
	t.push_back(0);
	str_clean(t.data());
	EXPECT_EQ(std::string(t.data()).find(' '), std::string::npos);
	// Spaces sit at 0, 7, 14 up to 10234, which is 1463 of them, so 8777 characters remain.
	EXPECT_EQ(strlen(t.data()), big.size() - (big.size() + 6) / 7);

	std::vector<char> t2(big.begin(), big.end());
	t2.push_back(0);
	str_clean2(t2.data());
	EXPECT_EQ(strlen(t2.data()), big.size());

	// The text repeats every 7 characters and 5000 % 7 is 2, so this pattern already matches at
	// offset 2.
	std::string pat = big.substr(5000, 2000);
	EXPECT_TRUE(str_mm(big.c_str(), big.substr(0, 1500).c_str()));
	EXPECT_TRUE(str_strcmp_match(big.c_str(), big.substr(0, 500).c_str()));
	EXPECT_TRUE(str_match0((big.substr(0, 3000) + "(x)").c_str(), big.substr(0, 3000).c_str()));
	EXPECT_TRUE(str_cmp_match(big.c_str(), pat.c_str()));
	EXPECT_TRUE(str_match(big.c_str(), pat.c_str()));
	// '#' occurs nowhere, so candidates that agree on all 2000 characters still fail on the last
	// one.
	EXPECT_FALSE(str_cmp_match(big.c_str(), (pat + "#").c_str()));
	std::string prefixed = "pixel" + big;
	EXPECT_EQ(str_last_char(prefixed.c_str(), '#'), -1);
	EXPECT_TRUE(str_valid(big.c_str()));
}

} // namespace
