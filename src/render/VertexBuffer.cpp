// CVertexBuffer storage: Init and its layouts, the setters, the uploads of the unlocks, Release, and the
// registry VBContainer.
// Globals: defines VertexBufferContainer and api3d_number_vertexbuffers; reads TheClass3DAPI.
// Main thread only: the GL calls need the context, the registry is unguarded.
#include "render/VertexBuffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <new>
#include <unordered_map>

#include "render/3DAPIBase.h"
#include "render/GLDispatch.h"
#include "render/RenderLocal.h"
#include "shader/VertexProgram.h"

// Turns a set of format flags into geometry storage and keeps it in step with the GL buffers. Init
// picks a layout from Flags, takes zeroed memory arrays and, when GL buffers are asked for,
// reserves GL storage and replaces the drawing addresses with byte offsets. The setters write
// memory only; the unlock calls copy it to GL, so a change shows in a GL-backed buffer only after
// its unlock. Release gives everything back and empties the record. Large arrays pass through a
// small pool of kept mappings shared by the buffers, and a linked list registers each buffer from
// Init to Release.
VBContainer VertexBufferContainer;
int32_t api3d_number_vertexbuffers = 0;

// [SECTION] Registry

void VBContainer::New(CVertexBuffer* vb) {
	cached = -1;
	VBElement* e = new VBElement;
	e->vb = vb;
	e->prev = tail;
	if (tail)
		tail->next = e;
	else
		head = e;
	tail = e;
	count++;
}

// Unlinks the first node that holds vb and leaves the list alone when there is none, so Release
// may call it for a buffer that is not registered.
void VBContainer::Del(CVertexBuffer* vb) {
	for (cursor = head; cursor; cursor = cursor->next) {
		if (cursor->vb != vb) continue;
		VBElement* e = cursor;
		if (e->prev)
			e->prev->next = e->next;
		else
			head = e->next;
		if (e->next)
			e->next->prev = e->prev;
		else
			tail = e->prev;
		// The cursor moves on before the node is deleted, so it never points at freed memory.
		cursor = e->next;
		delete e;
		count--;
		cached = -1;
		return;
	}
}

void VBContainer::Release() {
	for (cursor = head; cursor; cursor = cursor->next) {
	}
}

void VBContainer::Restore() {
	for (cursor = head; cursor; cursor = cursor->next) {
	}
}

// Deletes the nodes from the front, reading each successor before its node goes. The list ends up
// empty and can be filled again by New.
void VBContainer::Free() {
	while (head) {
		VBElement* n = head->next;
		delete head;
		head = n;
	}
	tail = cursor = nullptr;
	count = 0;
	cached = -1;
}

// [SECTION] Init

