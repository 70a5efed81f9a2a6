// Sound effect files: OGG Vorbis or WAV, from disk or memory, into a filled mono 16-bit sound slot,
// optionally resampled to 44,100 Hz; and the 16-bit stereo WAV writer.
//
// The loaders fill slots of the table of Sound.h and so run on its thread. Each returns a new slot the
// caller plays and frees, or null when the input gives no sound or no slot is free.
#pragma once

#include <cstdint>

struct SOUNDBUFFER;

constexpr int WAV_HEADER_BYTES = 44;

extern int snd_size_after_rescale; // samples made by the last resampling (0 when it refused)

// Reads the whole file and loads it as LoadSndMem does; null when the file cannot be read.
SOUNDBUFFER* LoadSnd(char* path);
// OGG first (8-bit samples x 256, at 44,100 Hz), else WAV.
SOUNDBUFFER* LoadSndMem(char* data, int size);
// The fixed 44-byte header's rate, bits (8 unsigned, anything else signed 16) and data length, the
// length cut to what the image holds; the data is mono PCM from byte 44 on, so stereo plays as a mono
// sound of twice the length. Null for an image shorter than the header.
SOUNDBUFFER* LoadWavMem(char* data, int size);
// As LoadSnd, the samples taken to be at rate Hz and resampled to 44,100 Hz.
SOUNDBUFFER* LoadWav(char* path, int rate);
SOUNDBUFFER* LoadSndMem(char* data, int size, int rate);
SOUNDBUFFER* LoadWavMem(char* data, int size, int rate);

// Linear resampling of count samples from rate Hz to 44,100 Hz, spanning input positions 0 to
// count - 2; the caller frees the result (free), whose length is snd_size_after_rescale. Fewer than
// two samples give copies of the one sample (or nothing). Null for a rate of 0 or below, or a result
// beyond what an int counts.
short* snd_rescale(short* samples, int count, int rate);

// The 44-byte header of 16-bit stereo PCM at 44,100 Hz for bytes bytes of data (RIFF size 36 + bytes).
void MakeWavHeader(unsigned char* h, uint32_t bytes);
// Writes the 44-byte header of 16-bit stereo PCM at 44,100 Hz and bytes bytes of data; false when the
// file cannot be written.
bool SaveSnd(const char* path, char* data, int bytes);
