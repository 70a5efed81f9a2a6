/*
 * Checks the helpers that cut text into tokens, split it into fields, extract bracketed contents
 * and hand out pooled strings. The token readers take a text and a position, return a pointer to a
 * global scratch buffer and advance the position, with null at the end or on refusal; ReadAll
 * drives them through one function type. Counters and buffers are global too, so tests that depend
 * on a counter set it first.
 */
#include "base/Strings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Reader = char* (*)(const char*, int*);

// Runs a reader to exhaustion: the tokens in order and the final position.
std::vector<std::string> ReadAll(Reader r, const char* text, int* endPos) {
	// Tokens are copied into std::string because the reader returns a shared scratch buffer that
	// its next call overwrites. A null ends the loop, whether the text ran out or a token was
	// refused.
	std::vector<std::string> out;
	int pos = 0;
	while (char* t = r(text, &pos)) out.push_back(t);
	*endPos = pos;
	return out;
}

char* ParseComma(const char* t, int* p) {
	return str_parse_char(t, p, ',');
}
char* ParseComma2(const char* t, int* p) {
	return str_parse_char2(t, p, ',');
}

TEST(StringsTokens, ReadersTable) {
	struct Case {
		const char* name;
		Reader r;
		const char* text;
		std::vector<std::string> tokens;
		int endPos;
	};
	// The readers differ at the edges. str_parse_virg drops the "c" of "a;b;c", which has no
	// semicolon, yet moves to 5, the end of the text. The comma reader gives three fields for
	// ",a,,", none after the last comma. In str_parse_virgkeep a line feed right after a semicolon
	// closes an empty token.
	const Case cases[] = {
	    {"parse", str_parse, "  move a, b", {"move", "a,", "b"}, 11},
	    {"parse CR kept", str_parse, "a\r\tb", {"a\r", "b"}, 4},
	    {"virg", str_parse_virg, "a;b;c", {"a", "b"}, 5},
	    {"virg2", str_parse_virg2, ";x;", {"", "x"}, 3},
	    {"char", ParseComma, "a,b,c", {"a", "b", "c"}, 5},
	    {"char empty fields", ParseComma, ",a,,", {"", "a", ""}, 4},
	    {"char2", ParseComma2, "p,q", {"p", "q"}, 3},
	    {"virgkeep", str_parse_virgkeep, "x=1;\ny=2", {"x=1;", ""}, 8},
	    {"virgkeep CR", str_parse_virgkeep, "a\rb;", {"a", "b;"}, 4},
	    {"rl", str_parse_rl, "line1\nline2", {"line1", "line2"}, 11},
	};
	for (const Case& c : cases) {
		int end = -1;
		EXPECT_EQ(ReadAll(c.r, c.text, &end), c.tokens) << c.name;
		EXPECT_EQ(end, c.endPos) << c.name;
	}
}

TEST(StringsTokens, ReadLineCountsLines) {
	// The counter is global, so it is zeroed first. ReadAll makes three calls here: the last line
	// counts without a line feed, the final null does not.
	VPLINEINSCRIPT = 0;
	int end;
	ReadAll(str_parse_rl, "line1\nline2", &end);
	EXPECT_EQ(VPLINEINSCRIPT, 2);
	int pos = 0;
	EXPECT_EQ(str_parse_rl("", &pos), nullptr);
	EXPECT_EQ(VPLINEINSCRIPT, 2);
}

TEST(StringsTokens, ResultsLandInTheirOwnBuffers) {
	int p = 0;
	// EXPECT_EQ on char pointers compares addresses, so these check which buffer comes back, not
	// its text. str_parse_char2 and str_parse_virg2 share one, so a token held from either can be
	// overwritten by the other.
	EXPECT_EQ(str_parse("a b", &p), str_TemporaryStringb);
	p = 0;
	EXPECT_EQ(str_parse_char("a", &p, ','), str_TemporaryString);
	p = 0;
	EXPECT_EQ(str_parse_char2("a", &p, ','), str_TemporaryString2);
	p = 0;
	EXPECT_EQ(str_parse_virg2("a;", &p), str_TemporaryString2);
	p = 0;
	EXPECT_EQ(str_parse_char_prt("a", &p, ','), str_TemporaryStringprt);
}

