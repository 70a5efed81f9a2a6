// The decoding pool of a scene load, its three worker bodies and jobs, and the shrink and glow helpers.
// Globals: the LOADTEXTURE_ pool state (main thread writes the mailboxes while idle and the run flag; each worker
// writes its own mailbox back and its exit flag); precalc_colors curves 1 and 2 (read; filled before any pool).
// Threads: the Run, Busy, Finish and WaitThreads calls on the main thread; the jobs on any worker.
#include "scene/TexturePool.h"

#include "base/NoCoverage.h"

#include <sched.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new> // std::nothrow: a job that cannot have its memory empties its slot

#include "render/3DAPIBase.h"
#include "scene/ZEB.h"
#include "storage/Jpeg2000.h"
#include "storage/Png.h"


int LOADTEXTURE_NBTH = 8;
int LOADTEXTURE_CORES = 0;
std::atomic<int> LOADTEXTURE_obj_num[LOADTEXTURE_MAX];
std::atomic<int> LOADTEXTURE_TH_EXIT[LOADTEXTURE_MAX];
std::atomic<unsigned char> LOADTEXTURE_THREADS_LIGHTING{1};
pthread_t LOADTEXTURE_th[LOADTEXTURE_MAX];
LOADTEXTURE_record LOADTEXTURE_datatextures[LOADTEXTURE_MAX];

namespace {

// [SECTION] Slot helpers

template <class T> void Drop(T*& p) {
	delete[] p;
	p = nullptr;
}

// A dropped slot is free, and a free slot holds nothing: the resets and the clean pass over free slots, so stored
// bytes left here (a JPEG 2000 stream that did not decode, a bump map too small to keep) would stay with the scene
// through every later load that does not name the slot again.
void EmptySlot(InfoTexture& t, bool sizeToo) {
	t.used = 0;
	Drop(t.pixels);
	Drop(t.reduced);
	Drop(t.pngData);
	Drop(t.jp2Data);
	t.pngSize = t.jp2Size = 0;
	Drop(t.normalMap);
	Drop(t.overglow);
	if (sizeToo) t.width = t.height = 0;
}

// The decoder's picture (malloc) as a slot picture (new[]); null when memory runs out. The picture is freed.
unsigned char* TakePicture(IMAGE_DATAS& pic) {
	const size_t bytes = static_cast<size_t>(pic.width) * pic.height * (pic.isGray ? 1 : 4);
	unsigned char* p = pic.data ? new (std::nothrow) unsigned char[bytes] : nullptr;
	if (p) std::memcpy(p, pic.data, bytes);
	std::free(pic.data);
	pic.data = nullptr;
	return p;
}

// A one-byte picture widened to RGBA: grey into R, G and B, alpha a.
bool WidenGrey(IMAGE_DATAS& pic, int a) {
	const size_t texels = static_cast<size_t>(pic.width) * pic.height;
	unsigned char* rgba = static_cast<unsigned char*>(std::malloc(texels * 4));
	if (!rgba) return false;
	for (size_t i = 0; i < texels; i++) {
		rgba[4 * i] = rgba[4 * i + 1] = rgba[4 * i + 2] = pic.data[i];
		rgba[4 * i + 3] = static_cast<unsigned char>(a);
	}
	std::free(pic.data);
	pic.data = rgba;
	pic.isGray = 0;
	return true;
}

void RaisePriority(pthread_t t) {
	int policy = 0;
	sched_param param{};
	if (pthread_getschedparam(t, &policy, &param) != 0) return;
	param.sched_priority = sched_get_priority_max(policy);
	pthread_setschedparam(t, policy, &param); // EPERM leaves the priority as it was: not a failure
}

using Job = void (*)(ZEB*, InfoTexture*, int);

void TextureJob(ZEB* z, InfoTexture* t, int flags) {
	ProcessTexture(z, t, flags, z->OverglowTextures);
}

// The waits: a worker sleeps on its own condition until its mailbox holds a slot or the run flag drops; the main
// thread sleeps on `Idle` until a worker hands its mailbox back or leaves. Every store to a mailbox, the run flag
// or an exit flag that someone may be waiting for is made under the lock, so no wake-up is lost between a
// waiter's test and its sleep. The lock and conditions are never destroyed: a pool may still be stopping while
// the process's statics go.
std::mutex& PoolLock() {
	static std::mutex* lock = new std::mutex;
	return *lock;
}
std::condition_variable& Posted(int n) {
	static std::condition_variable* posted = new std::condition_variable[LOADTEXTURE_MAX];
	return posted[n];
}
std::condition_variable& Idle() {
	static std::condition_variable* idle = new std::condition_variable;
	return *idle;
}

// The worker loop shared by the three bodies. A slot posted before the run flag drops is still decoded.
void* WorkerLoop(void* arg, Job job, bool bumps) {
	const LOADTEXTURE_record& r = *static_cast<LOADTEXTURE_record*>(arg);
	const int n = r.n;
	for (;;) {
		int j;
		{
			std::unique_lock<std::mutex> hold(PoolLock());
			// A wait's predicate (here and below) runs as often as the thread is woken, which the threads'
			// timing decides: it is left out of the fuzzing build's coverage, which follows inputs only.
			Posted(n).wait(hold, [n]() ENGINE_NO_COVERAGE {
				return !LOADTEXTURE_THREADS_LIGHTING.load(std::memory_order_acquire) ||
				       LOADTEXTURE_obj_num[n].load(std::memory_order_acquire) >= 0;
			});
			j = LOADTEXTURE_obj_num[n].load(std::memory_order_acquire);
			if (j < 0) break; // stopped while idle
		}
		if (j < MAX_TEXTURES)
			job(r.scene, bumps ? &r.scene->BumpMaps[j] : &r.scene->Textures[j], static_cast<int>(r.flags));
		{
			std::lock_guard<std::mutex> hold(PoolLock());
			LOADTEXTURE_obj_num[n].store(-1, std::memory_order_release);
		}
		Idle().notify_one();
	}
	{
		std::lock_guard<std::mutex> hold(PoolLock());
		LOADTEXTURE_TH_EXIT[n].store(1, std::memory_order_release);
	}
	Idle().notify_one();
	return nullptr;
}

// Hands slot i to worker n, idle until now.
void Post(int n, int i) {
	{
		std::lock_guard<std::mutex> hold(PoolLock());
		LOADTEXTURE_obj_num[n].store(i, std::memory_order_release);
	}
	Posted(n).notify_one();
}

// Drops the run flag and wakes every idle worker to see it.
void StopWorkers() {
	{
		std::lock_guard<std::mutex> hold(PoolLock());
		LOADTEXTURE_THREADS_LIGHTING.store(0, std::memory_order_release);
	}
	for (int n = 0; n < LOADTEXTURE_NBTH; n++) Posted(n).notify_all();
}

} // namespace

