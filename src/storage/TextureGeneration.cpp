// The texture-generation script: loading the script and its mask, the line
// commands (FORMAT, MASK, IMAGE, GRADIANT, RESULT, END), the patterns and the blur.
// Globals: the C library's rand() generator, drawn by RANDOM, RAIN, RAINX and
// RANDOMIZE, and the string helpers' scratch buffers. Threads: main thread only
// (rand's sequence and those buffers are shared); one object at a time.
#include "storage/TextureGeneration.h"
#include "base/Color.h"
#include "base/Strings.h" // str_parse_couplet, str_parse_triplet: the (W,H) and (r,g,b) groups
#include "storage/Png.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace {

constexpr int kLayers = 4;
constexpr int kGradients = 8;
// Ten words reach index 9, the last place where RESULT looks for an effect name; further words on
// a line are dropped.
constexpr size_t kMaxWords = 10;
constexpr size_t kScriptBytes = 10000; // the least the returned text holds
constexpr float kInv255 = 1.0f / 255.0f;

// State of one script run. W stays 0 until a FORMAT line is accepted, and run() uses that to skip
// IMAGE and RESULT before it. owned marks the planes allocated by the run itself: the destructor
// frees those and leaves the caller's planes alone.
struct Run {
	int W = 0, H = 0;
	unsigned char* layers[kLayers] = {};
	bool owned[kLayers] = {};
	int maskLayer = 0; // index 0 to 3; layer 1 until a MASK line says otherwise
	CRGBA gradients[kGradients][256];

	size_t pixels() const { return size_t(W) * size_t(H); }
	~Run() {
		for (int i = 0; i < kLayers; i++)
			if (owned[i]) free(layers[i]);
	}
};

bool isKeyword(const std::string& word, const char* keyword) {
	return word == keyword;
}

int number(const std::string& word) {
	return atoi(word.c_str());
}

// A layer number 1 to 4 as an index, or -1.
int layerIndex(const std::string& word) {
	int n = number(word);
	return n >= 1 && n <= kLayers ? n - 1 : -1;
}

std::string withoutBlanks(const std::string& line) {
	std::string s;
	for (char c : line)
		if (c != ' ') s += c;
	return s;
}

// The first factor makes four full sine periods across the width, the second one period down the
// height, and the third follows the diagonal. fabs folds the negative half up, so the product
// lands in 0 to 255.
void wood(unsigned char* plane, int W, int H) {
	for (int y = 0; y < H; y++)
		for (int x = 0; x < W; x++) {
			float u = float(x) / float(W), v = float(y) / float(H);
			float s = std::sin(u * 25.132742f) * std::sin(v * 6.2831855f) * std::sin((u + v) * 6.2831855f);
			plane[size_t(y) * W + x] = (unsigned char)(int)(std::fabs(s) * 255.0f);
		}
}

// Clears the plane, then draws count streaks of 40 pixels, each with one value from 0 to r - 1.
// Streaks wrap around the edge through the modulo, and later ones overwrite earlier ones. r must
// not be 0, which the caller checks; a count of 0 or less leaves the plane black.
void rain(unsigned char* plane, int W, int H, int r, int count, bool across) {
	memset(plane, 0, size_t(W) * H);
	for (int i = 0; i < count; i++) {
		int x = rand() % W;
		int y = rand() % H;
		unsigned char value = (unsigned char)(rand() % r);
		for (int s = 0; s < 40; s++) {
			if (across)
				plane[size_t(y) * W + (x + s) % W] = value;
			else
				plane[size_t((y + s) % H) * W + x] = value;
		}
	}
}

