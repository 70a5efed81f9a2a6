// The replay check of a fuzz target: linked with the target's LLVMFuzzerTestOneInput in place of libFuzzer's
// main, it runs the inputs it is given in several orders and stops when an input does something different
// depending on what ran before it in the process. An input's run is summed up by the code it reached (the
// coverage counters the build puts in every library, in libFuzzer's count classes: the branches a fuzzer tells
// inputs apart by) and by whatever the target notes of its results (FuzzReplayNote, fuzz/FuzzReplay.h).
//
//   NAME_replay FILE_OR_FOLDER...
//
// Order of runs, over the inputs s1..sn and the empty input:
//   1. each input twice in a row, s1 s1 s2 s2 ...: the second run of each is its reference (the first may
//      take what a process makes once, such as a table built on first use);
//   2. backwards, each once: every input now follows the one after it;
//   3. forwards, each once: every input now follows the one before it (s1 follows sn).
// Every run of passes 2 and 3 must sum up as its reference did. Anything an input leaves behind that the next
// reads (a variable, a pool, a global, a log, a cache, a file) shows as a difference, or as the address
// checker's report where the next input reads what the previous one left.
#include "../FuzzReplay.h"

#include <sanitizer/common_interface_defs.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

namespace {

struct Range {
	uint8_t* start;
	uint8_t* stop;
};
std::vector<Range> counters;
struct PcRange {
	const uintptr_t* start;
	const uintptr_t* stop;
};
std::vector<PcRange> pcs;

uint64_t noteHash = 0;
size_t noteBytes = 0;

uint64_t Mix(uint64_t h, uint64_t v) {
	h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
	return h * 0xFF51AFD7ED558CCDull;
}

// libFuzzer's classes of a counter: 1, 2, 3, 4-7, 8-15, 16-31, 32-127, 128 and more
uint8_t CountClass(uint8_t c) {
	if (c <= 3) return c;
	if (c < 8) return 4;
	if (c < 16) return 5;
	if (c < 32) return 6;
	if (c < 128) return 7;
	return 8;
}

// The counters an input reached, by their number (every module in turn) in ascending order, with their classes:
// an input reaches a few thousand of the hundreds of thousands, so a corpus of thousands of inputs keeps its
// references in a few megabytes.
struct Summary {
	std::vector<uint32_t> at;
	std::vector<uint8_t> classes;
	uint64_t notes = 0;
	size_t noteBytes = 0;
	int result = 0;
};

// Calls f(counter, class, class of the reference) for every counter whose class differs between s and r.
template <class F> void ForEachDifference(const Summary& s, const Summary& r, F f) {
	size_t i = 0, j = 0;
	while (i < s.at.size() || j < r.at.size()) {
		if (j == r.at.size() || (i < s.at.size() && s.at[i] < r.at[j])) {
			f(s.at[i], s.classes[i], 0);
			i++;
		} else if (i == s.at.size() || r.at[j] < s.at[i]) {
			f(r.at[j], 0, r.classes[j]);
			j++;
		} else {
			if (s.classes[i] != r.classes[j]) f(s.at[i], s.classes[i], r.classes[j]);
			i++;
			j++;
		}
	}
}

Summary Run(const std::vector<uint8_t>& input) {
	for (const Range& r : counters) std::memset(r.start, 0, (size_t)(r.stop - r.start));
	noteHash = 0;
	noteBytes = 0;
	// a copy of its own, as libFuzzer gives: the address checker sees a read past the input's end
	uint8_t* copy = static_cast<uint8_t*>(std::malloc(input.size() ? input.size() : 1));
	if (!input.empty()) std::memcpy(copy, input.data(), input.size());
	Summary s;
	s.result = LLVMFuzzerTestOneInput(copy, input.size());
	std::free(copy);
	uint32_t k = 0;
	for (const Range& r : counters)
		for (const uint8_t* c = r.start; c < r.stop; c++, k++)
			if (*c) {
				s.at.push_back(k);
				s.classes.push_back(CountClass(*c));
			}
	s.notes = noteHash;
	s.noteBytes = noteBytes;
	return s;
}

// the place in the code of counter k (the modules' tables of program counters, in the counters' order), in the
// symboliser's format
std::string Where(size_t k, const char* format) {
	for (const PcRange& p : pcs) {
		const size_t n = (size_t)(p.stop - p.start) / 2;
		if (k < n) {
			char text[1024];
			__sanitizer_symbolize_pc(reinterpret_cast<void*>(p.start[2 * k]), format, text, sizeof text);
			return text;
		}
		k -= n;
	}
	return "?";
}

// Code of the system's headers (the standard library inlined into the engine, or its templates made for it, which
// carry no line table) may branch on the addresses the allocator hands out, such as a string's test of whether a
// text it copies lies inside itself, or on the capacity a kept container already has: such a place reached
// differently is no state an input left. Every file of the engine and its targets has a line table.
bool SystemCode(size_t k) {
	const std::string file = Where(k, "%s");
	return file.rfind("/usr/", 0) == 0 || file == "<null>" || file.empty();
}

bool ReadFile(const std::string& path, std::vector<uint8_t>* out) {
	FILE* f = std::fopen(path.c_str(), "rb");
	if (!f) return false;
	uint8_t buffer[65536];
	size_t n;
	while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out->insert(out->end(), buffer, buffer + n);
	std::fclose(f);
	return true;
}

void Collect(const std::string& path, std::vector<std::string>* files) {
	struct stat st;
	if (stat(path.c_str(), &st) != 0) {
		std::fprintf(stderr, "replay: no %s\n", path.c_str());
		std::exit(2);
	}
	if (!S_ISDIR(st.st_mode)) {
		files->push_back(path);
		return;
	}
	DIR* d = opendir(path.c_str());
	std::vector<std::string> names;
	while (dirent* e = d ? readdir(d) : nullptr)
		if (e->d_name[0] != '.') names.push_back(path + "/" + e->d_name);
	if (d) closedir(d);
	std::sort(names.begin(), names.end());
	for (const std::string& n : names) Collect(n, files);
}

} // namespace

