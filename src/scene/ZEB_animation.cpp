// The key-frame animation container, the scene file's animation section (forms 1 to 8 read, form 8 written) and
// the animation file (ZEB::LoadAnim, ZEB::SaveAnim), with copyAnim.
// Globals: anim_container_by_default (the shared container); MyFILEBuffer (read and cleared by LoadAnim and
// SaveAnim). Main thread only.
//
// A section or a file is read into a container of its own and moved into the scene's only once all of it was read:
// its counts are checked against what the input still holds before any key array is allocated. Only the slots
// below the file's own world and added counts get arrays.
#include "scene/Animation.h"

#include <sys/stat.h> // fstat: the file's size bounds its counts

#include <cstdio>
#include <cstring>
#include <new>
#include <type_traits>

#include "scene/ZEB.h"
#include "scene/ZEBFileSections.h"
#include "storage/MyFile.h"

anim_class anim_container_by_default;

// [SECTION] The container

namespace {

template <class T> void Drop(T*& p) {
	if (!p) return;
	delete[] p;
	p = nullptr;
}

// Frees the arrays of tracks[from ..]. Most containers hold arrays in a few slots of their 8,192: a run of
// slots with none is passed over in one comparison rather than slot by slot (a read sweeps the slots four times).
template <class T> void DropFrom(T* (&tracks)[ANIM_SLOTS], int from) {
	constexpr int RUN = 256;
	static T* const none[RUN] = {};
	for (int i = from; i < ANIM_SLOTS;) {
		const int end = (i / RUN + 1) * RUN;
		if (i % RUN == 0 && std::memcmp(tracks + i, none, sizeof none) == 0) {
			i = end;
			continue;
		}
		for (; i < end; i++) Drop(tracks[i]);
	}
}

template <class T> bool Make(T*& p, int n) {
	p = n > 0 ? new (std::nothrow) T[static_cast<size_t>(n)]() : nullptr;
	return n <= 0 || p != nullptr;
}

} // namespace

void anim_class::ReleaseSlotsFrom(int w, int a) {
	w = w < 0 ? 0 : w;
	a = a < 0 ? 0 : a;
	DropFrom(worldKeyA, w);
	DropFrom(worldKeyB, w);
	DropFrom(worldKeyScalar, w);
	DropFrom(addedKeyA, a);
	DropFrom(addedKeyB, a);
	DropFrom(addedKeyRotation, a);
	DropFrom(addedKeyScalar, a);
}

void anim_class::Empty() {
	Drop(keyEye);
	Drop(keyTarget);
	Drop(keyThird);
	Drop(keyScalar);
	ReleaseSlotsFrom(0, 0);
	active = info0 = info1 = 0;
	info2 = 10;
}

bool anim_class::Allocate(int w, int a) {
	const int n = keyCount + 1;
	bool ok = Make(keyEye, n) && Make(keyTarget, n) && Make(keyThird, n) && Make(keyScalar, n);
	for (int i = 0; ok && i < w && i < ANIM_SLOTS; i++)
		ok = Make(worldKeyA[i], n) && Make(worldKeyB[i], n) && Make(worldKeyScalar[i], n);
	for (int i = 0; ok && i < a && i < ANIM_SLOTS; i++)
		ok = Make(addedKeyA[i], n) && Make(addedKeyB[i], n) && Make(addedKeyRotation[i], n) &&
		     Make(addedKeyScalar[i], n);
	if (!ok) Empty();
	return ok;
}

// Every field is a number, a vector of floats or a pointer, all zero as bytes zero: one fill instead of a sweep
// of the 8,192 slots field by field.
static_assert(std::is_trivially_copyable_v<anim_class> && std::is_trivially_copyable_v<CVector>);
void anim_class::Clear() {
	std::memset(static_cast<void*>(this), 0, sizeof *this);
}

void copyAnim(anim_class* to, anim_class* from) {
	if (!to || !from || to == from) return;
	*to = *from;
}