// Paints gradient g, indexed by layer n, into the result where the mask equals v, and darkens what
// was there before by the shadow. Every pixel is rewritten, so successive RESULT lines build on
// each other.
void compose(Run& run, unsigned char* result, int v, int n, int g, const std::vector<std::string>& words) {
	const int W = run.W, H = run.H;
	const size_t count = run.pixels();
	const unsigned char* mask = run.layers[run.maskLayer];
	// A is the coverage of the new colour, 255 inside the mask value and 0 outside. B is the
	// brightness kept from the old picture, where 255 means no shadow.
	std::vector<unsigned char> A(count, 0), B(count, 255);
	for (size_t i = 0; i < count; i++)
		if (mask[i] == v) A[i] = 255;
	// Effect names may stand in any order in words 7 to 9, and several may be combined.
	auto effect = [&](const char* name) {
		for (size_t w = 7; w <= 9 && w < words.size(); w++)
			if (words[w] == name) return true;
		return false;
	};
	// Both shadows go into the same B, so with both named the second is stamped onto the already
	// blurred first one, and the whole is blurred again.
	for (int pass = 0; pass < 2; pass++) {
		if (!effect(pass == 0 ? "SHADOW" : "SHADOW2")) continue;
		const int drop = pass == 0 ? 10 : 5;
		// Starting at row 10 keeps y - drop from going negative for either drop; the rows above
		// get shadow only through the wrapping blur.
		for (int y = 10; y < H; y++)
			for (int x = 0; x < W; x++)
				if (mask[size_t(y - drop) * W + x] == v) B[size_t(y) * W + x] = 128;
		CTextureGeneration::smooth(B.data(), W, H);
	}
	// Blurring A softens the edge between new and old colour. BEVEL and BEVEL2 add up: naming both
	// gives six passes.
	if (effect("BEVEL"))
		for (int k = 0; k < 2; k++) CTextureGeneration::smooth(A.data(), W, H);
	if (effect("BEVEL2"))
		for (int k = 0; k < 4; k++) CTextureGeneration::smooth(A.data(), W, H);
	const unsigned char* layer = run.layers[n];
	const CRGBA* gradient = run.gradients[g];
	for (size_t i = 0; i < count; i++) {
		unsigned char* px = result + 4 * i;
		// Example: an old red of 200 with B = 128 and A = 0 gives 200 * 128 / 255 = 100.4, cut to
		// 100, and k = 0 keeps it. As A rises towards 255 the gradient colour takes over.
		const float s = float(B[i]) * kInv255, k = float(A[i]) * kInv255;
		const CRGBA& e = gradient[layer[i]];
		const int X = int(e.r * 255.0f), Y = int(e.g * 255.0f), Z = int(e.b * 255.0f);
		px[0] = (unsigned char)(int)(float(int(float(px[0]) * s)) * (1.0f - k) + float(X) * k);
		px[1] = (unsigned char)(int)(float(int(float(px[1]) * s)) * (1.0f - k) + float(Y) * k);
		px[2] = (unsigned char)(int)(float(int(float(px[2]) * s)) * (1.0f - k) + float(Z) * k);
		px[3] = 255;
	}
}

} // namespace

CTextureGeneration::~CTextureGeneration() {
	free(result);
	free(mask.data);
}

// The weights add up to 15, so a flat area keeps its value. A lone 255 among zeros becomes 51,
// with 34 beside it and 17 at the corners. Sums go to a separate buffer because each pixel needs
// its neighbours' old values.
void CTextureGeneration::smooth(unsigned char* plane, int width, int height) {
	if (plane == nullptr || width <= 0 || height <= 0) return;
	static const int weights[3][3] = {{1, 2, 1}, {2, 3, 2}, {1, 2, 1}};
	std::vector<unsigned char> sums(size_t(width) * height);
	for (int y = 0; y < height; y++)
		for (int x = 0; x < width; x++) {
			int sum = 0;
			for (int dy = -1; dy <= 1; dy++) {
				// Adding height first keeps the left operand of % from being negative at row 0,
				// where C++ would give a negative index.
				const int yy = (y + dy + height) % height;
				for (int dx = -1; dx <= 1; dx++) {
					const int xx = (x + dx + width) % width;
					sum += weights[dy + 1][dx + 1] * plane[size_t(yy) * width + xx];
				}
			}
			sums[size_t(y) * width + x] = (unsigned char)(sum / 15);
		}
	memcpy(plane, sums.data(), sums.size());
}

void CTextureGeneration::readScript(char* text, char* layer1, char* layer2, char* layer3, char* layer4) {
	unsigned char* const planes[4] = {
	    reinterpret_cast<unsigned char*>(layer1), reinterpret_cast<unsigned char*>(layer2),
	    reinterpret_cast<unsigned char*>(layer3), reinterpret_cast<unsigned char*>(layer4)};
	// SIZE_MAX passes the size test in FORMAT whatever W and H are, so the caller's promise about
	// the plane sizes is all that protects them.
	const size_t trusted[4] = {SIZE_MAX, SIZE_MAX, SIZE_MAX, SIZE_MAX};
	run(text, planes, trusted);
}