extern "C" void FuzzReplayNote(const void* data, size_t size) {
	const uint8_t* p = static_cast<const uint8_t*>(data);
	for (size_t k = 0; k < size; k++) noteHash = Mix(noteHash, p[k]);
	noteHash = Mix(noteHash, size);
	noteBytes += size;
}

extern "C" void __sanitizer_cov_8bit_counters_init(uint8_t* start, uint8_t* stop) {
	if (start < stop) counters.push_back({start, stop});
}

extern "C" void __sanitizer_cov_pcs_init(const uintptr_t* start, const uintptr_t* stop) {
	if (start < stop) pcs.push_back({start, stop});
}

int main(int argc, char** argv) {
	if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
	std::vector<std::string> files;
	for (int k = 1; k < argc; k++) Collect(argv[k], &files);
	std::vector<std::string> names{"(empty input)"};
	std::vector<std::vector<uint8_t>> inputs(1);
	for (const std::string& f : files) {
		inputs.emplace_back();
		if (!ReadFile(f, &inputs.back())) {
			std::fprintf(stderr, "replay: cannot read %s\n", f.c_str());
			return 2;
		}
		names.push_back(f);
	}
	const size_t n = inputs.size();
	std::vector<Summary> reference(n);
	for (size_t k = 0; k < n; k++) {
		Run(inputs[k]);
		reference[k] = Run(inputs[k]);
	}
	int failures = 0;
	auto check = [&](size_t k, size_t after) {
		const Summary s = Run(inputs[k]);
		const Summary& r = reference[k];
		if (s.notes == r.notes && s.result == r.result) {
			bool same = true;
			ForEachDifference(s, r, [&](size_t c, uint8_t, uint8_t) {
				if (same && !SystemCode(c)) same = false;
			});
			if (same) return;
		}
		failures++;
		std::fprintf(stderr, "replay: %s run after %s does not do what it does run after itself\n",
		             names[k].c_str(), names[after].c_str());
		if (s.notes != r.notes || s.noteBytes != r.noteBytes)
			std::fprintf(stderr, "  the target's notes of its results differ (%zu bytes, %zu after itself)\n",
			             s.noteBytes, r.noteBytes);
		if (s.result != r.result) std::fprintf(stderr, "  result %d, %d after itself\n", s.result, r.result);
		int shown = 0;
		size_t differ = 0;
		ForEachDifference(s, r, [&](size_t c, uint8_t now, uint8_t before) {
			differ++;
			if (shown++ < 8)
				std::fprintf(stderr, "  count class %d, %d after itself: %s\n", now, before,
				             Where(c, "%s:%l %F (%m+%o)").c_str());
		});
		if (differ) std::fprintf(stderr, "  %zu places of the code reached differently\n", differ);
	};
	for (size_t k = n; k-- > 0;) check(k, (k + 1) % n);
	for (size_t k = 0; k < n; k++) check(k, (k + n - 1) % n);
	if (failures) {
		std::fprintf(stderr, "replay: %d runs differ: the target carries state from one input to the next\n",
		             failures);
		return 1;
	}
	std::printf("replay: %zu inputs, each the same after itself and after two others\n", n);
	return 0;
}
