// Closed meshes for the solid tree tests, built here from their corners so that the tests do not rest on the
// mesh builders: boxes, latitude-longitude spheres, a rotation of the rest positions, and the measures the
// tests compare (signed volume, area, the edge pairing of a closed surface). Faces follow the mesh winding:
// (P2 - P0) x (P1 - P0) points out of the solid.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <string>
#include <unistd.h>
#include <array>
#include <cmath>
#include <map>
#include <random>
#include <tuple>
#include <vector>

#include "mesh/Object3D.h"

namespace solidscenes {

using Tri = std::array<int, 3>;

inline CVector Cross(const CVector& a, const CVector& b) {
	return CVector{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// Faces whose corners are given in either turn are flipped to face away from `inside`.
inline CObject3D* MakeMesh(const std::vector<CVector>& v, std::vector<Tri> f, const CVector* inside = nullptr) {
	CObject3D* o = new CObject3D();
	o->Init(static_cast<int>(v.size()), static_cast<int>(f.size()));
	for (size_t i = 0; i < v.size(); i++) o->Vertices[i].Stok = v[i];
	for (size_t i = 0; i < f.size(); i++) {
		Tri& t = f[i];
		if (inside) {
			const CVector n = Cross(v[t[2]] - v[t[0]], v[t[1]] - v[t[0]]);
			const CVector c = (v[t[0]] + v[t[1]] + v[t[2]]) * (1.0f / 3.0f);
			if (n.dot(c - *inside) < 0.0f) std::swap(t[1], t[2]);
		}
		o->Faces[i].Init(t[0], t[1], t[2]);
	}
	o->SetFaces();
	o->CalculateNormals(-1);
	o->Calculate();
	return o;
}

inline CObject3D* Box(CVector mn, CVector mx) {
	std::vector<CVector> v;
	for (int i = 0; i < 8; i++)
		v.push_back(CVector{(i & 1) ? mx.x : mn.x, (i & 2) ? mx.y : mn.y, (i & 4) ? mx.z : mn.z});
	// the four corners of each side in order around it
	const int quads[6][4] = {{0, 2, 6, 4}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 5, 7, 6}};
	std::vector<Tri> f;
	for (const auto& q : quads) {
		f.push_back(Tri{q[0], q[1], q[2]});
		f.push_back(Tri{q[0], q[2], q[3]});
	}
	const CVector c = (mn + mx) * 0.5f;
	return MakeMesh(v, f, &c);
}

inline CObject3D* Sphere(CVector c, float r, int slices, int stacks) {
	std::vector<CVector> v;
	v.push_back(c + CVector{0, 0, r});
	for (int i = 1; i < stacks; i++) {
		const double th = M_PI * i / stacks;
		for (int j = 0; j < slices; j++) {
			const double ph = 2.0 * M_PI * j / slices;
			v.push_back(c + CVector{float(r * std::sin(th) * std::cos(ph)), float(r * std::sin(th) * std::sin(ph)),
			                        float(r * std::cos(th))});
		}
	}
	v.push_back(c + CVector{0, 0, -r});
	const int south = static_cast<int>(v.size()) - 1;
	auto ring = [&](int i, int j) { return 1 + (i - 1) * slices + (j % slices); };
	std::vector<Tri> f;
	for (int j = 0; j < slices; j++) {
		f.push_back(Tri{0, ring(1, j), ring(1, j + 1)});
		f.push_back(Tri{south, ring(stacks - 1, j), ring(stacks - 1, j + 1)});
	}
	for (int i = 1; i + 1 < stacks; i++)
		for (int j = 0; j < slices; j++) {
			f.push_back(Tri{ring(i, j), ring(i + 1, j), ring(i + 1, j + 1)});
			f.push_back(Tri{ring(i, j), ring(i + 1, j + 1), ring(i, j + 1)});
		}
	return MakeMesh(v, f, &c);
}

// The faces of the meshes in turn as one mesh (rest positions), crossing one another where the meshes do: what a
// merge of two overlapping meshes gives.
inline CObject3D* Joined(std::initializer_list<const CObject3D*> parts) {
	std::vector<CVector> v;
	std::vector<Tri> f;
	for (const CObject3D* p : parts) {
		const int base = static_cast<int>(v.size());
		for (int i = 0; i < p->nVertices; i++) v.push_back(p->Vertices[i].Stok);
		for (int i = 0; i < p->nFaces; i++)
			f.push_back(Tri{base + p->Faces[i].i0, base + p->Faces[i].i1, base + p->Faces[i].i2});
	}
	return MakeMesh(v, f);
}

// A random rotation (uniform quaternion), row by row, applied to column vectors.
struct Rotation {
	double m[3][3];
};
inline Rotation RandomRotation(std::mt19937& rng) {
	std::normal_distribution<double> g(0.0, 1.0);
	double q[4] = {g(rng), g(rng), g(rng), g(rng)};
	const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
	for (double& x : q) x /= n;
	const double w = q[0], x = q[1], y = q[2], z = q[3];
	return Rotation{{{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
	                 {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
	                 {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}}};
}

// p turned about `centre` by R, or by R's inverse (its transpose) when `inverse` is set.
inline CVector Turn(const Rotation& R, CVector p, CVector centre, bool inverse = false) {
	const CVector d = p - centre;
	const double v[3] = {d.x, d.y, d.z};
	double r[3];
	for (int i = 0; i < 3; i++)
		r[i] = inverse ? R.m[0][i] * v[0] + R.m[1][i] * v[1] + R.m[2][i] * v[2]
		               : R.m[i][0] * v[0] + R.m[i][1] * v[1] + R.m[i][2] * v[2];
	return centre + CVector{float(r[0]), float(r[1]), float(r[2])};
}

// Turns the rest positions about `centre` by R and recomputes normals.
inline void Rotate(CObject3D* o, const Rotation& R, CVector centre) {
	for (int i = 0; i < o->nVertices; i++) o->Vertices[i].Stok = Turn(R, o->Vertices[i].Stok, centre);
	o->CalculateNormals(-1);
	o->Calculate();
}

// Turns the rest positions about `centre` by a random rotation and recomputes normals.
inline void Rotate(CObject3D* o, std::mt19937& rng, CVector centre) {
	Rotate(o, RandomRotation(rng), centre);
}

inline CVector P(const CObject3D* o, int i) {
	return o->Vertices[i].Calc;
}

// Volume enclosed by the faces (divergence theorem on the calculated positions), in double.
inline double Volume(const CObject3D* o) {
	double s = 0.0;
	for (int i = 0; i < o->nFaces; i++) {
		const CFace& f = o->Faces[i];
		const CVector a = P(o, f.i0), b = P(o, f.i2), c = P(o, f.i1); // outward turn
		s += double(a.x) * (double(b.y) * c.z - double(b.z) * c.y) -
		     double(a.y) * (double(b.x) * c.z - double(b.z) * c.x) +
		     double(a.z) * (double(b.x) * c.y - double(b.y) * c.x);
	}
	return s / 6.0;
}

inline double FaceArea(const CObject3D* o, int i) {
	const CFace& f = o->Faces[i];
	const CVector n = Cross(P(o, f.i1) - P(o, f.i0), P(o, f.i2) - P(o, f.i0));
	return 0.5 * std::sqrt(double(n.x) * n.x + double(n.y) * n.y + double(n.z) * n.z);
}

inline double Area(const CObject3D* o) {
	double s = 0.0;
	for (int i = 0; i < o->nFaces; i++) s += FaceArea(o, i);
	return s;
}

// Positions of several meshes welded on a grid of `tol`: the same id for corners closer than about tol.
struct Welder {
	double tol;
	std::map<std::tuple<long, long, long>, int> ids;
	std::vector<CVector> points;
	int Id(const CVector& p) {
		const long kx = std::lround(p.x / tol), ky = std::lround(p.y / tol), kz = std::lround(p.z / tol);
		for (long dx = -1; dx <= 1; dx++)
			for (long dy = -1; dy <= 1; dy++)
				for (long dz = -1; dz <= 1; dz++) {
					auto it = ids.find({kx + dx, ky + dy, kz + dz});
					if (it != ids.end()) {
						const CVector q = points[it->second];
						if (std::fabs(q.x - p.x) <= tol && std::fabs(q.y - p.y) <= tol && std::fabs(q.z - p.z) <= tol)
							return it->second;
					}
				}
		const int id = static_cast<int>(points.size());
		points.push_back(p);
		ids[{kx, ky, kz}] = id;
		return id;
	}
};

// Welded triangles of several meshes, with the faces whose corners weld together left out.
inline std::vector<Tri> WeldedTriangles(const std::vector<const CObject3D*>& meshes, double tol, Welder* w = nullptr) {
	Welder local{tol, {}, {}};
	if (!w) w = &local;
	std::vector<Tri> out;
	for (const CObject3D* o : meshes)
		for (int i = 0; i < o->nFaces; i++) {
			const CFace& f = o->Faces[i];
			const Tri t{w->Id(P(o, f.i0)), w->Id(P(o, f.i1)), w->Id(P(o, f.i2))};
			if (t[0] != t[1] && t[1] != t[2] && t[2] != t[0]) out.push_back(t);
		}
	return out;
}

// Splits every triangle that has a welded vertex lying inside one of its edges (a T-junction) into a fan about
// its centroid through all such vertices. Gaps stay gaps: only points already on an edge are taken in.
inline std::vector<Tri> SplitTJunctions(const std::vector<Tri>& tris, Welder* w) {
	std::vector<Tri> out;
	const size_t nPoints = w->points.size();
	for (const Tri& t : tris) {
		std::vector<int> loop;
		for (int k = 0; k < 3; k++) {
			const CVector a = w->points[size_t(t[k])], b = w->points[size_t(t[(k + 1) % 3])];
			const CVector ab = b - a;
			const double len2 = ab.Norme2();
			std::vector<std::pair<double, int>> on;
			for (size_t i = 0; i < nPoints; i++) {
				if (int(i) == t[k] || int(i) == t[(k + 1) % 3]) continue;
				const CVector ap = w->points[i] - a;
				const double s = ap.dot(ab) / len2;
				if (s <= 1e-6 || s >= 1 - 1e-6) continue;
				const CVector off = ap - ab * float(s);
				if (off.Norme2() < w->tol * w->tol) on.push_back({s, int(i)});
			}
			std::sort(on.begin(), on.end());
			loop.push_back(t[k]);
			for (const auto& [s, i] : on) loop.push_back(i);
		}
		if (loop.size() == 3) {
			out.push_back(t);
			continue;
		}
		const int c =
		    w->Id((w->points[size_t(t[0])] + w->points[size_t(t[1])] + w->points[size_t(t[2])]) * (1.0f / 3.0f));
		for (size_t i = 0; i < loop.size(); i++) out.push_back(Tri{c, loop[i], loop[(i + 1) % loop.size()]});
	}
	return out;
}

// Number of undirected edges not used exactly once in each direction.
inline int UnpairedEdges(const std::vector<Tri>& tris) {
	std::map<std::pair<int, int>, int> directed;
	for (const Tri& t : tris)
		for (int k = 0; k < 3; k++) directed[{t[k], t[(k + 1) % 3]}]++;
	int bad = 0;
	for (const auto& [e, n] : directed) {
		auto it = directed.find({e.second, e.first});
		const int back = it == directed.end() ? 0 : it->second;
		if (n != 1 || back != 1) bad++;
	}
	return bad;
}

// [SECTION] Checks through admesh, which reads the welded triangles as an STL file

inline std::string TempPath(const char* name) {
	const char* dir = std::getenv("TMPDIR");
	return std::string(dir && *dir ? dir : "/tmp") + "/bspsolid_" + std::to_string(getpid()) + "_" + name;
}

inline void WriteStl(const std::string& path, const Welder& w, const std::vector<Tri>& tris) {
	std::ofstream f(path, std::ios::binary);
	char header[80] = "boolean test";
	f.write(header, 80);
	const uint32_t n = static_cast<uint32_t>(tris.size());
	f.write(reinterpret_cast<const char*>(&n), 4);
	for (const Tri& t : tris) {
		const float zero[3] = {0, 0, 0};
		f.write(reinterpret_cast<const char*>(zero), 12);
		// STL turns counter-clockwise seen from outside: the reverse of the mesh winding
		const int order[3] = {t[0], t[2], t[1]};
		for (int k : order) f.write(reinterpret_cast<const char*>(&w.points[size_t(k)]), 12);
		const uint16_t attr = 0;
		f.write(reinterpret_cast<const char*>(&attr), 2);
	}
}

inline std::string Shell(const std::string& cmd) {
	std::string out;
	FILE* p = popen(cmd.c_str(), "r");
	if (!p) return out;
	char buf[512];
	while (fgets(buf, sizeof buf, p)) out += buf;
	pclose(p);
	return out;
}

// admesh's count of facets with an edge that no other facet shares (holes); -1 when it could not tell.
inline int AdmeshDisconnected(const Welder& w, const std::vector<Tri>& tris) {
	const std::string path = TempPath("union.stl");
	WriteStl(path, w, tris);
	const std::string out = Shell("admesh --exact '" + path + "' 2>&1");
	std::remove(path.c_str());
	const size_t at = out.find("Total disconnected facets");
	if (at == std::string::npos) return -1;
	int original = -1, final = -1;
	if (std::sscanf(out.c_str() + out.find(':', at) + 1, "%d %d", &original, &final) != 2) return -1;
	return final;
}

} // namespace solidscenes
