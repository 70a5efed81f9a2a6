// The collision mesh: its set-up over a mesh and the per-frame update of the mesh's calculated pose, its
// extents and its face boxes. Reads SMALLF2. The mesh's own thread.
#include "spatial/CollisionMesh.h"

#include <cmath>

#include "base/Tolerances.h"
#include "mesh/Object3D.h"

namespace {

// Keeps a mesh's calculated pose and its collision bounds in step. An Init call ties the object to
// a mesh, builds the BSP and sets a first matrix. After that, Actualise refreshes vertices and
// normals through either the mesh's own angles and position or a matrix given by OwnerMatrix. The
// face boxes and corners are then taken from those calculated vertices, so the pose must be
// computed before them.
CMatrix PoseMatrix(const CObject3D* m) {
	CMatrix r;
	r.Id();
	r.RotationDegre(m->Rot.x, m->Rot.y, m->Rot.z);
	r.Translation(m->Coo.x, m->Coo.y, m->Coo.z);
	return r;
}

} // namespace

void CCollisionMesh::Init(CObject3D* m, float c1, float c2, int depth) {
	mesh = m;
	coef1 = c1;
	coef2 = c2;
	bsp.Build(depth, m);
	m->Calculate();
	matrix = PoseMatrix(m);
}

void CCollisionMesh::Init2(CObject3D* m, float c1, float c2, int depth) {
	mesh = m;
	coef1 = c1;
	coef2 = c2;
	bsp.BuildWithFigures(depth, m);
	m->Calculate();
	matrix = PoseMatrix(m);
}

void CCollisionMesh::Init3(CObject3D* m, float c1, float c2, int depth) {
	mesh = m;
	coef1 = c1;
	coef2 = c2;
	bsp.BuildWithFigures2(depth, m);
	m->Calculate();
	matrix = PoseMatrix(m);
}

// The new matrix reaches the vertices only at the next Actualise, which from then on ignores the
// mesh's own Rot and Coo.
void CCollisionMesh::OwnerMatrix(CMatrix m) {
	matrix = m;
	ownerMatrixSet = 1;
}