// [SECTION] Worker bodies

void* LOADTEXTURE_ThreadObj(void* record) {
	return WorkerLoop(record, TextureJob, false);
}

void* LOADBUMP_ThreadObj(void* record) {
	return WorkerLoop(record, ProcessBump, true);
}

void* LOADBUMP_ThreadObjW(void* record) {
	return WorkerLoop(record, ProcessBumpW, true);
}

// [SECTION] Jobs

void ProcessTexture(ZEB*, InfoTexture* slot, int loadFlags, int makeGlow) {
	InfoTexture& t = *slot;
	const int a = t.quality * 255 / 100;
	IMAGE_DATAS pic;
	bool ok = false;
	const bool fromJp2 = t.jp2Data != nullptr;
	if (fromJp2)
		ok = READ_JPEG2000(t.jp2Data, static_cast<unsigned>(t.jp2Size > 0 ? t.jp2Size : 0), &pic, ALPHA_OPACITY, a);
	else if (t.pngData && t.pngSize > 0)
		ok = _READ_PNG_FROM_MEM(reinterpret_cast<const char*>(t.pngData), static_cast<unsigned>(t.pngSize), &pic,
		                        ALPHA_OPACITY, a);
	if (!ok || !pic.data || pic.width <= 0 || pic.height <= 0 || (pic.isGray && !WidenGrey(pic, a)) ||
	    !ReDim(&pic, static_cast<unsigned>(loadFlags))) {
		std::free(pic.data);
		EmptySlot(t, false);
		return;
	}
	Drop(t.overglow);
	if (!(loadFlags & 0x8000) && makeGlow && !(t.flags & 1))
		t.overglow = OverglowTexture(&pic, t.overglowValue, t.overglowKind);
	unsigned char* pixels = TakePicture(pic);
	if (!pixels) {
		EmptySlot(t, false);
		return;
	}
	Drop(t.pixels);
	t.pixels = pixels;
	t.hasAlpha = static_cast<unsigned char>(pic.hasAlpha ? 1 : 0);
	t.width = pic.width;
	t.height = pic.height;
	if (fromJp2) Drop(t.pngData);
}

