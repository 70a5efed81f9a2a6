// libFuzzer target: the texture script on any text, numbers of any length included, so that the size and index
// checks are fuzzed too. Only inputs that would make a run long are passed over: a picture the reader accepts
// but of more than 64 x 64 pixels, many streaks, or many shuffles of a gradient. Sizes beyond the reader's
// limit, zero or negative still run and must be refused.
#include "base/Strings.h"
#include "storage/TextureGeneration.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Whether the script asks for more work than a short run allows, read line by line and word by word as the
// script reader splits them.
bool TooLong(const std::string& text) {
	int shuffles = 0;
	size_t start = 0;
	while (start <= text.size()) {
		size_t eol = text.find('\n', start);
		const std::string line = text.substr(start, eol == std::string::npos ? std::string::npos : eol - start);
		start = eol == std::string::npos ? text.size() + 1 : eol + 1;
		std::vector<std::string> words;
		size_t at = 0;
		while (words.size() < 10) {
			size_t blank = line.find(' ', at);
			words.push_back(line.substr(at, blank == std::string::npos ? std::string::npos : blank - at));
			if (blank == std::string::npos) break;
			at = blank + 1;
		}
		while (words.size() < 5) words.emplace_back();
		if (words[0] == "FORMAT") {
			int w = 0, h = 0;
			str_parse_couplet(words[1].c_str(), &w, &h);
			const long long pixels = (long long)w * h;
			if (w > 0 && h > 0 && pixels <= CTextureGeneration::MAX_PIXELS && pixels > 64 * 64) return true;
		}
		if (words[0] == "IMAGE" && (words[2] == "RAIN" || words[2] == "RAINX") && atoi(words[4].c_str()) > 200)
			return true;
		if (words[0] == "GRADIANT" && words[2] == "RANDOMIZE" && ++shuffles > 2) return true;
	}
	return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	if (size > 4096) return 0;
	std::string text(reinterpret_cast<const char*>(data), size);
	text = text.substr(0, strlen(text.c_str())); // the reader stops at the first NUL
	if (TooLong(text)) return 0;
	std::vector<char> buffer(text.begin(), text.end());
	buffer.push_back(0);
	srand(1);
	CTextureGeneration t;
	t.readScript(buffer.data(), nullptr, nullptr, nullptr, nullptr);
	return 0;
}
