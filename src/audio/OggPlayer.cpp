// The OGG music player (OGG_Play, OGG_PlayMem, OGG_Stop, the streaming thread and its block mixer)
// and the whole-file decoder Load_OGGMem, both over vorbisfile's memory callbacks.
// Globals: defines the player state of OggPlayer.h and ActualFile. Threads: see OggPlayer.h; the
// thread owns the stream and the blocks while it runs, OGG_Stop takes them back after joining it.
//
// Index: [SECTION] Memory callbacks  [SECTION] Starting and stopping  [SECTION] Mixing
//        [SECTION] Streaming thread  [SECTION] Whole-file decoding
#include "audio/OggPlayer.h"

#include <AL/al.h>
#include <AL/alext.h> // AL_DIRECT_CHANNELS_SOFT
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vorbis/vorbisfile.h> // ov_open_callbacks, ov_read, ov_pcm_total, ov_clear: all decoding

OGGFILEDATA oggdataActual;
OggVorbis_File ActualFile; // the music's stream state; open while ActualFileOpen
unsigned char* OGG_Buffer = nullptr;
unsigned char* OGG_BufferTmp = nullptr;
int OGG_pos = 0;
int OGG_Status = 0;
unsigned char OGG_Playing = 0;
unsigned char OGG_looping = 0;
int OGG_Channels = 2;
int OGG_Rate = 44100;

std::atomic<float> OGG_Volume{1.0f};
std::atomic<int> EXITOGGPLAY{0};
std::atomic<int> OGGTERMINATED{0};
std::atomic<unsigned char> GET_EQUALIZER{0};
std::atomic<int> ValueLeft{0};
std::atomic<int> ValueRight{0};

int64_t Size_OGG = 0;
int NChannels_OGG = 0;

namespace {

bool ActualFileOpen = false;
std::thread ThreadOggMixer;

// A sound effect never needs more: 2^28 bytes of 8-bit samples is about 50 minutes of stereo.
// A stream that claims more is refused before anything is allocated.
constexpr int64_t kMaxEffectBytes = int64_t(1) << 28;

const char* kNotRunning = "Close OGG player before";
const char* kMissing = "File doesn't exist";
const char* kNotVorbis = "Not an OGG Vorbis stream";
const char* kTooManyChannels = "OGG music has more than two channels";

ov_callbacks memoryCallbacks() {
	ov_callbacks cb;
	cb.read_func = own_read_func;
	cb.seek_func = own_seek_func;
	cb.close_func = own_close_func;
	cb.tell_func = own_tell_func;
	return cb;
}

inline int readS16(const unsigned char* p) {
	return (int16_t)(uint16_t)(p[0] | (p[1] << 8));
}

inline void writeS16(unsigned char* p, int v) {
	p[0] = (unsigned char)(v & 0xff);
	p[1] = (unsigned char)((v >> 8) & 0xff);
}

void freeMusicBytes() {
	free(oggdataActual.data);
	oggdataActual = OGGFILEDATA{};
}

} // namespace

// [SECTION] Memory callbacks

size_t own_read_func(void* dst, size_t item, size_t count, void* src) {
	OGGFILEDATA* f = (OGGFILEDATA*)src;
	if (!f || !dst || !f->data) return 0;
	size_t n = (item != 0 && count > SIZE_MAX / item) ? SIZE_MAX : item * count;
	size_t left = f->pos < f->size ? (size_t)(f->size - f->pos) : 0;
	if (n > left) n = left;
	if (n) memcpy(dst, f->data + f->pos, n);
	f->pos += (int)n;
	return n;
}

int own_seek_func(void* src, int64_t offset, int whence) {
	OGGFILEDATA* f = (OGGFILEDATA*)src;
	if (!f) return 0;
	int64_t pos = f->pos;
	// Offsets are clamped before they are added, so no hostile offset overflows.
	if (offset > INT_MAX) offset = INT_MAX;
	if (offset < -(int64_t)INT_MAX) offset = -(int64_t)INT_MAX;
	if (whence == SEEK_SET)
		pos = offset;
	else if (whence == SEEK_CUR)
		pos += offset;
	else if (whence == SEEK_END)
		pos = (int64_t)f->size + offset;
	if (pos < 0) pos = 0;
	if (pos > f->size) pos = f->size;
	f->pos = (int)pos;
	return 0;
}

int own_close_func(void*) {
	return 0;
}

long own_tell_func(void* src) {
	OGGFILEDATA* f = (OGGFILEDATA*)src;
	return f ? f->pos : 0;
}

// [SECTION] Starting and stopping

bool OGG_FileExist(const char* path) {
	FILE* f = path ? fopen(path, "rb") : nullptr;
	if (!f) return false;
	fclose(f);
	return true;
}