namespace {
constexpr size_t KEPT_FROM = size_t(1) << 20; // smaller arrays come from calloc
constexpr size_t LARGE_PAGE = size_t(2) << 20;

// Rounds up to whole pages: with 4096-byte pages, 1048577 bytes become 1052672. The pool stores
// and compares these rounded lengths, because munmap works on pages.
size_t PageLength(size_t bytes) {
	static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
	return (bytes + page - 1) / page * page;
}

// The large arrays: those in use (so that a release knows their mapping) and the released ones kept for the
// next buffers, a few and of bounded total size, the oldest unmapped first.
class KeptArrays {
public:
	// Gives a zeroed array from the best-fitting kept mapping, or else from a fresh one; null when
	// the system refuses. Either way the address is entered in live_, which is how Give later
	// recognises it.
	void* Take(size_t bytes) {
		const size_t length = PageLength(bytes);
		{
			std::lock_guard<std::mutex> hold(lock_);
			// the smallest kept mapping that holds the array, and not more than twice its size
			int best = -1;
			// The upper bound keeps a small request from holding a huge mapping: an array of 1 MiB
			// accepts kept mappings from 1 MiB up to 4 MiB.
			for (int i = 0; i < count_; i++)
				if (kept_[i].length >= length && kept_[i].length <= 2 * length + LARGE_PAGE &&
				    (best < 0 || kept_[i].length < kept_[best].length))
					best = i;
			if (best >= 0) {
				const Mapping m = kept_[best];
				Drop(best);
				// Records the full length of the mapping, not the length asked for, so that a
				// later munmap covers all of it.
				live_.emplace(m.p, m.length);
				std::memset(m.p, 0, bytes); // zeroed, as a fresh mapping is
				return m.p;
			}
		}
		// Mapped with a large page's worth to spare, then trimmed to start on a large-page boundary: only whole
		// aligned large pages can back it. Fresh anonymous pages are zero.
		void* raw = mmap(nullptr, length + LARGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		if (raw == MAP_FAILED) return nullptr;
		const uintptr_t from = reinterpret_cast<uintptr_t>(raw);
		// Rounds up to the next 2 MiB boundary. With from = 0x10001000, at is 0x10200000: the
		// 0x1FF000 bytes before it are unmapped, then the 0x1000 bytes left over behind the array.
		// If from is already aligned, nothing is cut in front and 2 MiB go at the back.
		const uintptr_t at = (from + LARGE_PAGE - 1) & ~static_cast<uintptr_t>(LARGE_PAGE - 1);
		if (at > from) munmap(raw, at - from);
		const uintptr_t end = from + length + LARGE_PAGE;
		if (end > at + length) munmap(reinterpret_cast<void*>(at + length), end - (at + length));
		madvise(reinterpret_cast<void*>(at), length, MADV_HUGEPAGE); // a hint only
		void* p = reinterpret_cast<void*>(at);
		// The earlier lock ended with its block, so the mapping calls above run without it and
		// taking it again here cannot deadlock.
		std::lock_guard<std::mutex> hold(lock_);
		live_.emplace(p, length);
		return p;
	}
	// False when p is not one of the large arrays.
	bool Give(void* p) {
		std::lock_guard<std::mutex> hold(lock_);
		const auto it = live_.find(p);
		if (it == live_.end()) return false;
		const size_t length = it->second;
		live_.erase(it);
		// An array larger than the whole budget is unmapped at once. This also makes the loop
		// below end: with the list empty, a length that gets this far always fits.
		if (length > MOST_BYTES) {
			munmap(p, length);
			return true;
		}
		// Evicts from the front until both a slot and enough bytes are free. New entries go to the
		// back, so slot 0 is the oldest.
		while (count_ == MOST || bytes_ + length > MOST_BYTES) {
			munmap(kept_[0].p, kept_[0].length);
			Drop(0);
		}
		kept_[count_++] = Mapping{p, length};
		bytes_ += length;
		return true;
	}
	void DropAll() {
		std::lock_guard<std::mutex> hold(lock_);
		while (count_ > 0) {
			munmap(kept_[0].p, kept_[0].length);
			Drop(0);
		}
	}

private:
	struct Mapping {
		void* p;
		size_t length;
	};
	// Only takes the entry off the books; it does not unmap. Callers that discard a mapping must
	// munmap it first, while Take relies on it staying mapped. Shifting the rest down keeps the
	// order of age.
	void Drop(int i) {
		bytes_ -= kept_[i].length;
		for (int k = i; k + 1 < count_; k++) kept_[k] = kept_[k + 1];
		count_--;
	}
	static constexpr int MOST = 16;
	static constexpr size_t MOST_BYTES = size_t(256) << 20;
	std::mutex lock_;
	// Address to mapped length of the arrays now in use. An address is either here or in kept_,
	// never in both.
	std::unordered_map<void*, size_t> live_;
	Mapping kept_[MOST] = {};
	int count_ = 0;
	// Sum of the lengths in kept_, held at or below MOST_BYTES.
	size_t bytes_ = 0;
};

// never destroyed: buffers are released until the very end of the program, by other static objects too
KeptArrays& Kept() {
	static KeptArrays* kept = new KeptArrays;
	return *kept;
}

// Zeroed arrays, so that the pages a buffer never writes read as zero and a small array skips the clearing
// pass of value-initialising new[]. Released with GiveBufferArray in Release.
float* Floats(long n) {
	// At least one element is asked for, so a buffer with no vertices still requests real storage,
	// and a null pointer can stand for an array the flags did not ask for.
	return static_cast<float*>(TakeBufferArray(static_cast<size_t>(n > 0 ? n : 1) * sizeof(float)));
}
int32_t* Indices32(long n) {
	return static_cast<int32_t*>(TakeBufferArray(static_cast<size_t>(n > 0 ? n : 1) * sizeof(int32_t)));
}
uint64_t Addr(const void* p) {
	return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p));
}
// Bytes per vertex of a layout kind in the GL vertex buffer; 0 for kinds with no vertex data there.
int KindStride(int kind) {
	switch (kind) {
		case 1:
			return 20;
		case 2:
			return 28;
		case 3:
			return 36;
		case 4:
		case 6:
			return 44;
		case 5:
			return 32;
		case 7:
			return 52;
		case 9:
			return 72;
		default:
			return 0;
	}
}
} // namespace

