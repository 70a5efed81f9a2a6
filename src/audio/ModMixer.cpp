// The module mixer and its recorder, the player's start and stop, the mixer thread and offline
// rendering. Globals: the clamping table, the mix block, the recording, the thread and its stream;
// reads and writes the player state of ModPlayer.h. Threads: MixNext on the mixer thread while it
// runs; SaveToWav and CloseSaveToWav from the application's thread at any time; the rest from the
// thread that drives the player.
//
// Index: [SECTION] Clamping table  [SECTION] Mixing  [SECTION] Recorder  [SECTION] Start and stop
//        [SECTION] Mixer thread  [SECTION] Offline rendering
#include "audio/ModPlayer.h"

#include "audio/ModPlayerLocal.h"
#include "audio/ModSong.h"
#include "audio/ModSongList.h"
#include "audio/OggPlayer.h" // OGGSTREAM: the queue both streaming threads keep; the level meter
#include "audio/Periods.h"
#include "audio/SoundFile.h" // MakeWavHeader
#include "base/NoCoverage.h"

#include <sanitizer/asan_interface.h> // ASAN_POISON_MEMORY_REGION: nothing outside the address checker

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Built with the address checker: the mixer marks and checks spans through its interface.
#if defined(__SANITIZE_ADDRESS__)
#define MOD_RENDER_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MOD_RENDER_POISON 1
#endif
#endif

using namespace modplayer;

short* Saturation = nullptr;
short ActualBufferToBeMixed[MOD_MIX_FRAMES * 2];
std::atomic<FILE*> f_save_to_wav{nullptr};
int len_save_to_wav = 0;

namespace {

constexpr size_t kSaturationEntries = 131072; // -65,536 to 65,535

std::thread ThreadOwnMixer;
OGGSTREAM ModStream; // source_secondary and buffer_secondary; the mixer thread's while it runs
// Raised by the mixer around each use of the recording, so that CloseSaveToWav never closes the file
// under a write.
std::atomic<int> wavInUse{0};

void tickOf(Mod* song) {
	if (song->s3m == 1)
		PlayingTickS3M(song);
	else if (song->xm == 1)
		PlayingTickXM(song);
	else
		PlayingTick(song);
}

void resetTempo() {
	frequencegenerale = 50.0f;
	LEN_TICK = 882;
}

} // namespace

// [SECTION] Clamping table

void PrecalcSaturation() {
	if (Saturation) return;
	Saturation = (short*)malloc(kSaturationEntries * sizeof(short));
	if (!Saturation) return;
	for (int i = -65536; i < 65536; i++) Saturation[i + 65536] = (short)clampInt(i, -32767, 32767);
}

void FreeSaturation() {
	free(Saturation);
	Saturation = nullptr;
}

void memset2(void* p, int value, int bytes) {
	if (bytes > 0) memset(p, value, (size_t)bytes);
}

// [SECTION] Mixing

