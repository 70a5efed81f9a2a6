// The rendering of one voice for one tick: a sample, as PlayedOf clamps it, resampled into the voice's
// buffer. Globals: reads LEN_TICK, base and ptrVoices, writes the voice records' position and period.
// Threads: the one thread that drives the player.
//
// The fuzzing build leaves the per-sample comparisons of this file out of its comparison tracing (its
// CMakeLists.txt): they ran once a sample and were most of a render, and what they compare (positions
// against loop points) is no value a fuzzer needs to guess. The edge coverage stays.
#include "audio/ModPlayerLocal.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace modplayer {

namespace {

// Between two 16-bit values at a gain of 0 to 1 the value stays within 16 bits; Clamp is for other
// gains, where it is clamped as a float first (an out-of-range conversion to int is undefined).
template <bool Clamp> inline int sampleValue(float s0, float s1, float f, float gain) {
	float v = (s0 + (s1 - s0) * f) * gain;
	if (Clamp) {
		if (!(v > -32768.0f)) v = v != v ? 0.0f : -32768.0f;
		if (v > 32767.0f) v = 32767.0f;
	}
	return (int)v;
}

inline void put(short* out, int v, float left) {
	const int l = (int)((float)v * left);
	out[0] = (short)l;
	out[1] = (short)(v - l);
}

} // namespace

void RenderSilence(int channel) {
	short* out = ptrVoices[channel];
	if (!out) return;
	memset2(out + 2 * base, 0, LEN_TICK * 4);
}

namespace {

// A run of frames whose positions need no chain of additions. Within one binade of floats [2^e, 2^(e+1)) every
// position is a whole number of its spacing u, so position + step rounds to position + d × u for one whole d
// (step ÷ u rounded) whatever the position, unless step ÷ u lies exactly half-way between two whole numbers.
// The frames of a run then sit at (at + t × d) × u: the integer part and the fraction of each come from whole
// numbers, exactly the floats the additions one after another and the scalar split give. A run ends before the
// binade's top and before limit, so that it reads data[i] and data[i + 1] and never wraps or stops; the frames
// past it (the loop's last value, the wrap, the stop, positions below 1) go one at a time.
struct Run {
	int frames = 0;
	int64_t at = 0, step = 0; // the first position and the step in units u
	int shift = 0;            // u = 2^-shift
};

constexpr int kMinRunFrames = 8;       // below this the set-up costs more than the frames save
constexpr int kRunPositions = 1 << 24; // positions and limits at or past this are left to single frames

Run runFrom(float pos, float step, int limit, int most) {
	Run r;
	if (!(pos >= 1.0f) || !(pos < (float)limit) || !(step >= 1.0e-30f) || !(step < 65536.0f) || limit >= kRunPositions)
		return r;
	// pos = at × 2^(e - 150) with at of 24 bits, e its biased exponent (127 to 150 here); step likewise.
	const uint32_t pb = std::bit_cast<uint32_t>(pos), sb = std::bit_cast<uint32_t>(step);
	const int e = (int)(pb >> 23), es = (int)(sb >> 23);
	const int64_t at = (int64_t)((pb & 0x7fffff) | 0x800000), sm = (int64_t)((sb & 0x7fffff) | 0x800000);
	int64_t d;
	const int shift = es - e;
	if (shift >= 0) {
		if (shift > 24) return r; // past the binade in one step
		d = sm << shift;
	} else if (shift < -25) {
		d = 0; // below half of u: the position stays
	} else {
		const int64_t half = (int64_t)1 << (-shift - 1), rest = sm & ((half << 1) - 1);
		if (rest == half) return r; // a tie: the rounding then depends on the position
		d = (sm >> -shift) + (rest > half ? 1 : 0);
	}
	const int64_t top = std::min((int64_t)1 << 24, (int64_t)limit << (150 - e));
	const int64_t frames = d == 0 ? most : (top - at + d - 1) / d;
	r.frames = (int)std::min<int64_t>(frames, most);
	r.at = at;
	r.step = d;
	r.shift = 150 - e;
	return r;
}

// The position of frame t of a run, as a float (exact: fewer than 2^24 units of a power of two).
inline float runPosition(const Run& r, int t) {
	return (float)(r.at + (int64_t)t * r.step) * std::bit_cast<float>((uint32_t)(127 - r.shift) << 23);
}

template <bool Clamp> void renderRun(short* out, const Run& r, const int16_t* data, float gain, float left) {
	constexpr int kStretch = 128;
	alignas(16) int32_t pairs[kStretch];     // data[i] and data[i + 1] as they lie in memory
	alignas(16) int32_t fractions[kStretch]; // in units u
	const float unit = std::bit_cast<float>((uint32_t)(127 - r.shift) << 23);
	const int64_t mask = ((int64_t)1 << r.shift) - 1;
	int64_t at = r.at;
	for (int from = 0; from < r.frames; from += kStretch) {
		const int n = std::min(kStretch, r.frames - from);
		for (int t = 0; t < n; t++, at += r.step) {
			memcpy(&pairs[t], data + (at >> r.shift), 4);
			fractions[t] = (int32_t)(at & mask);
		}
		short* o = out + 2 * from;
		int t = 0;
#if defined(__SSE2__)
		const __m128 g = _mm_set1_ps(gain), pan = _mm_set1_ps(left), u = _mm_set1_ps(unit);
		for (; t + 4 <= n; t += 4) {
			const __m128i pair = _mm_load_si128((const __m128i*)(pairs + t));
			const __m128 s0 = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_slli_epi32(pair, 16), 16));
			const __m128 s1 = _mm_cvtepi32_ps(_mm_srai_epi32(pair, 16));
			const __m128 f = _mm_mul_ps(_mm_cvtepi32_ps(_mm_load_si128((const __m128i*)(fractions + t))), u);
			__m128 v = _mm_mul_ps(_mm_add_ps(s0, _mm_mul_ps(_mm_sub_ps(s1, s0), f)), g);
			if (Clamp) {
				v = _mm_and_ps(v, _mm_cmpord_ps(v, v)); // NaN becomes 0
				v = _mm_min_ps(_mm_max_ps(v, _mm_set1_ps(-32768.0f)), _mm_set1_ps(32767.0f));
			}
			const __m128i value = _mm_cvttps_epi32(v);
			const __m128i l = _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(value), pan));
			const __m128i rest = _mm_sub_epi32(value, l);
			// The low 16 bits of each, as the scalar stores keep them (a saturating pack would not).
			const __m128i lo = _mm_srai_epi32(_mm_slli_epi32(_mm_unpacklo_epi32(l, rest), 16), 16);
			const __m128i hi = _mm_srai_epi32(_mm_slli_epi32(_mm_unpackhi_epi32(l, rest), 16), 16);
			_mm_storeu_si128((__m128i*)(o + 2 * t), _mm_packs_epi32(lo, hi));
		}