// Small requests, and large ones the pool cannot map, come from calloc. The caller need not know
// which: GiveBufferArray asks the pool first and uses free for what the pool does not know.
void* TakeBufferArray(size_t bytes) {
	if (bytes < KEPT_FROM) return std::calloc(bytes > 0 ? bytes : 1, 1);
	void* p = Kept().Take(bytes);
	return p ? p : std::calloc(bytes, 1);
}

void GiveBufferArray(void* p) {
	if (p && !Kept().Give(p)) std::free(p);
}

// The counterpart for blocks whose fallback is new char[]. It must be paired with
// GiveBufferRecords, since GiveBufferArray would end in free instead of delete[].
void* TakeBufferRecords(size_t bytes) {
	if (bytes >= KEPT_FROM)
		if (void* p = Kept().Take(bytes)) return p;
	return new char[bytes > 0 ? bytes : 1]();
}

void GiveBufferRecords(void* p) {
	if (p && !Kept().Give(p)) delete[] static_cast<char*>(p);
}

void DropKeptBufferArrays() {
	Kept().DropAll();
}

// Flags must be set before the call, because it decides the layout and the arrays. Between two
// calls on the same record there must be a Release, which also clears Flags: most arrays are made
// only where the pointer is null, so old ones would keep their old size. Negative counts become
// zero.
void CVertexBuffer::Init(int nv, int ni, int nkeys) {
	if (!API) API = TheClass3DAPI;
	Initialised = 1;
	api3d_number_vertexbuffers++;
	NoGLBuffers = (Flags & VB_GLBUFFERS) ? 0 : 1;
	ParametersChanged = 0;
	MorphKeyA = MorphKeyB = 0;
	MorphBlend = 0.0f;
	if (nv < 0) nv = 0;
	if (ni < 0) ni = 0;
	if (nkeys < 0) nkeys = 0;
	nKeys = nkeys;
	VertexBufferContainer.New(this);
	nVertices = nVerticesDrawn = nv;
	nIndices = nIndicesDrawn = ni;
	Normals2 = nullptr;
	ColorsAt = VerticesAt = TexCooAt = TexCoo2At = TexCoo3At = TexCoo4At = NormalsAt = WeightsAt = SkinAt =
	    MatrixIndicesAt = 0;
	IndexMemory = Indices32(ni);
	Indices = IndexMemory;
	// Unlike NoGLBuffers, which keeps what the flags asked for, this is the working state and is
	// switched off below for layouts drawn from memory.
	UseGLBuffers = (Flags & VB_GLBUFFERS) ? 1 : 0;
	Layout = 0;
	DrawSwitch = 0;
	const uint32_t f = Flags;
	// The tests run from weak to strong and a later one overrides an earlier one. Positions,
	// normals and UV0 (0xD) first give 1 for UV0, then 5 for the normals. Colours, UV0 and UV1
	// (0x46) go from 3 to 4.
	if (f & (VB_COLORS | VB_UV0)) Layout = (f & VB_UV0) ? ((f & VB_COLORS) ? 3 : 1) : 2;
	if (f & (VB_NORMALS | VB_UV1 | VB_UV1_LAYOUT6)) Layout = (f & VB_UV1_LAYOUT6) ? 6 : (f & VB_NORMALS) ? 5 : 4;
	if (f & VB_UV2) Layout = ((f & VB_NORMALS) && (f & VB_UV3)) ? 9 : 7;
	if (f & VB_ALL_MEMORY) Layout = 10;

	// The allocations follow the flag table; an array asked for by two bits is made once.
	const long v = nv;
	auto ensure = [](float*& a, long n) {
		if (!a) a = Floats(n);
	};
	if (f & VB_COLORS) ensure(Colors, 4 * v);
	if (f & VB_UV0) ensure(TexCoo, 2 * v);
	if (f & VB_NORMALS) {
		if (!Normals) {
			Normals = Floats(6 * v);
			// The block holds two sets of normals: with 100 vertices it has 600 floats and
			// RestNormals begins at float 300. It has no allocation of its own and must not be
			// released.
			RestNormals = Normals + 3 * v;
		}
	}
	if (f & VB_NORMALS2) Normals2 = Floats(3 * v);
	if (f & VB_POSITIONS) ensure(Vertices, 3 * v);
	if (f & (VB_UV1 | VB_UV1_LAYOUT6)) ensure(TexCoo2, 2 * v);
	if (f & VB_UV2) ensure(TexCoo3, 2 * v);
	if (f & VB_UV3) ensure(TexCoo4, 2 * v);
	if (f & VB_UV1_COLORS) {
		ensure(TexCoo2, 2 * v);
		ensure(Colors, 4 * v);
	}
	if (f & VB_ALL_MEMORY) {
		ensure(Vertices, 3 * v);
		ensure(Colors, 4 * v);
		ensure(TexCoo, 2 * v);
		ensure(TexCoo2, 2 * v);
		ensure(TexCoo3, 2 * v);
		ensure(TexCoo4, 2 * v);
		Layout = 10;
		// Layout 10 has no GL arrangement, so the drawing addresses stay the memory pointers set
		// below.
		UseGLBuffers = 0;
	}
	if (f & VB_MORPH) {
		MorphPositions = new float*[static_cast<size_t>(nkeys)];
		MorphNormals = new float*[static_cast<size_t>(nkeys)];
		MorphPositionAt = new uint64_t[static_cast<size_t>(nkeys)];
		MorphNormalAt = new uint64_t[static_cast<size_t>(nkeys)];
		for (int k = 0; k < nkeys; k++) {
			MorphPositions[k] = Floats(3 * v);
			MorphNormals[k] = Floats(3 * v);
			MorphPositionAt[k] = Addr(MorphPositions[k]);
			MorphNormalAt[k] = Addr(MorphNormals[k]);
		}
	}
	if (f & VB_SKINNING) {
		// One block: four matrix-index bytes per vertex after the weights and the skin stream.
		Weights = Floats(8 * v + v);
		Skin = Weights + 4 * v;
		// Nine floats, or 36 bytes, per vertex. With 100 vertices the weights take bytes 0 to
		// 1599, the skin stream 1600 to 3199 and the matrix indices 3200 to 3599.
		MatrixIndices = reinterpret_cast<uint8_t*>(Weights + 8 * v);
	}
	// Every address starts as a memory pointer, null giving 0. The GL part below overwrites those
	// the layout places in the buffer, and the others go on pointing at memory.
	ColorsAt = Addr(Colors);
	VerticesAt = Addr(Vertices);
	TexCooAt = Addr(TexCoo);
	TexCoo2At = Addr(TexCoo2);
	TexCoo3At = Addr(TexCoo3);
	TexCoo4At = Addr(TexCoo4);
	NormalsAt = Addr(Normals);
	WeightsAt = Addr(Weights);
	SkinAt = Addr(Skin);
	MatrixIndicesAt = Addr(MatrixIndices);

	if (UseGLBuffers) {
		if (Morphing()) {
			// The memory arrays stay in MorphPositions/MorphNormals; the At arrays are to hold offsets.
			delete[] MorphPositionAt;
			delete[] MorphNormalAt;
			MorphPositionAt = new uint64_t[static_cast<size_t>(nkeys)]();
			MorphNormalAt = new uint64_t[static_cast<size_t>(nkeys)]();
		}
		// A null index pointer means offset 0 in the bound element buffer. Index writes still go
		// to IndexMemory, which UnlockIndices uploads.
		Indices = nullptr;
		GLD::GenBuffersARB(1, &GLIndexBuffer);
		GLD::GenBuffersARB(1, &GLVertexBuffer);
		GLD::BindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, GLIndexBuffer);
		// Null data only reserves the storage; its contents are undefined until UnlockIndices
		// fills them.
		GLD::BufferDataARB(GL_ELEMENT_ARRAY_BUFFER_ARB, static_cast<GLsizeiptrARB>(ni) * 4, nullptr,
		                   GL_STATIC_DRAW_ARB);
		GLD::BindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
		GLD::BindBufferARB(GL_ARRAY_BUFFER_ARB, GLVertexBuffer);
		const uint64_t V = static_cast<uint64_t>(nv);
		if (Morphing()) {
			if (Layout == 5) {
				// The base arrays take 32 bytes per vertex and each key another 24, 12 for
				// positions and 12 for normals. With 100 vertices and 2 keys that is 8000 bytes;
				// key 1 has its positions at 5600 and its normals at 6800.
				GLD::BufferDataARB(GL_ARRAY_BUFFER_ARB, static_cast<GLsizeiptrARB>((nkeys * 24 + 32) * V), nullptr,
				                   GL_STATIC_DRAW_ARB);
				VerticesAt = 0;
				NormalsAt = 12 * V;
				TexCooAt = 24 * V;
				for (int k = 0; k < nkeys; k++) {
					MorphPositionAt[k] = (32 + 24 * static_cast<uint64_t>(k)) * V;
					MorphNormalAt[k] = (44 + 24 * static_cast<uint64_t>(k)) * V;
				}
			} else {
				// Morph keys are laid out only for kind 5: the others are drawn from memory.
				UseGLBuffers = 0;
				for (int k = 0; k < nkeys; k++) {
					MorphPositionAt[k] = Addr(MorphPositions[k]);
					MorphNormalAt[k] = Addr(MorphNormals[k]);
				}
				Indices = IndexMemory;
			}
		} else if (Skinned()) {
			if (Layout == 5) {
				// 48 bytes per vertex: positions 12, skin stream 16, normals 12, UV0 8. The
				// weights and matrix-index bytes stay in memory, since the skin stream carries
				// both.
				GLD::BufferDataARB(GL_ARRAY_BUFFER_ARB, static_cast<GLsizeiptrARB>(48 * V), nullptr,
				                   GL_STATIC_DRAW_ARB);
				VerticesAt = 0;
				SkinAt = 12 * V;
				NormalsAt = 28 * V;
				TexCooAt = 40 * V;
			}
		} else {
			const int stride = KindStride(Layout);
			if (stride) {
				GLD::BufferDataARB(GL_ARRAY_BUFFER_ARB, static_cast<GLsizeiptrARB>(stride) * nv, nullptr,
				                   GL_STATIC_DRAW_ARB);
				VerticesAt = 0;
				// Each array starts where the one before it ends, so an offset is the bytes per
				// vertex ahead of it times the vertex count. Layout 3 with 100 vertices has
				// positions at 0, colours at 1200 and UV0 at 2800, 3600 bytes in all.
				switch (Layout) {
					case 1:
						TexCooAt = 12 * V;
						break;
					case 2:
						ColorsAt = 12 * V;
						break;
					case 3:
						ColorsAt = 12 * V;
						TexCooAt = 28 * V;
						break;
					case 4:
					case 6:
						ColorsAt = 12 * V;
						TexCooAt = 28 * V;
						TexCoo2At = 36 * V;
						break;
					case 5:
						NormalsAt = 12 * V;
						TexCooAt = 24 * V;
						break;
					case 7:
						ColorsAt = 12 * V;
						TexCooAt = 28 * V;
						TexCoo2At = 36 * V;
						TexCoo3At = 44 * V;
						break;
					case 9:
						ColorsAt = 12 * V;
						NormalsAt = 28 * V;
						TexCooAt = 40 * V;
						TexCoo2At = 48 * V;
						TexCoo3At = 56 * V;
						TexCoo4At = 64 * V;
						break;
				}
			}
		}
		GLD::BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
	}

	// Gives the arrays defined starting values and uploads them through UnlockVertices. Skinning
	// goes first, so only an unskinned buffer gets opaque white colours; a skinned one keeps its
	// colours at zero until they are set.
	if (Skinned()) {
		LockedStream = -1;
		std::memset(Weights, 0, static_cast<size_t>(v) * 36);
		UnlockVertices();
	} else if ((f & VB_COLORS) && Colors) {
		LockedStream = -1;
		for (long i = 0; i < 4 * v; i++) Colors[i] = 1.0f;
		UnlockVertices();
	}
}