namespace {

// Under the address checker: stops with its report when any byte of the span is not addressable, as the
// per-access checks of a loop left out of them would have.
void checkAddressable(const void* p, size_t bytes) {
#if defined(MOD_RENDER_POISON)
	if (void* bad = __asan_region_is_poisoned(const_cast<void*>(p), bytes))
		__asan_report_error(__builtin_return_address(0), __builtin_frame_address(0), __builtin_frame_address(0), bad,
		                    0, 1);
#else
	(void)p;
	(void)bytes;
#endif
}

bool voicesReady() {
	for (short* b : ptrVoices)
		if (!b) return false;
	return true;
}

// Sums frames from to frames of the voices into the mix block through the clamping table. The loop has no
// branch worth a fuzzer's coverage, and under the coverage build its per-sample checks were most of a render:
// it is left out of that instrumentation and of the per-access address and undefined-behaviour checks. What
// those would catch is checked here once a voice instead: every span it reads or writes is addressable, and
// the table index stays within it (out holds -32,767 to 32,767 and a halved sample -16,384 to 16,383).
//
// The block is summed a stretch at a time, every voice into one stretch before the next, so that the stretch
// stays in the nearest cache while the voices pass through it once. Eight samples go at once where the
// processor has 16-bit lanes: the table's entry for out + (in >> 1) is that sum clamped to -32,767 to 32,767,
// which a saturating add (to -32,768 to 32,767) followed by a maximum with -32,767 gives; the samples left over
// go through the table itself.
#if defined(__clang__)
__attribute__((no_sanitize("coverage", "address", "undefined")))
#endif
void sumVoices(unsigned int from, unsigned int frames) {
	constexpr int kStretch = 2048; // samples: 4 KB of the block
	const int n = 2 * (int)clampInt((int)frames, 0, MOD_MIX_MAX_REQUEST);
	const int first = 2 * (int)clampInt((int)from, 0, (int)frames);
	short* out = ActualBufferToBeMixed;
	memset(out + first, 0, (size_t)(n - first) * sizeof(short));
	checkAddressable(Saturation, kSaturationEntries * sizeof(short));
	const short* sat = Saturation + 65536;
	const int voices = clampInt(NVoices, 0, MOD_VOICES);
	for (int v = 0; v < voices; v++) checkAddressable(ptrVoices[v] + first, (size_t)(n - first) * sizeof(short));
	for (int at = first; at < n; at += kStretch) {
		const int stop = std::min(n, at + kStretch);
		for (int v = 0; v < voices; v++) {
			const short* in = ptrVoices[v];
			int s = at;
#if defined(__SSE2__)
			const __m128i low = _mm_set1_epi16(-32767);
			for (; s + 8 <= stop; s += 8) {
				const __m128i half = _mm_srai_epi16(_mm_loadu_si128((const __m128i*)(in + s)), 1);
				const __m128i sum = _mm_adds_epi16(_mm_loadu_si128((const __m128i*)(out + s)), half);
				_mm_storeu_si128((__m128i*)(out + s), _mm_max_epi16(sum, low));
			}
#endif
			for (; s < stop; s++) out[s] = sat[out[s] + (in[s] >> 1)];
		}
	}
}

// Moves what the voices hold beyond the block to their start.
void keepRest(unsigned int frames) {
	base -= (int)frames;
	if (base <= 0) return;
	for (short* b : ptrVoices) memmove(b, b + 2 * frames, (size_t)base * 4);
}

void record(unsigned int frames) {
	wavInUse.store(1);
	FILE* f = f_save_to_wav.load();
	if (f) {
		unsigned char bytes[4096];
		const int n = 2 * (int)frames;
		for (int at = 0; at < n;) {
			int k = 0;
			for (; k < (int)sizeof bytes / 2 && at < n; k++, at++) {
				const unsigned short v = (unsigned short)ActualBufferToBeMixed[at];
				bytes[2 * k] = (unsigned char)(v & 0xff);
				bytes[2 * k + 1] = (unsigned char)(v >> 8);
			}
			fwrite(bytes, 1, (size_t)k * 2, f);
		}
		len_save_to_wav += n * 2;
	}
	wavInUse.store(0);
}

void measure(unsigned int frames) {
	if (GET_EQUALIZER.load(std::memory_order_acquire) == 0 || frames == 0) return;
	long left = 0, right = 0;
	for (unsigned i = 0; i < frames; i++) {
		left += abs(ActualBufferToBeMixed[2 * i]);
		right += abs(ActualBufferToBeMixed[2 * i + 1]);
	}
	ValueLeft.store((int)(left / (long)frames), std::memory_order_release);
	ValueRight.store((int)(right / (long)frames), std::memory_order_release);
}

} // namespace

