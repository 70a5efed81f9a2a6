// Checks shared by the mesh modelling tests: an independent face normal and signed volume written from the
// engine's winding rule, the closed-solid verdict of admesh, and finiteness of a whole mesh.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <unistd.h>

#include "MeshTestUtil.h"

namespace modeltest {

using meshtest::MeshPtr;
using meshtest::Vec;

// The engine's face normal: normalised (P2 - P0) x (P1 - P0); zero for a degenerate face.
inline CVector EngineNormal(const CObject3D* o, int f) {
	const CFace& F = o->Faces[f];
	const CVector p0 = o->Vertices[F.i0].Stok, p1 = o->Vertices[F.i1].Stok, p2 = o->Vertices[F.i2].Stok;
	const CVector n = meshtest::Cross(meshtest::Minus(p2, p0), meshtest::Minus(p1, p0));
	const float l = meshtest::Length(n);
	return l > 0 ? Vec(n.x / l, n.y / l, n.z / l) : Vec(0, 0, 0);
}

// Volume enclosed by the faces, positive when the engine's normals point outward. In double: the tests compare
// it with analytic volumes.
inline double SignedVolume(const CObject3D* o) {
	double v = 0;
	for (int i = 0; i < o->nFaces; i++) {
		const CFace& F = o->Faces[i];
		const CVector a = o->Vertices[F.i0].Stok, b = o->Vertices[F.i1].Stok, c = o->Vertices[F.i2].Stok;
		// Corners 0, 2, 1 run counter-clockwise seen from where the engine's normal points.
		v += (double)a.x * ((double)c.y * b.z - (double)c.z * b.y) + (double)a.y * ((double)c.z * b.x - (double)c.x * b.z) +
			(double)a.z * ((double)c.x * b.y - (double)c.y * b.x);
	}
	return v / 6.0;
}

inline bool AllFinite(const CObject3D* o) {
	for (int i = 0; i < o->nVertices; i++) {
		const CVertex& v = o->Vertices[i];
		const float f[] = {v.Stok.x, v.Stok.y, v.Stok.z, v.Norm.x, v.Norm.y, v.Norm.z, v.Map.x, v.Map.y};
		for (float x : f)
			if (!std::isfinite(x)) return false;
	}
	for (int i = 0; i < o->nFaces; i++) {
		const CFace& F = o->Faces[i];
		const float f[] = {F.Norm.x, F.Norm.y, F.Norm.z, F.Map[0].x, F.Map[1].y, F.Map[2].x};
		for (float x : f)
			if (!std::isfinite(x)) return false;
	}
	return true;
}

// Every face index inside the vertex array and every face pointer on its index.
inline bool IndicesValid(const CObject3D* o) {
	for (int i = 0; i < o->nFaces; i++) {
		const CFace& F = o->Faces[i];
		const int idx[3] = {F.i0, F.i1, F.i2};
		for (int k : idx)
			if (k < 0 || k >= o->nVertices) return false;
		if (F.p0 != &o->Vertices[F.i0] || F.p1 != &o->Vertices[F.i1] || F.p2 != &o->Vertices[F.i2]) return false;
	}
	return true;
}

struct AdmeshVerdict {
	bool ran = false;
	int disconnected = -1;	// facets with open edges, before any repair
	int reversed = -1;	// facets admesh had to turn to make the winding consistent
	int parts = -1;
	int degenerate = -1;	// zero-area facets admesh dropped first (the collapsed pole rings of a sphere)
	std::string text;
};

// Writes the mesh as binary STL with each facet wound counter-clockwise about the engine's normal and asks
// admesh what it finds. Vertices within 1e-5 of an earlier one are written at that one's position, so that
// seams closed within float error (a ring's closing vertex computed at a full turn) meet exactly, as admesh
// compares exact coordinates. Quadratic: meant for the small meshes of the tests.
inline AdmeshVerdict Admesh(const CObject3D* o, const char* name) {
	AdmeshVerdict r;
	char path[256];
	std::snprintf(path, sizeof(path), "admesh_%s_%d.stl", name, (int)getpid());
	FILE* f = std::fopen(path, "wb");
	if (!f) return r;
	char header[80] = "engine mesh";
	std::fwrite(header, 1, 80, f);
	const uint32_t n = (uint32_t)o->nFaces;
	std::fwrite(&n, 4, 1, f);
	std::vector<CVector> pos((size_t)o->nVertices);
	for (int i = 0; i < o->nVertices; i++) {
		pos[(size_t)i] = o->Vertices[i].Stok;
		for (int j = 0; j < i; j++)
			if (meshtest::Length(meshtest::Minus(o->Vertices[i].Stok, o->Vertices[j].Stok)) < 1e-5f) {
				pos[(size_t)i] = pos[(size_t)j];
				break;
			}
	}
	for (int i = 0; i < o->nFaces; i++) {
		const CFace& F = o->Faces[i];
		float rec[12] = {0, 0, 0};
		const int order[3] = {F.i0, F.i2, F.i1};
		for (int k = 0; k < 3; k++) {
			const CVector& q = pos[(size_t)order[k]];
			rec[3 + 3 * k] = q.x;
			rec[4 + 3 * k] = q.y;
			rec[5 + 3 * k] = q.z;
		}
		std::fwrite(rec, 4, 12, f);
		const uint16_t attr = 0;
		std::fwrite(&attr, 2, 1, f);
	}
	std::fclose(f);
	std::string cmd = std::string("admesh ") + path + " 2>&1";
	FILE* p = popen(cmd.c_str(), "r");
	if (!p) return r;
	char line[512];
	while (std::fgets(line, sizeof(line), p)) {
		r.text += line;
		int a, b;
		if (std::sscanf(line, "Total disconnected facets : %d %d", &a, &b) == 2) r.disconnected = a;
		if (std::sscanf(line, "Facets reversed : %d", &a) == 1) r.reversed = a;
		if (std::sscanf(line, "Number of parts : %d", &a) == 1) r.parts = a;
		if (std::sscanf(line, "Degenerate facets : %d", &a) == 1) r.degenerate = a;
	}
	r.ran = pclose(p) == 0;
	std::remove(path);
	return r;
}

}	// namespace modeltest
