/*
 * Checks VirtualTextFile against three kinds of source: a text in memory, a stdio stream opened by
 * the caller, and files read from disk or from a byte buffer. The memory tests load a text with
 * SetText, run GetS, Scan or Replace on it, and compare the result together with position and
 * lineCounter. The last test first runs a python3 writer, then walks the manifest it left and
 * opens each listed file both ways, expecting the same outcome.
 */
#include "script/TextFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Binary mode keeps carriage returns as they are on disk. A file that cannot be opened gives an
// empty string.
std::string ReadAll(const std::string& path) {
	std::ifstream f(path, std::ios::binary);
	std::stringstream s;
	s << f.rdbuf();
	return s.str();
}

// The length decides where the text ends, not a terminator, so zero bytes inside a text are
// compared too. A null text becomes an empty string.
std::string Text(const VirtualTextFile& f) {
	return f.text ? std::string(f.text, (size_t)f.length) : std::string();
}

TEST(VirtualTextFile, LinesEndAtCarriageReturns) {
	VirtualTextFile f;
	// The line feed after a carriage return belongs to the same line end. The first line stops at
	// index 1, the return at index 3 closes an empty line, and "b" is ended by the end of the
	// text.
	f.SetText("a\r\n\r\nb", 6);
	char buf[16];
	std::vector<std::string> lines;
	while (f.GetS(buf, sizeof buf)) lines.push_back(buf);
	EXPECT_EQ(lines, (std::vector<std::string>{"a", "", "b"}));
	EXPECT_EQ(f.lineCounter, 4); // the call at the end counts too
	EXPECT_STREQ(buf, "b");      // and keeps the buffer

	VirtualTextFile g;
	g.SetText("a\r\n\r\nb", 6);
	for (int k = 0; k < 3; k++) ASSERT_NE(g.GetS(buf, sizeof buf), nullptr);
	// Stopping after the third line leaves 3, so the fourth count above came from the call that
	// returned null.
	EXPECT_EQ(g.lineCounter, 3);

	// line feeds alone end nothing: one line, cut to size - 1, the rest skipped
	VirtualTextFile h;
	h.SetText("first\nsecond\nthird\rnext", 23);
	char small[8];
	ASSERT_NE(h.GetS(small, sizeof small), nullptr);
	EXPECT_STREQ(small, "first\ns");
	ASSERT_NE(h.GetS(small, sizeof small), nullptr);
	EXPECT_STREQ(small, "next");
	EXPECT_EQ(h.GetS(small, sizeof small), nullptr);
}

TEST(VirtualTextFile, ScanWordsWithinTheBuffer) {
	VirtualTextFile f;
	const std::string t = "  int\tcount\r\n" + std::string(40, 'w') + " end  ";
	f.SetText(t.c_str(), t.size());
	char buf[16];
	ASSERT_NE(f.Scan("%s", buf, sizeof buf), nullptr);
	EXPECT_STREQ(buf, "int");
	ASSERT_NE(f.Scan("%s", buf, sizeof buf), nullptr);
	EXPECT_STREQ(buf, "count");
	// The carriage return after "count" is still ahead. The next Scan passes it on the way to its
	// word and counts it then.
	EXPECT_EQ(f.lineCounter, 0);
	// a longer word is cut to fit and skipped whole
	ASSERT_NE(f.Scan("%s", buf, sizeof buf), nullptr);
	EXPECT_EQ(std::string(buf), std::string(15, 'w'));
	EXPECT_EQ(f.lineCounter, 1);
	ASSERT_NE(f.Scan("%s", buf, sizeof buf), nullptr);
	EXPECT_STREQ(buf, "end");
	// trailing blanks: an empty word at the end
	ASSERT_NE(f.Scan("%s", buf, sizeof buf), nullptr);
	EXPECT_STREQ(buf, "");
	// The empty word leaves the position at the end, and from there Scan returns null.
	EXPECT_EQ(f.position, f.length);
	EXPECT_EQ(f.Scan("%s", buf, sizeof buf), nullptr);
}

TEST(VirtualTextFile, ReplaceNames) {
	struct Case {
		const char* text;
		int position;
		const char* from;
		const char* to;
		const char* out;
	};
	const Case cases[] = {
	    // xN is replaced (the character before is not tested), N1 is not, a lone N is
	    {"xN N1 N;\r", 0, "N", "42", "x42 N1 42;\r"},
	    {"s = \"N\" + N;\r", 0, "N", "7", "s = \"N\" + 7;\r"},
	    {"N = N;\r", 2, "N", "b", "N = b;\r"},
	    // a name reaching the end of the text is not replaced
	    {"a = N", 0, "N", "b", "a = N"},
	    {"SIZEX*SIZE;\r", 0, "SIZE", "10", "SIZEX*10;\r"},
	    {"#include \"a\"\rx\r#include \"a\"\r", 0, "#include \"a\"", "int q;", "int q;\rx\rint q;\r"},
	};
	for (const Case& c : cases) {
		VirtualTextFile f;
		f.SetText(c.text, std::strlen(c.text));
		// Replacement begins at the current position: in "N = N;" position 2 lies past the first
		// N, which therefore stays.
		f.position = c.position;
		// Replace returns true even where nothing matched, as with "a = N".
		EXPECT_TRUE(f.Replace(c.from, c.to)) << c.text;
		EXPECT_EQ(Text(f), c.out) << c.text;
	}
	VirtualTextFile f;
	f.SetText("N N\r", 4);
	// At the end of the text no search is possible, and that is reported as false.
	f.position = f.length;
	EXPECT_FALSE(f.Replace("N", "1"));
	EXPECT_EQ(Text(f), "N N\r");
}