short* MixNext(unsigned int frames) {
	// More would outgrow what a voice buffer holds beyond the block.
	if (frames > MOD_MIX_MAX_REQUEST || !voicesReady()) return nullptr;
	PrecalcSaturation();
	if (!Saturation) return nullptr;
	if (SONG) NVoices = clampInt(SONG->channels, 0, MOD_VOICES);
	while (SONG && base < (int)frames) {
		ApplyMasterVolume();
		tickOf(SONG);
		if (ModTickObserver) ModTickObserver(SONG);
		ApplySongChange();
	}
	if (!SONG) {
		for (short* b : ptrVoices) memset(b, 0, (size_t)frames * 4);
		base = (int)frames;
		NVoices = 0;
	}
	sumVoices(0, frames);
	record(frames);
	keepRest(frames);
	measure(frames);
	return ActualBufferToBeMixed;
}

short* MixNextGenerate(Mod* song, unsigned int frames) {
	if (!song || frames > MOD_MIX_MAX_REQUEST || !voicesReady()) return nullptr;
	PrecalcSaturation();
	if (!Saturation) return nullptr;
	NVoices = clampInt(song->channels, 0, MOD_VOICES);
	// Without controls or song changes the voices of every frame are final once its tick is rendered, and a tick
	// writes only from base on: each tick's frames are mixed right after it, while they are still in the cache,
	// which gives the block the one sum at its end would.
	int mixed = std::min(base, (int)frames);
	sumVoices(0, (unsigned)mixed);
	while (base < (int)frames) {
		tickOf(song);
		if (ModTickObserver) ModTickObserver(song);
		const int upTo = std::min(base, (int)frames);
		if (upTo > mixed) sumVoices((unsigned)mixed, (unsigned)upTo);
		mixed = std::max(mixed, upTo);
	}
	keepRest(frames);
	return ActualBufferToBeMixed;
}

// [SECTION] Recorder

bool SaveToWav(char* path) {
	if (f_save_to_wav.load()) CloseSaveToWav();
	FILE* f = path ? fopen(path, "wb") : nullptr;
	if (!f) return false;
	unsigned char h[WAV_HEADER_BYTES];
	MakeWavHeader(h, 0xFFFFFFFFu);
	// Unknown sizes while recording; CloseSaveToWav writes the real ones.
	h[4] = h[5] = h[6] = h[7] = 0xFF;
	fwrite(h, 1, sizeof h, f);
	len_save_to_wav = 0;
	f_save_to_wav.store(f);
	return true;
}

void CloseSaveToWav() {
	FILE* f = f_save_to_wav.exchange(nullptr);
	if (!f) return;
	while (wavInUse.load() != 0) std::this_thread::yield();
	const uint32_t bytes = (uint32_t)len_save_to_wav;
	unsigned char h[WAV_HEADER_BYTES];
	MakeWavHeader(h, bytes);
	fseek(f, 4, SEEK_SET);
	fwrite(h + 4, 1, 4, f);
	fseek(f, 40, SEEK_SET);
	fwrite(h + 40, 1, 4, f);
	fclose(f);
}

// [SECTION] Start and stop

namespace {

void freeVoiceBuffers() {
	for (short*& b : ptrVoices) {
		free(b);
		b = nullptr;
	}
}

} // namespace

int InitModPlayer() {
	if (!SONG || ThreadOwnMixer.joinable()) return -1;
	base = 0;
	CalculesPeriodes();
	PrecalcSaturation();
	PLAYER_ON.store(0, std::memory_order_release);
	resetTempo();
	PlayingInit();
	ticks_per_row = 6;
	freeVoiceBuffers();
	for (short*& b : ptrVoices) b = (short*)calloc(MOD_VOICE_BYTES, 1);
	if (!voicesReady() || !Saturation) {
		freeVoiceBuffers();
		return -1;
	}
	ApplyXmS3mTempo(SONG);
	PLAYER_ON.store(1, std::memory_order_release);
	EXITMIXER.store(0, std::memory_order_release);
	new_song = 0;
	pattern = raw = ticks = 0;
	patterndelay = looppattern = raw_jump = 0;
	len_until_pattern_end = -1;
	SETMOD.store(-1, std::memory_order_release);
	TERMINATED.store(0, std::memory_order_release);
	ThreadOwnMixer = std::thread(ThreadOwnMixerProc, nullptr);
	return 0;
}