bool readOGGFILE(char* path, OGGFILEDATA* out) {
	FILE* f = path ? fopen(path, "rb") : nullptr;
	if (!f || !out) {
		if (f) fclose(f);
		return false;
	}
	long size = -1;
	if (fseek(f, 0, SEEK_END) == 0) size = ftell(f);
	if (size < 0 || size > INT_MAX || fseek(f, 0, SEEK_SET) != 0) {
		fclose(f);
		return false;
	}
	char* block = (char*)malloc(size ? (size_t)size : 1);
	if (!block || fread(block, 1, (size_t)size, f) != (size_t)size) {
		free(block);
		fclose(f);
		return false;
	}
	fclose(f);
	*out = OGGFILEDATA{block, (int)size, 0};
	return true;
}

namespace {

// Takes ownership of bytes (freed on every failure) and opens the music over them.
const char* startMusic(char* bytes, int size, int loop, bool thread) {
	OGG_Status = 1;
	OGG_looping = loop == 1 ? 1 : 0;
	oggdataActual = OGGFILEDATA{bytes, size, 0};
	if (ov_open_callbacks(&oggdataActual, &ActualFile, nullptr, 0, memoryCallbacks()) != 0) {
		freeMusicBytes();
		OGG_Status = 0;
		return kNotVorbis;
	}
	ActualFileOpen = true;
	vorbis_info* vi = ov_info(&ActualFile, -1);
	if (!vi || vi->channels < 1 || vi->channels > 2 || vi->rate <= 0 || vi->rate > INT_MAX) {
		ov_clear(&ActualFile);
		ActualFileOpen = false;
		freeMusicBytes();
		OGG_Status = 0;
		return kTooManyChannels;
	}
	OGG_Channels = vi->channels;
	OGG_Rate = (int)vi->rate;
	OGG_Playing = 1;
	EXITOGGPLAY.store(0, std::memory_order_release);
	OGG_pos = 0;
	OGGTERMINATED.store(0, std::memory_order_release);
	OGG_Underruns.store(0, std::memory_order_release);
	OGG_Buffer = (unsigned char*)calloc(OGG_BUFFER_BYTES, 1);
	OGG_BufferTmp = (unsigned char*)calloc(OGG_BUFFERTMP_BYTES, 1);
	if (thread) ThreadOggMixer = std::thread(ThreadOggMixerProc);
	return nullptr;
}

char* copyBytes(const char* data, int size) {
	if (size < 0) size = 0;
	char* copy = (char*)malloc(size ? (size_t)size : 1);
	if (copy && size) memcpy(copy, data, (size_t)size);
	return copy;
}

} // namespace

const char* OGG_Play(char* path, int loop) {
	if (!OGG_FileExist(path)) return OGG_Playing ? kNotRunning : kMissing;
	if (OGG_Playing) return kNotRunning;
	OGGFILEDATA file;
	if (!readOGGFILE(path, &file)) return kMissing;
	return startMusic(file.data, file.size, loop, true);
}

const char* OGG_PlayMem(char* data, int size, int loop) {
	if (OGG_Playing) return kNotRunning;
	if (!data) size = 0;
	return startMusic(copyBytes(data, size), size < 0 ? 0 : size, loop, true);
}

const char* OGG_OpenMem(char* data, int size, int loop) {
	if (OGG_Playing) return kNotRunning;
	if (!data) size = 0;
	return startMusic(copyBytes(data, size), size < 0 ? 0 : size, loop, false);
}

void OGG_Stop() {
	if (OGG_Playing) {
		if (ThreadOggMixer.joinable()) {
			OGGTERMINATED.store(0, std::memory_order_release);
			EXITOGGPLAY.store(1, std::memory_order_release);
			while (OGGTERMINATED.load(std::memory_order_acquire) == 0)
				std::this_thread::sleep_for(std::chrono::microseconds(100));
			// The thread raised its flag as its last act: the join is immediate and no thread outlives the player.
			ThreadOggMixer.join();
		}
		if (ActualFileOpen) ov_clear(&ActualFile);
		ActualFileOpen = false;
		freeMusicBytes();
		free(OGG_Buffer);
		free(OGG_BufferTmp);
		OGG_Buffer = nullptr;
		OGG_BufferTmp = nullptr;
		OGG_pos = 0;
		OGG_Status = 0;
	}
	OGG_Playing = 0;
}

void OGG_SetVolume(float v) {
	OGG_Volume.store(v, std::memory_order_release);
}

void OGG_Suspend() {}

void OGG_Resume() {}

// [SECTION] Mixing