namespace {

// A grey picture (malloc) shrunk by the load flags becomes the slot's heights; the slot is emptied when memory
// runs out. The picture is consumed.
void AdoptHeights(InfoTexture& t, IMAGE_DATAS& pic, int loadFlags) {
	unsigned char* p = ReDim(&pic, static_cast<unsigned>(loadFlags)) ? TakePicture(pic) : nullptr;
	std::free(pic.data);
	pic.data = nullptr;
	if (!p) return EmptySlot(t, true);
	Drop(t.pixels);
	t.pixels = p;
	t.width = pic.width;
	t.height = pic.height;
}

// The heights already in pixels through ReDim.
void BumpHeights(InfoTexture& t, int loadFlags) {
	if (!t.pixels) return;
	IMAGE_DATAS pic;
	const size_t n = static_cast<size_t>(t.width) * t.height;
	pic.data = static_cast<unsigned char*>(std::malloc(n ? n : 1));
	if (!pic.data) return EmptySlot(t, true);
	std::memcpy(pic.data, t.pixels, n);
	pic.width = t.width;
	pic.height = t.height;
	pic.isGray = 1;
	AdoptHeights(t, pic, loadFlags);
}

void BumpNormals(InfoTexture& t) {
	Drop(t.pngData);
	Drop(t.normalMap);
	if (!(t.flags & 1) && t.pixels && t.width > 0 && t.height > 0)
		t.normalMap = getnormalmapfromheightfield(reinterpret_cast<char*>(t.pixels), t.width, t.height);
}

} // namespace

void ProcessBump(ZEB*, InfoTexture* slot, int loadFlags) {
	InfoTexture& t = *slot;
	if (t.width <= 32 && t.height <= 32) return EmptySlot(t, false);
	if (t.jp2Data) {
		IMAGE_DATAS pic;
		const bool ok =
		    READ_JPEG2000(t.jp2Data, static_cast<unsigned>(t.jp2Size > 0 ? t.jp2Size : 0), &pic, ALPHA_OPACITY);
		if (!ok || !pic.data) {
			std::free(pic.data);
			return EmptySlot(t, true);
		}
		if (!pic.isGray) {
			std::free(pic.data);
			return EmptySlot(t, true);
		}
		if (pic.width == t.width && pic.height == t.height) {
			pic.hasAlpha = 0;
			AdoptHeights(t, pic, loadFlags);
			if (!t.used) return;
		} else {
			std::free(pic.data);
			unsigned char* flat = new (std::nothrow) unsigned char[64 * 64]();
			if (!flat) return EmptySlot(t, true);
			Drop(t.pixels);
			t.pixels = flat;
			t.width = t.height = 64;
		}
	} else {
		BumpHeights(t, loadFlags);
		if (!t.used) return;
	}
	BumpNormals(t);
}

void ProcessBumpW(ZEB*, InfoTexture* slot, int loadFlags) {
	InfoTexture& t = *slot;
	if (t.width <= 32 && t.height <= 32) return EmptySlot(t, true);
	BumpHeights(t, loadFlags);
	if (!t.used) return;
	BumpNormals(t);
}

// [SECTION] Waits

int LOADTEXTURE_THBusy() {
	std::unique_lock<std::mutex> hold(PoolLock());
	int idle = -1;
	// the highest idle worker, as the hand-out has always chosen
	Idle().wait(hold, [&idle]() ENGINE_NO_COVERAGE {
		for (int n = 0; n < LOADTEXTURE_NBTH; n++)
			if (LOADTEXTURE_obj_num[n].load(std::memory_order_acquire) < 0) idle = n;
		return idle >= 0;
	});
	return idle;
}