void FreeModPlayer() {
	if (!ThreadOwnMixer.joinable() && !ptrVoices[0]) return;
	if (ThreadOwnMixer.joinable()) {
		TERMINATED.store(0, std::memory_order_release);
		EXITMIXER.store(1, std::memory_order_release);
		while (TERMINATED.load(std::memory_order_acquire) == 0)
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		ThreadOwnMixer.join();
	}
	OGG_StreamEnd(&ModStream);
	if (plusieurs_mod == 1) {
		for (int i = 0; i < Liste_mods_nm && i < MOD_MAX_SONGS; i++) {
			FreeModSong(Liste_mods[i]);
			Liste_mods[i] = nullptr;
		}
		Liste_mods_nm = 0;
		Liste_mods_n = 0;
		SONG = nullptr; // it pointed into the list just released
	} else {
		FreeTempModSong(&Song);
	}
	FreeSaturation();
	freeVoiceBuffers();
	PLAYER_ON.store(0, std::memory_order_release);
}

// [SECTION] Mixer thread

namespace {

const void* mixerBlock() {
	return MixNext(MOD_BLOCK_FRAMES);
}

} // namespace

void ThreadOwnMixerProc(void*) {
	ModStream.mix = mixerBlock;
	ModStream.rate = 44100;
	OGG_StreamBegin(&ModStream);
	OLD_PLAYER_ON = PLAYER_ON.load(std::memory_order_acquire);
	while (EXITMIXER.load(std::memory_order_acquire) == 0) {
		const int on = PLAYER_ON.load(std::memory_order_acquire);
		if (OLD_PLAYER_ON == 0 && on == 1) {
			// Resumed: what was queued has played out; a fresh queue starts with the next blocks.
			OGG_StreamEnd(&ModStream);
			OGG_StreamBegin(&ModStream);
			OLD_PLAYER_ON = 1;
		}
		if (on == 1)
			OGG_StreamPoll(&ModStream);
		else
			OLD_PLAYER_ON = 0;
		std::this_thread::sleep_for(std::chrono::microseconds(100));
	}
	TERMINATED.fetch_add(1, std::memory_order_acq_rel);
}

// [SECTION] Offline rendering

namespace {

// The offline render's voice buffers, kept from render to render: 32 fresh zero-filled ones (22 MB) each
// time cost more than most renders. Between renders they are all zero, as fresh ones would be; a render
// writes below renderTouchedFrames only (a tick starts below one block and runs at most the longest tick,
// and keepRest moves what lies below that), so only that span is put back to zero after it.
constexpr int renderBlockFrames = 44100; // one second a block
constexpr int MOD_LONGEST_TICK = 3445; // LEN_TICK at the slowest tempo, 32 beats a minute
constexpr int renderTouchedFrames = MOD_MIX_MAX_REQUEST + MOD_LONGEST_TICK;
static_assert(renderTouchedFrames <= MOD_VOICE_FRAMES);
short* renderVoices[MOD_VOICES] = {};

// Under the address checker (MOD_RENDER_POISON) the part of each kept buffer no render may touch is marked
// unaddressable, so a write there is reported where it happens, and RenderVoicesClear needs to look at the
// touched span only.
#if defined(MOD_RENDER_POISON)
constexpr int renderCheckedBytes = renderTouchedFrames * 4;
void poisonUntouched(short* b) {
	ASAN_POISON_MEMORY_REGION((char*)b + renderCheckedBytes, (size_t)(MOD_VOICE_BYTES - renderCheckedBytes));
}
#else
constexpr int renderCheckedBytes = MOD_VOICE_BYTES;
void poisonUntouched(short*) {}
#endif

bool renderVoicesReady() {
	for (short*& b : renderVoices) {
		if (!b) {
			b = (short*)calloc(MOD_VOICE_BYTES, 1);
			if (b) poisonUntouched(b);
		}
		if (!b) return false;
	}
	return true;
}

// The buffers the last render handed to the player, renderVoices[0] up to this.
int renderVoicesHanded = 0;

// A tick writes the voices of the song's channels only; the voices beyond them are all given one spare buffer
// (they stay zero, and moving zeros within one buffer leaves it zero), so that a render hands out, clears and
// checks one buffer more than the song has channels, not all 32. Renders are unchanged: the mix sums the
// channels' voices only.
void handRenderVoices(const Mod* song) {
	const int channels = clampInt(song->channels, 0, MOD_VOICES);
	renderVoicesHanded = channels < MOD_VOICES ? channels + 1 : MOD_VOICES;
	for (int v = 0; v < MOD_VOICES; v++) ptrVoices[v] = renderVoices[v < channels ? v : renderVoicesHanded - 1];
}

void clearRenderVoices() {
	for (int v = 0; v < renderVoicesHanded; v++)
		if (short* b = renderVoices[v]) memset(b, 0, (size_t)renderTouchedFrames * 4);
}

} // namespace