void CCollisionMesh::Actualise(int) {
	CMatrix R;
	if (ownerMatrixSet) {
		R = matrix;
		// Elements 12 to 14 hold the translation; clearing them lets R turn normals without
		// shifting them.
		R.m[12] = R.m[13] = R.m[14] = 0.0f;
	} else {
		R.Id();
		R.RotationDegre(mesh->Rot.x, mesh->Rot.y, mesh->Rot.z);
	}
	if (mesh->nKeys < 1) {
		if (ownerMatrixSet) {
			mesh->Calculate(&matrix, &R);
		} else {
			mesh->Calculate();
			matrix = PoseMatrix(mesh);
		}
	} else {
		// An owner matrix already carries its position, so only the mesh's own pose is rebuilt
		// here.
		if (!ownerMatrixSet) {
			matrix = R;
			matrix.Translation(mesh->Coo.x, mesh->Coo.y, mesh->Coo.z);
		}
		// keys named out of range fall back to the first one rather than reading past the table
		const int ka = mesh->KeyA >= 0 && mesh->KeyA < mesh->nKeys ? mesh->KeyA : 0;
		const int kb = mesh->KeyB >= 0 && mesh->KeyB < mesh->nKeys ? mesh->KeyB : 0;
		const CShortVertex* A = mesh->Keys[ka];
		const CShortVertex* B = mesh->Keys[kb];
		const float t = mesh->KeyT;
		for (int i = 0; i < mesh->nVertices; i++) {
			// Linear blend of two keys: with 2 in A, 6 in B and t = 0.25 the result is 3.
			const CVector p = A[i].Stok + (B[i].Stok - A[i].Stok) * t;
			const CVector n = A[i].Norm + (B[i].Norm - A[i].Norm) * t;
			mesh->Vertices[i].Calc = TransformPoint(p, matrix);
			mesh->Vertices[i].NormCalc = TransformDirection(n, R);
		}
		for (int i = 0; i < mesh->nFaces; i++) {
			CFace& f = mesh->Faces[i];
			if (f.i0 < 0 || f.i1 < 0 || f.i2 < 0 || f.i0 >= mesh->nVertices || f.i1 >= mesh->nVertices ||
			    f.i2 >= mesh->nVertices)
				continue;
			CVector s = mesh->Vertices[f.i0].NormCalc + mesh->Vertices[f.i1].NormCalc + mesh->Vertices[f.i2].NormCalc;
			s.Normalise();
			f.NormCalc = s;
		}
	}
	halfExtent.Init(-10000000.0f, -10000000.0f, -10000000.0f);
	for (int i = 0; i < mesh->nVertices; i++) {
		// Measured on the untransformed coordinates, so neither the pose nor the morph keys change
		// the extents.
		const CVector& p = mesh->Vertices[i].Stok;
		halfExtent.x = std::fmax(halfExtent.x, std::fabs(p.x));
		halfExtent.y = std::fmax(halfExtent.y, std::fabs(p.y));
		halfExtent.z = std::fmax(halfExtent.z, std::fabs(p.z));
	}
	// Taken before the floor below: extents 3, 4, 0 give a radius of exactly 5.
	radius = halfExtent.Norme();
	if (halfExtent.x < SMALLF2) halfExtent.x = SMALLF2;
	if (halfExtent.y < SMALLF2) halfExtent.y = SMALLF2;
	if (halfExtent.z < SMALLF2) halfExtent.z = SMALLF2;
	actualised = 1;
	// The corners take the box of every face, not of the last one only: the physics takes maxCorner.y as the
	// top of the whole mesh.
	bool any = false;
	for (int i = 0; i < mesh->nFaces; i++) {
		CFace& f = mesh->Faces[i];
		if (f.i0 < 0 || f.i1 < 0 || f.i2 < 0 || f.i0 >= mesh->nVertices || f.i1 >= mesh->nVertices ||
		    f.i2 >= mesh->nVertices)
			continue;
		const CVector* c[3] = {&mesh->Vertices[f.i0].Calc, &mesh->Vertices[f.i1].Calc, &mesh->Vertices[f.i2].Calc};
		// The centre is the mean of the corners, not the middle of the box.
		const CVector centre = (*c[0] + *c[1] + *c[2]) * 0.33333334f;
		CVector lo = centre, hi = centre;
		for (const CVector* p : c) {
			lo.Init(std::fmin(lo.x, p->x), std::fmin(lo.y, p->y), std::fmin(lo.z, p->z));
			hi.Init(std::fmax(hi.x, p->x), std::fmax(hi.y, p->y), std::fmax(hi.z, p->z));
		}
		// The larger side is kept so that a box symmetric about the centre still covers the face.
		// Corners at x = 0, 0, 3 give centre 1 and half-size 2, spanning -1 to 3.
		const CVector half{std::fmax(hi.x - centre.x, centre.x - lo.x), std::fmax(hi.y - centre.y, centre.y - lo.y),
		                   std::fmax(hi.z - centre.z, centre.z - lo.z)};
		f.Map[0].Init(centre.x, centre.y);
		f.Map[1].Init(centre.z, half.x);
		f.Map[2].Init(half.y, half.z);
		// The first valid face replaces the corners left by the previous call; with no valid face
		// they stay unchanged.
		if (!any) {
			minCorner = lo;
			maxCorner = hi;
			any = true;
		} else {
			minCorner.Init(std::fmin(minCorner.x, lo.x), std::fmin(minCorner.y, lo.y), std::fmin(minCorner.z, lo.z));
			maxCorner.Init(std::fmax(maxCorner.x, hi.x), std::fmax(maxCorner.y, hi.y), std::fmax(maxCorner.z, hi.z));
		}
	}
}
