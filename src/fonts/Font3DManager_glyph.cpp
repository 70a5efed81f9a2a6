// 3D glyph meshes: a character's outline read from FreeType, its quadratic curves cut into points, its
// contours cleaned and sorted into outlines and holes, the front and back caps triangulated and the contours
// swept into side rings (straight, or bevelled with mitred rings). Writes the manager's glyph cache and metrics;
// rewrites SMALLF2 and SMALLF3 during a build (rendering thread only, no geometry workers running).
//
// Index: [SECTION] Outline helpers, [SECTION] Contours, [SECTION] Build

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "base/EngineLog.h"
#include "base/Tolerances.h"
#include "fonts/Font3DManager.h"
#include "mesh/Figure.h"
#include "mesh/Object3D.h"
#include "mesh/Triangulation.h"

float SCALE_FONT = 1.0f;

// [SECTION] Outline helpers

bool FONT3D_BOX_Inclusion(const FONT3D_BOX& o, const FONT3D_BOX& i) {
	const float m = 1.1f; // em units: wide enough that any hole of a glyph passes, the real test is Disjoint
	return o.xMin - m < i.xMin && i.xMin < o.xMax + m && o.xMin - m < i.xMax && i.xMax < o.xMax + m &&
	       o.yMin - m < i.yMin && i.yMin < o.yMax + m && o.yMin - m < i.yMax && i.yMax < o.yMax + m;
}

bool FONT3D_BOX_Inclusion_basic(const FONT3D_BOX& inner, const FONT3D_BOX& outer) {
	return FONT3D_BOX_Inclusion(outer, inner);
}

