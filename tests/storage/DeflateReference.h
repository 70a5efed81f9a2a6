// An independent reading of raw deflate streams for the tests: a slow canonical-code decoder written
// from RFC 1951 that also reports what each block looks like (final bit, type, token count, code
// lengths), so the encoder's streams can be checked without trusting the engine's own decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct RefBlock {
	int final = 0;
	int type = 0;
	int tokens = 0;			   // literals and matches, end-of-block not counted
	int literals = 0;
	int matches = 0;
	bool endSeen = false;		  // the block's end-of-block code was read
	std::vector<int> litLengths;  // dynamic blocks: the literal/length code lengths
	std::vector<int> distLengths; // dynamic blocks: the distance code lengths
	std::vector<int> clLengths;	  // dynamic blocks: the 19 code-length code lengths, by symbol
	std::vector<std::pair<int, int>> matchList; // (length, distance) of each match, in order
	std::vector<int> tokenKinds; // 0 literal, 1 match, in order
};

struct RefResult {
	bool ok = false;
	std::vector<uint8_t> out;
	std::vector<RefBlock> blocks;
	uint64_t bits = 0; // bits consumed up to the end of the last block decoded
};

// Decodes until a final block ends, the output reaches limit, or the input runs out.
RefResult RefInflate(const uint8_t* src, size_t len, size_t limit);

// Kraft sum of a set of code lengths, in units of 2^-15 (32768 = a complete code).
long KraftSum(const std::vector<int>& lengths);