#endif
		for (; t < n; t++) {
			int16_t two[2];
			memcpy(two, &pairs[t], 4);
			put(o + 2 * t, sampleValue<Clamp>(two[0], two[1], (float)fractions[t] * unit, gain), left);
		}
	}
}

template <bool Clamp>
void renderPingPong(short* out, ModVoice& v, const PlayedSample& s, float step, float gain, float left) {
	float pos = v.position;
	const int16_t* d = s.data;
	const int len = s.length, ls = s.loop_start, ll = s.loop_length;
	const int span = 2 * ll;
	auto index = [&](int at) {
		if (at < ls) return at;
		const int u = (at - ls) % span;
		return u < ll ? ls + u : ls + ll - (u % ll);
	};
	for (int k = 0; k < LEN_TICK; k++) {
		int i = (int)pos;
		const float f = pos - (float)i;
		if (i > ls) {
			const int u = (i - ls) % span;
			pos = (float)(ls + u) + f;
			i = ls + u;
		}
		int at = index(i);
		// The turning point reads one value past the loop, which may be the sample's end.
		if (at >= len) at = len - 1;
		const int next = index(i + 1);
		const float s0 = d[at];
		const float s1 = next < len ? d[next] : s0;
		put(out + 2 * k, sampleValue<Clamp>(s0, s1, f, gain), left);
		pos += step;
	}
	v.position = pos;
}

// Forward loops and samples without a loop: runs where they are long enough, single frames (the wraps, the stop,
// the positions below 1 and the binades' tops) between them.
template <bool Clamp> void renderVoice(int channel, const PlayedSample& s, float step, float gain, float left) {
	short* out = ptrVoices[channel];
	if (!out) return;
	out += 2 * base;
	ModVoice& v = Voices[channel];
	if (s.loop == Loop::PingPong) {
		renderPingPong<Clamp>(out, v, s, step, gain, left);
		return;
	}
	float pos = v.position;
	const int16_t* d = s.data;
	const int len = s.length, ls = s.loop_start, ll = s.loop_length;
	const bool loops = s.loop == Loop::Forward;
	const int end = ls + ll;
	// Below the loop's last value its next is data[i + 1]; without a loop, below length - 1 both values are data.
	const int runLimit = (loops ? end : len) - 1;
	for (int k = 0; k < LEN_TICK;) {
		const Run run = runFrom(pos, step, runLimit, LEN_TICK - k);
		if (run.frames >= kMinRunFrames) {
			renderRun<Clamp>(out + 2 * k, run, d, gain, left);
			pos = runPosition(run, run.frames - 1) + step;
			k += run.frames;
			continue;
		}
		// A short run's frames go one at a time, without asking for a run at each.
		for (int single = run.frames > 0 ? run.frames : 1; single > 0 && k < LEN_TICK; single--, k++) {
			if (loops) {
				int i = (int)pos;
				const float f = pos - (float)i;
				// Inside the loop the wrap changes nothing, so only a position past its end is wrapped.
				if (i >= end) {
					i = ls + (i - ls) % ll;
					pos = (float)i + f;
				}
				const int j = i + 1 == end ? ls : i + 1;
				const float s0 = d[i];
				const float s1 = j < len ? d[j] : s0;
				put(out + 2 * k, sampleValue<Clamp>(s0, s1, f, gain), left);
			} else {
				const int i = (int)pos;
				if (s.readsPastEnd ? i > len : i >= len) {
					v.position = 0.0f;
					v.period = 0;
					memset2(out + 2 * k, 0, (LEN_TICK - k) * 4);
					return;
				}
				const float f = pos - (float)i;
				// The value at length is the zero tail a MOD sample carries.
				const float s0 = i < len ? d[i] : 0.0f;
				const float s1 = i + 1 < len ? d[i + 1] : s0;
				put(out + 2 * k, sampleValue<Clamp>(s0, s1, f, gain), left);
			}
			pos += step;
		}
	}
	v.position = pos;
}

} // namespace

void RenderVoice(int channel, const PlayedSample& s, float step, float gain, float left) {
	if (gain >= 0.0f && gain <= 1.0f)
		renderVoice<false>(channel, s, step, gain, left);
	else
		renderVoice<true>(channel, s, step, gain, left);
}

} // namespace modplayer
