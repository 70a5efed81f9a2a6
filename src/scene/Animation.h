// The scene's key-frame animation container: a camera track and one track per world-object and added-object
// slot, every track with keyCount + 1 keys. The scene file's animation section and the animation file read and
// write it. Main thread only.
#pragma once

#include <cstdint>

#include "base/Quaternion.h"
#include "base/Vector.h"

constexpr int ANIM_SLOTS = 8192;

// A track array is null when its slot was beyond the counts of the last read (or released since): every user
// reads a missing track as no keys. The container owns its arrays; copyAnim makes a second one share them.
class anim_class {
public:
	int32_t info0 = 0;
	int32_t info1 = 0;
	int32_t active = 0;
	float baseScalar = 0.0f;
	CVector baseEye, baseTarget, baseThird;
	CVector worldBaseA[ANIM_SLOTS], worldBaseB[ANIM_SLOTS];
	CVector addedBaseA[ANIM_SLOTS], addedBaseB[ANIM_SLOTS];
	float* keyScalar = nullptr;
	CVector* keyEye = nullptr;
	CVector* keyTarget = nullptr;
	CVector* keyThird = nullptr;
	CVector* worldKeyA[ANIM_SLOTS] = {};
	CVector* worldKeyB[ANIM_SLOTS] = {};
	CVector* addedKeyA[ANIM_SLOTS] = {};
	CVector* addedKeyB[ANIM_SLOTS] = {};
	CQuaternion* addedKeyRotation[ANIM_SLOTS] = {};
	float* worldKeyScalar[ANIM_SLOTS] = {};
	float* addedKeyScalar[ANIM_SLOTS] = {};
	unsigned char slotFlags[ANIM_SLOTS] = {};
	int32_t keyCount = 0;
	int32_t info2 = 0;
	int32_t spare = 0; // copied by copyAnim; no file stores it

	// Frees every key array (pointers null); active, info0 and info1 0, info2 10.
	void Empty();
	// The camera arrays and the tracks of world slots below w and added slots below a, for keyCount + 1 keys,
	// zero-filled (rotations identity); nothing for keyCount -1. False when memory runs out (nothing kept).
	bool Allocate(int w, int a);
	// Frees the tracks of world slots from w and added slots from a on.
	void ReleaseSlotsFrom(int w, int a);
	// Zero-filled, no arrays.
	void Clear();
};

// The container a scene gets when it reads an animation without one of its own; shared by every such scene.
extern anim_class anim_container_by_default;

// Copies every field of from into to; the key arrays are shared, not duplicated.
void copyAnim(anim_class* to, anim_class* from);
