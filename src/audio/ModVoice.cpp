// The rendering of one voice for one tick: a sample, as PlayedOf clamps it, resampled into the voice's
// buffer. Globals: reads LEN_TICK, base and ptrVoices, writes the voice records' position and period.
// Threads: the one thread that drives the player.
//
// The fuzzing build leaves the per-sample comparisons of this file out of its comparison tracing (its
// CMakeLists.txt): they ran once a sample and were most of a render, and what they compare (positions
// against loop points) is no value a fuzzer needs to guess. The edge coverage stays.
#include "audio/ModPlayerLocal.h"

#include <cstring>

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

template <bool Clamp> void renderVoice(int channel, const PlayedSample& s, float step, float gain, float left) {
	short* out = ptrVoices[channel];
	if (!out) return;
	out += 2 * base;
	ModVoice& v = Voices[channel];
	float pos = v.position;
	const int16_t* d = s.data;
	const int len = s.length, ls = s.loop_start, ll = s.loop_length;
	int k = 0;
	if (s.loop == Loop::Forward) {
		const int end = ls + ll;
		for (; k < LEN_TICK; k++) {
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
			pos += step;
		}
	} else if (s.loop == Loop::PingPong) {
		const int span = 2 * ll;
		auto index = [&](int at) {
			if (at < ls) return at;
			const int u = (at - ls) % span;
			return u < ll ? ls + u : ls + ll - (u % ll);
		};
		for (; k < LEN_TICK; k++) {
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
	} else {
		for (; k < LEN_TICK; k++) {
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