TEST(StringsTokens, ParenthesisAwareReaders) {
	int pos = 0;
	const char* t = "f(a,b),c";
	EXPECT_STREQ(str_parse_char_prt(t, &pos, ','), "f(a,b)");
	EXPECT_EQ(pos, 7);
	EXPECT_STREQ(str_parse_char_prt(t, &pos, ','), "c");
	EXPECT_EQ(pos, 8);
	EXPECT_EQ(str_parse_char_prt(t, &pos, ','), nullptr);

	pos = 0;
	EXPECT_STREQ(str_parse_char_prt(",x", &pos, ','), "");
	EXPECT_EQ(pos, 1);
	pos = 0;
	EXPECT_STREQ(str_parse_char_prt("g(a,b", &pos, ','), "g(a,b"); // left open: stops at the end
	EXPECT_EQ(pos, 5);

	pos = 0;
	// This reader keeps the delimiter in the token and takes it at depth 1, counted before a
	// closing parenthesis lowers it. The first call ends on index 3 and leaves 4, where the second
	// starts.
	EXPECT_STREQ(str_parse_char_prths("f(x)(y)", &pos, ')'), "f(x)");
	EXPECT_EQ(pos, 4);
	EXPECT_STREQ(str_parse_char_prths("f(x)(y)", &pos, ')'), "(y)");
	EXPECT_EQ(pos, 7);
	pos = 0;
	EXPECT_STREQ(str_parse_char_prths("f((a),b)", &pos, ','), "f((a),");
	pos = 0;
	EXPECT_EQ(str_parse_char_prths("abc)", &pos, ')'), nullptr); // never at depth 1
	EXPECT_EQ(pos, 0);
}

// 256 characters is the longest token; one more gives null, with pos left as each reader promises.
TEST(StringsTokens, TokenLimit) {
	const std::string ok(256, 'x'), tooLong(257, 'x');
	int pos = 0;
	EXPECT_NE(str_parse_char((ok + ",").c_str(), &pos, ','), nullptr);
	EXPECT_EQ(pos, 257);

	struct Case {
		const char* name;
		std::string text;
		Reader r;
		bool wantNull;
		int pos;
	};
	// A refusal leaves the position at the start of the token for char, char2 and rl, after the
	// skipped blanks for str_parse, and on the semicolon for the virg readers. str_parse_virgkeep
	// counts the semicolon it keeps, so 256 characters plus ';' make 257 and are refused, while a
	// line feed is not kept and the same 256 pass.
	const Case cases[] = {
	    {"char", tooLong + ",a", ParseComma, true, 0},
	    {"char2", tooLong, ParseComma2, true, 0},
	    {"parse after blanks", "  " + tooLong, str_parse, true, 2},
	    {"rl", tooLong + "\nx", str_parse_rl, true, 0},
	    {"virg at delimiter", tooLong + ";", str_parse_virg, true, 257},
	    {"virg2 at delimiter", tooLong + ";", str_parse_virg2, true, 257},
	    {"virgkeep with ';'", std::string(256, 'x') + ";", str_parse_virgkeep, true, 256},
	    {"virgkeep at line feed", std::string(256, 'x') + "\n", str_parse_virgkeep, false, 257},
	};
	for (const Case& c : cases) {
		int p = 0;
		char* t = c.r(c.text.c_str(), &p);
		EXPECT_EQ(t == nullptr, c.wantNull) << c.name;
		EXPECT_EQ(p, c.pos) << c.name;
	}
	pos = 0;
	EXPECT_EQ(str_parse_char_prt(tooLong.c_str(), &pos, ','), nullptr);
	EXPECT_EQ(pos, 0);
	pos = 0;
	EXPECT_EQ(str_parse_char_prths(("(" + tooLong + ")").c_str(), &pos, ')'), nullptr);
	EXPECT_EQ(pos, 0);
}

