// Plane cuts of a mesh (CutPlane), the part of a mesh inside an axis-aligned rectangle of the XY plane
// (CObject3D::PortionCarree) and one texture for every face (CObject3D::FillTexture).
// Reads SMALLF. Any thread, on meshes the caller owns; CutPlane only reads its source.
#include <cmath>
#include <initializer_list>
#include <vector>

#include "base/Tolerances.h"
#include "mesh/Object3D.h"

namespace {

struct Plane4 {
	float a, b, c, d;
	float At(const CVector& p) const { return a * p.x + b * p.y + c * p.z + d; }
};

bool OnPlane(float s) {
	return std::fabs(s) < SMALLF;
}

// The point of edge O-X where the plane value is 0, with normal, colour and corner coordinate carried along it;
// the marks are O's.
void EdgePoint(CVertex& out, CVector2& map, const CVertex& O, const CVertex& X, const CVector2& mO, const CVector2& mX,
               float sO, float sX) {
	const float t = sO / (sO - sX);
	out.Stok = O.Stok + (X.Stok - O.Stok) * t;
	out.Norm = O.Norm + (X.Norm - O.Norm) * t;
	out.Norm.Normalise();
	out.Diffuse.r = O.Diffuse.r + t * (X.Diffuse.r - O.Diffuse.r);
	out.Diffuse.g = O.Diffuse.g + t * (X.Diffuse.g - O.Diffuse.g);
	out.Diffuse.b = O.Diffuse.b + t * (X.Diffuse.b - O.Diffuse.b);
	out.Diffuse.a = O.Diffuse.a + t * (X.Diffuse.a - O.Diffuse.a);
	out.tag = O.tag;
	out.tag2 = O.tag2;
	out.group = O.group;
	map.Init(mO.x + t * (mX.x - mO.x), mO.y + t * (mX.y - mO.y));
}

void CopyFaceFields(CFace& out, const CFace& in) {
	out.nT = in.nT;
	out.tag = in.tag;
	out.tag2 = in.tag2;
}

} // namespace