namespace {

int AddPoint(CVector2 p, CFigure* outline, CVertex* points, int* count) {
	points[*count].Stok.Init(p.x, 0.0f, p.y);
	outline->Add(*count);
	return (*count)++;
}

CVector2 Mid(CVector2 a, CVector2 b) {
	CVector2 m;
	m.Init((a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f);
	return m;
}

} // namespace

void Bezier3(CVector2 start, CVector2 control, CVector2 end, float steps, CFigure* outline, CVertex* points,
             int* count) {
	AddPoint(start, outline, points, count);
	if (steps <= 1.0f) return;
	for (int k = 1; (float)k < steps; k++) {
		const float t = (float)k / steps, u = 1.0f - t;
		CVector2 p;
		p.Init(u * u * start.x + 2 * u * t * control.x + t * t * end.x,
		       u * u * start.y + 2 * u * t * control.y + t * t * end.y);
		AddPoint(p, outline, points, count);
	}
}

// [SECTION] Contours

namespace {

struct Contour {
	CFigure figure;
	FONT3D_BOX box{1e6f, 1e6f, -1e6f, -1e6f};
	int group = 0;
	std::vector<int> points; // after clean-up, in outline order
};

// The points a curve adds: its start, then one for each k = 1, 2, ... below steps (none past the capacity).
int CurvePoints(float steps) {
	if (!(steps > 1.0f)) return 1;
	return steps > (float)FONT3D_MAX_POINTS ? FONT3D_MAX_POINTS + 1 : (int)std::ceil(steps);
}

// The points WalkContours appends, counted by the same walk; -1 above FONT3D_MAX_POINTS.
int CountContourPoints(const FT_Outline& o, float steps) {
	const long curve = CurvePoints(steps);
	long n = 0;
	int first = 0;
	for (int k = 0; k < o.n_contours && n <= FONT3D_MAX_POINTS; k++) {
		const int last = o.contours[k];
		for (int cur = first; cur <= last && last < o.n_points; cur++) {
			const int prev = cur == first ? last : cur - 1, next = cur == last ? first : cur + 1;
			const bool onPrev = o.tags[prev] & 1, onCur = o.tags[cur] & 1, onNext = o.tags[next] & 1;
			if (onCur) {
				if (onPrev) n += cur == last ? 2 : 1;
				continue;
			}
			n += curve;
			if (onNext) {
				if (cur == last) n++;
				cur++; // the next point is skipped
			}
		}
		first = last + 1;
	}
	return n <= FONT3D_MAX_POINTS ? (int)n : -1;
}

// Walks FreeType's contours into outline points (X, 0, Z) and one figure per contour. points has room for
// every point the walk appends (CountContourPoints).
void WalkContours(const FT_Outline& o, float bearing, float steps, CVertex* points, int* count, Contour* contours) {
	long xMin = 100000, yMax = -100000;
	for (int i = 0; i < o.n_points; i++) {
		xMin = std::min(xMin, (long)o.points[i].x);
		yMax = std::max(yMax, (long)o.points[i].y);
	}
	auto at = [&](int i) {
		CVector2 p;
		p.Init((o.points[i].x / 64.0f - xMin / 64.0f) / 128.0f,
		       ((yMax / 64.0f - bearing) - o.points[i].y / 64.0f) / 128.0f);
		return p;
	};
	int first = 0;
	for (int k = 0; k < o.n_contours; k++) {
		const int last = o.contours[k];
		CFigure* fig = &contours[k].figure;
		bool skip = false;
		for (int cur = first; cur <= last && last < o.n_points; cur++) {
			if (skip) {
				skip = false;
				continue;
			}
			const int prev = cur == first ? last : cur - 1, next = cur == last ? first : cur + 1;
			const bool onPrev = o.tags[prev] & 1, onCur = o.tags[cur] & 1, onNext = o.tags[next] & 1;
			if (onCur) {
				if (onPrev) {
					AddPoint(at(prev), fig, points, count);
					if (cur == last) AddPoint(at(cur), fig, points, count);
				}
				continue;
			}
			const CVector2 start = onPrev ? at(prev) : Mid(at(prev), at(cur));
			if (onNext) {
				Bezier3(start, at(cur), at(next), steps, fig, points, count);
				if (cur == last) AddPoint(at(next), fig, points, count);
				skip = true;
			} else {
				Bezier3(start, at(cur), Mid(at(cur), at(next)), steps, fig, points, count);
			}
		}
		first = last + 1;
	}
}

} // namespace

CVector FONT3D_BevelPoint(const CVector& prev, const CVector& cur, const CVector& next, float half) {
	CVector d1{cur.x - prev.x, 0.0f, cur.z - prev.z}, d2{next.x - cur.x, 0.0f, next.z - cur.z};
	d1.Normalise();
	d2.Normalise();
	const bool has1 = d1.x != 0.0f || d1.z != 0.0f, has2 = d2.x != 0.0f || d2.z != 0.0f;
	if (!has1 && !has2) return cur;
	if (!has1) d1 = d2;
	if (!has2) d2 = d1;
	const float a = (d1.z + d2.z) * 0.5f, b = -(d1.x + d2.x) * 0.5f;
	// (a, b) is the mean direction turned a quarter, and its length is the cosine of half the turning angle:
	// the mitre factor 1 / cos is 1 / len. (Written as a ratio of the edges' components it is zero over zero
	// where the edges mirror each other across Z, and unstable near it.) Below 1e-3 single precision no longer
	// tells the turn from a reversal; the clean-up of the outline leaves no turn that sharp.
	const float len = std::sqrt(a * a + b * b);
	if (len < 1e-3f) return CVector{cur.x + half * d1.z, 0.0f, cur.z - half * d1.x};
	const float m = 1.0f / len;
	return CVector{cur.x + half * m * a / len, 0.0f, cur.z + half * m * b / len};
}

// [SECTION] Build

void CFont3DManager::genChar(char ch, float steps, int flags) {
	const unsigned char c = (unsigned char)ch;
	if (!face) return;
	if (FT_Load_Glyph(face, FT_Get_Char_Index(face, c), FT_LOAD_NO_BITMAP)) {
		// the slot would still hold the previous glyph: this one has no outline and advances like a space
		if (LOGING) EngineLog("FONTS: [3D text] glyph not loaded", (int)c);
		if (c != ' ') {
			MeasureSpace(' ');
			advance[c] = advance[(unsigned char)' '];
			bearing[c] = bearing[(unsigned char)' '];
		}
		return;
	}
	FT_GlyphSlot slot = face->glyph;
	if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return;
	advance[c] = slot->metrics.horiAdvance / 8192.0f;
	bearing[c] = std::floor(slot->metrics.horiBearingY / 64.0f);
	if (c == ' ') return;
	const FT_Outline& o = slot->outline;

	const int capacity = CountContourPoints(o, steps);
	if (capacity < 0) {
		if (LOGING) EngineLog("FONTS: [3D text] glyph holds too many points at this curve step count", (int)c);
		return;
	}
	std::unique_ptr<CVertex[]> points(new CVertex[std::max(1, capacity)]);
	std::unique_ptr<Contour[]> contours(new Contour[std::max<int>(1, o.n_contours)]);
	int nPoints = 0;
	WalkContours(o, bearing[c], steps, points.get(), &nPoints, contours.get());

	const float saved2 = SMALLF2, saved3 = SMALLF3;
	SMALLF2 = SMALLF3 = SMALLF;
	const CVector N{0.0f, 1.0f, 0.0f};
	std::vector<Contour*> kept; // contours the clean-up leaves with an area: one with fewer points has no sides
	for (int k = 0; k < o.n_contours; k++) {
		Contour& ct = contours[k];
		ct.figure.OptimizeFrom(points.get());
		if (ct.figure.Length() < 3) continue;
		for (int* i = ct.figure.GetFirst(); i; i = ct.figure.GetNext()) {
			const CVector& p = points[*i].Stok;
			ct.box = {std::min(ct.box.xMin, p.x), std::min(ct.box.yMin, p.z), std::max(ct.box.xMax, p.x),
			          std::max(ct.box.yMax, p.z)};
			ct.points.push_back(*i);
		}
		kept.push_back(&ct);
	}

	// Outlines and holes. The outer contours are those wound as the largest one; every other contour is a hole
	// and joins the smallest outer contour that holds one of its points, wherever it comes in the outline (fonts
	// often list a hole before its outer contour, which would otherwise be capped solid over the hole). Outer
	// contours head the groups in outline order, so the triangulation always gets the outer contour first; a hole
	// no outer contour holds is capped on its own.
	const int nKept = (int)kept.size();
	auto area = [](const FONT3D_BOX& b) { return (b.xMax - b.xMin) * (b.yMax - b.yMin); };
	int largest = 0;
	for (int k = 1; k < nKept; k++)
		if (area(kept[k]->box) > area(kept[largest]->box)) largest = k;
	std::vector<char> outer(nKept);
	for (int k = 0; k < nKept; k++)
		outer[k] = kept[k]->figure.Sens(1, points.get(), N) == kept[largest]->figure.Sens(1, points.get(), N);
	int groups = 0;
	for (int k = 0; k < nKept; k++)
		if (outer[k]) kept[k]->group = ++groups;
	for (int k = 0; k < nKept; k++) {
		if (outer[k]) continue;
		int best = -1;
		for (int h = 0; h < nKept; h++)
			if (outer[h] && FONT3D_BOX_Inclusion(kept[h]->box, kept[k]->box) &&
			    !kept[h]->figure.Disjoint(points.get(), N, &kept[k]->figure) &&
			    (best < 0 || area(kept[h]->box) < area(kept[best]->box)))
				best = h;
		kept[k]->group = best >= 0 ? kept[best]->group : ++groups;
	}

	// caps: every point is used once, and each hole's bridge doubles two
	for (int i = 0; i < nPoints; i++) {
		points[i].Stok.x *= SCALE_FONT;
		points[i].Stok.z *= SCALE_FONT;
	}
	const int capRoom = nPoints + 4 * (int)kept.size() + 8;
	std::unique_ptr<CVertex[]> capV(new CVertex[capRoom]);
	std::unique_ptr<CShortFace[]> capF(new CShortFace[capRoom]);
	int nCap = 0, F = 0;
	for (int g = 1; g <= groups; g++) {
		// the triangulation takes outer outlines clockwise about N; a group it refuses as wound is tried reversed
		bool done = false;
		for (int attempt = 0; attempt < 2 && !done; attempt++) {
			CList<CFigure> list;
			for (int pass = 0; pass < 2; pass++) // the outer contour first, then its holes in outline order
				for (int k = 0; k < nKept; k++) {
					if (kept[k]->group != g || (pass == 0) != (outer[k] != 0)) continue;
					CFigure* copy = list.InsertLast();
					if (attempt)
						copy->InvCopy(&kept[k]->figure);
					else
						copy->Copy(&kept[k]->figure);
				}
			const int v0 = nCap, f0 = F;
			CTriangulationRoom room;
			room.maxV = capRoom;
			room.maxF = capRoom;
			done = Triangularisation0Room(points.get(), &list, N, capV.get(), capF.get(), &nCap, &F, 0, 0, 0, nullptr,
			                              0, 0, room);
			if (!done) {
				nCap = v0; // a cap that failed leaves no part of itself
				F = f0;
			}
			list.Free();
		}
		if (!done && LOGING) EngineLog("FONTS: [3D text] cap not triangulated", (int)c);
	}
	SMALLF2 = saved2;
	SMALLF3 = saved3;
	for (int i = 0; i < nCap; i++) {
		capV[i].Stok.x /= SCALE_FONT;
		capV[i].Stok.z /= SCALE_FONT;
	}
	for (int i = 0; i < nPoints; i++) {
		points[i].Stok.x /= SCALE_FONT;
		points[i].Stok.z /= SCALE_FONT;
	}

	// the mesh: caps, then the rings, then the faces of the caps and of the bands between rings
	const bool bevel = (flags & 2) != 0;
	int R = 0, P = 0;
	for (Contour* ct : kept) {
		R += (int)ct->points.size() + 1;
		P += (int)ct->points.size();
	}
	const int rings = bevel ? 4 : 2, bands = rings - 1;
	CObject3D* mesh = new CObject3D;
	mesh->Init(2 * nCap + rings * R, 2 * F + 2 * bands * P);
	float xmin = 1e6f, xmax = -1e6f, zmin = 1e6f, zmax = -1e6f;
	for (int i = 0; i < nCap; i++) {
		xmin = std::min(xmin, capV[i].Stok.x);
		xmax = std::max(xmax, capV[i].Stok.x);
		zmin = std::min(zmin, capV[i].Stok.z);
		zmax = std::max(zmax, capV[i].Stok.z);
	}
	for (int i = 0; i < nCap; i++) {
		const CVector& p = capV[i].Stok;
		for (int side = 0; side < 2; side++) {
			CVertex& v = mesh->Vertices[side * nCap + i];
			v.Stok.Init(p.x, side ? -depth : depth, p.z);
			v.Diffuse = slotColour[side];
			// a cap without extent in one direction maps that direction to 0
			v.Map.Init(xmax > xmin ? (p.x - xmin) / (xmax - xmin) : 0.0f,
			           zmax > zmin ? (p.z - zmin) / (zmax - zmin) : 0.0f);
		}
	}
	const float ringY[4] = {-depth, bevel ? bevelRingHeight * depth : depth, (2.0f - bevelRingHeight) * depth, depth};
	const int ringSlot[4] = {2, bevel ? 3 : 4, 3, 4};
	const float ringV[4] = {0.0f, 1.0f, 1.0f, bevel ? 0.0f : 1.0f};
	for (int r = 0; r < rings; r++) {
		const int which = r == rings - 1 ? 3 : r; // the last ring is the front one
		const bool pushed = bevel && (r == 1 || r == 2);
		int at = 2 * nCap + r * R;
		for (Contour* ct : kept) {
			const int n = (int)ct->points.size();
			for (int j = 0; j <= n; j++) {
				const CVector& cur = points[ct->points[j % n]].Stok;
				const CVector p = pushed ? FONT3D_BevelPoint(points[ct->points[(j + n - 1) % n]].Stok, cur,
				                                             points[ct->points[(j + 1) % n]].Stok, bevelWidth * 0.5f)
				                         : cur;
				CVertex& v = mesh->Vertices[at++];
				v.Stok.Init(p.x, ringY[which], p.z);
				v.Diffuse = slotColour[ringSlot[which]];
				v.Map.Init(j * sideTextureScale / n, ringV[which]);
			}
		}
	}
	auto slotFace = [&](CFace& f, int slot) {
		const bool env = slotEnvironmentTexture[slot] >= 0;
		f.nT = (short)(env ? slotEnvironmentTexture[slot] : slotTexture[slot]);
		f.tag = env ? 1 : 0;
		f.sel = 0;
	};
	int fi = 0;
	for (int i = 0; i < F; i++, fi++) {
		mesh->Faces[fi].Init(capF[i].i0, capF[i].i1, capF[i].i2);
		slotFace(mesh->Faces[fi], 0);
	}
	for (int i = 0; i < F; i++, fi++) {
		mesh->Faces[fi].Init(nCap + capF[i].i0, nCap + capF[i].i2, nCap + capF[i].i1);
		slotFace(mesh->Faces[fi], 1);
	}
	for (int k = 0; k < bands; k++) {
		int ring = 0;
		for (Contour* ct : kept) {
			const int n = (int)ct->points.size();
			for (int r = 0; r < n; r++) {
				const int p = 2 * nCap + k * R + ring + r;
				mesh->Faces[fi].Init(p, p + 1, p + R + 1);
				slotFace(mesh->Faces[fi++], k == 0 ? 3 : 4);
				mesh->Faces[fi].Init(p, p + R + 1, p + R);
				slotFace(mesh->Faces[fi++], k == 0 ? 3 : 4);
			}
			ring += n + 1;
		}
	}

	mesh->SetFaces();
	mesh->CalculateNormals2(-1);
	float least = 10000.0f;
	for (int i = 0; i < mesh->nVertices; i++) least = std::min(least, mesh->Vertices[i].Stok.x);
	for (int i = 0; i < mesh->nVertices; i++) mesh->Vertices[i].Stok.x -= least;
	for (int i = 0; i < mesh->nFaces; i++) mesh->Faces[i].sel = 0;
	if (mesh->nVertices > 0) advance[c] = mesh->Bounding(0) + 0.25f * bevelWidth; // else the font's own advance
	glyphs[c] = mesh;
}

// The space (or a stand-in for a glyph that failed) is measured from its own metrics and never meshed.
void CFont3DManager::MeasureSpace(unsigned char c) {
	if (!face || FT_Load_Glyph(face, FT_Get_Char_Index(face, c), FT_LOAD_NO_BITMAP)) return;
	advance[c] = face->glyph->metrics.horiAdvance / 8192.0f;
	bearing[c] = std::floor(face->glyph->metrics.horiBearingY / 64.0f);
}