void LOADTEXTURE_THFinish() {
	std::unique_lock<std::mutex> hold(PoolLock());
	Idle().wait(hold, []() ENGINE_NO_COVERAGE {
		for (int n = 0; n < LOADTEXTURE_NBTH; n++)
			if (LOADTEXTURE_obj_num[n].load(std::memory_order_acquire) >= 0) return false;
		return true;
	});
}

void LOADTEXTURE_THWaitThreads() {
	{
		// a run flag dropped before this call without the lock still reaches the sleeping workers
		std::lock_guard<std::mutex> hold(PoolLock());
	}
	for (int n = 0; n < LOADTEXTURE_NBTH; n++) Posted(n).notify_all();
	{
		std::unique_lock<std::mutex> hold(PoolLock());
		Idle().wait(hold, []() ENGINE_NO_COVERAGE {
			for (int n = 0; n < LOADTEXTURE_NBTH; n++)
				if (!LOADTEXTURE_TH_EXIT[n].load(std::memory_order_acquire)) return false;
			return true;
		});
	}
	for (int n = 0; n < LOADTEXTURE_NBTH; n++) pthread_join(LOADTEXTURE_th[n], nullptr);
}

// [SECTION] The pool

int LOADTEXTURE_PoolSize(int cores) {
	const int n = cores / 2;
	return n < 2 ? 2 : n > LOADTEXTURE_MAX ? LOADTEXTURE_MAX : n;
}

int LOADTEXTURE_Run(ZEB* scene, int pool, unsigned loadFlags, int first, int workers) {
	InfoTexture* table = pool == POOL_TEXTURES ? scene->Textures : scene->BumpMaps;
	const int32_t* status = pool == POOL_TEXTURES ? scene->TextureStatus : scene->BumpStatus;
	void* (*body)(void*) = pool == POOL_TEXTURES ? LOADTEXTURE_ThreadObj
	                       : pool == POOL_BUMPS  ? LOADBUMP_ThreadObj
	                                             : LOADBUMP_ThreadObjW;
	Job job = pool == POOL_TEXTURES ? TextureJob : pool == POOL_BUMPS ? ProcessBump : ProcessBumpW;
	if (first < 0) first = 0;

	const int wanted = workers > 0 ? (workers > LOADTEXTURE_MAX ? LOADTEXTURE_MAX : workers)
	                               : LOADTEXTURE_PoolSize(LOADTEXTURE_CORES > 0 ? LOADTEXTURE_CORES : C3DAPIBASE::getNumCores());
	for (int n = 0; n < LOADTEXTURE_MAX; n++) {
		LOADTEXTURE_obj_num[n].store(-1, std::memory_order_relaxed);
		LOADTEXTURE_TH_EXIT[n].store(0, std::memory_order_relaxed);
		LOADTEXTURE_datatextures[n] = {n, &scene->Header, scene, scene->Renderer, loadFlags, first};
	}
	LOADTEXTURE_THREADS_LIGHTING.store(1, std::memory_order_release);
	int started = 0;
	for (int n = 0; n < wanted; n++) {
		if (pthread_create(&LOADTEXTURE_th[started], nullptr, body, &LOADTEXTURE_datatextures[started]) != 0) break;
		RaisePriority(LOADTEXTURE_th[started]);
		started++;
	}
	LOADTEXTURE_NBTH = started;

	for (int i = first; i < MAX_TEXTURES; i++) {
		if (!table[i].used || (pool == POOL_JP2_BUMPS && !table[i].jp2Data)) continue;
		table[i].flags = static_cast<uint16_t>(status[i]);
		if (started == 0) {
			job(scene, &table[i], static_cast<int>(loadFlags));
			continue;
		}
		Post(LOADTEXTURE_THBusy(), i);
	}
	LOADTEXTURE_THFinish();
	StopWorkers();
	LOADTEXTURE_THWaitThreads();
	return started;
}

// [SECTION] Shrinking and glow copies