void OGG_ApplyVolume(int frames) {
	if (!OGG_Buffer) return;
	if (frames > OGG_BLOCK_FRAMES) frames = OGG_BLOCK_FRAMES;
	float v = OGG_Volume.load(std::memory_order_acquire);
	for (int i = 0; i < frames * 2; i++) {
		float s = (float)readS16(OGG_Buffer + i * 2) * v;
		// Clamped as a float first: converting an out-of-range float to int is undefined.
		if (!(s > -32768.0f)) s = s != s ? 0.0f : -32768.0f;
		if (s > 32767.0f) s = 32767.0f;
		writeS16(OGG_Buffer + i * 2, (int)s);
	}
}

namespace {

// Moves bytes decoded bytes of OGG_BufferTmp into OGG_Buffer as stereo frames: mono is copied to both sides.
void cutBlock(int bytes) {
	if (OGG_Channels == 1) {
		for (int i = 0; i < bytes / 2; i++) {
			OGG_Buffer[i * 4 + 0] = OGG_Buffer[i * 4 + 2] = OGG_BufferTmp[i * 2];
			OGG_Buffer[i * 4 + 1] = OGG_Buffer[i * 4 + 3] = OGG_BufferTmp[i * 2 + 1];
		}
	} else {
		memcpy(OGG_Buffer, OGG_BufferTmp, (size_t)bytes);
	}
}

// Reads until need bytes are held; false when the stream ended or failed first (its bytes are freed then).
bool decodeUntil(int need) {
	// Set by a loop restart, cleared by the first sound after it: a stream with no sound at all
	// would otherwise restart forever inside one block.
	bool restarted = false;
	char scratch[16384];
	while (OGG_pos < need) {
		int section = 0;
		long got = ov_read(&ActualFile, scratch, sizeof scratch, 0, 2, 1, &section);
		if (got > 0) {
			if (got > OGG_BUFFERTMP_BYTES - OGG_pos) got = OGG_BUFFERTMP_BYTES - OGG_pos;
			memcpy(OGG_BufferTmp + OGG_pos, scratch, (size_t)got);
			OGG_pos += (int)got;
			restarted = false;
			continue;
		}
		ov_clear(&ActualFile);
		ActualFileOpen = false;
		if (got == 0 && OGG_looping == 1 && !restarted) {
			oggdataActual.pos = 0;
			if (ov_open_callbacks(&oggdataActual, &ActualFile, nullptr, 0, memoryCallbacks()) == 0) {
				ActualFileOpen = true;
				restarted = true;
				continue;
			}
		}
		freeMusicBytes();
		return false;
	}
	return true;
}

} // namespace

void OGG_MixNext(int frames) {
	if (!OGG_Buffer || !OGG_BufferTmp) return;
	if (frames < 0) frames = 0;
	if (frames > OGG_BLOCK_FRAMES) frames = OGG_BLOCK_FRAMES;
	const int n = frames * 4;
	if (OGG_Status == 1) {
		const int need = frames * 2 * (OGG_Channels == 1 ? 1 : 2);
		if (ActualFileOpen && decodeUntil(need)) {
			cutBlock(need);
			memmove(OGG_BufferTmp, OGG_BufferTmp + need, (size_t)(OGG_pos - need));
			OGG_pos -= need;
		} else {
			const int have = OGG_pos < need ? OGG_pos : need;
			memset(OGG_Buffer, 0, (size_t)n);
			cutBlock(have);
			OGG_pos = 0;
			OGG_Status = 0;
		}
	} else {
		memset(OGG_Buffer, 0, (size_t)n);
	}
	OGG_ApplyVolume(frames);
	if (GET_EQUALIZER.load(std::memory_order_acquire) != 0 && frames > 0) {
		long left = 0, right = 0;
		for (int i = 0; i < frames; i++) {
			left += abs(readS16(OGG_Buffer + i * 4));
			right += abs(readS16(OGG_Buffer + i * 4 + 2));
		}
		ValueLeft.store((int)(left / frames), std::memory_order_release);
		ValueRight.store((int)(right / frames), std::memory_order_release);
	}
}

// [SECTION] Streaming thread

namespace {

void queueNextBlock(const OGGSTREAM* s, ALuint buffer) {
	static const unsigned char silence[OGG_BUFFER_BYTES] = {};
	const void* block = nullptr;
	if (s->mix) {
		block = s->mix();
	} else {
		OGG_MixNext(OGG_BLOCK_FRAMES);
		block = OGG_Buffer;
	}
	alBufferData(buffer, AL_FORMAT_STEREO16, block ? block : silence, OGG_BUFFER_BYTES, s->rate ? s->rate : OGG_Rate);
	alSourceQueueBuffers(s->source, 1, &buffer);
}

} // namespace