// A check of the kept buffers, left out of the coverage instrumentation: which buffers it looks at is what the last
// render handed out, which a fuzzer must not take for a different input.
ENGINE_NO_COVERAGE bool RenderVoicesClear() {
	static const char zero[4096] = {};
	for (int v = 0; v < renderVoicesHanded; v++) {
		const short* b = renderVoices[v];
		if (!b) continue;
		const char* at = (const char*)b;
		for (int i = 0; i < renderCheckedBytes; i += (int)sizeof zero) {
			const int n = renderCheckedBytes - i < (int)sizeof zero ? renderCheckedBytes - i : (int)sizeof zero;
			if (memcmp(at + i, zero, (size_t)n) != 0) return false;
		}
	}
	return true;
}

int GenerateSoundFromBuffer(char* data, int size, int start, short* out, int seconds, int whole) {
	if (!out || seconds <= 0) return 0;
	// The render writes the first second of the mix block only: the rest needs no copy.
	SavePlayerState(renderBlockFrames);
	CalculesPeriodes();
	PrecalcSaturation();
	Mod* song = TempMusicMem(data, size);
	const bool ok = song && Saturation && renderVoicesReady();
	long long written = 0;
	if (ok) {
		handRenderVoices(song);
		len_until_pattern_end = -1;
		PlayingInitSt(song);
		SETMOD.store(-1, std::memory_order_release);
		base = 0;
		resetTempo();
		ticks_per_row = 6;
		PLAYER_ON.store(1, std::memory_order_release);
		new_song = raw = ticks = 0;
		patterndelay = looppattern = raw_jump = 0;
		// The render does not follow the running player's fades.
		MASTERVOLUME = 1.0f;
		ApplyXmS3mTempo(song);
		pattern = start < 0 ? 0 : start;
		const long long cap = (long long)seconds * 44100;
		long long target = -1; // frame of out at which the first pattern ends
		while (written < cap) {
			const short* block = MixNextGenerate(song, renderBlockFrames);
			if (!block) break;
			if (!whole && target < 0 && len_until_pattern_end != -1) target = written + len_until_pattern_end;
			long long n = renderBlockFrames;
			if (target >= 0 && target - written < n) n = target - written;
			if (cap - written < n) n = cap - written;
			memcpy(out + 2 * written, block, (size_t)n * 4);
			written += n;
			if (target >= 0 && written >= target) break;
			if (whole) len_until_pattern_end = -1;
		}
		clearRenderVoices();
	}
	RestorePlayerState(renderBlockFrames);
	TempFreeMem();
	return (int)written;
}