// [SECTION] Reading a body

namespace {

constexpr int ANIM_FILE = 9; // the animation file: form 6's records, 8192 flags
// Keys of a section whose data holds none: a form without camera records and without object records still gets
// its camera arrays of K + 1 entries, which nothing in the section bounds (a key count near 2^31 asked for 20 GB
// of zeros). 65,536 keys: 2.6 MB.
constexpr int64_t ANIM_UNBACKED_KEYS = 65536;

struct Layout {
	int flags, world, added;
	bool tags, camera, intScalars, rotations, addedScalar;
};

Layout LayoutOf(int form) {
	Layout l{};
	l.flags = form == 8 || form == ANIM_FILE ? ANIM_SLOTS : 2048;
	l.tags = form <= 6 || form == ANIM_FILE;
	l.camera = form >= 2;
	l.intScalars = form == 4 || form == 5;
	l.rotations = form >= 3;
	l.addedScalar = form >= 5;
	l.world = form >= 4 ? 28 : 24;
	l.added = form >= 5 ? 44 : form >= 3 ? 40 : 24;
	return l;
}

template <class S> CVector Vec(S& s) {
	return ReadVec(s);
}

// The body into a (fresh, with the previous base camera values), true when all of it was read.
template <class S> bool ReadBody(S& s, int form, anim_class& a, const char** why) {
	const Layout l = LayoutOf(form);
	a.active = s.i32();
	a.info0 = s.i32();
	a.info1 = s.i32();
	a.keyCount = s.i32();
	a.info2 = s.i32();
	s.bytes(a.slotFlags, l.flags);
	if (l.tags) s.i32();
	const int64_t w = s.i32(), n = s.i32();
	const int64_t k = a.keyCount;
	if (s.failed()) {
		*why = "animation cut short";
		return false;
	}
	if (w < 0 || w > ANIM_SLOTS || n < 0 || n > ANIM_SLOTS || k < -1) {
		*why = "animation counts out of range";
		return false;
	}
	const uint64_t keys = static_cast<uint64_t>(k + 1);
	const uint64_t need = (l.camera ? 40 + 40 * keys : 0) + static_cast<uint64_t>(w) * (24 + l.world * keys) +
	                      static_cast<uint64_t>(n) * (24 + l.added * keys) + (l.tags ? 4 : 0);
	const bool backed = l.camera || w > 0 || n > 0;
	if (need > s.left() || (!backed && keys > ANIM_UNBACKED_KEYS)) {
		*why = "animation key count beyond its data";
		return false;
	}
	if (!a.Allocate(static_cast<int>(w), static_cast<int>(n))) {
		*why = "no memory for the animation";
		return false;
	}
	const int K = static_cast<int>(keys);
	if (l.camera) {
		a.baseEye = Vec(s);
		a.baseTarget = Vec(s);
		a.baseThird = Vec(s);
		a.baseScalar = s.f32();
		for (int j = 0; j < K; j++) {
			a.keyEye[j] = Vec(s);
			a.keyTarget[j] = Vec(s);
			a.keyThird[j] = Vec(s);
			a.keyScalar[j] = s.f32();
		}
	}
	auto scalar = [&]() { return l.intScalars ? static_cast<float>(s.i32()) : s.f32(); };
	for (int i = 0; i < w; i++) {
		a.worldBaseA[i] = Vec(s);
		a.worldBaseB[i] = Vec(s);
		for (int j = 0; j < K; j++) {
			a.worldKeyA[i][j] = Vec(s);
			a.worldKeyB[i][j] = Vec(s);
			if (l.world == 28) a.worldKeyScalar[i][j] = scalar();
		}
	}
	for (int i = 0; i < n; i++) {
		a.addedBaseA[i] = Vec(s);
		a.addedBaseB[i] = Vec(s);
		for (int j = 0; j < K; j++) {
			a.addedKeyA[i][j] = Vec(s);
			a.addedKeyB[i][j] = Vec(s);
			CQuaternion& q = a.addedKeyRotation[i][j];
			if (l.rotations) {
				q.w = s.f32();
				q.x = s.f32();
				q.y = s.f32();
				q.z = s.f32();
			} else {
				q.Id();
			}
			if (l.addedScalar) a.addedKeyScalar[i][j] = scalar();
		}
	}
	if (l.tags) s.i32();
	if (s.failed()) {
		a.Empty();
		*why = "animation cut short";
		return false;
	}
	return true;
}

// The container a read goes to, with the previous base camera values. It is about a megabyte: one is kept from
// read to read (made at the first) instead of a zero-filled one each time. Every read leaves it without arrays
// (moved into the scene's container, or freed by the refusal), so emptying it here frees nothing in practice.
anim_class* Fresh(const anim_class* previous) {
	static anim_class* const spare = new (std::nothrow) anim_class;
	if (!spare) return nullptr;
	anim_class* a = spare;
	a->Empty();
	a->Clear();
	if (previous) {
		a->baseEye = previous->baseEye;
		a->baseTarget = previous->baseTarget;
		a->baseThird = previous->baseThird;
		a->baseScalar = previous->baseScalar;
	}
	return a;
}

// The container a read goes to, by the keep-animation switch; a scene without one gets the shared container.
anim_class* ReadTarget(ZEB& z) {
	if (z.KeepAnimation != 0) return &anim_container_by_default;
	if (!z.Anim) {
		// An earlier scene's read may have left its arrays in the shared container: they are freed, not lost
		// under the zero fill.
		anim_container_by_default.Empty();
		anim_container_by_default.Clear();
		z.Anim = &anim_container_by_default;
	}
	return z.Anim;
}

// The read container takes the place of target's content; target's old arrays are freed.
void Install(ZEB& z, anim_class* target, anim_class& read) {
	target->Empty();
	const int32_t spare = target->spare;
	*target = read;
	target->spare = spare;
	read.Clear(); // its arrays now belong to target
	if (z.KeepAnimation == 1) anim_container_by_default.Empty();
}

} // namespace