bool ReDim(IMAGE_DATAS* picture, unsigned loadFlags) {
	const int w = picture->width, h = picture->height;
	if (!picture->data || w <= 0 || h <= 0) return true;
	const int e = w >= 2049 && h >= 2049 ? 2 : 1;
	int target = 0;
	const std::pair<unsigned, int> caps[] = {{0x1000u, 128}, {0x100u, 256}, {0x800u, 512}};
	for (auto [flag, cap] : caps)
		if ((loadFlags & flag) && w > cap * e && h > cap * e && cap * e > target) target = cap * e;
	int nw = target, nh = target;
	if ((loadFlags & 0x40000) && w >= 257 && h >= 257) {
		nw = w / 2;
		nh = h / 2;
	}
	if (nw == 0) return true;
	const int bpp = picture->isGray ? 1 : 4;
	unsigned char* out = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(nw) * nh * bpp));
	if (!out) return false;
	const unsigned char* src = picture->data;
	for (int y = 0; y < nh; y++) {
		const int sy = nh > 1 ? static_cast<int>(static_cast<long long>(y) * (h - 1) / (nh - 1)) : 0;
		const int by = sy + 1 < h ? sy + 1 : sy;
		for (int x = 0; x < nw; x++) {
			const int sx = nw > 1 ? static_cast<int>(static_cast<long long>(x) * (w - 1) / (nw - 1)) : 0;
			const int rx = sx + 1 < w ? sx + 1 : sx;
			for (int c = 0; c < bpp; c++) {
				const int p = src[(static_cast<size_t>(sy) * w + sx) * bpp + c];
				const int r = src[(static_cast<size_t>(sy) * w + rx) * bpp + c];
				const int b = src[(static_cast<size_t>(by) * w + sx) * bpp + c];
				const int br = src[(static_cast<size_t>(by) * w + rx) * bpp + c];
				out[(static_cast<size_t>(y) * nw + x) * bpp + c] = static_cast<unsigned char>((p + r + b + br) >> 2);
			}
		}
	}
	std::free(picture->data);
	picture->data = out;
	picture->width = nw;
	picture->height = nh;
	return true;
}

unsigned char* OverglowTexture(IMAGE_DATAS* picture, uint16_t value, int kind) {
	if (kind < 1 || kind > 3 || !picture || !picture->data || picture->isGray || picture->width <= 0 ||
	    picture->height <= 0)
		return nullptr;
	unsigned char tables[3][256];
	for (int i = 0; i < 256; i++) {
		for (int c = 0; c < 3; c++) {
			if (kind == 3) {
				const int gain = (value >> (4 * c)) & 0x0F;
				tables[c][i] = i * gain >= 1024 ? 255 : static_cast<unsigned char>((i * gain) >> 2);
			} else {
				tables[c][i] = static_cast<unsigned char>(precalc_colors[kind][i] & 0xFF);
			}
		}
	}
	const size_t texels = static_cast<size_t>(picture->width) * picture->height;
	unsigned char* out = new (std::nothrow) unsigned char[texels * 4];
	if (!out) return nullptr;
	const unsigned char* in = picture->data;
	for (size_t i = 0; i < texels; i++) {
		for (int c = 0; c < 3; c++) out[4 * i + c] = tables[c][in[4 * i + c]];
		out[4 * i + 3] = in[4 * i + 3];
	}
	return out;
}

unsigned char* StretchTo512(const unsigned char* pixels, int width, int height, int bytesPerTexel) {
	if (!pixels || width <= 0 || height <= 0) return nullptr;
	unsigned char* out = new (std::nothrow) unsigned char[512 * 512 * bytesPerTexel];
	if (!out) return nullptr;
	for (int y = 0; y < 512; y++) {
		const int sy = static_cast<int>((static_cast<long long>(y) * height) >> 9);
		for (int x = 0; x < 512; x++) {
			const int sx = static_cast<int>((static_cast<long long>(x) * width) >> 9);
			std::memcpy(out + (static_cast<size_t>(y) * 512 + x) * bytesPerTexel,
			            pixels + (static_cast<size_t>(sy) * width + sx) * bytesPerTexel,
			            static_cast<size_t>(bytesPerTexel));
		}
	}
	return out;
}
