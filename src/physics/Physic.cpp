// CPhysic: the module's global settings and FIXED, the world's lifecycle and its registry of bodies, planes,
// water planes and collision meshes. Writes the world and the bodies, meshes and faces handed to it, and
// lowestLevel; logs refusals through EngineLog (main thread). Caller's thread, never during a step.
#include "physics/Physic.h"

#include <cassert>
#include <cstdio>

#include "base/EngineLog.h"
#include "mesh/Object3D.h"
#include "physics/PhysicThread.h"

float KD = 2.0f;
float KDa = 4.0f;
bool PhysicMultithreadToggle = true;
float CONSTANT_STATIC_VELOCITY = 0.0f;
float CONSTANT_STATIC_TORQUE = 0.0f;
float CONSTANT_STATIC_VELOCITY_SQUARE = 0.0f;
float CONSTANT_STATIC_TORQUE_SQUARE = 0.0f;
float COEF_ENVELOPPE = 0.0f;
CVector DYNAMIC_WIND_FORCE;
CPhysicObject FIXED;

void SetPhysicWindForce(CVector f) {
	DYNAMIC_WIND_FORCE = f;
}

namespace {

constexpr float LOWEST_LEVEL_MARGIN = 10.0f; // below the lowest point of the world, nothing collides
constexpr float LOWEST_LEVEL_RESET = -100000.0f;

bool Refuse(const char* what, int capacity) {
	if (LOGING) {
		char line[128];
		std::snprintf(line, sizeof line, "PHYSICS: [world] %s refused: the table holds %d", what, capacity);
		EngineLog(line);
	}
	return false;
}

} // namespace

// [SECTION] Lifecycle

void CPhysic::Init() {
	for (int i = 0; i < nObjs; i++) {
		CPhysicObject* b = Objs[i];
		b->V.Init(0.0f, 0.0f, 0.0f);
		b->W.Init(0.0f, 0.0f, 0.0f);
		b->Force.Init(0.0f, 0.0f, 0.0f);
		b->Torque.Init(0.0f, 0.0f, 0.0f);
		b->SpinAxis.Init(0.0f, 0.0f, 0.0f);
		b->QEnd = b->Q;
		b->QStart = b->Q;
		b->InertiaTensor();
	}
}

int CPhysic::Reset() {
	lowestLevel = LOWEST_LEVEL_RESET;
	for (int k = 0; k < nMeshes; k++) {
		meshes[k].bsp.clean();
		meshes[k].bsp.Free();
	}
	nMeshes = 0;
	nObjs = 0;
	nPlans = 0;
	const int found = nJoints;
	FreeJoints();
	return found;
}

void CPhysic::ResetObjsArray() {
	nObjs = 0;
	FreeJoints();
}

void CPhysic::Free() {
	if (workers) workers->KillThreads(); // a freed world leaves no thread behind
	Reset();
	ParticlesFree();
}

CPhysic::~CPhysic() {
	Free();
	delete workers;
}

// [SECTION] Registry

bool CPhysic::NewObject(CPhysicObject* body) {
	return NewObject(body, false);
}

bool CPhysic::NewObject(CPhysicObject* body, bool grouped) {
	if (nObjs >= PHYSIC_MAX_BODIES) return Refuse("body", PHYSIC_MAX_BODIES);
	const int n = nObjs;
	Objs[n] = body;
	body->Num = n;
	body->Unpredicted = 0;
	body->Grouped = grouped ? 1 : 0;
	body->Host = nullptr;
	nObjs++;
	// The support body is the largest one the new body overlaps; a tie keeps the first met.
	float largest = 0.0f;
	for (int j = 0; j < n; j++) {
		CPhysicObject* o = Objs[j];
		if (o->Grouped) continue;
		if (IsObj1CollidingObj2(n, j, 0, 0) == 1 && o->Radius > largest) {
			body->Host = o;
			largest = o->Radius;
		}
	}
	if (body->Pos.y + LOWEST_LEVEL_MARGIN > lowestLevel) lowestLevel = body->Pos.y + LOWEST_LEVEL_MARGIN;
	return true;
}

