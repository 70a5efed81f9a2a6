// Sound effect loaders (OGG and WAV, plain and resampled), the resampler and the WAV writer.
// Globals: defines snd_size_after_rescale; sets Size_OGG and NChannels_OGG through Load_OGGMem.
// Threads: the slot table's thread (the loaders fill slots); snd_rescale on any one thread at a time.
#include "audio/SoundFile.h"

#include "audio/OggPlayer.h"
#include "audio/Sound.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int snd_size_after_rescale = 0;

namespace {

inline uint32_t le32(const unsigned char* p) {
	return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline void put32(unsigned char* p, uint32_t v) {
	for (int i = 0; i < 4; i++) p[i] = (unsigned char)(v >> (8 * i));
}

inline void put16(unsigned char* p, unsigned v) {
	p[0] = (unsigned char)v;
	p[1] = (unsigned char)(v >> 8);
}

bool readWholeFile(const char* path, std::vector<char>& out) {
	FILE* f = path ? fopen(path, "rb") : nullptr;
	if (!f) return false;
	char buf[65536];
	size_t n;
	while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
		if (out.size() + n > (size_t)INT_MAX) {
			fclose(f);
			return false;
		}
		out.insert(out.end(), buf, buf + n);
	}
	fclose(f);
	return true;
}

// A new slot holding count samples at rate Hz; null when no slot is free.
SOUNDBUFFER* fillNewSlot(short* samples, int count, int rate) {
	if (count < 0 || count > INT_MAX / 2) return nullptr;
	SOUNDBUFFER* s = NewSound(0);
	if (!s) return nullptr;
	s->Fill((unsigned short*)samples, count * 2, rate);
	return s;
}

// The samples of an OGG image as 16-bit values; false when the bytes are not OGG Vorbis.
bool oggSamples(char* data, int size, std::vector<short>& out) {
	unsigned char* p = Load_OGGMem(data, size);
	if (!p) return false;
	out.resize((size_t)Size_OGG);
	for (size_t i = 0; i < out.size(); i++) out[i] = (short)((signed char)p[i] * 256);
	free(p);
	return true;
}

struct WavHeader {
	int rate = 0;
	int bits = 0;
	int bytes = 0; // data length, cut to what the image holds
};

bool readWavHeader(const char* data, int size, WavHeader* h) {
	if (!data || size < WAV_HEADER_BYTES) return false;
	const unsigned char* p = (const unsigned char*)data;
	h->rate = (int)le32(p + 24);
	h->bits = p[34] | (p[35] << 8);
	uint32_t length = le32(p + 40);
	uint32_t held = (uint32_t)(size - WAV_HEADER_BYTES);
	h->bytes = (int)(length < held ? length : held);
	return true;
}

// The header's data as 16-bit samples: 8-bit bytes b become (b - 127) x 128, 16-bit data is taken
// in whole samples.
std::vector<short> wavSamples(const char* data, const WavHeader& h) {
	const unsigned char* p = (const unsigned char*)data + WAV_HEADER_BYTES;
	std::vector<short> s;
	if (h.bits == 8) {
		s.resize((size_t)h.bytes);
		for (int i = 0; i < h.bytes; i++) s[i] = (short)((p[i] - 127) * 128);
	} else {
		s.resize((size_t)h.bytes / 2);
		for (size_t i = 0; i < s.size(); i++) s[i] = (short)(uint16_t)(p[2 * i] | (p[2 * i + 1] << 8));
	}
	return s;
}

SOUNDBUFFER* fillResampled(std::vector<short>& samples, int rate) {
	short* out = snd_rescale(samples.data(), (int)samples.size(), rate);
	if (!out) return nullptr;
	SOUNDBUFFER* s = fillNewSlot(out, snd_size_after_rescale, 44100);
	free(out);
	return s;
}

} // namespace

SOUNDBUFFER* LoadSnd(char* path) {
	std::vector<char> bytes;
	if (!readWholeFile(path, bytes)) return nullptr;
	return LoadSndMem(bytes.data(), (int)bytes.size());
}

SOUNDBUFFER* LoadWav(char* path, int rate) {
	std::vector<char> bytes;
	if (!readWholeFile(path, bytes)) return nullptr;
	return LoadSndMem(bytes.data(), (int)bytes.size(), rate);
}

SOUNDBUFFER* LoadSndMem(char* data, int size) {
	std::vector<short> samples;
	if (oggSamples(data, size, samples)) return fillNewSlot(samples.data(), (int)samples.size(), 44100);
	return LoadWavMem(data, size);
}

SOUNDBUFFER* LoadSndMem(char* data, int size, int rate) {
	std::vector<short> samples;
	if (oggSamples(data, size, samples)) return fillResampled(samples, rate);
	return LoadWavMem(data, size, rate);
}

SOUNDBUFFER* LoadWavMem(char* data, int size) {
	WavHeader h;
	if (!readWavHeader(data, size, &h)) return nullptr;
	std::vector<short> samples = wavSamples(data, h);
	return fillNewSlot(samples.data(), (int)samples.size(), h.rate);
}

SOUNDBUFFER* LoadWavMem(char* data, int size, int rate) {
	WavHeader h;
	if (!readWavHeader(data, size, &h)) return nullptr;
	std::vector<short> samples = wavSamples(data, h);
	return fillResampled(samples, rate);
}

short* snd_rescale(short* samples, int count, int rate) {
	snd_size_after_rescale = 0;
	if (rate <= 0 || count < 0 || (count > 0 && !samples)) return nullptr;
	const float length = (float)count * 44100.0f / (float)rate;
	if (!(length < 2147483648.0f)) return nullptr;
	const int n = (int)length;
	short* out = (short*)malloc((size_t)(n > 0 ? n : 1) * sizeof(short));
	if (!out) return nullptr;
	snd_size_after_rescale = n;
	if (count < 2) {
		// Nothing to interpolate between: the step would divide by zero or walk before the first sample.
		for (int i = 0; i < n; i++) out[i] = samples[0];
		return out;
	}
	const float step = (float)(count - 2) * (1.0f / (float)n);
	for (int i = 0; i < n; i++) {
		const float p = (float)i * step;
		const int k = (int)p;
		const float f = p - (float)k;
		const int a = k < count ? samples[k] : 0;
		const int b = k + 1 < count ? samples[k + 1] : a;
		out[i] = (short)(int)(f * (float)(b - a) + (float)a);
	}
	return out;
}

void MakeWavHeader(unsigned char* h, uint32_t bytes) {
	memcpy(h, "RIFF", 4);
	put32(h + 4, 36u + bytes);
	memcpy(h + 8, "WAVEfmt ", 8);
	put32(h + 16, 16);
	put16(h + 20, 1);
	put16(h + 22, 2);
	put32(h + 24, 44100);
	put32(h + 28, 176400);
	put16(h + 32, 4);
	put16(h + 34, 16);
	memcpy(h + 36, "data", 4);
	put32(h + 40, bytes);
}

bool SaveSnd(const char* path, char* data, int bytes) {
	if (bytes < 0 || (bytes > 0 && !data)) bytes = 0;
	unsigned char h[WAV_HEADER_BYTES];
	MakeWavHeader(h, (uint32_t)bytes);
	FILE* f = path ? fopen(path, "wb") : nullptr;
	if (!f) return false;
	bool ok = fwrite(h, 1, sizeof h, f) == sizeof h;
	if (bytes > 0) ok = fwrite(data, 1, (size_t)bytes, f) == (size_t)bytes && ok;
	return fclose(f) == 0 && ok;
}