// [SECTION] Setters

void CVertexBuffer::SetVertex(int v, float x, float y, float z) {
	float* a =
	    LockedStream < 0 ? Vertices : (LockedStream < nKeys && MorphPositions ? MorphPositions[LockedStream] : nullptr);
	if (!a) return;
	a[3 * v] = x;
	a[3 * v + 1] = y;
	a[3 * v + 2] = z;
}

void CVertexBuffer::SetNormal(int v, float x, float y, float z) {
	if (LockedStream < 0) {
		if (!Normals) return;
		// A base normal goes into both halves of the block, so RestNormals starts out equal to
		// Normals.
		for (float* a : {Normals, RestNormals}) {
			a[3 * v] = x;
			a[3 * v + 1] = y;
			a[3 * v + 2] = z;
		}
		return;
	}
	if (LockedStream >= nKeys || !MorphNormals) return;
	float* a = MorphNormals[LockedStream];
	a[3 * v] = x;
	a[3 * v + 1] = y;
	a[3 * v + 2] = z;
}

void CVertexBuffer::SetColor(int v, float r, float g, float b, float a) {
	if (!Colors) return;
	float* c = Colors + 4 * v;
	c[0] = r;
	c[1] = g;
	c[2] = b;
	c[3] = a;
}

void CVertexBuffer::SetTexCoo(int v, float u, float w) {
	// Morph keys carry only positions and normals, so a UV write while a key is locked is dropped
	// instead of changing the base array.
	if (LockedStream != -1) return;
	Put2(TexCoo, v, u, w);
}