bool CPhysic::addTemporary(CPhysicObject* body) {
	return NewObject(body, false);
}

bool CPhysic::addTemporary(CPhysicObject* body, bool grouped) {
	return NewObject(body, grouped);
}

void CPhysic::delTemporary(CPhysicObject* body) {
	const int k = IndexProp(body);
	if (k < 0) return;
	const int last = nObjs - 1;
	if (k != last) {
		Objs[k] = Objs[last];
		// the moved body must name its new slot, or every table indexed by Num would reach the wrong body
		Objs[k]->Num = k;
	}
	Objs[last] = nullptr;
	nObjs--;
	for (int i = 0; i < nObjs; i++)
		if (Objs[i]->Host == body) Objs[i]->Host = nullptr;
}

bool CPhysic::isTemporary(CPhysicObject* body) {
	return IndexProp(body) >= 0;
}

int CPhysic::numTemporary(CPhysicObject* body) {
	return IndexProp(body);
}

int CPhysic::IndexProp(CPhysicObject* body) {
	for (int i = 0; i < nObjs; i++)
		if (Objs[i] == body) return i;
	return -1;
}

bool CPhysic::AddMesh(CObject3D* mesh, float restitution, float friction, int bspParameter) {
	if (nMeshes >= PHYSIC_MAX_MESHES) return Refuse("collision mesh", PHYSIC_MAX_MESHES);
	mesh->Calculate();
	CCollisionMesh& cm = meshes[nMeshes];
	cm.Init(mesh, restitution, friction, bspParameter);
	for (int f = 0; f < mesh->nFaces; f++) mesh->Faces[f].tag = nMeshes * PHYSIC_MESH_TAG;
	mesh->Moved = 0;
	if (mesh->nVertices > 0) {
		float lowest = mesh->Vertices[0].Calc.y;
		for (int v = 1; v < mesh->nVertices; v++)
			if (mesh->Vertices[v].Calc.y > lowest) lowest = mesh->Vertices[v].Calc.y;
		if (lowest + LOWEST_LEVEL_MARGIN > lowestLevel) lowestLevel = lowest + LOWEST_LEVEL_MARGIN;
	}
	cm.prevCoo = mesh->Coo;
	cm.prevRot = mesh->Rot;
	cm.placeCoo = mesh->Coo;
	cm.placeRot = mesh->Rot;
	nMeshes++;
	return true;
}

bool CPhysic::AddPlan(float a, float b, float c, float d, float restitution, float friction) {
	if (nPlans >= PHYSIC_MAX_PLANES) return Refuse("plane", PHYSIC_MAX_PLANES);
	const int k = nPlans;
	planRestitution[k] = restitution;
	planFriction[k] = friction;
	plans[k].Init(a, b, c, d);
	plans[k].Normalise();
	nPlans++;
	return true;
}

bool CPhysic::AddPlanWater(float a, float b, float c, float d, float drag, float friction) {
	return AddPlan(a, b, c, d, -drag, friction);
}

void CPhysic::SetBit(int n) {
	assert(n >= 0 && n < PHYSIC_MAX_BODIES * PHYSIC_MAX_BODIES);
	pairs[n] = 1;
}

unsigned char CPhysic::TestBit(int n) {
	assert(n >= 0 && n < PHYSIC_MAX_BODIES * PHYSIC_MAX_BODIES);
	return pairs[n];
}

void CPhysic::SetBitC(int n) {
	assert(n >= 0 && n < PHYSIC_MAX_BODIES * PHYSIC_MAX_BODIES);
	settledPairs[n] = 1;
}

unsigned char CPhysic::TestBitC(int n) {
	assert(n >= 0 && n < PHYSIC_MAX_BODIES * PHYSIC_MAX_BODIES);
	return settledPairs[n];
}
