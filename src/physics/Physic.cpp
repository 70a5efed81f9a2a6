// The physics world's water planes. Globals: none. Main thread only.
#include "physics/Physic.h"

void CPhysic::AddPlanWater(float a, float b, float c, float d, float depth, float value) {
	CPlanWater* w = Waters.InsertLast();
	w->Plane.Init(a, b, c, d);
	w->Plane.Normalise();
	w->Depth = -depth;
	w->Value = value;
}
