// libFuzzer target: offline rendering of a module image of any kind (TempMusicMem's reader chosen by
// signature) through the ticks and the mixer; the player's state is left as it was, an image no reader
// takes leaves the scratch song empty and writes nothing, a render stops within what it was asked for, and
// the voice buffers the render keeps for the next one are left all zero.
// The input's size picks the render: odd sizes render the whole span, even ones stop at the end of the first
// pattern; sizes with bits 1 and 2 both set (a quarter of them) render two one-second blocks (the carry from
// block to block), the others one. One second holds some fifty ticks, enough for every effect and row change, at
// half the cost of two.
// Seeds: three songs with effects, envelopes and slides,
// python3 tests/fixtures/modfile.py --songs fuzz/seeds/fuzz_module_render fuzz/seeds/make_module_render_seeds.json
// and a module of every signature and layout the writer makes (the .expect files it also writes are not seeds),
// python3 tests/fixtures/modfile.py fuzz/seeds/fuzz_module_render sig_mk:M.K.:1 sig_flt4:FLT4:2 sig_4flt:4FLT:3
//   sig_6chn:6CHN:4 sig_8chn:8CHN:5 sig_flt8:FLT8:6 sig_8flt:8FLT:7 sig_16ch:16CH:8 orders256:1208:9
//   fifteen:none:10 fifteen_5chn:5CHN:11 random_xm:xm:12 random_s3m:s3m:13
#include "audio/ModPlayer.h"

#include "audio/ModSong.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	constexpr int kFrames = 44100;
	static std::vector<short> out(2 * kFrames * 2 + 2);
	static Mod* const empty = NewModRecord();
	const int whole = int(size & 1);
	const int seconds = (size & 6) == 6 ? 2 : 1;
	std::vector<char> bytes(data, data + size);
	const size_t end = size_t(2 * kFrames * seconds); // the first short past what the render may write
	out[0] = out[end] = out[end + 1] = 0x5A5A;
	const int written = GenerateSoundFromBuffer(bytes.data(), (int)bytes.size(), 0, out.data(), seconds, whole);
	if (written == 0) {
		if (std::memcmp(&TempSong, empty, sizeof(Mod)) != 0) abort();
		if (out[0] != 0x5A5A) abort();
	}
	if (written < 0 || written > seconds * kFrames || out[end] != 0x5A5A || out[end + 1] != 0x5A5A) abort();
	if (!RenderVoicesClear()) abort();
	// the song read stays in the scratch song until the next read frees it: it goes now, so that the next input
	// starts from the empty scratch song the first did
	ClearSong(&TempSong);
	if (std::memcmp(&TempSong, empty, sizeof(Mod)) != 0) abort();
	return 0;
}