// A replacement that would make the text longer than its limit changes nothing; one that reaches the limit
// exactly is made.
TEST(VirtualTextFile, ReplaceStaysWithinItsLimit) {
	// The limit applies to the resulting length. "abcd" adds 3 characters for each of three names,
	// 11 + 9 = 20; an empty replacement gives 11 - 3 = 8; "ab" gives 11 + 3 = 14. Each result is
	// tried with a limit equal to it and with one less.
	struct Case {
		size_t limit;
		const char* to;
		bool made;
	} cases[] = {{20, "abcd", true}, {19, "abcd", false}, {8, "", true}, {7, "", false}, {14, "ab", true}, {13, "ab", false}};
	for (const Case& c : cases) {
		VirtualTextFile f;
		f.SetText("N + N + N;\r", 11); // 11 characters, three names
		f.replaceLimit = c.limit;
		std::string out = "N + N + N;\r";
		if (c.made)
			for (size_t at; (at = out.find('N')) != std::string::npos;) out.replace(at, 1, c.to);
		EXPECT_EQ(f.Replace("N", c.to), c.made) << c.limit << " " << c.to;
		EXPECT_EQ(Text(f), out) << c.limit << " " << c.to;
	}
}

TEST(VirtualTextFile, StreamMode) {
	const std::string path = (std::filesystem::temp_directory_path() / "script_stream_test.txt").string();
	{
		// The inner block closes the writer, so all bytes are in the file before it is opened for
		// reading.
		std::ofstream o(path, std::ios::binary);
		o << "first line\r\nsecond  word\n" << std::string(30, 'x') << "\n";
	}
	FILE* s = std::fopen(path.c_str(), "rb");
	ASSERT_NE(s, nullptr);
	VirtualTextFile f;
	// The stream remains the caller's, which is why the test closes it itself.
	f.OpenStream(s);
	char buf[64];
	ASSERT_NE(f.GetS(buf, sizeof buf), nullptr);
	EXPECT_STREQ(buf, "first line");
	ASSERT_NE(f.Scan("%s", buf, sizeof buf), nullptr);
	EXPECT_STREQ(buf, "second");
	ASSERT_NE(f.Scan("%s", buf, sizeof buf), nullptr);
	EXPECT_STREQ(buf, "word");
	char small[8];
	// The word is cut to 7 characters and its other 23 are skipped. The single line feed after
	// them yields no empty word, so the next call returns null.
	ASSERT_NE(f.Scan("%s", small, sizeof small), nullptr);
	EXPECT_STREQ(small, "xxxxxxx");
	EXPECT_EQ(f.Scan("%s", small, sizeof small), nullptr);
	EXPECT_FALSE(f.Replace("x", "y"));
	std::fclose(s);
	std::filesystem::remove(path);
}

TEST(VirtualTextFile, OpenMissingFileFails) {
	VirtualTextFile f;
	// A text loaded beforehand shows that a failed Open drops the old content instead of leaving
	// it readable.
	f.SetText("kept?", 5);
	EXPECT_FALSE(f.Open("/nonexistent/folder/program.txt"));
	EXPECT_EQ(f.length, 0);
	EXPECT_EQ(f.text, nullptr);
	char buf[8];
	EXPECT_EQ(f.GetS(buf, sizeof buf), nullptr);
}

// files from the independent writer under tests/fixtures, opened from disk and from memory
TEST(VirtualTextFile, PlainAndPackedFiles) {
	const std::string dir = (std::filesystem::temp_directory_path() / "script_text_files").string();
	const std::string cmd = "/usr/bin/python3 " ENGINE_FIXTURES "/script_text.py " + dir;
	ASSERT_EQ(std::system(cmd.c_str()), 0) << "python3 writer failed: " << cmd;
	std::ifstream manifest(dir + "/manifest.txt");
	ASSERT_TRUE(manifest.good()) << "no manifest in " << dir;
	std::string name, verdict;
	int cases = 0;
	// Name and verdict are split at white space, so a file name in the manifest cannot contain
	// blanks.
	while (manifest >> name >> verdict) {
		const std::string path = dir + "/" + name;
		const std::string bytes = ReadAll(path);
		VirtualTextFile f;
		const bool opened = f.Open(path.c_str());
		VirtualTextFile m;
		const bool openedMem = m.OpenMemory(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
		EXPECT_EQ(opened, openedMem) << name;
		if (verdict == "ok") {
			ASSERT_TRUE(opened) << name;
			const std::string expect = ReadAll(path + ".expect");
			EXPECT_EQ(Text(f), expect) << name;
			EXPECT_EQ(Text(m), expect) << name;
			EXPECT_EQ(f.position, 0) << name;
			EXPECT_EQ(f.lineCounter, 0) << name;
			// plain and "zzz" texts keep a line feed after the text
			if (name.find(".zzw") == std::string::npos) {
				// This line feed stands at index length, just past the counted text, so Text does
				// not include it.
				EXPECT_EQ(f.text[f.length], '\n') << name;
			}
		} else {
			EXPECT_FALSE(opened) << name;
			EXPECT_EQ(f.length, 0) << name;
			EXPECT_EQ(f.text, nullptr) << name;
		}
		cases++;
	}
	// A manifest cut short would otherwise pass with fewer files checked.
	EXPECT_EQ(cases, 21);
	std::filesystem::remove_all(dir);
}

} // namespace
