#include "script/ConstExpr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>

namespace {

int Int(const char* s) {
	return evalueexpressionsimple(s, 0, (int)std::strlen(s));
}
float Float(const char* s) {
	return evalueexpressionsimplefloat(s, 0, (int)std::strlen(s));
}

TEST(ConstExpr, IntegerTable) {
	struct Case {
		const char* s;
		int value;
	};
	const Case cases[] = {
	    {"2+3*4", 14},
	    {"(2+3)*4", 20},
	    {"((7))", 7},
	    {"10-4-3", 3},
	    {"-5", -5},
	    {"-2+3", 1},
	    {"8/2/2", 8},
	    {"2*7/2", 6},
	    {"7/0", 99999999},
	    {"12a", 0},
	    {"", 0},
	    {"-", 0},
	    {"2*-3", -6},
	    {"8/-2", -4},
	    {"10-2*-3", 16},
	    {"2*-3+1", -5},
	    {"2*+3", 6},
	    {"-2*3", -6},
	    {"2*-(3)", -6},
	    {"10-4+3", 9},
	    {"(4*8)-1", 31},
	    {"10/3", 3},
	    {"-7/2", -3},
	    {"(1+2)*(3+4)", 21},
	    {"-5a", 0},
	    {"1.5", 0},
	    {"()", 0},
	    {"(2", -78},
	    // wrapping arithmetic, no undefined behaviour
	    {"4294967297", 1},
	    {"2147483648", INT32_MIN},
	    {"(0-2147483648)/-1", INT32_MIN},
	    {"65536*65536", 0},
	    {"2147483647+1", INT32_MIN},
	    {"0-2147483647-2", INT32_MAX},
	};
	for (const Case& c : cases) EXPECT_EQ(Int(c.s), c.value) << c.s;
	// a range inside a longer text; ranges past the end are clipped
	EXPECT_EQ(evalueexpressionsimple("t[2+3];", 2, 3), 5);
	EXPECT_EQ(evalueexpressionsimple("12", 0, 100), 12);
	EXPECT_EQ(evalueexpressionsimple("12", 5, 1), 0);
	EXPECT_EQ(evalueexpressionsimple("12", -1, 2), 0);
}

TEST(ConstExpr, FloatTable) {
	struct Case {
		const char* s;
		float value;
	};
	const Case cases[] = {
	    {"1.5+2.25", 3.75f}, {"3/2", 1.5f},    {"3/1.5", 3.0f},       {"1/0.5", 100000000.0f},
	    {"-2.5", -2.5f},     {"12.5", 12.5f},  {"-0.25", -0.25f},     {"2*-1.5", -3.0f},
	    {"7", 7.0f},         {"1.5*2", 3.0f},  {"x", 0.0f},           {"", 0.0f},
	    {"(1.5)", 1.5f},     {"10-4-3", 3.0f}, {"1/0", 100000000.0f},
	};
	for (const Case& c : cases) EXPECT_EQ(Float(c.s), c.value) << c.s;
	// the divisor is truncated by the run time's rule: 1e10 is out of the int range
	EXPECT_EQ(Float("1/(100000*100000)"), 1.0f / -2147483648.0f);
}

TEST(ConstExpr, FloatToIntRule) {
	EXPECT_EQ(ScriptFloatToInt(2.9f), 2);
	EXPECT_EQ(ScriptFloatToInt(-2.9f), -2);
	EXPECT_EQ(ScriptFloatToInt(std::nanf("")), INT32_MIN);
	EXPECT_EQ(ScriptFloatToInt(3e9f), INT32_MIN);
	EXPECT_EQ(ScriptFloatToInt(-3e9f), INT32_MIN);
	EXPECT_EQ(ScriptFloatToInt(-2147483648.0f), INT32_MIN);
	EXPECT_EQ(ScriptFloatToInt(2147483520.0f), 2147483520);
	EXPECT_EQ(ScriptFloatToInt(std::numeric_limits<float>::infinity()), INT32_MIN);
}

// The conversion against the rule written out (a compare of the range, then the cast of C++, which
// truncates): every float whose magnitude lies from 2^29 to below 2^33 (where the range ends), every
// one from 0.5 to below 2 (where truncation turns 1 into 0), every infinity and NaN of either sign,
// and a spread of every other bit pattern.
TEST(ConstExpr, FloatToIntEqualsTheRuleOnEveryPatternNearItsEdges) {
	const auto rule = [](float x) -> int32_t {
		if (!(x >= -2147483648.0f && x < 2147483648.0f)) return INT32_MIN;
		return (int32_t)x;
	};
	uint64_t checked = 0, wrong = 0;
	uint32_t firstWrong = 0;
	const auto check = [&](uint32_t bits) {
		float x;
		std::memcpy(&x, &bits, 4);
		checked++;
		if (ScriptFloatToInt(x) != rule(x) && wrong++ == 0) firstWrong = bits;
	};
	const uint32_t exponents[] = {0x7E, 0x7F, 0x9C, 0x9D, 0x9E, 0x9F, 0xFF};
	for (uint32_t sign = 0; sign < 2; sign++)
		for (uint32_t e : exponents)
			for (uint32_t m = 0; m < (1u << 23); m++) check(sign << 31 | e << 23 | m);
	for (uint64_t bits = 0; bits < (1ull << 32); bits += 65521) check((uint32_t)bits);
	EXPECT_EQ(wrong, 0u) << "first at bit pattern " << std::hex << firstWrong;
	EXPECT_EQ(checked, 14ull * (1u << 23) + ((1ull << 32) - 1) / 65521 + 1);
}

// 2,000 random expressions against the independent evaluator under tests/fixtures
TEST(ConstExpr, AgreesWithReference) {
	const std::string cmd = "/usr/bin/python3 " ENGINE_FIXTURES "/const_expr.py 2000 65";
	FILE* p = popen(cmd.c_str(), "r");
	ASSERT_NE(p, nullptr) << "cannot run " << cmd;
	std::string out;
	char buf[4096];
	for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
	ASSERT_EQ(pclose(p), 0) << "python3 reference failed: " << cmd;
	std::istringstream lines(out);
	std::string line;
	int count = 0;
	while (std::getline(lines, line)) {
		const size_t a = line.find('\t'), b = line.find('\t', a + 1);
		ASSERT_NE(b, std::string::npos) << line;
		const std::string text = line.substr(0, a);
		const int expectInt = std::stoi(line.substr(a + 1, b - a - 1));
		const std::string expectFloat = line.substr(b + 1);
		EXPECT_EQ(Int(text.c_str()), expectInt) << text;
		const float f = Float(text.c_str());
		if (expectFloat == "nan") {
			EXPECT_TRUE(std::isnan(f)) << text;
		} else {
			uint32_t bits;
			std::memcpy(&bits, &f, 4);
			EXPECT_EQ(bits, (uint32_t)std::stoul(expectFloat, nullptr, 16)) << text << " gives " << f;
		}
		count++;
	}
	EXPECT_EQ(count, 2000);
}

} // namespace
