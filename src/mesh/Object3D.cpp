// CObject3D lifecycle: construction, allocation, face pointers, copies and freeing, with the small name and
// key-name helpers. No globals. A mesh belongs to one thread at a time.
#include "mesh/Object3D.h"

#include "base/NoCoverage.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <new>

#include "base/EdgeTable.h"
#include "render/VertexBuffer.h"

namespace {
constexpr size_t LARGE_PAGE = size_t(2) << 20;

size_t MappedLength(size_t bytes) {
	static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
	return (bytes + page - 1) / page * page;
}
// Released mappings kept for the next arrays: an operation that frees its arrays and the next that allocates as
// many (a weld after a copy, one scene mesh after another, a boolean's results after the last ones) then find
// their pages already there, as the ordinary heap would give them, instead of fresh ones that the system must
// clear first. A few, of bounded total size; the oldest go first. The bound grows with the most the arrays have
// held at once (up to MOST_BYTES_CAP): a program whose meshes once needed that much is likely to need it again,
// and keeps no more than it already held, where a fixed bound below one operation's results would hand their
// pages back to be cleared again at every call.
class KeptMappings {
public:
	// A kept mapping of at least length bytes, cut down to length; nullptr when none is kept. The bookkeeping is
	// left out of the coverage instrumentation (and out of line, where it would be instrumented as part of its
	// caller): what is kept depends on what ran before, which a fuzzer must not take for a different input.
	ENGINE_NO_COVERAGE void* Take(size_t length) {
		std::lock_guard<std::mutex> hold(lock_);
		int best = -1;
		for (int i = 0; i < count_; i++)
			if (kept_[i].length >= length && (best < 0 || kept_[i].length < kept_[best].length)) best = i;
		if (best < 0) return nullptr;
		const Mapping m = kept_[best];
		Drop(best);
		Use(length);
		if (m.length > length) munmap(static_cast<char*>(m.p) + length, m.length - length);
		return m.p;
	}
	// A new mapping of length bytes is in use.
	void Mapped(size_t length) {
		std::lock_guard<std::mutex> hold(lock_);
		Use(length);
	}
	// Keeps the mapping, unmapping the oldest ones that the bounds leave no room for.
	ENGINE_NO_COVERAGE void Keep(void* p, size_t length) {
		std::lock_guard<std::mutex> hold(lock_);
		live_ -= length;
		const size_t most = std::min(std::max(MOST_BYTES, peak_), MOST_BYTES_CAP);
		if (length > most) {
			munmap(p, length);
			return;
		}
		while (count_ == MOST || bytes_ + length > most) {
			munmap(kept_[0].p, kept_[0].length);
			Drop(0);
		}
		kept_[count_++] = Mapping{p, length};
		bytes_ += length;
	}

private:
	struct Mapping {
		void* p;
		size_t length;
	};
	void Use(size_t length) {
		live_ += length;
		peak_ = std::max(peak_, live_);
	}
	ENGINE_NO_COVERAGE void Drop(int i) {
		bytes_ -= kept_[i].length;
		for (int k = i; k + 1 < count_; k++) kept_[k] = kept_[k + 1];
		count_--;
	}
	static constexpr int MOST = 16;
	static constexpr size_t MOST_BYTES = size_t(128) << 20;      // kept at least up to this
	static constexpr size_t MOST_BYTES_CAP = size_t(1024) << 20; // and never more than this
	std::mutex lock_;
	Mapping kept_[MOST] = {};
	int count_ = 0;
	size_t bytes_ = 0; // kept
	size_t live_ = 0;  // in use as arrays
	size_t peak_ = 0;  // the most in use at once
};

// never destroyed: arrays are released until the very end of the program, by other static objects too
ENGINE_NO_COVERAGE KeptMappings& Kept() {
	static KeptMappings* kept = new KeptMappings;
	return *kept;
}
} // namespace

