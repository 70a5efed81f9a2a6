// CPhysic: the rigid-body world. For now it holds only the water planes that the scene hands over; the bodies,
// the step and its workers join it with the rest of the physics engine. Main thread only.
#pragma once

#include "base/List.h"
#include "base/Plane.h"

// One water surface of the world: its plane (unit normal), the depth stored negated and the value beside it.
struct CPlanWater {
	CPlane Plane;
	float Depth = 0.0f;
	float Value = 0.0f;
};

class CPhysic {
public:
	CList<CPlanWater> Waters; // in the order added

	// Appends the plane (a, b, c, d) normalised, with -depth and value beside it. A plane without a normal is
	// kept as given.
	void AddPlanWater(float a, float b, float c, float d, float depth, float value);
};