CObject3D CutPlane(const CObject3D& mesh, float a, float b, float c, float d) {
	CObject3D out;
	const Plane4 pl{a, b, c, d};
	const CVertex* Vx = mesh.Vertices;
	const int nv = mesh.nVertices;
	std::vector<char> carried(static_cast<size_t>(nv > 0 ? nv : 0), 0);
	std::vector<int> index(carried.size(), -1);

	// First walk: which corners are kept and how much the cut adds. Every face that yields output is counted,
	// so the arrays are sized exactly from this walk.
	int newVertices = 0, faces = 0;
	for (int i = 0; i < mesh.nFaces; i++) {
		const CFace& f = mesh.Faces[i];
		const int v[3] = {f.i0, f.i1, f.i2};
		float s[3];
		int outside = 0;
		for (int k = 0; k < 3; k++) {
			s[k] = pl.At(Vx[v[k]].Stok);
			if (s[k] > 0.0f) outside++;
		}
		if (outside == 3) continue;
		if (outside == 0) {
			for (int k : v) carried[static_cast<size_t>(k)] = 1;
			faces++;
			continue;
		}
		newVertices += 2;
		if (outside == 2) {
			int in = 0;
			while (s[in] > 0.0f) in++;
			if (s[in] < 0.0f) {
				carried[static_cast<size_t>(v[in])] = 1;
				if (OnPlane(s[(in + 1) % 3]) && OnPlane(s[(in + 2) % 3]))
					for (int k : v) carried[static_cast<size_t>(k)] = 1;
			}
			faces++;
		} else {
			int o = 0;
			while (!(s[o] > 0.0f)) o++;
			const int q = (o + 1) % 3, r = (o + 2) % 3;
			carried[static_cast<size_t>(v[q])] = 1;
			carried[static_cast<size_t>(v[r])] = 1;
			if (OnPlane(s[q]) && OnPlane(s[r])) {
				carried[static_cast<size_t>(v[o])] = 1;
				faces++;
			} else {
				faces += 2;
			}
		}
	}
	int kept = 0;
	for (int i = 0; i < nv; i++)
		if (carried[static_cast<size_t>(i)]) index[static_cast<size_t>(i)] = kept++;

	out.Init(kept + newVertices, faces);
	out.Status = 0;
	for (int i = 0; i < nv; i++) {
		if (!carried[static_cast<size_t>(i)]) continue;
		CVertex& w = out.Vertices[index[static_cast<size_t>(i)]];
		w.Stok = Vx[i].Stok;
		w.Norm = Vx[i].Norm;
		w.Diffuse = Vx[i].Diffuse;
		w.tag = Vx[i].tag;
		w.tag2 = Vx[i].tag2;
		w.group = Vx[i].group;
	}

	int next = kept, nf = 0;
	for (int i = 0; i < mesh.nFaces; i++) {
		const CFace& f = mesh.Faces[i];
		const int v[3] = {f.i0, f.i1, f.i2};
		float s[3];
		int outside = 0;
		for (int k = 0; k < 3; k++) {
			s[k] = pl.At(Vx[v[k]].Stok);
			if (s[k] > 0.0f) outside++;
		}
		if (outside == 3) continue;
		if (outside == 0) {
			CFace& g = out.Faces[nf++];
			g.Init(index[static_cast<size_t>(v[0])], index[static_cast<size_t>(v[1])],
			       index[static_cast<size_t>(v[2])]);
			for (int k = 0; k < 3; k++) g.Map[k] = f.Map[k];
			CopyFaceFields(g, f);
			continue;
		}
		// The corner alone on its side: the outside one, or the strictly inside one when two are outside (an
		// inside corner exactly on the plane leaves nothing of the face).
		int o = -1;
		for (int k = 0; k < 3; k++)
			if (outside == 1 ? s[k] > 0.0f : s[k] < 0.0f) o = k;
		if (o < 0) continue;
		const int q = (o + 1) % 3, r = (o + 2) % 3;
		if (OnPlane(s[q]) && OnPlane(s[r])) continue;
		CVector2 m1, m2;
		const int i1 = next, i2 = next + 1;
		next += 2;
		EdgePoint(out.Vertices[i1], m1, Vx[v[o]], Vx[v[q]], f.Map[o], f.Map[q], s[o], s[q]);
		EdgePoint(out.Vertices[i2], m2, Vx[v[o]], Vx[v[r]], f.Map[o], f.Map[r], s[o], s[r]);
		if (outside == 2) {
			CFace& g = out.Faces[nf++];
			g.Init(index[static_cast<size_t>(v[o])], i1, i2);
			g.Map[0] = f.Map[o];
			g.Map[1] = m1;
			g.Map[2] = m2;
			CopyFaceFields(g, f);
		} else {
			CFace& g = out.Faces[nf++];
			g.Init(index[static_cast<size_t>(v[r])], i2, index[static_cast<size_t>(v[q])]);
			g.Map[0] = f.Map[r];
			g.Map[1] = m2;
			g.Map[2] = f.Map[q];
			CopyFaceFields(g, f);
			CFace& h = out.Faces[nf++];
			h.Init(index[static_cast<size_t>(v[q])], i2, i1);
			h.Map[0] = f.Map[q];
			h.Map[1] = m2;
			h.Map[2] = m1;
			CopyFaceFields(h, f);
		}
	}
	out.nFaces = nf;
	out.nVertices = next;
	return out;
}

CObject3D CObject3D::PortionCarree(float x0, float y0, float x1, float y1, int texture, float du, float dv) {
	CObject3D m1 = CutPlane(*this, 1.0f, 0.0f, 0.0f, -x1);
	CObject3D m2 = CutPlane(m1, 0.0f, 1.0f, 0.0f, -y1);
	m1.Free();
	m1.Physic.ReleaseShapes();
	CObject3D m3 = CutPlane(m2, -1.0f, 0.0f, 0.0f, x0);
	m2.Free();
	m2.Physic.ReleaseShapes();
	CObject3D m4 = CutPlane(m3, 0.0f, -1.0f, 0.0f, y0);
	m3.Free();
	m3.Physic.ReleaseShapes();
	for (int i = 0; i < m4.nFaces; i++) {
		CFace& f = m4.Faces[i];
		f.nT = static_cast<short>(texture);
		for (CVector2& m : f.Map) m.Mod1(du, dv);
	}
	return m4;
}

void CObject3D::FillTexture(int texture) {
	for (int i = 0; i < nFaces; i++) Faces[i].nT = static_cast<short>(texture);
}
