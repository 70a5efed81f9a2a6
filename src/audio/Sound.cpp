// Sound output (InitSound, DeInitSound, the loopback test hook) and the sound slots.
// Globals: defines device, context, CONTROL_MAIN_SOUND, al_sound and SoundLoopback.
// Threads: the thread that calls the sound functions (the main thread); the table has no lock.
#define AL_ALEXT_PROTOTYPES
#include "audio/Sound.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h> // ALC_SOFT_loopback: alcLoopbackOpenDeviceSOFT, alcRenderSamplesSOFT
#include <cstdio>
#include <cstring>

#include "base/EngineLog.h"

ALCdevice* device = nullptr;
ALCcontext* context = nullptr;
int CONTROL_MAIN_SOUND = 0;
AL_SOUND al_sound = {};
bool SoundLoopback = false;
void (*SoundFillObserver)(const SOUNDBUFFER*, const unsigned short*, int, int) = nullptr;

namespace {
bool deviceIsLoopback = false;
// The sources the OGG music player and the module player take besides the slots.
constexpr int PLAYER_SOURCES = 2;
}

int InitSound() {
	if (!device) {
		if (SoundLoopback) {
			device = alcLoopbackOpenDeviceSOFT(nullptr);
			deviceIsLoopback = device != nullptr;
		} else {
			device = alcOpenDevice(nullptr);
			deviceIsLoopback = false;
		}
	}
	if (!context && device) {
		if (deviceIsLoopback) {
			// The music's own format, with no head-related filtering and no limiter (whose look-ahead
			// would delay the capture), so what is rendered in a step is that step's mix.
			const ALCint attrs[] = {ALC_FORMAT_CHANNELS_SOFT,
			                        ALC_STEREO_SOFT,
			                        ALC_FORMAT_TYPE_SOFT,
			                        ALC_SHORT_SOFT,
			                        ALC_FREQUENCY,
			                        44100,
			                        ALC_HRTF_SOFT,
			                        ALC_FALSE,
			                        ALC_OUTPUT_LIMITER_SOFT,
			                        ALC_FALSE,
			                        ALC_MONO_SOURCES,
			                        SOUND_SLOTS,
			                        ALC_STEREO_SOURCES,
			                        PLAYER_SOURCES,
			                        0};
			context = alcCreateContext(device, attrs);
		} else {
			// Without a count the device gives 256 sources at most, fewer than the slots.
			const ALCint attrs[] = {ALC_MONO_SOURCES, SOUND_SLOTS, ALC_STEREO_SOURCES, PLAYER_SOURCES, 0};
			context = alcCreateContext(device, attrs);
		}
	}
	if (context) alcMakeContextCurrent(context);
	for (int i = 0; i < SOUND_SLOTS; i++) al_sound.busy[i] = 0;
	CONTROL_MAIN_SOUND = 1;
	return 1;
}

void DeInitSound() {
	for (int i = 0; i < SOUND_SLOTS; i++)
		if (al_sound.busy[i] == 1 && al_sound.sounds[i]) FreeSound(al_sound.sounds[i]);
	alcMakeContextCurrent(nullptr);
	if (context) alcDestroyContext(context);
	if (device) alcCloseDevice(device);
	context = nullptr;
	device = nullptr;
	deviceIsLoopback = false;
}

bool SoundRenderSamples(short* out, int frames) {
	if (!device || !deviceIsLoopback || !out || frames < 0) return false;
	alcRenderSamplesSOFT(device, out, frames);
	return true;
}

SOUNDBUFFER* NewSound(int) {
	int slot = 0;
	while (slot < SOUND_SLOTS && al_sound.busy[slot] == 1) slot++;
	if (slot == SOUND_SLOTS) return nullptr;
	SOUNDBUFFER* s = new SOUNDBUFFER;
	al_sound.sounds[slot] = s;
	al_sound.busy[slot] = 1;
	s->slot = slot;
	alGetError(); // so that the error read below is this call's
	alGenSources(1, &s->source);
	// Without an output every slot is silent and the engine runs on; with one, a slot the device gave no
	// source would stay silent with no sign of it, so the caller gets none instead.
	if (context && (alGetError() != AL_NO_ERROR || !alIsSource(s->source))) {
		if (LOGING) {
			char line[80];
			std::snprintf(line, sizeof(line), "AUDIO: [slot %d] no OpenAL source for the slot", slot);
			EngineLog(line);
		}
		s->source = 0;
		s->Free();
		return nullptr;
	}
	alSourcef(s->source, AL_GAIN, 1.0f);
	return s;
}

void FreeSound(SOUNDBUFFER* s) {
	if (s) s->Free();
}

void SOUNDBUFFER::Free() {
	int n = slot;
	alDeleteSources(1, &source);
	if (buffer) alDeleteBuffers(1, &buffer);
	// After a second InitSound the slot number may already belong to a newer record: leave that one be.
	if (n >= 0 && n < SOUND_SLOTS && al_sound.sounds[n] == this) {
		al_sound.busy[n] = 0;
		al_sound.sounds[n] = nullptr;
	}
	delete this;
}

void SOUNDBUFFER::Fill(unsigned short* data, int bytes, int rate) {
	if (buffer) {
		// A second fill replaces the sound instead of leaking the first buffer.
		alSourcei(source, AL_BUFFER, 0);
		alDeleteBuffers(1, &buffer);
		buffer = 0;
	}
	if (SoundFillObserver) SoundFillObserver(this, data, bytes, rate);
	alGenBuffers(1, &buffer);
	alBufferData(buffer, AL_FORMAT_MONO16, data, bytes < 0 ? 0 : bytes, rate);
	alSourcei(source, AL_BUFFER, (ALint)buffer);
	alSource3f(source, AL_VELOCITY, 0.0f, 0.0f, 0.0f);
	alSourcef(source, AL_ROLLOFF_FACTOR, 0.0f);
}

void SOUNDBUFFER::Play(int loop) {
	ALint state = AL_INITIAL;
	alGetSourcei(source, AL_SOURCE_STATE, &state);
	if (state == AL_PLAYING) return;
	playing = 1;
	alSourcei(source, AL_LOOPING, loop);
	alSourcePlay(source);
}

void SOUNDBUFFER::Stop() {
	playing = 0;
	alSourceStop(source);
}

int SOUNDBUFFER::IsPlaying() {
	ALint state = AL_STOPPED;
	alGetSourcei(source, AL_SOURCE_STATE, &state);
	playing = state == AL_PLAYING ? 1 : 0;
	return playing;
}

void SOUNDBUFFER::SetVolume(float gain) {
	alSourcef(source, AL_GAIN, gain);
}

void SOUNDBUFFER::SetPan(float pan) {
	alSource3f(source, AL_POSITION, 2.0f * pan - 1.0f, 0.0f, 0.0f);
}

void StopMainSound() {
	CONTROL_MAIN_SOUND = 0;
}

void StartMainSound() {
	CONTROL_MAIN_SOUND = 1;
}

bool MainSoundOn() {
	return CONTROL_MAIN_SOUND == 1;
}

void ZeroMemory(void* p, int bytes) {
	if (p && bytes > 0) memset(p, 0, (size_t)bytes);
}