void CVertexBuffer::SetWeights(int v, int k, float w) {
	if (!Weights) return;
	Weights[4 * v + k] = w;
	// Packs index and weight into one float: index 7 with weight 0.25 gives 14.25. For weights
	// from 0 to 1, half the value rounded down gives the index back, even at weight 1, where 15
	// still yields 7. SetMatrixIndex does the same sum, so the two may be called in either order.
	Skin[4 * v + k] = 2.0f * (float)MatrixIndices[4 * v + k] + w;
}

float CVertexBuffer::SetMatrixIndex(int v, int k, int m) {
	if (!Weights) return 0.0f;
	// The index is kept in one byte, so 256 would be stored as 0.
	MatrixIndices[4 * v + k] = static_cast<uint8_t>(m & 0xff);
	Skin[4 * v + k] = 2.0f * (float)MatrixIndices[4 * v + k] + Weights[4 * v + k];
	return Skin[4 * v + k];
}

// Clears the weight and the packed value but not the stored matrix index; InitMatrixIndex does the
// reverse. The next SetWeights or SetMatrixIndex packs again from what is stored, so clearing a
// slot fully takes both calls.
void CVertexBuffer::InitWeights(int v, int k) {
	if (!Weights) return;
	Weights[4 * v + k] = 0.0f;
	Skin[4 * v + k] = 0.0f;
}

