// Bit-for-bit comparison of two meshes, for the tests that hold a rewritten algorithm to the plain one it
// replaced: every field of every vertex and face, in order. Floats compare by their bits, so a NaN matches the
// same NaN and 0 does not match -0.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mesh/Object3D.h"

namespace meshcompare {

inline bool Same(float a, float b) {
	return std::memcmp(&a, &b, sizeof a) == 0;
}
inline bool Same(const CVector& a, const CVector& b) {
	return Same(a.x, b.x) && Same(a.y, b.y) && Same(a.z, b.z);
}
inline bool Same(const CVector2& a, const CVector2& b) {
	return Same(a.x, b.x) && Same(a.y, b.y);
}
inline bool Same(const CRGBA& a, const CRGBA& b) {
	return std::memcmp(&a, &b, sizeof a) == 0;
}

// The counts, every field of every vertex and face, and got's face pointers into its own vertices; the first
// difference is named and ends the comparison (as a fatal failure). The mesh's own settings are left to the caller.
inline void ExpectSameVerticesAndFaces(const CObject3D* want, const CObject3D* got) {
	ASSERT_EQ(want->nVertices, got->nVertices);
	ASSERT_EQ(want->nFaces, got->nFaces);
	for (int i = 0; i < want->nVertices; i++) {
		const CVertex& a = want->Vertices[i];
		const CVertex& b = got->Vertices[i];
		SCOPED_TRACE("vertex " + std::to_string(i));
		ASSERT_TRUE(Same(a.Stok, b.Stok) && Same(a.Aux, b.Aux) && Same(a.Calc, b.Calc));
		ASSERT_TRUE(Same(a.Norm, b.Norm) && Same(a.NormCalc, b.NormCalc));
		ASSERT_TRUE(Same(a.Map, b.Map) && Same(a.Map2, b.Map2) && Same(a.Diffuse, b.Diffuse));
		for (int k = 0; k < 4; k++) ASSERT_TRUE(Same(a.Weight[k], b.Weight[k]) && a.Index[k] == b.Index[k]);
		ASSERT_EQ(a.tag, b.tag);
		ASSERT_EQ(a.tag2, b.tag2);
		ASSERT_EQ(a.group, b.group);
		ASSERT_EQ(a.imass, b.imass);
	}
	for (int i = 0; i < want->nFaces; i++) {
		const CFace& a = want->Faces[i];
		const CFace& b = got->Faces[i];
		SCOPED_TRACE("face " + std::to_string(i));
		ASSERT_EQ(a.i0, b.i0);
		ASSERT_EQ(a.i1, b.i1);
		ASSERT_EQ(a.i2, b.i2);
		ASSERT_EQ(b.p0, &got->Vertices[b.i0]);
		ASSERT_EQ(b.p1, &got->Vertices[b.i1]);
		ASSERT_EQ(b.p2, &got->Vertices[b.i2]);
		ASSERT_TRUE(Same(a.Norm, b.Norm) && Same(a.NormCalc, b.NormCalc) && Same(a.Center, b.Center));
		for (int k = 0; k < 3; k++) ASSERT_TRUE(Same(a.Map[k], b.Map[k]));
		ASSERT_EQ(a.f01, b.f01);
		ASSERT_EQ(a.f12, b.f12);
		ASSERT_EQ(a.f20, b.f20);
		ASSERT_EQ(a.tag, b.tag);
		ASSERT_TRUE(Same(a.work, b.work));
		ASSERT_EQ(a.nT, b.nT);
		ASSERT_EQ(a.nT2, b.nT2);
		ASSERT_EQ(a.sel, b.sel);
		ASSERT_EQ(a.cell, b.cell);
		ASSERT_EQ(a.nL, b.nL);
		ASSERT_EQ(a.nL2, b.nL2);
		ASSERT_EQ(a.tag2, b.tag2);
		ASSERT_TRUE(Same(a.Diffuse, b.Diffuse));
		ASSERT_EQ(a.mark, b.mark);
		ASSERT_EQ(a.mark2, b.mark2);
		ASSERT_EQ(a.tag3, b.tag3);
		ASSERT_EQ(a.drawMode, b.drawMode);
		ASSERT_EQ(a.auxIndex, b.auxIndex);
	}
}

} // namespace meshcompare
