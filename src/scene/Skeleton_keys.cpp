// Skeleton keys: posing from the four tracks, the alteration, key and backup copies, and the rotation tools.
#include <cmath>
#include <vector>

#include "scene/Skeleton.h"

namespace {
// Moves poses between each node's live fields, its key tracks and its backup, blends keys into the
// live pose, and rewrites how rotations are stored. A rotation is split between Euler angles in
// degrees and a quaternion; RotationOf joins them and EulersOf turns a matrix back into angles.
// The interpolating calls also record their keys and weights in the tree. The Fix calls rewrite
// every key, so they change the stored animation and not just the current pose.
constexpr float DEGREES = 57.295776f; // 180 / pi as a float

bool KeyOk(int k) {
	return k >= 0 && k < NODE_KEYS;
}

// t is not clamped, so values outside 0 to 1 extrapolate. Angles are blended as plain numbers:
// halfway from 350 to 10 is 180, not 0.
CVector Lerp(const CVector& a, const CVector& b, float t) {
	return CVector{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
}

CQuaternion Slerp(const CQuaternion& a, const CQuaternion& b, float t) {
	CQuaternion q;
	q.Slerp(&a, &b, t);
	return q;
}

CVector EulersOf(const CMatrix& m) {
	CVector e;
	m.Eulers(&e.x, &e.y, &e.z);
	return CVector{e.x * DEGREES, e.y * DEGREES, e.z * DEGREES};
}

CMatrix RotationOf(const CVector& euler, const CQuaternion& q) {
	CMatrix m;
	m.RotationDegre(euler);
	m.Mq(q);
	return m;
}

// normalised q . e (Hamilton product)
CQuaternion Product(const CQuaternion& q, const CQuaternion& e) {
	CQuaternion r;
	r.w = q.w * e.w - q.x * e.x - q.y * e.y - q.z * e.z;
	r.x = q.w * e.x + e.w * q.x + (q.y * e.z - q.z * e.y);
	r.y = q.w * e.y + e.w * q.y + (q.z * e.x - q.x * e.z);
	r.z = q.w * e.z + e.w * q.z + (q.x * e.y - q.y * e.x);
	r.Normalise();
	return r;
}

// Sets an offset that follows half a sine wave per period, counted in keys. With key 1, t 0.5 and
// period 3, f is 0.5 and the offset is the full amplitude. The period must not be 0.
void Alteration(CNode* n, int a, float t) {
	const float f = mod1((static_cast<float>(a) + t) / static_cast<float>(n->alterationPeriod));
	const float s = sinf(f * 3.1415927f);
	n->alteration.Init(n->alterationAmplitude.x * s, n->alterationAmplitude.y * s, n->alterationAmplitude.z * s);
}
} // namespace

// Fractional part, wrapped upwards for negatives: 2.25 gives 0.25 and -0.25 gives 0.75. Zero and
// negative whole numbers give 1, where the sine in Alteration is as good as zero too.
float mod1(float x) {
	return (x > 0.0f ? x : x + 1.0f) - std::trunc(x);
}

void CNVEulers(CVector& euler, CQuaternion& q, CVector* out) {
	*out = EulersOf(RotationOf(euler, q));
}

// Gives the rotation of a relative to b; equal matrices give zero angles.
void CNVEulers2(CMatrix& a, CMatrix& b, CVector* out) {
	*out = EulersOf(b.Inverse4x4() * a);
}

// Every operation below visits ids 0 to n-1, one lookup each; a tree without root does nothing.
#define EVERY_NODE(n)                                                                                                  \
	for (int id_ = 0, count_ = Count(); id_ < count_; id_++)                                                           \
		if (CNode* n = Node(id_))

void CTree::StoreKey(int k) {
	if (!KeyOk(k)) return;
	EVERY_NODE(n) {
		n->keyEuler[k] = n->euler;
		n->keyTranslate[k] = n->translate;
		n->keyScale[k] = n->scale;
		n->keyQuaternion[k] = n->quaternion;
	}
}

void CTree::ReadKey(int k) {
	if (!KeyOk(k)) return;
	EVERY_NODE(n) {
		n->euler = n->keyEuler[k];
		n->translate = n->keyTranslate[k];
		n->scale = n->keyScale[k];
		n->quaternion = n->keyQuaternion[k];
	}
}

// There is one backup per node, so a second call overwrites the first.
void CTree::BackupKey() {
	EVERY_NODE(n) {
		n->eulerBackup = n->euler;
		n->translateBackup = n->translate;
		n->scaleBackup = n->scale;
		n->quaternionBackup = n->quaternion;
	}
}

void CTree::RestoreKey() {
	EVERY_NODE(n) {
		n->euler = n->eulerBackup;
		n->translate = n->translateBackup;
		n->scale = n->scaleBackup;
		n->quaternion = n->quaternionBackup;
	}
}

// Resets the key and also the live pose, except for the live scale, which keeps its value.
void CTree::CleanKey(int k) {
	if (!KeyOk(k)) return;
	EVERY_NODE(n) {
		n->keyEuler[k].Init(0.0f, 0.0f, 0.0f);
		n->keyTranslate[k].Init(0.0f, 0.0f, 0.0f);
		n->keyScale[k].Init(1.0f, 1.0f, 1.0f);
		n->keyQuaternion[k].Id();
		n->euler.Init(0.0f, 0.0f, 0.0f);
		n->translate.Init(0.0f, 0.0f, 0.0f);
		n->quaternion.Id();
	}
}

void CTree::ResetAlteration() {
	EVERY_NODE(n) {
		n->alteration.Init(0.0f, 0.0f, 0.0f);
		n->alterationAmplitude.Init(0.0f, 0.0f, 0.0f);
		// One rather than zero, because Alteration divides by it.
		n->alterationPeriod = 1;
	}
}

void CTree::InterpolateKeys(int a, int b, float t) {
	if (!KeyOk(a) || !KeyOk(b)) return;
	EVERY_NODE(n) {
		n->euler = Lerp(n->keyEuler[a], n->keyEuler[b], t);
		n->translate = Lerp(n->keyTranslate[a], n->keyTranslate[b], t);
		n->scale = Lerp(n->keyScale[a], n->keyScale[b], t);
		n->quaternion = Slerp(n->keyQuaternion[a], n->keyQuaternion[b], t);
		Alteration(n, a, t);
	}
	// Recorded only for valid keys; a refused call leaves both the pose and this record as they
	// were.
	keyA = a;
	keyB = b;
	keyT = t;
	twoAnims = 0;
}

// Blends a to b by t1, c to d by t2, then the two results by w, where 0 is the first pair alone.
// For 0 to 10 and 20 to 40, both at 0.5, with w 0.2: 5 and 30 give 10.
void CTree::InterpolateKeysTwoAnim(int a, int b, float t1, int c, int d, float t2, float w) {
	if (!KeyOk(a) || !KeyOk(b) || !KeyOk(c) || !KeyOk(d)) return;
	auto blend = [&](const CVector* track) {
		return Lerp(Lerp(track[a], track[b], t1), Lerp(track[c], track[d], t2), w);
	};
	EVERY_NODE(n) {
		n->euler = blend(n->keyEuler);
		n->translate = blend(n->keyTranslate);
		n->scale = blend(n->keyScale);
		n->quaternion = Slerp(Slerp(n->keyQuaternion[a], n->keyQuaternion[b], t1),
		                      Slerp(n->keyQuaternion[c], n->keyQuaternion[d], t2), w);
		// The alteration follows the first pair only; c, d and w do not affect it.
		Alteration(n, a, t1);
	}
	keyA = a;
	keyB = b;
	keyT = t1;
	keyC = c;
	keyD = d;
	keyT2 = t2;
	blendWeight = w;
	twoAnims = 1;
}

// Folds each quaternion into the Euler angles. The quaternion is cleared only after the angles are
// computed from it, or its part of the rotation would be lost. Backups are not converted.
void CTree::Fix2Eulers() {
	EVERY_NODE(n) {
		n->euler = EulersOf(RotationOf(n->euler, n->quaternion));
		n->quaternion.Id();
		for (int k = 0; k < NODE_KEYS; k++) {
			n->keyEuler[k] = EulersOf(RotationOf(n->keyEuler[k], n->keyQuaternion[k]));
			n->keyQuaternion[k].Id();
		}
	}
}

// The reverse of Fix2Eulers: the quaternion takes over the whole rotation and the angles become
// zero.
void CTree::Fix2Quats() {
	auto fold = [](CVector& euler, CQuaternion& q) {
		CQuaternion e;
		e.SetEuler(euler.x, euler.y, euler.z);
		q = Product(q, e);
		euler.Init(0.0f, 0.0f, 0.0f);
	};
	EVERY_NODE(n) {
		fold(n->euler, n->quaternion);
		for (int k = 0; k < NODE_KEYS; k++) fold(n->keyEuler[k], n->keyQuaternion[k]);
	}
}

// Makes the current pose the new rest pose: keys become rotations relative to it, pivots move to
// where the palette puts them, and the live rotation ends at zero. The palette must match the pose
// on entry. Ids from 256 up keep their keys and pivots.
void CTree::FixThePose() {
	constexpr int HELD = 256;
	const int count = Count() < HELD ? Count() : HELD;
	std::vector<CNode*> nodes(static_cast<size_t>(count), nullptr);
	std::vector<CMatrix> saved(static_cast<size_t>(count)), inverseBase(static_cast<size_t>(count));
	for (int i = 0; i < count; i++) {
		CNode* n = nodes[static_cast<size_t>(i)] = Node(i);
		if (!n) continue;
		// Palette and pose are captured before the key loop, because ReadKey overwrites the live
		// pose there.
		if (palette && i < nPalette) saved[static_cast<size_t>(i)] = palette[i];
		inverseBase[static_cast<size_t>(i)] = RotationOf(n->euler, n->quaternion).Inverse4x4();
	}
	for (int k = 0; k < NODE_KEYS; k++) {
		ReadKey(k);
		MatrixPalette();
		for (int i = 0; i < count; i++) {
			CNode* n = nodes[static_cast<size_t>(i)];
			if (!n) continue;
			const CMatrix K = RotationOf(n->keyEuler[k], n->keyQuaternion[k]);
			// Removes the pose's rotation from the key, so a key that equals the pose becomes zero
			// angles.
			n->keyEuler[k] = EulersOf(inverseBase[static_cast<size_t>(i)] * K);
			n->keyQuaternion[k].Id();
		}
	}
	for (int i = 0; i < count; i++) {
		CNode* n = nodes[static_cast<size_t>(i)];
		if (!n) continue;
		n->pivot = TransformPoint(n->pivot, saved[static_cast<size_t>(i)]);
		n->euler.Init(0.0f, 0.0f, 0.0f);
		n->quaternion.Id();
	}
}

// Shifts the only child along the line from the node's pivot to its own. With pivots (0,0,0) and
// (0,2,0) and length 3, the shift is (0,3,0). A node with no child or several is left alone,
// having no single direction.
void CTree::AddLengthBonesAfterNode(CNode* node, float length) {
	if (!node || node->nbChildren != 1 || !node->children[0]) return;
	CNode* child = node->children[0];
	CVector dir{child->pivot.x - node->pivot.x, child->pivot.y - node->pivot.y, child->pivot.z - node->pivot.z};
	dir.Normalise();
	Translate(child, dir.x * length, dir.y * length, dir.z * length);
}
