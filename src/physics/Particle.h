// One particle of the physics world: a point mass that falls, meets planes, collision meshes and bodies as the
// segment it travelled in a sub-step, and is pushed apart from its neighbours. The world holds a fixed array of
// them (CPhysic::ParticlesInit); every field starts zero but weighted (1) and initFlag (1).
#pragma once

#include <cstdint>

#include "base/Vector.h"

class CPhysicParticle {
public:
	CVector pos;
	CVector movedPos; // right after the sub-step's integration, before any contact correction
	CVector prevPos;  // at the sub-step's start: the start of the tested segment
	CVector vel;
	CVector prevVel;
	CVector startVel; // as given when added; not read by the world
	CVector force;
	CVector move;    // the sub-step's position change, clipped by contacts
	CVector impulse; // added to the force at every step start
	int32_t hit = 0; // touched something in the sub-step
	float mass = 0.0f;
	float age = 0.0f;
	uint8_t active = 0;
	uint8_t accumulate = 0; // the impulse is kept and given again at every step start
	uint8_t weighted = 1;   // gravity applies
	int32_t cell[3] = {0, 0, 0};
	int32_t cellKey = 0;
	uint8_t resting = 0; // its speed fell below the still threshold; never cleared by the world
	CVector nearSum, farSum;
	int32_t nearCount = 0, farCount = 0;
	uint8_t initFlag = 1; // not read by the world
};