void CVertexBuffer::InitMatrixIndex(int v, int k) {
	if (!Weights) return;
	MatrixIndices[4 * v + k] = 0;
	Skin[4 * v + k] = 0.0f;
}

// Neither the pointer nor t is checked: Init must have run, and 3 * t + 2 must be below nIndices.
void CVertexBuffer::SetIndices(int t, int a, int b, int c) {
	IndexMemory[3 * t] = a;
	IndexMemory[3 * t + 1] = b;
	IndexMemory[3 * t + 2] = c;
}

// [SECTION] Uploads

void CVertexBuffer::Upload(uint64_t at, const void* src, long bytes) {
	// A layout can have room for an array the flags never created, such as the colours of layout 4
	// when only UV1 was asked for; that part of the GL buffer is left unwritten. The caller must
	// have bound the vertex buffer.
	if (!src) return;
	GLD::BufferSubDataARB(GL_ARRAY_BUFFER_ARB, static_cast<GLintptrARB>(at), static_cast<GLsizeiptrARB>(bytes), src);
}

// Uploads the base arrays whole, whichever vertices changed, and ends the lock. Morph keys are not
// sent here but by UnlockStream. Without GL buffers the draw reads memory directly, so only the
// lock is reset.
void CVertexBuffer::UnlockVertices() {
	if (!UseGLBuffers) {
		LockedStream = -1;
		return;
	}
	const long v = nVertices;
	GLD::BindBufferARB(GL_ARRAY_BUFFER_ARB, GLVertexBuffer);
	if (Morphing()) {
		if (Layout == 5) {
			Upload(VerticesAt, Vertices, 12 * v);
			Upload(NormalsAt, Normals, 12 * v);
			Upload(TexCooAt, TexCoo, 8 * v);
		} else {
			UseGLBuffers = 0;
		}
	} else if (Skinned()) {
		if (Layout == 5) {
			Upload(VerticesAt, Vertices, 12 * v);
			Upload(SkinAt, Skin, 16 * v);
			Upload(NormalsAt, Normals, 12 * v);
			Upload(TexCooAt, TexCoo, 8 * v);
		}
	} else {
		// Asking GLBufferArrays keeps arrays that live only in memory out of the upload: their
		// address is a pointer, which would be a wild offset here.
		const uint32_t held = GLBufferArrays();
		if (held & VBA_POSITIONS) Upload(VerticesAt, Vertices, 12 * v);
		if (held & VBA_COLORS) Upload(ColorsAt, Colors, 16 * v);
		if (held & VBA_NORMALS) Upload(NormalsAt, Normals, 12 * v);
		if (held & VBA_UV0) Upload(TexCooAt, TexCoo, 8 * v);
		if (held & VBA_UV1) Upload(TexCoo2At, TexCoo2, 8 * v);
		if (held & VBA_UV2) Upload(TexCoo3At, TexCoo3, 8 * v);
		if (held & VBA_UV3) Upload(TexCoo4At, TexCoo4, 8 * v);
	}
	GLD::BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
	LockedStream = -1;
}