TEST(StringsSplit, ParseSpace) {
	char out[8][STR_POOL_LENGTH];
	ASSERT_EQ(str_parse_space("mov  r0 c1", out), 4);
	EXPECT_STREQ(out[0], "mov");
	EXPECT_STREQ(out[1], "");
	EXPECT_STREQ(out[2], "r0");
	EXPECT_STREQ(out[3], "c1");
	EXPECT_EQ(str_parse_space("", out), 0);

	// refused whole: nothing of out is touched
	std::strcpy(out[0], "keep");
	// The first field "a" would fit, but the 64-character one after it refuses the whole text, so
	// out[0] must still read "keep". An entry holds 63 characters and the terminator.
	EXPECT_EQ(str_parse_space(("a " + std::string(64, 'y')).c_str(), out), -1);
	EXPECT_EQ(str_parse_space(std::string(512, 'a').c_str(), out), -1);
	EXPECT_EQ(str_parse_space(("b " + std::string(300, 'y')).c_str(), out), -1);
	EXPECT_STREQ(out[0], "keep");
	ASSERT_EQ(str_parse_space(std::string(63, 'z').c_str(), out), 1);
	EXPECT_EQ(std::strlen(out[0]), 63u);
}

TEST(StringsSplit, CoupletAndTriplet) {
	int a = 0, b = 0, c = 0;
	// The result is the count of numbers read, so a caller can tell "size(7)", one number, from
	// "size", none.
	EXPECT_EQ(str_parse_couplet("size(640,480)", &a, &b), 2);
	EXPECT_EQ(a, 640);
	EXPECT_EQ(b, 480);
	EXPECT_EQ(str_parse_triplet("p(1,2,3)", &a, &b, &c), 3);
	EXPECT_EQ(c, 3);
	EXPECT_EQ(str_parse_couplet("size", &a, &b), 0);
	EXPECT_EQ(str_parse_couplet("size(7)", &a, &b), 1);
}

TEST(StringsBrackets, ContentsTable) {
	EXPECT_STREQ(str_return_parentheses("f(a(b)c)d"), "a(b)c");
	EXPECT_STREQ(str_return_parentheses("f(a"), "");
	EXPECT_STREQ(str_return_parentheses("abc"), "");
	// Failure gives an empty string outside str_sname here, but null from str_return_crochets and
	// str_apostrophes, so callers must test for it differently.
	EXPECT_NE(str_return_parentheses("abc"), str_sname);
	EXPECT_EQ(str_return_parentheses("g(x)"), str_sname);
	EXPECT_STREQ(str_return_crochets("x[i]"), "i");
	EXPECT_STREQ(str_return_crochets("m[a[1]+2]"), "a[1]+2");
	EXPECT_EQ(str_return_crochets("x"), nullptr);
	EXPECT_EQ(str_return_crochets("x[i"), nullptr);
	EXPECT_STREQ(str_apostrophes("say 'hi' now"), "hi");
	EXPECT_STREQ(str_apostrophes("it's"), "s");
	EXPECT_EQ(str_apostrophes("none"), nullptr);
	// the text may be str_sname itself
	std::strcpy(str_sname, "q(r(s))");
	EXPECT_STREQ(str_return_parentheses(str_sname), "r(s)");
}

TEST(StringsBrackets, TranslateFormat) {
	struct Case {
		const char* text;
		const char* out;
		int startIndex, index;
	};
	// The output is the text up to and including '['. A number inside goes to index, capped at
	// 2147483647; contents such as a0.x or m[2] add "A0.x+" and set index to 0. With no bracket,
	// '[' is appended and index becomes 0.
	const Case cases[] = {
	    {"c[12]", "c[", -1, 12},
	    {"c[a0.x]", "c[A0.x+", -1, 0},
	    {"c", "c[", -1, 0},
	    {"c[]", "c[", 5, 5}, // empty contents leave the index alone
	    {"c[m[2]]", "c[A0.x+", -1, 0},
	    {"v[99999999999]", "v[", -1, 2147483647},
	};
	for (const Case& c : cases) {
		char out[64];
		int index = c.startIndex;
		EXPECT_TRUE(str_translate_format(c.text, out, &index)) << c.text;
		EXPECT_STREQ(out, c.out) << c.text;
		EXPECT_EQ(index, c.index) << c.text;
	}
	char out[64];
	int index = 3;
	EXPECT_TRUE(str_translate_format("c[7]", out, &index));
	EXPECT_STREQ(str_sname, "7");
	// An unclosed bracket empties out but keeps the index from the call before, 7.
	EXPECT_FALSE(str_translate_format("c[7", out, &index));
	EXPECT_STREQ(out, "");
	EXPECT_EQ(index, 7);
}