void OGG_StreamBegin(OGGSTREAM* s) {
	alGenSources(1, &s->source);
	// The music's two channels go straight to the two outputs rather than through virtual speakers.
	alSourcei(s->source, AL_DIRECT_CHANNELS_SOFT, AL_TRUE);
	if (s->count < 1) s->count = 1;
	if (s->count > OGG_MAX_BUFFERS) s->count = OGG_MAX_BUFFERS;
	alGenBuffers(s->count, s->buffers);
	for (int i = 0; i < s->count; i++) queueNextBlock(s, s->buffers[i]);
	alSourcePlay(s->source);
}

void OGG_StreamPoll(OGGSTREAM* s) {
	// The state is read before the count: once stopped, the count can no longer change under us.
	ALint state = AL_PLAYING, processed = 0;
	alGetSourcei(s->source, AL_SOURCE_STATE, &state);
	alGetSourcei(s->source, AL_BUFFERS_PROCESSED, &processed);
	const bool dry = state != AL_PLAYING;
	// While playing, the last finished buffer stays queued until the next poll. Once the source ran
	// dry that buffer is refilled too: a restart would otherwise play it a second time.
	int refill = dry ? processed : processed - 1;
	if (refill > s->count) refill = s->count;
	for (int i = 0; i < refill; i++) {
		// A stop asked for is not kept waiting for the decoding of blocks nobody will hear.
		if (EXITOGGPLAY.load(std::memory_order_acquire) != 0) return;
		ALuint b = 0;
		alSourceUnqueueBuffers(s->source, 1, &b);
		queueNextBlock(s, b);
	}
	if (dry && processed > 0) {
		s->underruns++;
		alSourcePlay(s->source);
	}
}

void OGG_StreamEnd(OGGSTREAM* s) {
	if (s->source) alDeleteSources(1, &s->source);
	s->source = 0;
	for (ALuint& b : s->buffers)
		if (b) {
			alDeleteBuffers(1, &b);
			b = 0;
		}
}

std::atomic<unsigned> OGG_Polls{0};
std::atomic<unsigned> OGG_Underruns{0};

void ThreadOggMixerProc() {
	OGGSTREAM s;
	s.count = OGG_MUSIC_BUFFERS;
	OGG_StreamBegin(&s);
	while (EXITOGGPLAY.load(std::memory_order_acquire) == 0) {
		OGG_StreamPoll(&s);
		OGG_Underruns.store(s.underruns, std::memory_order_release);
		OGG_Polls.fetch_add(1, std::memory_order_acq_rel);
		std::this_thread::sleep_for(std::chrono::microseconds(100));
	}
	// A stopped music ends here: its source and buffers go with it, or every start would leave a source behind
	// until the output closes.
	OGG_StreamEnd(&s);
	OGGTERMINATED.fetch_add(1, std::memory_order_acq_rel);
}

// [SECTION] Whole-file decoding

unsigned char* Load_OGGMem(char* data, int size) {
	OGGFILEDATA src{data, data && size > 0 ? size : 0, 0};
	OggVorbis_File vf;
	if (!data || ov_open_callbacks(&src, &vf, nullptr, 0, memoryCallbacks()) != 0) return nullptr;
	vorbis_info* vi = ov_info(&vf, -1);
	const int channels = vi ? vi->channels : 0;
	const int64_t frames = ov_pcm_total(&vf, -1);
	if (channels < 1 || frames < 0 || frames > kMaxEffectBytes / channels) {
		ov_clear(&vf);
		return nullptr;
	}
	const size_t total = (size_t)frames * (size_t)channels;
	unsigned char* block = (unsigned char*)calloc(total ? total : 1, 1);
	if (!block) {
		ov_clear(&vf);
		return nullptr;
	}
	size_t filled = 0;
	while (filled < total) {
		char run[1024];
		int section = 0;
		long got = ov_read(&vf, run, sizeof run, 0, 1, 1, &section);
		if (got < 0) {
			ov_clear(&vf);
			free(block);
			return nullptr;
		}
		if (got == 0) break;
		size_t take = (size_t)got < total - filled ? (size_t)got : total - filled;
		memcpy(block + filled, run, take);
		filled += take;
	}
	ov_clear(&vf);
	if (channels == 2) {
		unsigned char* mono = (unsigned char*)calloc(frames ? (size_t)frames : 1, 1);
		if (!mono) {
			free(block);
			return nullptr;
		}
		// Each side halved before the sum, truncating toward zero, so the sum stays within 8 bits.
		for (size_t i = 0; i < filled / 2; i++)
			mono[i] = (unsigned char)(signed char)((signed char)block[2 * i] / 2 + (signed char)block[2 * i + 1] / 2);
		free(block);
		Size_OGG = frames;
		NChannels_OGG = 1;
		return mono;
	}
	Size_OGG = frames;
	NChannels_OGG = channels;
	return block;
}
