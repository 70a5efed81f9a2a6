// Helpers shared by the accumulator's sources: which record fields an append copies, and the fast length.
#pragma once

#include <bit>
#include <cstdint>

#include "generators/Generator.h"

namespace gen {

// Vertex fields beyond rest position, rest normal, both texture sets and colour, which every copy takes.
enum : unsigned {
	V_CALC = 1,  // position and normal from the transformed ones
	V_SKIN = 2,  // blend weights and bone indices
	V_MARKS = 4, // the mark (tag) and the index slot (tag2)
	V_GROUP = 8,
};
// Face fields beyond rest normal, texture index and colour, which every copy takes. Indices are set apart.
enum : unsigned {
	F_CALC = 1,  // normal from the transformed one
	F_MAP = 2,   // the three corner texture coordinates
	F_TAG = 4,   // tag
	F_EXTRA = 8, // nT2, sel, nL, nL2, mark2
	F_TAG2 = 16,
};

inline void CopyVertex(CVertex& t, const CVertex& s, unsigned what) {
	t.Stok = (what & V_CALC) ? s.Calc : s.Stok;
	t.Norm = (what & V_CALC) ? s.NormCalc : s.Norm;
	t.Map = s.Map;
	t.Map2 = s.Map2;
	t.Diffuse = s.Diffuse;
	if (what & V_SKIN)
		for (int k = 0; k < 4; k++) {
			t.Weight[k] = s.Weight[k];
			t.Index[k] = s.Index[k];
		}
	if (what & V_MARKS) {
		t.tag = s.tag;
		t.tag2 = s.tag2;
	}
	if (what & V_GROUP) t.group = s.group;
}

inline void CopyFace(CFace& t, const CFace& s, unsigned what) {
	t.Norm = (what & F_CALC) ? s.NormCalc : s.Norm;
	t.nT = s.nT;
	t.Diffuse = s.Diffuse;
	if (what & F_MAP)
		for (int k = 0; k < 3; k++) t.Map[k] = s.Map[k];
	if (what & F_TAG) t.tag = s.tag;
	if (what & F_EXTRA) {
		t.nT2 = s.nT2;
		t.sel = s.sel;
		t.nL = s.nL;
		t.nL2 = s.nL2;
		t.mark2 = s.mark2;
	}
	if (what & F_TAG2) t.tag2 = s.tag2;
}

// sqrt(sq) through a reciprocal square-root guess refined by one Newton step (relative error below 2e-3);
// 0 for 0 or less.
inline float FastLength(float sq) {
	if (!(sq > 0.0f)) return 0.0f;
	float y = std::bit_cast<float>(0x5f3759dfu - (std::bit_cast<uint32_t>(sq) >> 1));
	y = y * (1.5f - 0.5f * sq * y * y);
	return sq * y;
}

} // namespace gen