bool ReadAnimation(ZEB& z, ZEBIn& in, const char** why) {
	const int form = z.Header.animationForm;
	if (form < 1 || form > 8) return true;
	anim_class* target = ReadTarget(z);
	anim_class* a = Fresh(target);
	if (!a) return in.fail();
	bool ok;
	in.skip(4); // the tag
	if (form >= 7) {
		CDataReader r;
		if (!in.block(r, z.Header.rawBlocks != 0)) {
			ok = false;
		} else {
			BlockSource s{r};
			ok = ReadBody(s, form, *a, why);
		}
	} else {
		DirectSource s{in};
		ok = ReadBody(s, form, *a, why);
	}
	if (!ok) {
		// A refused section leaves no half-read animation behind.
		target->Empty();
		return in.fail();
	}
	Install(z, target, *a);
	return true;
}

// [SECTION] Writing a body

namespace {

template <class S> void WriteBody(S& s, const anim_class& a, int w, int n, bool file) {
	s.i32(a.active);
	s.i32(a.info0);
	s.i32(a.info1);
	s.i32(a.keyCount);
	s.i32(a.info2);
	s.bytes(a.slotFlags, ANIM_SLOTS);
	if (file) s.bytes("XXX", 4);
	s.i32(w);
	s.i32(n);
	WriteVec(s, a.baseEye);
	WriteVec(s, a.baseTarget);
	WriteVec(s, a.baseThird);
	s.f32(a.baseScalar);
	const int K = a.keyCount < 0 ? 0 : a.keyCount + 1;
	const CVector zero{};
	auto vecAt = [&](const CVector* track, int j) { return track ? track[j] : zero; };
	auto floatAt = [](const float* track, int j) { return track ? track[j] : 0.0f; };
	for (int j = 0; j < K; j++) {
		WriteVec(s, vecAt(a.keyEye, j));
		WriteVec(s, vecAt(a.keyTarget, j));
		WriteVec(s, vecAt(a.keyThird, j));
		s.f32(floatAt(a.keyScalar, j));
	}
	for (int i = 0; i < w; i++) {
		WriteVec(s, a.worldBaseA[i]);
		WriteVec(s, a.worldBaseB[i]);
		for (int j = 0; j < K; j++) {
			WriteVec(s, vecAt(a.worldKeyA[i], j));
			WriteVec(s, vecAt(a.worldKeyB[i], j));
			s.f32(floatAt(a.worldKeyScalar[i], j));
		}
	}
	for (int i = 0; i < n; i++) {
		WriteVec(s, a.addedBaseA[i]);
		WriteVec(s, a.addedBaseB[i]);
		for (int j = 0; j < K; j++) {
			WriteVec(s, vecAt(a.addedKeyA[i], j));
			WriteVec(s, vecAt(a.addedKeyB[i], j));
			const CQuaternion q = a.addedKeyRotation[i] ? a.addedKeyRotation[i][j] : CQuaternion{};
			s.f32(q.w);
			s.f32(q.x);
			s.f32(q.y);
			s.f32(q.z);
			s.f32(floatAt(a.addedKeyScalar[i], j));
		}
	}
	if (file) s.bytes("END", 4);
}

int Clamp(int v) {
	return v < 0 ? 0 : v > ANIM_SLOTS ? ANIM_SLOTS : v;
}

} // namespace

