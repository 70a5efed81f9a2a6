// CPhysicObject: shape kinds, mass, inertia tensor, matrices and the release of the collision shapes.
// Reads no globals. A body belongs to one thread at a time (the physics step's workers own disjoint bodies).
#include "mesh/PhysicObject.h"

#include <cstdlib> // free: sphere arrays come from malloc

#include "mesh/SpherePartition.h"
#include "physics/POB.h"
#include "physics/SphereTree.h"

CPhysicObject::~CPhysicObject() {
	ReleaseShapes();
}

void CPhysicObject::ReleaseShapes() {
	if (Pob) FreePob(Pob);
	Pob = nullptr;
	if (Spheres) {
		Spheres->Free();
		delete Spheres;
	}
	Spheres = nullptr;
	delete Partition;
	Partition = nullptr;
}

// Choosing a kind resets the working orientation matrix and drops the mesh a mesh body referred to.
void CPhysicObject::IsACube() {
	Kind = PHYSIC_BOX;
	Matrices[4].Id();
	FullMesh = 0;
	MeshRef = nullptr;
}

void CPhysicObject::IsASphere() {
	Kind = PHYSIC_SPHERE;
	Matrices[4].Id();
	FullMesh = 0;
	MeshRef = nullptr;
}

void CPhysicObject::IsAPob() {
	Kind = PHYSIC_POB;
	Matrices[4].Id();
	FullMesh = 0;
	MeshRef = nullptr;
}

void CPhysicObject::IsASphereTree() {
	Kind = PHYSIC_SPHERETREE;
	// A tree already there is emptied and kept rather than leaked.
	if (Spheres)
		Spheres->Free();
	else
		Spheres = new CSphereTree();
	FullMesh = 0;
	MeshRef = nullptr;
}

void CPhysicObject::IsACylinder() {
	Kind = PHYSIC_CYLINDER;
	MeshRef = nullptr;
	FullMesh = 0;
}

void CPhysicObject::IsAMesh() {
	Kind = PHYSIC_MESH;
	Matrices[4].Id();
	FullMesh = 0;
	Ball = 0;
}

void CPhysicObject::IsAMeshBall() {
	Kind = PHYSIC_MESH;
	Matrices[4].Id();
	FullMesh = 0;
	Ball = 1;
}

void CPhysicObject::IsAFullMesh() {
	Kind = PHYSIC_MESH;
	FullMesh = 1;
	Matrices[4].Id();
	Ball = 0;
}

void CPhysicObject::InitCube_x(float size, CVector axis) {
	axis.Normalise();
	AxisX = axis;
	SizeX = size;
}

void CPhysicObject::InitCube_y(float size, CVector axis) {
	axis.Normalise();
	AxisY = axis;
	SizeY = size;
}

void CPhysicObject::InitCube_z(float size, CVector axis) {
	axis.Normalise();
	AxisZ = axis;
	SizeZ = size;
}

void CPhysicObject::InitCylinder(float radius, float length, CVector axis) {
	axis.Normalise();
	AxisC = axis;
	Length = length;
	Radius = radius;
}

void CPhysicObject::SetMass(float m) {
	Mass = m;
	InvMass = 1.0f / m;
}

void CPhysicObject::InertiaTensor() {
	const float m = Mass;
	float ixx = 0.0f, iyy = 0.0f, izz = 0.0f;
	bool known = true;
	auto box = [&](float hx, float hy, float hz) {
		const float X = 2.0f * hx, Y = 2.0f * hy, Z = 2.0f * hz;
		ixx = m * (Y * Y + Z * Z) * 0.083333336f;
		iyy = m * (Z * Z + X * X) * 0.083333336f;
		izz = m * (X * X + Y * Y) * 0.083333336f;
	};
	auto sphere = [&](float r) { ixx = iyy = izz = 0.4f * m * r * r; };
	// Trees and plain meshes are weighed as the box of the tree's root; without a tree there is no box.
	auto rootBox = [&]() {
		if (Pob)
			box(Pob->halfExtent[0], Pob->halfExtent[1], Pob->halfExtent[2]);
		else
			known = false;
	};
	switch (Kind) {
		case PHYSIC_BOX:
			box(SizeX, SizeY, SizeZ);
			break;
		case PHYSIC_SPHERE:
			sphere(Radius);
			break;
		case PHYSIC_CYLINDER:
			ixx = iyy = 0.25f * m * (Length * Length * 0.33333334f + Radius * Radius);
			izz = 0.5f * m * Radius * Radius;
			break;
		case PHYSIC_MESH:
			if (Ball)
				sphere(Radius);
			else
				rootBox();
			break;
		case PHYSIC_POB:
		case PHYSIC_SPHERETREE:
			rootBox();
			break;
		default:
			known = false;
			break;
	}
	if (known) {
		Matrices[0].Id();
		Matrices[0].m[0] = ixx;
		Matrices[0].m[5] = iyy;
		Matrices[0].m[10] = izz;
	}
	Matrices[1].Id();
	Matrices[1].m[0] = 1.0f / Matrices[0].m[0];
	Matrices[1].m[5] = 1.0f / Matrices[0].m[5];
	Matrices[1].m[10] = 1.0f / Matrices[0].m[10];
}

CMatrix CPhysicObject::ActualMatrix() const {
	CMatrix r;
	r.Id();
	r.OrientationQuaternion(Q);
	r.Translation(Pos);
	return r;
}

CMatrix CPhysicObject::ActualOrientationMatrix() const {
	CMatrix r;
	r.Id();
	r.OrientationQuaternion(Q);
	return r;
}

// Hamilton product a * b (scalar first).
static CQuaternion QuatMul(const CQuaternion& a, const CQuaternion& b) {
	CQuaternion r;
	r.w = a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z;
	r.x = a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y;
	r.y = a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x;
	r.z = a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w;
	return r;
}

// The angles are negated so that the quaternion turns the same way as the matrix Euler builders.
void CPhysicObject::SetEulerOrientation(float a, float b, float c) {
	CVector ax, ay, az;
	ax.Init(1.0f, 0.0f, 0.0f);
	ay.Init(0.0f, 1.0f, 0.0f);
	az.Init(0.0f, 0.0f, 1.0f);
	CQuaternion qx, qy, qz, id;
	qx.AxisAngle(ax, -a * 0.017453294f);
	qy.AxisAngle(ay, -b * 0.017453294f);
	qz.AxisAngle(az, -c * 0.017453294f);
	id.Id();
	Q = QuatMul(QuatMul(QuatMul(id, qz), qy), qx);
}

void CPhysicObject::Reset() {
	MotionScalar = 0.0f;
	Motion1.Init(0.0f, 0.0f, 0.0f);
	Motion2.Init(0.0f, 0.0f, 0.0f);
	Motion3.Init(0.0f, 0.0f, 0.0f);
	Motion4.Init(0.0f, 0.0f, 0.0f);
	Motion5.Init(0.0f, 0.0f, 0.0f);
	QEnd = Q;
	QStart = Q;
}

void CPhysicObject::ResetWoQ() {
	Reset();
}

void CPhysicObject::FreePob(CPOB* p) {
	if (p->extra) FreePob(p->extra);
	if (p->child1) FreePob(p->child1);
	if (p->child2) FreePob(p->child2);
	delete p;
}

void CPhysicObject::Free() {
	if (Spheres) {
		Spheres->Free();
		delete Spheres;
	}
	if (Pob) FreePob(Pob);
	Pob = nullptr;
	Spheres = nullptr;
}
