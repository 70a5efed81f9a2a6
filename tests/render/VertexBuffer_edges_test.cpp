// Shadow-volume edge buffers: the edge sets of each builder, their quads and records, the caps, the
// vertex-count road of the merged builder, and an end-to-end stencil shadow drawn in Mesa.
#include "render/VertexBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "base/Tolerances.h"
#include "mesh/Object3D.h"
#include "render/3DAPIBase.h"

#include "GLTestContext.h"

namespace {

// An axis-aligned box, 12 triangles wound so every face normal points outward. With `split` each face
// pair gets vertices of its own (24 vertices, positions repeated), as a mesh cut along its seams is.
void MakeBox(CObject3D& m, CVector lo, CVector hi, bool split = false, int offset = 0, int extraVertices = 0) {
	const int quads[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
	const int nv = (split ? 24 : 8) + offset + extraVertices;
	m.Init(nv, 12);
	auto corner = [&](int c) { return CVector{(c & 1) ? hi.x : lo.x, (c & 2) ? hi.y : lo.y, (c & 4) ? hi.z : lo.z}; };
	for (int i = 0; i < nv; i++) m.Vertices[i].Stok.Init(0, 0, 0);
	for (int c = 0; c < 8 && !split; c++) m.Vertices[offset + c].Stok = corner(c);
	const CVector centre = (lo + hi) * 0.5f;
	for (int q = 0; q < 6; q++) {
		int v[4];
		for (int k = 0; k < 4; k++) {
			v[k] = split ? offset + 4 * q + k : offset + quads[q][k];
			if (split) m.Vertices[v[k]].Stok = corner(quads[q][k]);
		}
		m.Faces[2 * q].Init(v[0], v[1], v[2]);
		m.Faces[2 * q + 1].Init(v[0], v[2], v[3]);
	}
	m.SetFaces();
	for (int f = 0; f < 12; f++) {
		FaceNormalePrecalcBase(&m.Faces[f], &m);
		const CFace& c = m.Faces[f];
		const CVector mid = (m.Vertices[c.i0].Stok + m.Vertices[c.i1].Stok + m.Vertices[c.i2].Stok) * (1.0f / 3.0f);
		if (c.Norm.dot(mid - centre) < 0) {
			m.Faces[f].Init(c.i0, c.i2, c.i1);
			m.SetFaces();
			FaceNormalePrecalcBase(&m.Faces[f], &m);
		}
	}
}

struct Buffer {
	CVertexBuffer b;
	~Buffer() { b.Release(); }
};

// The undirected edges of an edge buffer, read from its quads' end vertices, as position pairs.
using Point = std::tuple<float, float, float>;
std::set<std::pair<Point, Point>> EdgePositions(const CVertexBuffer& b, int edges) {
	std::set<std::pair<Point, Point>> out;
	for (int i = 0; i < edges; i++) {
		const float* p = b.Vertices + 12 * i;
		Point a{p[0], p[1], p[2]}, c{p[3], p[4], p[5]};
		out.insert(a < c ? std::make_pair(a, c) : std::make_pair(c, a));
	}
	return out;
}

TEST(EdgeBuffers, CountsOfAClosedCube) {
	CObject3D cube;
	MakeBox(cube, {0, 0, 0}, {1, 1, 1});
	struct Case {
		const char* name;
		void (CVertexBuffer::*build)(CObject3D*, unsigned int);
		int vertices, indices;
	};
	const Case cases[] = {
	    {"plain", &CVertexBuffer::CreateDegeneratedEdges, 72, 108},
	    {"dynamic", &CVertexBuffer::CreateDegeneratedEdgesDynamic, 48, 72},
	    {"facing", &CVertexBuffer::CreateDegeneratedEdgesDynamicFacing, 72, 108},
	    {"merged", &CVertexBuffer::CreateDegeneratedEdgesDynamicMerged, 72 + 36, 108 + 36},
	};
	for (const Case& c : cases) {
		Buffer vb;
		(vb.b.*c.build)(&cube, 0x100D);
		EXPECT_EQ(vb.b.nVertices, c.vertices) << c.name;
		EXPECT_EQ(vb.b.nIndices, c.indices) << c.name;
		EXPECT_EQ(vb.b.DrawSwitch, 0) << c.name;
	}
	Buffer merged;
	merged.b.CreateDegeneratedEdgesDynamicMerged(&cube);
	EXPECT_EQ(merged.b.edgeTriangles, 36);
	EXPECT_EQ(merged.b.capsStart, 72);
	Buffer facing;
	facing.b.CreateDegeneratedEdgesDynamicFacing(&cube);
	ASSERT_NE(facing.b.Child, nullptr);
	EXPECT_EQ(facing.b.Child->nVertices, 36);
	EXPECT_EQ(facing.b.Child->IndexMemory[35], 35);

	// the dynamic builder drops the six diagonals between coplanar faces: no edge has a diagonal's length
	Buffer dynamic;
	dynamic.b.CreateDegeneratedEdgesDynamic(&cube);
	for (const auto& [a, b] : EdgePositions(dynamic.b, 12)) {
		const float dx = std::get<0>(a) - std::get<0>(b), dy = std::get<1>(a) - std::get<1>(b),
		            dz = std::get<2>(a) - std::get<2>(b);
		EXPECT_FLOAT_EQ(dx * dx + dy * dy + dz * dz, 1.0f);
	}
	cube.Free();
}

TEST(EdgeBuffers, DynamicWeldsSeams) {
	CObject3D whole, seams;
	MakeBox(whole, {0, 0, 0}, {1, 1, 1});
	MakeBox(seams, {0, 0, 0}, {1, 1, 1}, true);
	Buffer a, b, plain;
	a.b.CreateDegeneratedEdgesDynamic(&whole);
	b.b.CreateDegeneratedEdgesDynamic(&seams);
	plain.b.CreateDegeneratedEdges(&seams);
	EXPECT_EQ(b.b.nVertices, 48) << "the seams' twin vertices are one";
	EXPECT_EQ(EdgePositions(a.b, 12), EdgePositions(b.b, 12));
	EXPECT_EQ(plain.b.nVertices, 4 * 30) << "without welding every face pair keeps its own 5 edges";
	// the records name the faces on both sides, which meet at a right angle
	const int32_t* w2 = static_cast<const int32_t*>(b.b.Work2);
	for (int i = 0; i < 12; i++) {
		ASSERT_GE(w2[4 * i], 0);
		ASSERT_GE(w2[4 * i + 2], 0);
		EXPECT_NEAR(seams.Faces[w2[4 * i]].Norm.dot(seams.Faces[w2[4 * i + 2]].Norm), 0.0f, 1e-5f);
	}
	whole.Free();
	seams.Free();
}

TEST(EdgeBuffers, OpenEdgesOfASingleTriangle) {
	CObject3D tri;
	tri.Init(3, 1);
	tri.Vertices[0].Stok.Init(0, 0, 0);
	tri.Vertices[1].Stok.Init(0, 1, 0);
	tri.Vertices[2].Stok.Init(1, 0, 0);
	tri.Faces[0].Init(0, 1, 2);
	tri.SetFaces();
	FaceNormalePrecalcBase(&tri.Faces[0], &tri);
	const CVector n = tri.Faces[0].Norm;
	for (bool merged : {false, true}) {
		Buffer vb;
		if (merged)
			vb.b.CreateDegeneratedEdgesDynamicMerged(&tri, 0x100D | 0x2000);
		else
			vb.b.CreateDegeneratedEdgesDynamicFacing(&tri);
		const int32_t* w2 = static_cast<const int32_t*>(vb.b.Work2);
		ASSERT_NE(w2, nullptr);
		for (int i = 0; i < 3; i++) {
			const float uv[4][2] = {{1, 0}, {1, 0}, {0, 0}, {0, 0}};
			for (int k = 0; k < 4; k++) {
				EXPECT_EQ(vb.b.TexCoo[2 * (4 * i + k)], uv[k][0]) << merged << " edge " << i << " vertex " << k;
				EXPECT_EQ(vb.b.TexCoo[2 * (4 * i + k) + 1], uv[k][1]);
				const float sign = k < 2 ? 1.0f : -1.0f;
				EXPECT_EQ(vb.b.Normals[3 * (4 * i + k) + 2], sign * n.z);
				EXPECT_EQ(w2[4 * i + k], k < 2 ? 0 : ~0) << "an open side names the negated face";
			}
			EXPECT_EQ(vb.b.IndexMemory[6 * i + 1], 4 * i + 2) << "triangles (0,2,1), (0,3,2)";
		}
		if (merged) {
			EXPECT_EQ(vb.b.Normals[3 * 12 + 2], -n.z) << "the cap carries the negated face normal";
			EXPECT_EQ(w2[12], ~0);
			EXPECT_EQ(vb.b.IndexMemory[18 + 1], 14) << "cap triangle (v, v+2, v+1)";
		}
	}
	tri.Free();
}

TEST(EdgeBuffers, DegenerateFacesAndNoCaps) {
	CObject3D cube;
	MakeBox(cube, {0, 0, 0}, {1, 1, 1});
	CObject3D more;
	more.Init(8, 13);
	for (int i = 0; i < 8; i++) more.Vertices[i] = cube.Vertices[i];
	for (int f = 0; f < 12; f++) more.Faces[f] = cube.Faces[f];
	more.Faces[12].Init(0, 0, 7); // two equal corners
	more.SetFaces();
	Buffer facing, merged;
	facing.b.CreateDegeneratedEdgesDynamicFacing(&more, 0x100D | 0x100000);
	merged.b.CreateDegeneratedEdgesDynamicMerged(&more, 0x100D | 0x100000);
	EXPECT_EQ(facing.b.nVertices, 72) << "the degenerate face adds no edge";
	EXPECT_EQ(merged.b.nVertices, 72) << "no caps with 0x100000";
	EXPECT_EQ(facing.b.Child, nullptr);
	EXPECT_EQ(facing.b.Flags, 0x100Du);
	EXPECT_EQ(merged.b.Flags, 0x100Du | 0x100000u);
	EXPECT_EQ(merged.b.edgeTriangles, 0);

	Buffer untouched;
	CObject3D empty;
	untouched.b.CreateDegeneratedEdgesDynamicMerged(&empty);
	EXPECT_EQ(untouched.b.Initialised, 0);
	cube.Free();
	more.Free();
}

TEST(EdgeBuffers, LargeMeshesTakeTheListAndFindTheSameEdges) {
	CObject3D small, large;
	MakeBox(small, {0, 0, 0}, {1, 1, 1});
	MakeBox(large, {0, 0, 0}, {1, 1, 1}, false, 16400); // 16,408 vertices, the cube's last
	Buffer a, b;
	a.b.CreateDegeneratedEdgesDynamicMerged(&small, 0x100D | 0x2000);
	b.b.CreateDegeneratedEdgesDynamicMerged(&large, 0x100D | 0x2000);
	ASSERT_EQ(a.b.nVertices, b.b.nVertices);
	const int32_t *a1 = static_cast<const int32_t*>(a.b.Work1), *b1 = static_cast<const int32_t*>(b.b.Work1);
	const int32_t *a2 = static_cast<const int32_t*>(a.b.Work2), *b2 = static_cast<const int32_t*>(b.b.Work2);
	std::set<std::tuple<int, int, int, int>> edgesA, edgesB;
	for (int i = 0; i < 18; i++) {
		edgesA.insert({a1[4 * i], a1[4 * i + 1], a2[4 * i], a2[4 * i + 2]});
		edgesB.insert({b1[4 * i] - 16400, b1[4 * i + 1] - 16400, b2[4 * i], b2[4 * i + 2]});
	}
	EXPECT_EQ(edgesA, edgesB);
	EXPECT_EQ(EdgePositions(a.b, 18), EdgePositions(b.b, 18));
	small.Free();
	large.Free();
}

TEST(EdgeBuffers, MorphStreamsAndRefills) {
	CObject3D cube;
	MakeBox(cube, {0, 0, 0}, {1, 1, 1});
	cube.nKeys = 2;
	for (int k = 0; k < 2; k++) {
		cube.Keys[k] = new CShortVertex[8]();
		for (int i = 0; i < 8; i++) {
			cube.Keys[k][i].Stok = cube.Vertices[i].Stok * float(k + 2); // the cube scaled by 2 and 3
			cube.Keys[k][i].Norm = cube.Vertices[i].Norm;
		}
	}
	const CVector before = cube.Vertices[7].Stok;
	Buffer vb;
	vb.b.CreateDegeneratedEdgesDynamicMerged(&cube, 0x100D | 0x2000 | 0x80000 | 0x1000000);
	ASSERT_EQ(vb.b.nKeys, 2);
	const int32_t* w1 = static_cast<const int32_t*>(vb.b.Work1);
	for (int j = 0; j < vb.b.nVertices; j++)
		for (int k = 0; k < 2; k++)
			ASSERT_EQ(vb.b.MorphPositions[k][3 * j], cube.Vertices[w1[j]].Stok.x * float(k + 2)) << j;
	EXPECT_EQ(cube.Vertices[7].Stok.x, before.x) << "the rest positions are put back";
	EXPECT_EQ(cube.Vertices[7].Calc.x, before.x);

	// refilling the base stream from a moved mesh follows the records
	for (int i = 0; i < 8; i++) cube.Vertices[i].Stok.z += 5.0f;
	vb.b.FillMorphStreamEDGESDG(0, &cube);
	for (int j = 0; j < vb.b.nVertices; j++) ASSERT_EQ(vb.b.Vertices[3 * j + 2], cube.Vertices[w1[j]].Stok.z);
	const int32_t* w2 = static_cast<const int32_t*>(vb.b.Work2);
	EXPECT_EQ(vb.b.Normals[3 * 72 + 2], -cube.Faces[~w2[72]].Norm.z);
	cube.Free();
}

// The ray from a floor point toward the light meets the box.
bool InShadow(float x, float y, CVector toLight, CVector lo, CVector hi) {
	float t0 = 0.0f, t1 = 1e9f;
	const float o[3] = {x, y, 0.0f}, d[3] = {toLight.x, toLight.y, toLight.z};
	const float l[3] = {lo.x, lo.y, lo.z}, h[3] = {hi.x, hi.y, hi.z};
	for (int a = 0; a < 3; a++) {
		if (std::fabs(d[a]) < 1e-9f) {
			if (o[a] < l[a] || o[a] > h[a]) return false;
			continue;
		}
		float ta = (l[a] - o[a]) / d[a], tb = (h[a] - o[a]) / d[a];
		if (ta > tb) std::swap(ta, tb);
		t0 = std::max(t0, ta);
		t1 = std::min(t1, tb);
	}
	return t0 <= t1;
}

TEST(EdgeBuffers, StencilShadowOfACube) {
	REQUIRE_GL();
	const CVector lo{-0.5f, -0.5f, 1.0f}, hi{0.5f, 0.5f, 2.0f};
	const CVector travel{0.4f, 0.25f, -1.0f}; // the light's direction of travel
	CObject3D cube;
	MakeBox(cube, lo, hi);
	Buffer vb;
	vb.b.CreateDegeneratedEdgesDynamicMerged(&cube);
	// What a shadow-volume vertex program does: a vertex whose normal faces away from the light is pushed
	// far along the light's travel, so silhouette quads become the volume's sides and the caps close it.
	std::vector<float> moved(vb.b.Vertices, vb.b.Vertices + 3 * vb.b.nVertices);
	for (int j = 0; j < vb.b.nVertices; j++) {
		const float* n = vb.b.Normals + 3 * j;
		if (n[0] * travel.x + n[1] * travel.y + n[2] * travel.z > 0.0f)
			for (int a = 0; a < 3; a++) moved[3 * j + a] += 60.0f * (&travel.x)[a];
	}

	auto stencilOpSeparate = GLProc<PFNGLSTENCILOPSEPARATEPROC>("glStencilOpSeparate");
	ASSERT_NE(stencilOpSeparate, nullptr);
	glViewport(0, 0, 64, 64);
	glMatrixMode(GL_PROJECTION);
	glLoadIdentity();
	glOrtho(-2, 2, -2, 2, 1, 200);
	glMatrixMode(GL_MODELVIEW);
	glLoadIdentity();
	glTranslatef(0, 0, -10);
	// the context is shared by the whole test program: start from plain fixed-function drawing
	using BindFramebuffer = void (*)(GLenum, GLuint);
	using UseProgram = void (*)(GLuint);
	using BindBuffer = void (*)(GLenum, GLuint);
	GLProc<BindFramebuffer>("glBindFramebuffer")(GL_FRAMEBUFFER, 0);
	GLProc<UseProgram>("glUseProgram")(0);
	auto bindBuffer = GLProc<BindBuffer>("glBindBuffer");
	bindBuffer(GL_ARRAY_BUFFER, 0);
	bindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
	// a generic array 0 an effect's draw left on would stand in for the vertex array below
	using DisableAttribArray = void (*)(GLuint);
	auto disableAttribArray = GLProc<DisableAttribArray>("glDisableVertexAttribArray");
	GLint attributes = 0;
	glGetIntegerv(GL_MAX_VERTEX_ATTRIBS, &attributes);
	for (GLint a = 0; a < attributes; a++) disableAttribArray((GLuint)a);
	ForgetAttribArrays(); // turned off behind the renderer's back
	for (GLenum cap :
	     {GL_CULL_FACE, GL_BLEND, GL_SCISSOR_TEST, GL_ALPHA_TEST, GL_TEXTURE_2D, GL_LIGHTING, GL_STENCIL_TEST})
		glDisable(cap);
	// the clear writes only what the masks let through: a depth mask left off keeps an earlier test's depths
	glDepthMask(GL_TRUE);
	glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
	glStencilMask(~0u);
	glClearStencil(0);
	glClearDepth(1.0);
	glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
	glEnable(GL_DEPTH_TEST);
	glDepthFunc(GL_LESS);
	glDepthMask(GL_TRUE);
	glBegin(GL_QUADS); // the floor
	glVertex3f(-3, -3, 0);
	glVertex3f(3, -3, 0);
	glVertex3f(3, 3, 0);
	glVertex3f(-3, 3, 0);
	glEnd();

	glDepthMask(GL_FALSE);
	glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
	glEnable(GL_STENCIL_TEST);
	glStencilFunc(GL_ALWAYS, 0, 0xFF);
	stencilOpSeparate(GL_FRONT, GL_KEEP, GL_KEEP, GL_INCR_WRAP);
	stencilOpSeparate(GL_BACK, GL_KEEP, GL_KEEP, GL_DECR_WRAP);
	glEnableClientState(GL_VERTEX_ARRAY);
	glVertexPointer(3, GL_FLOAT, 0, moved.data());
	glDrawElements(GL_TRIANGLES, vb.b.nIndices, GL_UNSIGNED_INT, vb.b.IndexMemory);
	glDisableClientState(GL_VERTEX_ARRAY);
	glDisable(GL_STENCIL_TEST);
	glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
	glDepthMask(GL_TRUE);

	std::vector<unsigned char> stencil(64 * 64);
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glReadPixels(0, 0, 64, 64, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, stencil.data());
	const CVector toLight = travel * -1.0f;
	auto shadowAt = [&](int i, int j) {
		return InShadow(-2.0f + (i + 0.5f) / 16.0f, -2.0f + (j + 0.5f) / 16.0f, toLight, lo, hi);
	};
	int inside = 0, checked = 0;
	for (int j = 1; j < 63; j++)
		for (int i = 1; i < 63; i++) {
			const bool s = shadowAt(i, j);
			bool edge = false;
			for (int dj = -1; dj <= 1; dj++)
				for (int di = -1; di <= 1; di++) edge |= shadowAt(i + di, j + dj) != s;
			if (edge) continue; // the one-pixel band along the shadow's outline
			checked++;
			inside += s;
			ASSERT_EQ(stencil[size_t(64 * j + i)] != 0, s) << "pixel " << i << "," << j;
		}
	EXPECT_GT(inside, 200);
	EXPECT_GT(checked - inside, 1000);
	cube.Free();
}

} // namespace

namespace {

// An n x n sheet, two triangles a cell, gently bumped; with `holes` every seventh cell has no faces, so some
// edges are open. Above 16,383 vertices the merged builder takes its list, below it its table.
// `unused` vertices more, after the sheet's, take no part.
void MakeSheet(CObject3D& m, int n, bool holes, int unused = 0) {
	std::vector<std::array<int, 3>> faces;
	const int row = n + 1;
	for (int y = 0; y < n; y++)
		for (int x = 0; x < n; x++) {
			if (holes && (x + 3 * y) % 7 == 0) continue;
			const int a = y * row + x, b = a + 1, c = a + row, d = c + 1;
			faces.push_back({a, c, b});
			faces.push_back({b, c, d});
		}
	m.Init(row * row + unused, int(faces.size()));
	for (int y = 0; y <= n; y++)
		for (int x = 0; x <= n; x++)
			m.Vertices[y * row + x].Stok.Init(float(x), float(y), 0.1f * float((x * 7 + y * 3) % 5));
	for (size_t f = 0; f < faces.size(); f++) m.Faces[f].Init(faces[f][0], faces[f][1], faces[f][2]);
	m.SetFaces();
	for (int f = 0; f < m.nFaces; f++) FaceNormalePrecalcBase(&m.Faces[f], &m);
}

// Every array the merged builder makes, as bytes: the arrays, records and counts a call leaves.
std::vector<std::vector<char>> Contents(const CVertexBuffer& b) {
	auto bytes = [](const void* p, size_t n) {
		const char* c = static_cast<const char*>(p);
		return p ? std::vector<char>(c, c + n) : std::vector<char>{};
	};
	const size_t v = size_t(b.nVertices);
	return {bytes(b.Vertices, 12 * v),
	        bytes(b.Normals, 24 * v),
	        bytes(b.TexCoo, 8 * v),
	        bytes(b.Normals2, 12 * v),
	        bytes(b.Work1, 4 * v),
	        bytes(b.Work2, 4 * v),
	        bytes(b.Indices, 4 * size_t(b.nIndices)),
	        {char(b.nVertices), char(b.nVertices >> 8), char(b.nVertices >> 16), char(b.edgeTriangles),
	         char(b.capsStart), char(b.capsStart >> 8)}};
}

// The first array and byte where two such contents differ, "" when none.
std::string FirstDifference(const std::vector<std::vector<char>>& a, const std::vector<std::vector<char>>& b) {
	for (size_t k = 0; k < a.size() && k < b.size(); k++) {
		if (a[k].size() != b[k].size()) return "array " + std::to_string(k) + ": sizes differ";
		for (size_t i = 0; i < a[k].size(); i++)
			if (a[k][i] != b[k][i]) return "array " + std::to_string(k) + ", byte " + std::to_string(i);
	}
	return a.size() == b.size() ? "" : "array counts differ";
}

std::vector<std::vector<char>> Merged(CObject3D* m, unsigned flags) {
	Buffer vb;
	vb.b.CreateDegeneratedEdgesDynamicMerged(m, flags);
	return Contents(vb.b);
}

} // namespace

// The builders keep their large arrays and work tables from call to call. Different meshes one after the other
// (both roads, open edges and none, caps and none) give each what it gives alone: nothing of one call shows in
// the next, and the arrays that no step fills read zero again.
TEST(EdgeBuffers, CallsInARowGiveWhatEachGivesAlone) {
	CObject3D listed, table, holed;
	MakeSheet(listed, 85, false, 9000); // 16,396 vertices: the list
	MakeSheet(table, 80, true);         // the table, open edges
	MakeSheet(holed, 75, true, 12000);  // the list with open edges
	const unsigned withRecords = 0x100D | 0x2000, noCaps = 0x100D | 0x2000 | 0x100000;
	// the first calls of this test, in a fresh order; then each again after the others
	const auto listedAlone = Merged(&listed, withRecords);
	const auto tableAlone = Merged(&table, withRecords);
	const auto holedAlone = Merged(&holed, noCaps);
	EXPECT_NE(FirstDifference(listedAlone, tableAlone), "");
	EXPECT_EQ(FirstDifference(Merged(&holed, noCaps), holedAlone), "");
	EXPECT_EQ(FirstDifference(Merged(&table, withRecords), tableAlone), "");
	EXPECT_EQ(FirstDifference(Merged(&listed, withRecords), listedAlone), "");
	EXPECT_EQ(FirstDifference(Merged(&table, withRecords), tableAlone), "");
	// The array that no step fills is zero, also where an earlier buffer's positions were.
	const auto& normals2 = tableAlone[3];
	ASSERT_FALSE(normals2.empty());
	EXPECT_EQ(std::count(normals2.begin(), normals2.end(), 0), std::ptrdiff_t(normals2.size()));
	// the facing builder shares the work table: it too gives the same after the merged builder
	Buffer first;
	first.b.CreateDegeneratedEdgesDynamicFacing(&table, 0x100D | 0x100000);
	const auto facingAlone = Contents(first.b);
	Merged(&listed, withRecords);
	Buffer again;
	again.b.CreateDegeneratedEdgesDynamicFacing(&table, 0x100D | 0x100000);
	EXPECT_EQ(FirstDifference(Contents(again.b), facingAlone), "");
	listed.Free();
	table.Free();
	holed.Free();
}

namespace {

// The dynamic builder's edges as its steps say, searched plainly: the weld (the last earlier representative
// closer than SMALLF), then for each face edge in order, skipped when a listed edge has the same welded ends,
// listed when the first faces along the two welded directions exist and are not coplanar.
std::vector<std::array<int, 4>> WeldedCreases(const CObject3D& m) {
	std::vector<int> weld(size_t(m.nVertices));
	for (int i = 0; i < m.nVertices; i++) {
		weld[size_t(i)] = i;
		for (int j = 0; j < i; j++)
			if (weld[size_t(j)] == j && (m.Vertices[i].Stok - m.Vertices[j].Stok).Norme() < SMALLF) weld[size_t(i)] = j;
	}
	auto firstFace = [&](int a, int b) {
		for (int f = 0; f < m.nFaces; f++) {
			const int w[3] = {weld[size_t(m.Faces[f].i0)], weld[size_t(m.Faces[f].i1)], weld[size_t(m.Faces[f].i2)]};
			for (int k = 0; k < 3; k++)
				if (w[k] == a && w[(k + 1) % 3] == b) return f;
		}
		return -1;
	};
	std::vector<std::array<int, 4>> out; // p, q, F1, F2
	for (int f = 0; f < m.nFaces; f++) {
		const int c[3] = {m.Faces[f].i0, m.Faces[f].i1, m.Faces[f].i2};
		for (int k = 0; k < 3; k++) {
			const int a = c[k], b = c[(k + 1) % 3], wa = weld[size_t(a)], wb = weld[size_t(b)];
			bool listed = false;
			for (const auto& e : out) {
				const int x = weld[size_t(e[0])], y = weld[size_t(e[1])];
				listed = listed || (a != b && ((x == wa && y == wb) || (x == wb && y == wa)));
			}
			if (listed) continue;
			const int f1 = firstFace(wa, wb), f2 = firstFace(wb, wa);
			if (f1 >= 0 && f2 >= 0 && m.Faces[f1].Norm.dot(m.Faces[f2].Norm) <= 1.0f - SMALLF2)
				out.push_back({a, b, f1, f2});
		}
	}
	return out;
}

// A sheet folded along x = 2.5 whose faces each take their own copies of some corners, moved by a fraction of
// SMALLF (welded back, in chains) or by more (kept apart), with faces of repeated corners and a corner at NaN.
void MakeFoldedCopies(CObject3D& m, unsigned seed) {
	const float off[] = {-0.7f, -0.3f, 0, 0.3f, 0.7f, 0.95f, 1.05f, 1.6f, 3};
	std::vector<CVector> pos;
	std::vector<std::array<int, 3>> faces;
	auto grid = [](int x, int y) { return CVector{float(x), float(y), 0.5f * std::fabs(x - 2.5f)}; };
	for (int y = 0; y < 6; y++)
		for (int x = 0; x < 6; x++) pos.push_back(grid(x, y));
	// copies mostly along x, so that several representatives come within SMALLF of a later copy
	auto corner = [&](int x, int y) {
		seed = seed * 1103515245u + 12345u;
		const unsigned r = seed >> 16;
		if (r % 3 == 0) return y * 6 + x; // the shared vertex
		CVector p = grid(x, y);
		float* axis[3] = {&p.x, &p.y, &p.z};
		*axis[r / 3 % 5 < 3 ? 0 : r / 3 % 5 - 2] += off[r / 15 % 9] * SMALLF;
		pos.push_back(p);
		return int(pos.size()) - 1;
	};
	for (int y = 0; y < 5; y++)
		for (int x = 0; x < 5; x++) {
			faces.push_back({corner(x, y), corner(x + 1, y), corner(x + 1, y + 1)});
			faces.push_back({corner(x, y), corner(x + 1, y + 1), corner(x, y + 1)});
		}
	faces.push_back({3, 3, 9});
	faces.push_back({7, 8, 7});
	pos.push_back(CVector{NAN, 0, 0});
	faces.push_back({int(pos.size()) - 1, 0, 1});
	m.Init(int(pos.size()), int(faces.size()));
	for (size_t i = 0; i < pos.size(); i++) m.Vertices[i].Stok = pos[i];
	for (size_t f = 0; f < faces.size(); f++) m.Faces[f].Init(faces[f][0], faces[f][1], faces[f][2]);
	m.SetFaces();
	for (int f = 0; f < m.nFaces; f++) FaceNormalePrecalcBase(&m.Faces[f], &m);
}

} // namespace

// The dynamic builder finds the same edges, in the same order with the same faces, as the plain searches of its
// steps: on welded seams, chains of near vertices, repeated corners and a corner at NaN.
TEST(EdgeBuffers, DynamicFindsWhatThePlainSearchesFind) {
	for (unsigned seed : {1u, 2u, 3u, 4u}) {
		CObject3D m;
		if (seed == 4)
			MakeBox(m, {0, 0, 0}, {1, 1, 1}, true);
		else
			MakeFoldedCopies(m, seed);
		const auto want = WeldedCreases(m);
		Buffer vb;
		vb.b.CreateDegeneratedEdgesDynamic(&m);
		ASSERT_EQ(vb.b.nVertices, 4 * int(want.size())) << seed;
		ASSERT_GT(want.size(), 4u) << seed;
		const int32_t* w1 = static_cast<const int32_t*>(vb.b.Work1);
		const int32_t* w2 = static_cast<const int32_t*>(vb.b.Work2);
		for (size_t i = 0; i < want.size(); i++) {
			const auto& e = want[i];
			const std::array<int, 4> got1{w1[4 * i], w1[4 * i + 1], w1[4 * i + 2], w1[4 * i + 3]};
			const std::array<int, 4> got2{w2[4 * i], w2[4 * i + 1], w2[4 * i + 2], w2[4 * i + 3]};
			EXPECT_EQ(got1, (std::array<int, 4>{e[0], e[1], e[1], e[0]})) << seed << " edge " << i;
			EXPECT_EQ(got2, (std::array<int, 4>{e[2], e[2], e[3], e[3]})) << seed << " edge " << i;
			EXPECT_EQ(vb.b.Vertices[12 * i], m.Vertices[e[0]].Stok.x) << seed << " edge " << i;
		}
		m.Free();
	}
}
