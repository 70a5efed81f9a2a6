// The encoder's match search done the plain way, for the storage tests and the encoder's fuzz target: every
// candidate from the nearest back to the window's far end, with no chain to skip any, and the tokens read back
// from a stream by the reference reader (DeflateReference.h), so that the two can be compared token by token.
#pragma once

#include "DeflateReference.h"
#include "base/NoCoverage.h"

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace deflate_walk {

// (0, byte) for a literal, (length, distance) for a match.
using Token = std::pair<int, int>;

// The tokens of the search as it is described, walking every candidate from the nearest back to the window's
// far end. The candidates whose three bytes differ from those searched are passed over through a list of the
// earlier positions of each three bytes, made beforehand from the bytes alone: the walk costs the candidates it
// extends, not the window at every position (which held a fuzz target to a few inputs a second). A walk stops
// early only once its best match is as long as a match there can be, when no candidate after it could be chosen.
// Out of a fuzz target's coverage: what the fuzzer steers by is the encoder's code, not the reference's.
ENGINE_NO_COVERAGE inline std::vector<Token> WalkEveryCandidate(const uint8_t* src, size_t n, int maxTries,
                                                                int window) {
	std::vector<Token> tokens;
	std::unordered_set<uint32_t> seen; // the three bytes seen, as the encoder's set holds them
	auto sequence = [&](size_t at) { return src[at] | (src[at + 1] << 8) | (src[at + 2] << 16); };
	// before[k]: the nearest position before k with the same three bytes as k, or n for none
	std::vector<size_t> before(n, n);
	{
		std::unordered_map<uint32_t, size_t> last;
		for (size_t k = 0; k + 2 < n; k++) {
			auto [it, fresh] = last.emplace(static_cast<uint32_t>(sequence(k)), k);
			if (!fresh) {
				before[k] = it->second;
				it->second = k;
			}
		}
	}
	for (size_t pos = 0; pos < n;) {
		if (pos < 5 || pos + 3 >= n) {
			if (pos + 3 < n) seen.insert(static_cast<uint32_t>(sequence(pos)));
			tokens.push_back({0, src[pos++]});
			continue;
		}
		if (seen.insert(static_cast<uint32_t>(sequence(pos))).second) {
			tokens.push_back({0, src[pos++]});
			continue;
		}
		const size_t e = pos < static_cast<size_t>(window) ? 0 : pos - static_cast<size_t>(window);
		const size_t longest = n - pos - 1 < 257 ? n - pos - 1 : 257;
		size_t best = 0, distance = 0;
		if (pos - 1 > e && maxTries >= 1) {
			int tries = 0;
			for (size_t k = before[pos]; k != n && k > e && tries < maxTries && best < longest; k = before[k]) {
				size_t m = 3;
				while (pos + m + 1 < n && m <= 256 && src[k + m] == src[pos + m]) m++;
				if (m > best) {
					best = m;
					distance = pos - k;
					tries++;
				}
			}
		}
		if (best == 0) {
			tokens.push_back({0, src[pos++]});
			continue;
		}
		tokens.push_back({static_cast<int>(best), static_cast<int>(distance)});
		pos += best;
		seen.insert(static_cast<uint32_t>(sequence(pos - 3)));
		seen.insert(static_cast<uint32_t>(sequence(pos - 2)));
	}
	return tokens;
}

// The tokens of the blocks the reference reader found, with the literals' bytes taken from the data they
// decoded to.
inline std::vector<Token> TokensOf(const RefResult& r) {
	std::vector<Token> got;
	size_t at = 0;
	for (const RefBlock& b : r.blocks) {
		size_t match = 0;
		for (int kind : b.tokenKinds) {
			if (kind == 0) {
				got.push_back({0, at < r.out.size() ? r.out[at] : -1});
				at++;
			} else if (match < b.matchList.size()) {
				got.push_back(b.matchList[match++]);
				at += static_cast<size_t>(got.back().first);
			}
		}
	}
	return got;
}

} // namespace deflate_walk