void CTextureGeneration::run(const char* text, unsigned char* const planes[4], const size_t planeBytes[4]) {
	if (text == nullptr) return;
	Run* state = new Run; // the gradients alone are 32 KiB
	Run& r = *state;
	const char* p = text;
	bool end = false;
	while (*p && !end) {
		const char* eol = strchr(p, '\n');
		std::string line = eol ? std::string(p, eol) : std::string(p);
		p = eol ? eol + 1 : p + line.size();
		// END only sets the flag; the line still goes through the command tests below, matches
		// none of them, and the loop then stops.
		if (withoutBlanks(line) == "END") end = true;

		std::vector<std::string> words;
		size_t start = 0;
		// Every single blank separates, so two blanks in a row produce an empty word and shift the
		// operands after it.
		while (words.size() < kMaxWords) {
			size_t blank = line.find(' ', start);
			words.push_back(line.substr(start, blank == std::string::npos ? std::string::npos : blank - start));
			if (blank == std::string::npos) break;
			start = blank + 1;
		}
		// Operands missing from a short line read as one shared empty string, so the commands need
		// no bounds checks. It is static because a reference to it is returned.
		auto word = [&](size_t i) -> const std::string& {
			static const std::string none;
			return i < words.size() ? words[i] : none;
		};
		const std::string& command = word(0);
		const bool formatted = r.W > 0;

		if (isKeyword(command, "FORMAT")) {
			int size[2] = {0, 0};
			str_parse_couplet(word(1).c_str(), &size[0], &size[1]);
			// A refused size leaves the loop step before anything is freed, so an earlier FORMAT
			// with its layers and result stays in force. The product is taken in 64 bits to avoid
			// overflow.
			if (size[0] <= 0 || size[1] <= 0 || (long long)size[0] * size[1] > MAX_PIXELS) continue;
			for (int i = 0; i < kLayers; i++) {
				if (r.owned[i]) free(r.layers[i]);
				r.layers[i] = nullptr;
				r.owned[i] = false;
			}
			r.W = size[0];
			r.H = size[1];
			for (int i = 0; i < kLayers; i++) {
				// A given plane is used only when it is large enough. A 64 x 64 grey mask holds
				// 4096 bytes, so FORMAT (128,128), which needs 16384, gets a zeroed plane instead.
				if (planes[i] && planeBytes[i] >= r.pixels()) {
					r.layers[i] = planes[i];
				} else {
					r.layers[i] = static_cast<unsigned char*>(calloc(r.pixels(), 1));
					r.owned[i] = true;
				}
			}
			free(result);
			result = static_cast<unsigned char*>(calloc(r.pixels() * 4, 1));
			width = r.W;
			height = r.H;
		} else if (isKeyword(command, "MASK")) {
			// MASK works before FORMAT too, since it only stores an index, and a later FORMAT does
			// not reset it.
			int n = layerIndex(word(2));
			if (n >= 0) r.maskLayer = n;
		} else if (isKeyword(command, "IMAGE") && formatted) {
			const int n = layerIndex(word(1));
			if (n < 0) continue;
			unsigned char* layer = r.layers[n];
			const std::string& what = word(2);
			if (isKeyword(what, "BOIS")) {
				wood(layer, r.W, r.H);
			} else if (isKeyword(what, "SMOOTH")) {
				smooth(layer, r.W, r.H);
				smooth(layer, r.W, r.H);
			} else if (isKeyword(what, "IMAGE")) {
				const int m = layerIndex(word(3));
				if (m < 0) continue;
				const unsigned char* other = r.layers[m];
				if (isKeyword(word(4), "MUL")) {
					// 255 acts as one and 0 as zero: 128 times 128 gives 16384 / 255 = 64.
					for (size_t i = 0; i < r.pixels(); i++) layer[i] = (unsigned char)(layer[i] * other[i] / 255);
				} else if (isKeyword(word(4), "ADD")) {
					for (size_t i = 0; i < r.pixels(); i++) {
						int sum = layer[i] + other[i];
						layer[i] = (unsigned char)(sum > 255 ? 255 : sum);
					}
				}
			} else if (isKeyword(what, "RANDOM")) {
				const int divisor = number(word(3));
				if (divisor <= 0) continue;
				// Columns are the outer loop here, unlike elsewhere. Swapping the loops would hand
				// the same rand() sequence to other pixels and change the texture.
				for (int x = 0; x < r.W; x++)
					for (int y = 0; y < r.H; y++) layer[size_t(y) * r.W + x] = (unsigned char)(rand() % divisor);
			} else if (isKeyword(what, "RAIN") || isKeyword(what, "RAINX")) {
				const int divisor = number(word(3)), count = number(word(4));
				if (divisor <= 0) continue;
				rain(layer, r.W, r.H, divisor, count, what == "RAINX");
			}
		} else if (isKeyword(command, "GRADIANT")) {
			const int g = number(word(1)) - 1;
			if (g < 0 || g >= kGradients) continue;
			CRGBA* gradient = r.gradients[g];
			if (isKeyword(word(2), "RANDOMIZE")) {
				// Shuffles the 256 entries without making new colours: each of the 65536 pairs is
				// swapped in about 49 cases out of 100.
				for (int k = 0; k < 256; k++)
					for (int l = 0; l < 256; l++)
						if (rand() % 100 >= 51) std::swap(gradient[k], gradient[l]);
			} else if (isKeyword(word(2), "DEGRADE")) {
				int c1[3] = {0, 0, 0}, c2[3] = {0, 0, 0};
				str_parse_triplet(word(3).c_str(), &c1[0], &c1[1], &c1[2]);
				str_parse_triplet(word(4).c_str(), &c2[0], &c2[1], &c2[2]);
				CRGBA a, b;
				a.Init(float(c1[0]) * kInv255, float(c1[1]) * kInv255, float(c1[2]) * kInv255);
				b.Init(float(c2[0]) * kInv255, float(c2[1]) * kInv255, float(c2[2]) * kInv255);
				for (int k = 0; k < 256; k++) {
					// t ends at 255/256, so entry 0 is exactly the first colour while entry 255
					// stops just short of the second.
					const float t = float(k) / 256.0f;
					gradient[k].Init(a.r * (1.0f - t) + b.r * t, a.g * (1.0f - t) + b.g * t, a.b * (1.0f - t) + b.b * t,
					                 a.a * (1.0f - t) + b.a * t);
				}
			}
		} else if (isKeyword(command, "RESULT") && formatted && result) {
			// RESULT takes the mask value from word 2, the layer from word 4 and the gradient from
			// word 6; words 1, 3 and 5 are not looked at.
			const int n = layerIndex(word(4));
			const int g = number(word(6)) - 1;
			if (n < 0 || g < 0 || g >= kGradients) continue;
			compose(r, result, number(word(2)), n, g, words);
		}
	}
	delete state;
}