// Must name exactly the arrays for which Init assigned offsets, because UnlockVertices decides by
// it what to upload.
uint32_t CVertexBuffer::GLBufferArrays() const {
	if (!UseGLBuffers) return 0;
	const uint32_t P = VBA_POSITIONS, C = VBA_COLORS, N = VBA_NORMALS, T0 = VBA_UV0, T1 = VBA_UV1, T2 = VBA_UV2,
	               T3 = VBA_UV3;
	if (Morphing()) return Layout == 5 ? P | N | T0 | VBA_MORPH_KEYS : 0;
	if (Skinned()) return Layout == 5 ? P | VBA_SKIN | N | T0 : 0;
	switch (Layout) {
		case 1:
			return P | T0;
		case 2:
			return P | C;
		case 3:
			return P | C | T0;
		case 4:
		case 6:
			return P | C | T0 | T1;
		case 5:
			return P | N | T0;
		case 7:
			return P | C | T0 | T1 | T2;
		case 9:
			return P | C | N | T0 | T1 | T2 | T3;
		default:
			return 0;
	}
}

void CVertexBuffer::UnlockStream() {
	// Uploads only the key that was locked. With the base arrays locked (-1) nothing is sent, so
	// changes to those need UnlockVertices.
	const int k = LockedStream;
	if (UseGLBuffers && k >= 0) {
		GLD::BindBufferARB(GL_ARRAY_BUFFER_ARB, GLVertexBuffer);
		if (Morphing() && Layout == 5 && k < nKeys) {
			Upload(MorphPositionAt[k], MorphPositions[k], 12L * nVertices);
			Upload(MorphNormalAt[k], MorphNormals[k], 12L * nVertices);
		}
		GLD::BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
	}
	LockedStream = -1;
}