// Like the allocator's own code, left out of the coverage instrumentation: whether a kept mapping serves depends
// on the arrays before.
ENGINE_NO_COVERAGE void* AllocateMeshArray(size_t bytes) {
	if (bytes < LARGE_PAGE) return ::operator new[](bytes);
	if (void* p = Kept().Take(MappedLength(bytes))) return p;
	// Mapped with a large page's worth to spare, then trimmed so that it starts on a large-page boundary: only
	// whole aligned large pages inside the mapping can be backed by one. The tail keeps small pages.
	const size_t length = MappedLength(bytes);
	void* raw = mmap(nullptr, length + LARGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (raw == MAP_FAILED) throw std::bad_alloc();
	const uintptr_t from = reinterpret_cast<uintptr_t>(raw);
	const uintptr_t at = (from + LARGE_PAGE - 1) & ~static_cast<uintptr_t>(LARGE_PAGE - 1);
	if (at > from) munmap(raw, at - from);
	const uintptr_t end = from + length + LARGE_PAGE;
	if (end > at + length) munmap(reinterpret_cast<void*>(at + length), end - (at + length));
	// only a hint: without large pages the mapping is an ordinary one
	madvise(reinterpret_cast<void*>(at), length, MADV_HUGEPAGE);
	Kept().Mapped(length);
	return reinterpret_cast<void*>(at);
}

ENGINE_NO_COVERAGE void ReleaseMeshArray(void* p, size_t bytes) noexcept {
	if (!p) return;
	if (bytes < LARGE_PAGE)
		::operator delete[](p);
	else
		Kept().Keep(p, MappedLength(bytes));
}

CObject3D::CObject3D() {
	M.Id();
	M2.Id();
}

void CObject3D::Init(int nv, int nf) {
	// Value-initialised so that every field a producer leaves alone (and the record writes) is defined.
	Vertices = nv > 0 ? new CVertex[static_cast<size_t>(nv)]() : nullptr;
	Faces = nf > 0 ? new CFace[static_cast<size_t>(nf)]() : nullptr;
	for (int i = 0; i < nv; i++) Vertices[i].group = 0;
	for (int i = 0; i < nf; i++) Faces[i].sel = 0;
	nVertices = nv > 0 ? nv : 0;
	nFaces = nf > 0 ? nf : 0;
	Status = 0;
}

void CObject3D::Init2(int nv, int nf, int) {
	const int status = Status;
	Init(nv, nf);
	for (int i = 0; i < nFaces; i++) Faces[i].nT = 0;
	Status = status;
}

void CObject3D::SetFaces() {
	for (int i = 0; i < nFaces; i++) {
		CFace& f = Faces[i];
		f.p0 = &Vertices[f.i0];
		f.p1 = &Vertices[f.i1];
		f.p2 = &Vertices[f.i2];
	}
}

void CObject3D::FreeVB(CVertexBuffer* vb) {
	if (!vb) return;
	vb->Release();
	delete vb;
}

void DeleteMesh(CObject3D* obj) {
	if (!obj) return;
	obj->Free();
	obj->Physic.ReleaseShapes();
	delete obj;
}

void CObject3D::Free() {
	// The pages waiting for upload go with the mesh, asleep or awake: nothing else holds them.
	delete PendingLightmaps;
	PendingLightmaps = nullptr;
	delete[] tagString;
	tagString = nullptr;
	if (SleepData) {
		// A sleeping mesh has no arrays left: only the image and the buffers remain.
		delete[] SleepData;
		SleepData = nullptr;
		FreeVB(VB1);
		FreeVB(VB2);
		VB1 = nullptr;
		VB2 = nullptr;
		return;
	}
	delete[] Extra1;
	delete[] Extra2;
	Extra1 = nullptr;
	Extra2 = nullptr;
	delete ClothEdges;
	ClothEdges = nullptr;
	CObject3D** subs[4] = {&ObjBoxes, &ObjBoolean, &ObjShadow, &ObjAdded};
	for (CObject3D** s : subs) {
		DeleteMesh(*s);
		*s = nullptr;
	}
	delete[] Vertices;
	delete[] Faces;
	nVertices = 0;
	nFaces = 0;
	for (int k = 0; k < nKeys && k < MAX_KEYS; k++) {
		delete[] Keys[k];
		Keys[k] = nullptr;
	}
	nKeys = 0;
	if (FaceEdges) {
		FaceEdges->Free();
		delete FaceEdges;
		FaceEdges = nullptr;
	}
	delete[] KeyNames;
	KeyNames = nullptr;
	Vertices = nullptr;
	Faces = nullptr;
	FreeVB(VB1);
	FreeVB(VB2);
	VB1 = nullptr;
	VB2 = nullptr;
}

void naming(char* dst, const char* src) {
	for (int i = 0; i < 128; i++) {
		dst[i] = src[i];
		if (src[i] == 0) return;
	}
	std::memcpy(dst, "OBJ", 4);
}

// std::isnan gives the answer of formatting the float and comparing with "nan", without the text buffer that
// a large float would overflow.
bool __nanish(float x) {
	return std::isnan(x);
}

// Walks nKeys names within cap bytes; returns the position of the NUL that ends the last one, or -1 when the
// text runs past cap before it.
static int KeyNamesLength(const char* text, int keys, int cap) {
	int pos = 0;
	int names = keys > 0 ? keys : 1;
	for (int n = 0; n < names; n++) {
		if (n > 0) pos++; // past the NUL of the previous name
		while (pos < cap && text[pos] != 0) pos++;
		if (pos >= cap) return -1;
	}
	return pos;
}

int anim_stringlen(CObject3D* obj) {
	if (!obj->KeyNames) return 0;
	// The text is always allocated with a NUL after its last name, so the walk ends inside it.
	return KeyNamesLength(obj->KeyNames, obj->nKeys, 0x7fffffff);
}

void CObject3D::KeyNamesCopyFrom(const CObject3D* src) {
	if (!src->KeyNames) return;
	const int len = anim_stringlen(const_cast<CObject3D*>(src));
	KeyNames = new char[static_cast<size_t>(len) + 1]();
	std::memcpy(KeyNames, src->KeyNames, static_cast<size_t>(len));
}

// The settings every copy carries (Duplicate2 and the selection copies).
void CObject3D::CopySettingsFrom(const CObject3D* src) {
	Coo = src->Coo;
	Rot = src->Rot;
	for (int i = 0; i < 6; i++) Planes[i] = src->Planes[i];
	nPlanes = src->nPlanes;
	for (int i = 0; i < 16; i++) EnvSettings[i] = src->EnvSettings[i];
	Status = src->Status;
	Reflection = src->Reflection;
	Link = src->Link;
	Option = src->Option;
	SceneIntA = src->SceneIntA;
}

CObject3D* CObject3D::Duplicate2() {
	CObject3D* c = new CObject3D();
	naming(c->Name, Name);
	c->Init(nVertices, nFaces);
	if (nVertices > 0)
		std::memcpy(static_cast<void*>(c->Vertices), Vertices, sizeof(CVertex) * static_cast<size_t>(nVertices));
	if (nFaces > 0) std::memcpy(static_cast<void*>(c->Faces), Faces, sizeof(CFace) * static_cast<size_t>(nFaces));
	if (nKeys > 0) {
		c->nKeys = nKeys;
		for (int k = 0; k < nKeys; k++) {
			c->Keys[k] = new CShortVertex[static_cast<size_t>(nVertices > 0 ? nVertices : 0)]();
			if (nVertices > 0)
				std::memcpy(static_cast<void*>(c->Keys[k]), Keys[k],
				            sizeof(CShortVertex) * static_cast<size_t>(nVertices));
		}
	}
	c->KeyNamesCopyFrom(this);
	c->SetFaces();
	c->CopySettingsFrom(this);
	c->Flags = Flags;
	c->SceneIntB = SceneIntB;
	c->SharedMesh = SharedMesh;
	return c;
}

CObject3D CObject3D::Duplicate() {
	CObject3D* p = Duplicate2();
	CObject3D r = *p; // takes over the arrays; the shell's physical record holds no shapes
	delete p;
	return r;
}