char* CTextureGeneration::loadScript(const char* path) {
	FILE* f = fopen(path, "r");
	if (f == nullptr) return nullptr;
	std::string file;
	char chunk[4096];
	size_t got;
	while ((got = fread(chunk, 1, sizeof chunk, f)) > 0) file.append(chunk, got);
	fclose(f);

	// The first two words, separated by any white space.
	size_t at = 0;
	auto nextWord = [&]() {
		while (at < file.size() && isspace((unsigned char)file[at])) at++;
		size_t start = at;
		while (at < file.size() && !isspace((unsigned char)file[at])) at++;
		return file.substr(start, at - start);
	};
	const std::string first = nextWord();
	const std::string maskName = nextWord();

	std::string script;
	if (first != "END") {
		// Starts right after the mask name, so whatever is left of that line becomes the first
		// script line.
		size_t pos = at;
		while (pos < file.size()) {
			size_t eol = file.find('\n', pos);
			std::string line = file.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
			pos = eol == std::string::npos ? file.size() : eol + 1;
			std::string clean;
			// Tabs are removed, not turned into blanks, so two words with only a tab between them
			// become one.
			for (char c : line)
				if (c != '\t' && c != '\r' && c != '\n') clean += c;
			script += clean;
			script += '\n';
			if (withoutBlanks(clean) == "END") break;
		}
	}
	char* text = static_cast<char*>(malloc(std::max(kScriptBytes, script.size() + 1)));
	if (text == nullptr) return nullptr;
	memcpy(text, script.c_str(), script.size() + 1);

	// The mask sits beside the script; a script in the current folder has its mask there too.
	std::string folder;
	const std::string p(path);
	size_t separator = p.find_last_of("/\\");
	if (separator != std::string::npos && separator > 0) folder = p.substr(0, separator);
	// A separator at index 0 means the root folder; without this case the empty folder name would
	// be taken for the current one.
	if (separator == 0)
		maskPath = "/" + maskName;
	else
		maskPath = folder.empty() ? maskName : folder + "/" + maskName;

	// The reader works on a copy, and the old pixels are freed only if it came back with another
	// pointer; an unchanged pointer is still in use by the mask.
	IMAGE_DATAS read = mask;
	READ_PNG(maskPath.c_str(), &read, 0);
	if (read.data != mask.data) free(mask.data);
	mask = read;

	// Layer 1 may be the mask's own buffer, so IMAGE commands on layer 1 then change the picture
	// that getMask() returns.
	unsigned char* planes[4] = {mask.data, nullptr, nullptr, nullptr};
	// Layer 1 is the mask's bytes only when it is a grey picture: FORMAT checks it holds W x H of them.
	size_t bytes[4] = {mask.isGray && mask.data ? size_t(mask.width) * size_t(mask.height) : 0, 0, 0, 0};
	run(text, planes, bytes);
	return text;
}
