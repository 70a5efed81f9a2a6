// libFuzzer target: the texture script on any text. Numbers are kept to two digits
// here only so that each run stays short (pictures of at most 99 x 99, few streaks).
#include "storage/TextureGeneration.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	size_t digits = 0;
	for (size_t i = 0; i < size; i++) {
		digits = isdigit(data[i]) ? digits + 1 : 0;
		if (digits > 2) return 0;
	}
	std::vector<char> text(data, data + size);
	text.push_back(0);
	srand(1);
	CTextureGeneration t;
	t.readScript(text.data(), nullptr, nullptr, nullptr, nullptr);
	return 0;
}
