// The check that a benchmark and its peer did the same work: each pair compares its two outputs once per run,
// outside the timed loops, and the run stops with an error when they differ, so that no table ever shows a ratio
// of two different jobs. Both benchmarks of a pair call Once with the same key before their loops; whichever runs
// first makes the check.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

namespace sameresult {

// Stops the run: the pair's ratio would compare unequal work.
[[noreturn]] inline void Fail(const std::string& pair, const std::string& why) {
	std::fprintf(stderr, "same-result check failed: %s: %s\n", pair.c_str(), why.c_str());
	std::fflush(stderr);
	std::exit(3);
}

inline void Require(bool same, const std::string& pair, const std::string& why) {
	if (!same) Fail(pair, why);
}

// Runs check() the first time a key is seen in this process.
template <class Check> void Once(const std::string& key, Check check) {
	static std::mutex lock;
	static std::set<std::string> done;
	{
		std::lock_guard<std::mutex> hold(lock);
		if (!done.insert(key).second) return;
	}
	check();
}

// Byte for byte.
inline void Bytes(const void* ours, size_t ourBytes, const void* peer, size_t peerBytes, const std::string& pair) {
	if (ourBytes != peerBytes)
		Fail(pair, "sizes differ (" + std::to_string(ourBytes) + " against " + std::to_string(peerBytes) + ")");
	if (ourBytes && std::memcmp(ours, peer, ourBytes) != 0) {
		const unsigned char* a = static_cast<const unsigned char*>(ours);
		const unsigned char* b = static_cast<const unsigned char*>(peer);
		size_t i = 0;
		while (a[i] == b[i]) i++;
		Fail(pair, "first difference at byte " + std::to_string(i));
	}
}

template <class A, class B> void Equal(const A& ours, const B& peer, const std::string& pair) {
	Bytes(ours.data(), ours.size() * sizeof(ours[0]), peer.data(), peer.size() * sizeof(peer[0]), pair);
}

// Two values within `tolerance`, absolute or relative to the larger magnitude, whichever is looser; NaN only
// against NaN.
inline bool Near(double ours, double peer, double tolerance) {
	if (std::isnan(ours) || std::isnan(peer)) return std::isnan(ours) && std::isnan(peer);
	const double scale = std::fmax(1.0, std::fmax(std::fabs(ours), std::fabs(peer)));
	return std::fabs(ours - peer) <= tolerance * scale;
}

inline void Close(double ours, double peer, double tolerance, const std::string& pair, const std::string& what) {
	if (!Near(ours, peer, tolerance))
		Fail(pair, what + ": " + std::to_string(ours) + " against " + std::to_string(peer) + " (tolerance " +
		               std::to_string(tolerance) + ")");
}

// n values of each side, element by element within `tolerance`.
template <class T, class U>
void CloseAll(const T* ours, const U* peer, size_t n, double tolerance, const std::string& pair,
              const std::string& what) {
	for (size_t i = 0; i < n; i++)
		if (!Near(static_cast<double>(ours[i]), static_cast<double>(peer[i]), tolerance))
			Fail(pair, what + " differ at " + std::to_string(i) + ": " + std::to_string(static_cast<double>(ours[i])) +
			               " against " + std::to_string(static_cast<double>(peer[i])));
}

} // namespace sameresult