TEST(StringsPools, HandOutEntriesUntilFull) {
	nstrings = 0;
	char* first = newString();
	EXPECT_EQ(first, strings[0]);
	EXPECT_EQ(newString(), strings[1]);
	EXPECT_EQ(nstrings, 2);
	// nstrings is both the count handed out and the next index, so setting it to the last entry
	// reaches the full case without filling the pool.
	nstrings = STR_POOL_STRINGS - 1;
	EXPECT_EQ(newString(), strings[STR_POOL_STRINGS - 1]);
	EXPECT_EQ(newString(), nullptr); // full: no entry past the pool
	EXPECT_EQ(nstrings, STR_POOL_STRINGS);
	nstrings = 0;
	nstrings2 = 0;
	EXPECT_EQ(newString2(), strings2[0]);
	nstrings2 = STR_POOL_STRINGS;
	EXPECT_EQ(newString2(), nullptr);
	nstrings2 = 0;
}

// 10 KB through every helper with a fixed buffer: handled or refused, never overrun (ASan checks).
TEST(StringsTokensLongText, TenKilobytesHandledOrRefused) {
	std::string big(10240, 'k');
	const char* t = big.c_str();
	int pos = 0;
	EXPECT_EQ(str_parse(t, &pos), nullptr);
	pos = 0;
	EXPECT_EQ(str_parse_char(t, &pos, ','), nullptr);
	pos = 0;
	EXPECT_EQ(str_parse_char2(t, &pos, ','), nullptr);
	pos = 0;
	EXPECT_EQ(str_parse_virg(t, &pos), nullptr);
	pos = 0;
	// The semicolon is added so that the null comes from the length, not from a missing delimiter.
	EXPECT_EQ(str_parse_virg2((big + ";").c_str(), &pos), nullptr);
	pos = 0;
	EXPECT_EQ(str_parse_virgkeep((big + ";").c_str(), &pos), nullptr);
	pos = 0;
	EXPECT_EQ(str_parse_rl(t, &pos), nullptr);
	pos = 0;
	EXPECT_EQ(str_parse_char_prt(t, &pos, ','), nullptr);
	pos = 0;
	EXPECT_EQ(str_parse_char_prths(("f(" + big + ")").c_str(), &pos, ')'), nullptr);
	char out[4][STR_POOL_LENGTH];
	EXPECT_EQ(str_parse_space(t, out), -1);
	int a = -1, b = -1, c = -1;
	EXPECT_EQ(str_parse_couplet(("(" + big + ")").c_str(), &a, &b), 0);
	EXPECT_EQ(str_parse_triplet(("(" + big + ")").c_str(), &a, &b, &c), 0);
	EXPECT_STREQ(str_return_parentheses(("(" + big + ")").c_str()), "");
	EXPECT_EQ(str_return_crochets(("[" + big + "]").c_str()), nullptr);
	EXPECT_EQ(str_apostrophes(("'" + big).c_str()), nullptr);
	std::vector<char> fmt(big.size() + 16);
	int index = 4;
	EXPECT_FALSE(str_translate_format(("c[" + big + "]").c_str(), fmt.data(), &index));
	// A long prefix is refused when a bracket follows, though the same text without a bracket is
	// accepted below.
	EXPECT_FALSE(str_translate_format((big + "[1]").c_str(), fmt.data(), &index));
	EXPECT_TRUE(str_translate_format(t, fmt.data(), &index)); // no bracket: the caller's buffer holds it
	EXPECT_EQ(std::strlen(fmt.data()), big.size() + 1);

	// contents just under str_sname's size are still cut
	std::string fits(4095, 'q');
	EXPECT_EQ(std::strlen(str_return_parentheses(("(" + fits + ")").c_str())), 4095u);
	EXPECT_EQ(str_return_crochets(("[" + fits + "q]").c_str()), nullptr);
}

} // namespace
