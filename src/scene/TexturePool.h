// The decoding pool of a scene load: worker threads that decode the texture and bump-map slots side by side,
// the jobs they run, and the picture helpers the jobs share (shrinking, glow copies).
//
// One pool exists at a time; every pool uses the globals below. The main thread posts a slot number into an
// idle worker's mailbox (-1 = idle); a worker writes -1 back once its job is complete. Neither spins: an idle
// worker and a main thread with no idle worker sleep on a condition until the other side changes a mailbox. The
// mailboxes, exit flags and run flag are atomics, release on write and acquire on read, so a job's results are
// visible to the main thread once it sees the mailbox idle again. Each job touches only its own slot.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "storage/ImageDatas.h"

class ZEB;
class C3DAPIBASE;
struct InfoTexture;
struct ZEBFileHeader;

constexpr int LOADTEXTURE_MAX = 32;

// One worker's argument; the workers read the number, the scene and the load flags.
struct LOADTEXTURE_record {
	int n = 0;
	ZEBFileHeader* header = nullptr;
	ZEB* scene = nullptr;
	C3DAPIBASE* render = nullptr;
	unsigned flags = 0;
	int first = 0;
};

extern int LOADTEXTURE_NBTH; // workers of the current pool
// Processor count a pool sized by the machine counts with; 0 (the default) asks the system. Set on the main thread
// between loads, so that a load can be run with another pool size.
extern int LOADTEXTURE_CORES;
extern std::atomic<int> LOADTEXTURE_obj_num[LOADTEXTURE_MAX];
extern std::atomic<int> LOADTEXTURE_TH_EXIT[LOADTEXTURE_MAX];
extern std::atomic<unsigned char> LOADTEXTURE_THREADS_LIGHTING; // run flag
extern pthread_t LOADTEXTURE_th[LOADTEXTURE_MAX];
extern LOADTEXTURE_record LOADTEXTURE_datatextures[LOADTEXTURE_MAX];

// [SECTION] Worker bodies and jobs
void* LOADTEXTURE_ThreadObj(void* record);
void* LOADBUMP_ThreadObj(void* record);
void* LOADBUMP_ThreadObjW(void* record);
// A picture that does not decode, or a job whose memory runs out, empties its slot (used 0, nothing stored).
void ProcessTexture(ZEB* scene, InfoTexture* slot, int loadFlags, int makeGlow);
void ProcessBump(ZEB* scene, InfoTexture* slot, int loadFlags);
void ProcessBumpW(ZEB* scene, InfoTexture* slot, int loadFlags);

// [SECTION] Waits of the main thread
// The number of an idle worker, once there is one.
int LOADTEXTURE_THBusy();
void LOADTEXTURE_THFinish();
// Waits for every exit flag, then joins the threads.
void LOADTEXTURE_THWaitThreads();

// [SECTION] The whole pool, as a load runs it
// POOL_JP2_BUMPS runs the raw-heights body over the bump slots that hold a JPEG 2000 stream only.
enum { POOL_TEXTURES, POOL_BUMPS, POOL_RAW_BUMPS, POOL_JP2_BUMPS };
// Workers for a processor count: half of it, 2 to 32.
int LOADTEXTURE_PoolSize(int cores);
// Decodes every used slot from first to 447 of the pool's table; workers <= 0 sizes the pool by the processor
// count (LOADTEXTURE_CORES when set). A thread that cannot be made shrinks the pool; with none, the jobs run on the calling thread.
// Returns the number of workers that ran.
int LOADTEXTURE_Run(ZEB* scene, int pool, unsigned loadFlags, int first, int workers = 0);

// [SECTION] Picture helpers (any thread: no shared scratch)
// Shrinks in place as the load flags ask (0x1000, 0x100, 0x800 caps; 0x40000 halves); false, the picture
// unchanged, when memory runs out.
bool ReDim(IMAGE_DATAS* picture, unsigned loadFlags);
// A new RGBA picture (new[]) of the same size with the colours through the glow curves; null for kind 0, for
// kinds above 3, for a grey picture and when memory runs out.
unsigned char* OverglowTexture(IMAGE_DATAS* picture, uint16_t value, int kind);
// A new 512 x 512 copy (new[]) by nearest sampling; null on a bad size or when memory runs out.
unsigned char* StretchTo512(const unsigned char* pixels, int width, int height, int bytesPerTexel);
