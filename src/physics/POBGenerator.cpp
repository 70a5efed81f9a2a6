// CPOBGenerator: the single-box fit over tagged faces, with its symmetric 3 x 3 eigen-solver.
// No globals. Runs on the calling thread; writes the vertex tags of the mesh it is given.
#include "physics/POBGenerator.h"

#include <cmath>
#include <initializer_list>

#include "mesh/Object3D.h"
#include "physics/POB.h"

namespace {

// Cyclic Jacobi sweeps on a symmetric 3 x 3 matrix a (destroyed). Row k of v is the eigenvector of the k-th
// diagonal entry at the end, so an already diagonal input keeps the world axes in their order.
void Jacobi3(double a[3][3], double v[3][3]) {
	for (int i = 0; i < 3; i++)
		for (int j = 0; j < 3; j++) v[i][j] = i == j ? 1.0 : 0.0;
	for (int sweep = 0; sweep < 64; sweep++) {
		const double off = a[0][1] * a[0][1] + a[0][2] * a[0][2] + a[1][2] * a[1][2];
		if (off < 1e-30) break;
		for (int p = 0; p < 2; p++)
			for (int q = p + 1; q < 3; q++) {
				if (a[p][q] == 0.0) continue;
				const double theta = 0.5 * std::atan2(2.0 * a[p][q], a[q][q] - a[p][p]);
				const double c = std::cos(theta), s = std::sin(theta);
				// a := R^T a R with R the rotation in the (p, q) plane; v's rows follow the same turn
				for (int k = 0; k < 3; k++) {
					const double akp = a[k][p], akq = a[k][q];
					a[k][p] = c * akp - s * akq;
					a[k][q] = s * akp + c * akq;
				}
				for (int k = 0; k < 3; k++) {
					const double apk = a[p][k], aqk = a[q][k];
					a[p][k] = c * apk - s * aqk;
					a[q][k] = s * apk + c * aqk;
				}
				for (int k = 0; k < 3; k++) {
					const double vpk = v[p][k], vqk = v[q][k];
					v[p][k] = c * vpk - s * vqk;
					v[q][k] = s * vpk + c * vqk;
				}
			}
	}
}

} // namespace

CPOB* CPOBGenerator::POBFrom2(CObject3D* mesh, int tag, int levels) {
	(void)levels;
	if (tag == 0) leafTotal = 0;
	CPOB* box = new CPOB();
	box->axis[0].Init(1.0f, 0.0f, 0.0f);
	box->axis[1].Init(0.0f, 1.0f, 0.0f);
	box->axis[2].Init(0.0f, 0.0f, 1.0f);

	for (int i = 0; i < mesh->nVertices; i++) mesh->Vertices[i].tag = 0;
	// Corners are counted once per face, so a vertex shared by several faces weighs more in the mean.
	double mean[3] = {0.0, 0.0, 0.0};
	long n = 0;
	for (int i = 0; i < mesh->nFaces; i++) {
		const CFace& f = mesh->Faces[i];
		if (f.tag != tag) continue;
		for (const int vi : {f.i0, f.i1, f.i2}) {
			CVertex& v = mesh->Vertices[vi];
			v.tag = 1;
			mean[0] += v.Stok.x;
			mean[1] += v.Stok.y;
			mean[2] += v.Stok.z;
		}
		n++;
	}
	if (n == 0) {
		stopLevels = 0;
		leafTotal++;
		return box;
	}
	const double inv = 1.0 / (3.0 * static_cast<double>(n));
	for (double& m : mean) m *= inv;
	double cov[3][3] = {};
	for (int i = 0; i < mesh->nFaces; i++) {
		const CFace& f = mesh->Faces[i];
		if (f.tag != tag) continue;
		for (const int vi : {f.i0, f.i1, f.i2}) {
			const CVector& p = mesh->Vertices[vi].Stok;
			const double d[3] = {p.x - mean[0], p.y - mean[1], p.z - mean[2]};
			for (int j = 0; j < 3; j++)
				for (int k = 0; k < 3; k++) cov[j][k] += d[j] * d[k] * inv;
		}
	}
	double vec[3][3];
	Jacobi3(cov, vec);
	for (int k = 0; k < 3; k++) {
		box->axis[k].Init(static_cast<float>(vec[k][0]), static_cast<float>(vec[k][1]), static_cast<float>(vec[k][2]));
		box->axis[k].Normalise();
	}

	const CVector m{static_cast<float>(mean[0]), static_cast<float>(mean[1]), static_cast<float>(mean[2])};
	float lo[3] = {10000.0f, 10000.0f, 10000.0f}, hi[3] = {-10000.0f, -10000.0f, -10000.0f};
	for (int i = 0; i < mesh->nVertices; i++) {
		const CVertex& v = mesh->Vertices[i];
		if (v.tag != 1) continue;
		const CVector d = v.Stok - m;
		for (int k = 0; k < 3; k++) {
			const float u = d.dot(box->axis[k]);
			if (u < lo[k]) lo[k] = u;
			if (u > hi[k]) hi[k] = u;
		}
	}
	box->SizeX = (hi[0] - lo[0]) * 0.5f;
	box->SizeY = (hi[1] - lo[1]) * 0.5f;
	box->SizeZ = (hi[2] - lo[2]) * 0.5f;
	box->centre = m;
	for (int k = 0; k < 3; k++) box->centre += box->axis[k] * ((hi[k] + lo[k]) * 0.5f);
	stopLevels = 0;
	leafTotal++;
	return box;
}