int AnimationFormForSave(const ZEB& z, int flags) {
	if ((flags & SAVE_NO_ANIMATION) || !z.Anim) return 0;
	return (z.Anim->active & 0xFF) * 8;
}

void WriteAnimation(ZEB& z, ZEBOut& out, int flags) {
	if (z.Header.animationForm != 8 || !z.Anim) return;
	out.write("ANM", 4);
	CDataContainer c;
	if (z.Header.rawBlocks) c.setRaw();
	BlockSink s{c};
	WriteBody(s, *z.Anim, Clamp(z.nWorldObjects), Clamp(z.nAddedObjects), false);
	out.block(c, (flags & SAVE_BEST_COMPRESSION) != 0);
}

// [SECTION] The animation file

int ZEB::LoadAnim(const char* path) {
	ZEBIn in;
	FILE* file = nullptr;
	if (MyFILEBuffer) {
		in.left = MyFILEBufferLength;
	} else {
		file = path ? std::fopen(path, "rb") : nullptr;
		struct stat st;
		if (!file || fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) {
			if (file) std::fclose(file);
			return 0;
		}
		in.left = static_cast<uint64_t>(st.st_size);
	}
	in.file = file;
	const char* why = nullptr;
	anim_class* target = KeepAnimation != 0 ? &anim_container_by_default : Anim;
	anim_class* a = Fresh(target);
	bool ok = a != nullptr && in.skip(4);
	if (ok) {
		DirectSource s{in};
		ok = ReadBody(s, ANIM_FILE, *a, &why);
	}
	Myfclose(file); // also ends the in-memory read
	if (!ok) return 0;
	Install(*this, ReadTarget(*this), *a);
	return 1;
}

int ZEB::SaveAnim(const char* path) {
	if (MyFILEBuffer) {
		// An in-memory image is for reading: nothing is written into it.
		Myfclose(nullptr);
		return 0;
	}
	if (!Anim || !path) return 0;
	FILE* file = std::fopen(path, "wb");
	if (!file) return 0;
	ZEBOut out;
	out.file = file;
	DirectSink s{out};
	s.bytes("ANM", 4);
	WriteBody(s, *Anim, Clamp(nWorldObjects), Clamp(nAddedObjects), true);
	const bool ok = std::fclose(file) == 0 && !out.failed;
	return ok ? 1 : 0;
}
