// What the shadow and dynamic-light passes keep in the scene object: the shadow-caster records and the angle of
// the directional shadow maps.
#pragma once

class CObject3D;

// Angle of the directional shadow maps in degrees, 135. Read once, by the scene's constructor.
extern float ANGLE_FOURTY;
// Field of view (degrees) and aspect of the four maps of a point light while they are copied into a probe surface.
extern float PROBE_VALUE_FOV;
extern float PROBE_VALUE_ASPECT;

// One object that casts a dynamic shadow; the scene owns the record.
struct ShadowCaster {
	CObject3D* object = nullptr;  // not owned
	ShadowCaster* next = nullptr; // the pass's own chaining; the scene's list holds every record once
};
