// The OGG music player: one OGG Vorbis music held in memory, decoded block by block on a thread of
// its own and queued on one OpenAL source in OGG_MUSIC_BUFFERS rotating buffers; and Load_OGGMem, which decodes a
// whole OGG sound effect into 8-bit samples.
//
// Threads: OGG_Play, OGG_PlayMem, OGG_Stop and OGG_SetVolume from one caller thread; the streaming
// thread mixes and queues. They share only the atomics below. Load_OGGMem keeps its own stream and
// may run on any thread while the music plays (Size_OGG and NChannels_OGG are its caller's to read).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// An OGG file held in memory: the data source handed to vorbisfile.
struct OGGFILEDATA {
	char* data = nullptr; // the file's bytes (the player's own, or its caller's for Load_OGGMem)
	int size = 0;         // number of bytes
	int pos = 0;          // read position, 0 to size
};

constexpr int OGG_BLOCK_FRAMES = 4410;                 // one block: 0.1 s at 44,100 Hz
constexpr int OGG_BUFFER_BYTES = OGG_BLOCK_FRAMES * 4; // 17,640: stereo, signed 16-bit, left first
constexpr int OGG_BUFFERTMP_BYTES = 70560;             // decoded sound not yet cut into blocks
// The music keeps 0.8 s queued, so that a thread held off a busy machine's processors for half a second is still
// heard without a gap; the module player keeps three blocks, so that its controls are heard within 0.3 s.
constexpr int OGG_MUSIC_BUFFERS = 8;
constexpr int OGG_MAX_BUFFERS = 8;

// [SECTION] Player state: written by the caller while no thread runs, by the thread while it runs
extern OGGFILEDATA oggdataActual;    // the music being played
extern unsigned char* OGG_Buffer;    // the block handed to OpenAL (OGG_BUFFER_BYTES)
extern unsigned char* OGG_BufferTmp; // decoded bytes not yet in a block (OGG_BUFFERTMP_BYTES)
extern int OGG_pos;                  // bytes held in OGG_BufferTmp
extern int OGG_Status;               // 1 while decoding, 0 once the stream ended or failed
extern unsigned char OGG_Playing;    // 1 from a successful start until OGG_Stop; caller thread only
extern unsigned char OGG_looping;    // 1 when the music restarts at its end
extern int OGG_Channels;             // the music's channel count, 1 or 2
extern int OGG_Rate;                 // the music's sample rate in Hz, handed to OpenAL with each block

// [SECTION] Shared with the streaming thread (and the module player's level meter)
extern std::atomic<float> OGG_Volume;            // music volume, 1.0 full; read once per block
extern std::atomic<int> EXITOGGPLAY;             // 1 asks the thread to end; written by the caller
extern std::atomic<int> OGGTERMINATED;           // raised by one by the thread as its last act
extern std::atomic<unsigned char> GET_EQUALIZER; // non-zero: every block measures ValueLeft and ValueRight
extern std::atomic<int> ValueLeft;               // mean absolute left sample of the last block
extern std::atomic<int> ValueRight;              // mean absolute right sample of the last block
// Polls the music thread has finished: a recorder that renders the loopback device itself waits for the next one,
// so that the thread has refilled its queue before more is played.
extern std::atomic<unsigned> OGG_Polls;
// Times the music's source ran dry and was started again since the last start: each is a gap in what is heard.
extern std::atomic<unsigned> OGG_Underruns;

// [SECTION] Results of the last Load_OGGMem (its caller's thread)
extern int64_t Size_OGG;  // frames decoded
extern int NChannels_OGG; // channels of the returned block (1 after a stereo downmix)

// Plays the file at path (loop 1 restarts it at its end, any other value plays it once).
// Returns null on success, else "File doesn't exist", "Close OGG player before" (a player runs and
// is left untouched), or an error text when the bytes are not OGG Vorbis or have more than two channels.
const char* OGG_Play(char* path, int loop);
// As OGG_Play over a copy of size bytes at data; the caller keeps its bytes.
const char* OGG_PlayMem(char* data, int size, int loop);
// Test hook: opens a music as OGG_PlayMem does but starts no thread; the caller then mixes with
// OGG_MixNext, or streams with OGG_StreamBegin and OGG_StreamPoll, and ends with OGG_Stop.
const char* OGG_OpenMem(char* data, int size, int loop);
// Stops the thread (after its handshake, then joins it), closes the stream and frees the blocks.
// Always leaves OGG_Playing 0.
void OGG_Stop();
void OGG_SetVolume(float v);
// Scales the first frames stereo frames of OGG_Buffer by OGG_Volume (at most one block).
void OGG_ApplyVolume(int frames);
void OGG_Suspend();
void OGG_Resume();
bool OGG_FileExist(const char* path);
// Reads the whole file into a new block: out = {block, size, 0}. False, with out untouched,
// when the file cannot be read.
bool readOGGFILE(char* path, OGGFILEDATA* out);

// Mixes the next frames stereo frames (at most one block) into OGG_Buffer: decoded music, or
// silence once the stream ended, scaled by OGG_Volume and measured when GET_EQUALIZER is set.
void OGG_MixNext(int frames);

// A streaming thread's source and buffers, and where its blocks come from. The music thread and the
// module player's mixer thread keep their queues through the same three calls.
struct OGGSTREAM {
	unsigned int source = 0;
	int count = 3; // buffers in the queue, 1 to OGG_MAX_BUFFERS
	unsigned int buffers[OGG_MAX_BUFFERS] = {};
	unsigned underruns = 0; // polls that found the source run dry
	// Mixes the next block of OGG_BLOCK_FRAMES stereo 16-bit frames and returns it; null: the music's.
	const void* (*mix)() = nullptr;
	int rate = 0; // the blocks' rate in Hz; 0: OGG_Rate
};
// Generates the source and count buffers, mixes and queues a block into each, and starts the source.
void OGG_StreamBegin(OGGSTREAM* s);
// One poll of the thread: refills all processed buffers but the last one, or all of them when the
// source ran dry, and restarts it in that case (counting an underrun).
void OGG_StreamPoll(OGGSTREAM* s);
// Deletes the source, then its buffers (whatever they still hold is dropped); nothing for names of 0.
void OGG_StreamEnd(OGGSTREAM* s);
// The body of the streaming thread: OGG_StreamBegin with OGG_MUSIC_BUFFERS buffers, then OGG_StreamPoll every
// 100 µs until EXITOGGPLAY, publishing the underruns in OGG_Underruns.
void ThreadOggMixerProc();

// Decodes a whole OGG Vorbis image into signed 8-bit samples (stereo is mixed down to mono) and sets
// Size_OGG and NChannels_OGG. The caller owns the block (free) and keeps data. Null when the bytes
// are no readable OGG Vorbis stream, or its length is unknown or beyond what a sound may hold.
unsigned char* Load_OGGMem(char* data, int size);

// vorbisfile's memory callbacks over an OGGFILEDATA.
size_t own_read_func(void* dst, size_t item, size_t count, void* src);
int own_seek_func(void* src, int64_t offset, int whence);
int own_close_func(void* src);
long own_tell_func(void* src);