void CVertexBuffer::UnlockIndices() {
	if (!UseGLBuffers) return;
	GLD::BindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, GLIndexBuffer);
	// Sends all nIndices indices, four bytes each, whatever nIndicesDrawn says.
	GLD::BufferSubDataARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0, static_cast<GLsizeiptrARB>(nIndices) * 4, IndexMemory);
	GLD::BindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
}

// [SECTION] Release

void CVertexBuffer::FreeProgram() {
	FreeEffectObjects();
}

void CVertexBuffer::Release() {
	for (int s = 0; s < VB_STAGES; s++) {
		if (StageNames[s] && StageNames[s][0]) delete[] StageNames[s];
		delete[] StageNameSpare[s];
		StageNameSpare[s] = nullptr;
		StageNames[s] = nullptr;
		StageParameters[s] = nullptr;
	}
	VertexBufferContainer.Del(this);
	FreeProgram();
	Flags = 0;
	// Null pointers are ignored by the give functions, and the pointers are cleared afterwards, so
	// a repeated Release gives nothing back twice.
	GiveBufferArray(IndexMemory);
	GiveBufferArray(Colors);
	GiveBufferArray(TexCoo);
	GiveBufferArray(TexCoo2);
	GiveBufferArray(TexCoo3);
	GiveBufferArray(TexCoo4);
	GiveBufferArray(Vertices);
	GiveBufferArray(Normals2);
	GiveBufferArray(Normals); // RestNormals lies in the same block
	GiveBufferArray(Weights); // and so do the skin stream and the matrix-index bytes
	Indices = IndexMemory = nullptr;
	Colors = TexCoo = TexCoo2 = TexCoo3 = TexCoo4 = Vertices = Normals2 = Normals = RestNormals = nullptr;
	Weights = Skin = nullptr;
	MatrixIndices = nullptr;
	ColorsAt = VerticesAt = TexCooAt = TexCoo2At = TexCoo3At = TexCoo4At = NormalsAt = WeightsAt = SkinAt =
	    MatrixIndicesAt = 0;
	if (UseGLBuffers) {
		GLD::DeleteBuffersARB(1, &GLVertexBuffer);
		GLD::DeleteBuffersARB(1, &GLIndexBuffer);
	}
	// Tests the pointer because Flags is already cleared and Morphing() would say false. nKeys
	// must still be the count given to Init, or keys would be missed or read past the end.
	if (MorphPositions) {
		for (int k = 0; k < nKeys; k++) {
			GiveBufferArray(MorphPositions[k]);
			GiveBufferArray(MorphNormals[k]);
		}
	}
	delete[] MorphPositions;
	delete[] MorphNormals;
	delete[] MorphPositionAt;
	delete[] MorphNormalAt;
	MorphPositions = MorphNormals = nullptr;
	MorphPositionAt = MorphNormalAt = nullptr;
	UseGLBuffers = 0;
	Groups.Free();
	GiveBufferRecords(Work1);
	GiveBufferRecords(Work2);
	Work1 = Work2 = nullptr;
	// Both are owned and go the same way, down through their own children. Release has to come
	// before delete, since the defaulted destructor gives back neither the raw arrays nor the GL
	// buffers.
	for (CVertexBuffer** c : {&Child, &LOD}) {
		if (!*c) continue;
		(*c)->Release();
		delete *c;
		*c = nullptr;
	}
}
