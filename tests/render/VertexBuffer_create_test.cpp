// Meshes into vertex buffers and the processor lighting into them: what each format bit takes from the
// mesh, the index order, the face-corner rule, morph streams, the tagged subset, and the GL buffer bytes.
#include "render/VertexBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "mesh/Object3D.h"

#include "GLTestContext.h"

namespace {

// A unit cube: 8 vertices, 12 faces, every attribute distinct per vertex so mix-ups show.
void MakeCube(CObject3D& m) {
	m.Init(8, 12);
	// The bits of the vertex number choose the corner: bit 0 is x, bit 1 is y, bit 2 is z. Vertex
	// 6, binary 110, lies at (0, 1, 1).
	for (int i = 0; i < 8; i++) {
		CVertex& v = m.Vertices[i];
		v.Stok.Init(float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1));
		v.Calc.Init(10.0f + i, 20.0f + i, 30.0f + i);
		v.Norm.Init(0.1f * i, 0.2f, 0.3f);
		v.NormCalc.Init(-0.1f * i, -0.2f, -0.3f);
		v.Map = CVector2{0.125f * i, 1.0f - 0.125f * i};
		v.Map2 = CVector2{0.5f + 0.01f * i, 0.25f};
		v.Diffuse.Init(0.1f * i, 0.05f * i, 1.0f - 0.1f * i, 0.5f);
		for (int k = 0; k < 4; k++) {
			v.Weight[k] = 0.1f * float(k + 1);
			// From k = 1 on the index no longer fits a byte: vertex 2 has 0x305 at k = 3, of which
			// the low byte is 5.
			v.Index[k] = uint16_t(0x100 * k + i + k);
		}
	}
	const int faces[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
							  {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
	for (int f = 0; f < 12; f++) {
		m.Faces[f].Init(faces[f][0], faces[f][1], faces[f][2]);
		// The coordinates of a face corner are (face, corner), so a value found in the buffer
		// tells which corner wrote it.
		for (int c = 0; c < 3; c++) m.Faces[f].Map[c] = CVector2{float(f), float(c)};
	}
	m.SetFaces();
}

struct Buffer {
	CVertexBuffer b;
	// Releasing in the destructor also covers the early return of a failing ASSERT.
	~Buffer() { b.Release(); }
};

std::vector<int> Indices(const CVertexBuffer& b) {
	return std::vector<int>(b.IndexMemory, b.IndexMemory + b.nIndices);
}

TEST(VertexBufferCreate, CubeTakesItsVerticesAndFacesInOrder) {
	CObject3D cube;
	MakeCube(cube);
	Buffer vb;
	ASSERT_TRUE(vb.b.CreateFrom2(&cube, 0x87));
	EXPECT_EQ(vb.b.DrawSwitch, 0);
	ASSERT_EQ(vb.b.nVertices, 8);
	ASSERT_EQ(vb.b.nIndices, 36);
	std::vector<int> corners;
	for (int f = 0; f < 12; f++)
		for (int i : {cube.Faces[f].i0, cube.Faces[f].i1, cube.Faces[f].i2}) corners.push_back(i);
	EXPECT_EQ(Indices(vb.b), corners);
	for (int i = 0; i < 8; i++) {
		const CVertex& v = cube.Vertices[i];
		EXPECT_EQ(vb.b.Vertices[3 * i + 1], v.Stok.y) << i;
		EXPECT_EQ(vb.b.Vertices[3 * i + 2], v.Stok.z) << i;
		EXPECT_EQ(vb.b.Colors[4 * i], v.Diffuse.r) << i;
		EXPECT_EQ(vb.b.Colors[4 * i + 3], v.Diffuse.a) << i;
		EXPECT_EQ(vb.b.TexCoo[2 * i], v.Map.x) << "0x80 takes the vertex's own set, not the face corners";
		EXPECT_EQ(vb.b.TexCoo[2 * i + 1], v.Map.y) << i;
	}
	CObject3D bad;
	MakeCube(bad);
	bad.Faces[7].i2 = 8;
	Buffer untouched;
	EXPECT_FALSE(untouched.b.CreateFrom2(&bad, 0x87)) << "a corner past the vertex array";
	EXPECT_EQ(untouched.b.Initialised, 0);
	cube.Free();
	bad.Free();
}

TEST(VertexBufferCreate, FormatBitsDecideWhatIsWritten) {
	CObject3D cube;
	MakeCube(cube);
	{
		// face corners when 0x4 comes without 0x80: vertex 6 is used last by face 9, as its corner 2
		Buffer vb;
		ASSERT_TRUE(vb.b.CreateFrom2(&cube, 0x5));
		// Vertex 6 occurs in faces 2, 3, 6, 7 and 9. Faces are written in order and the last one
		// wins, so the pair (9, 2) remains.
		EXPECT_EQ(vb.b.TexCoo[2 * 6], 9.0f);
		EXPECT_EQ(vb.b.TexCoo[2 * 6 + 1], 2.0f);
		EXPECT_EQ(vb.b.TexCoo[2 * 0], 8.0f) << "vertex 0 last appears in face 8, corner 0";
		EXPECT_EQ(vb.b.TexCoo[2 * 0 + 1], 0.0f);
	}
	{
		// 0x40 without 0x80: the second set is allocated but not written
		Buffer vb;
		ASSERT_TRUE(vb.b.CreateFrom2(&cube, 0x45));
		ASSERT_NE(vb.b.TexCoo2, nullptr);
		for (int i = 0; i < 16; i++) EXPECT_EQ(vb.b.TexCoo2[i], 0.0f);
	}
	{
		Buffer vb;
		ASSERT_TRUE(vb.b.CreateFrom2(&cube, 0xC5));
		EXPECT_EQ(vb.b.TexCoo2[2 * 3], cube.Vertices[3].Map2.x);
	}
	{
		// 0x100: calculated positions and normals, in both normal copies
		Buffer vb;
		ASSERT_TRUE(vb.b.CreateFrom2(&cube, 0x10D));
		EXPECT_EQ(vb.b.Vertices[3 * 5], 15.0f);
		EXPECT_EQ(vb.b.Normals[3 * 5], cube.Vertices[5].NormCalc.x);
		EXPECT_EQ(vb.b.RestNormals[3 * 5], cube.Vertices[5].NormCalc.x);
		// The same vertex without 0x100 takes the rest position and normal instead: x is 1 here
		// against 15 above.
		Buffer rest;
		ASSERT_TRUE(rest.b.CreateFrom2(&cube, 0xD));
		EXPECT_EQ(rest.b.Vertices[3 * 5], 1.0f);
		EXPECT_EQ(rest.b.Normals[3 * 5], cube.Vertices[5].Norm.x);
	}
	{
		// skinning: the weights and the low byte of each bone index
		Buffer vb;
		ASSERT_TRUE(vb.b.CreateFrom2(&cube, 0x8005));
		for (int k = 0; k < 4; k++) {
			EXPECT_FLOAT_EQ(vb.b.Weights[4 * 2 + k], 0.1f * float(k + 1));
			EXPECT_EQ(vb.b.MatrixIndices[4 * 2 + k], (2 + k) & 0xff) << k;
			// Skin packs a bone index and its weight into one float as 2 * index + weight: index 5
			// with weight 0.4 gives 10.4. The two can be told apart as long as the weight stays
			// below 2.
			EXPECT_FLOAT_EQ(vb.b.Skin[4 * 2 + k], 2.0f * float(2 + k) + 0.1f * float(k + 1));
		}
	}
	cube.Free();
}

TEST(VertexBufferCreate, MorphKeysBecomeStreams) {
	CObject3D cube;
	MakeCube(cube);
	cube.nKeys = 3;
	for (int k = 0; k < 3; k++) {
		cube.Keys[k] = new CShortVertex[8]();
		for (int i = 0; i < 8; i++) {
			// Hundreds give the key and units the vertex, so 204 can come from key 2, vertex 4 and
			// nowhere else.
			cube.Keys[k][i].InitStok(100.0f * k + i, 1.0f, 2.0f);
			cube.Keys[k][i].InitNorm(0.0f, float(k), float(i));
		}
	}
	Buffer vb;
	ASSERT_TRUE(vb.b.CreateFrom2(&cube, 0x1000000 | 0x80000 | 0x8 | 0x4 | 0x1));
	ASSERT_EQ(vb.b.nKeys, 3);
	for (int k = 0; k < 3; k++)
		for (int i = 0; i < 8; i++) {
			EXPECT_EQ(vb.b.MorphPositions[k][3 * i], 100.0f * k + i) << k << "," << i;
			EXPECT_EQ(vb.b.MorphNormals[k][3 * i + 1], float(k));
			EXPECT_EQ(vb.b.MorphNormals[k][3 * i + 2], float(i));
		}
	EXPECT_EQ(vb.b.LockedStream, -1);
	EXPECT_EQ(vb.b.TexCoo[2 * 6], 9.0f) << "the face corners are written after the streams";
	EXPECT_EQ(vb.b.Vertices[3 * 7], 1.0f) << "the base stream keeps the rest positions";

	vb.b.FillMorphStream(0, &cube, 2);
	// Stream 0 is the base stream, and refilling it also renews RestNormals. Higher streams are
	// shifted by one against the arrays: stream 1 is MorphPositions[0], which is why the next fill
	// is checked there.
	EXPECT_EQ(vb.b.Vertices[3 * 7], 207.0f);
	EXPECT_EQ(vb.b.Normals[3 * 7 + 1], 2.0f);
	EXPECT_EQ(vb.b.RestNormals[3 * 7 + 1], 2.0f);
	vb.b.FillMorphStream(1, &cube, 2);
	EXPECT_EQ(vb.b.MorphPositions[0][3 * 4], 204.0f);
	vb.b.FillMorphStream(9, &cube, 0); // no such stream: nothing written anywhere
	vb.b.FillMorphStream(1, &cube, 3); // no such key
	EXPECT_EQ(vb.b.MorphPositions[0][3 * 4], 204.0f);
	cube.Free();
}

TEST(VertexBufferCreate, TaggedFacesWithTheirVerticesOnly) {
	CObject3D cube;
	MakeCube(cube);
	for (int f = 0; f < 12; f++) cube.Faces[f].tag = 0;
	cube.Faces[2].tag = cube.Faces[3].tag = 5; // {4,5,6} and {5,7,6} share the edge 5-6
	Buffer vb;
	ASSERT_TRUE(vb.b.CreateFrom(&cube, 5, 0x87));
	ASSERT_EQ(vb.b.nVertices, 4);
	// Mesh vertices 4 to 7 become 0 to 3, while the faces keep their order and winding. The ends
	// of the shared edge are stored once, so six corners need four vertices.
	EXPECT_EQ(Indices(vb.b), (std::vector<int>{0, 1, 2, 1, 3, 2}));
	const int order[4] = {4, 5, 6, 7};
	for (int i = 0; i < 4; i++) EXPECT_EQ(vb.b.TexCoo[2 * i], cube.Vertices[order[i]].Map.x) << i;
	for (int i = 0; i < 8; i++) EXPECT_EQ(cube.Vertices[i].tag2, i >= 4 ? 1 : 0) << "marks are left set";

	Buffer none;
	EXPECT_FALSE(none.b.CreateFrom(&cube, 9, 0x87));
	// No face carries tag 9: the call reports failure and leaves the buffer as it was, rather than
	// making an empty one.
	EXPECT_EQ(none.b.Initialised, 0);
	EXPECT_EQ(none.b.nVertices, 0);
	cube.Free();
}

TEST(VertexBufferCreate, GLBuffersHoldTheConvertedBytes) {
	REQUIRE_GL();
	CObject3D cube;
	MakeCube(cube);
	Buffer vb;
	ASSERT_TRUE(vb.b.CreateFrom2(&cube, 0x87 | 0x200000));
	ASSERT_EQ(vb.b.Layout, 3);
	auto bind = GLProc<PFNGLBINDBUFFERPROC>("glBindBuffer");
	auto get = GLProc<PFNGLGETBUFFERSUBDATAPROC>("glGetBufferSubData");
	std::vector<int> index(36);
	bind(GL_ELEMENT_ARRAY_BUFFER, vb.b.GLIndexBuffer);
	get(GL_ELEMENT_ARRAY_BUFFER, 0, 36 * 4, index.data());
	// A buffer left bound would make later draws in the same context read client-memory pointers
	// as offsets into it.
	bind(GL_ELEMENT_ARRAY_BUFFER, 0);
	EXPECT_EQ(index, Indices(vb.b));
	EXPECT_EQ(index[3 * 11 + 2], 5);
	// A vertex takes 36 bytes here, three position, four colour and two coordinate floats, so
	// eight vertices fill 288 bytes or 72 floats.
	std::vector<float> bytes(36 * 8 / 4);
	bind(GL_ARRAY_BUFFER, vb.b.GLVertexBuffer);
	get(GL_ARRAY_BUFFER, 0, 36 * 8, bytes.data());
	bind(GL_ARRAY_BUFFER, 0);
	// layout 3: the positions, then the colours, then the first coordinates, one whole array after another
	EXPECT_EQ(bytes[3 * 6 + 1], 1.0f);
	// Colours start after 8 * 3 floats and coordinates after 8 * 7, so vertex 6 has its red at
	// float 48 and its u at float 68.
	EXPECT_FLOAT_EQ(bytes[8 * 3 + 4 * 6], 0.6f);
	EXPECT_FLOAT_EQ(bytes[8 * 7 + 2 * 6], 0.75f);
	cube.Free();
}

// A matrix that turns every normal to the given direction: zero rotation part, the direction as the
// translation (the lighting takes the normal as a point).
CMatrix Toward(float x, float y, float z) {
	CMatrix m;
	for (float& e : m.m) e = 0.0f;
	m.m[12] = x, m.m[13] = y, m.m[14] = z, m.m[15] = 1.0f;
	return m;
}

TEST(VertexBufferPhong, HeadLightIntensityAndSphereCoordinates) {
	struct Case {
		CVector toward;
		float k;
		bool white;
		float colour, u, v;
	};
	// A normal turned to (0.6, 0, -0.8) has intensity 0.8, its -z, and u = 0.5 + 0.5 * 0.6 = 0.8.
	// ApplyPhong scales the intensity by k: 0.8 * 0.5 = 0.4. ApplyWhitePhong blends by k toward
	// white and the map's centre: at 0.5 the colour is 0.8 + 0.2 * 0.5 = 0.9 and u is 0.8 - 0.3 *
	// 0.5 = 0.65. With z = 1 the expected intensity is 0.5, not zero.
	const Case cases[] = {
		{{0, 0, -1}, 1.0f, false, 1.0f, 0.5f, 0.5f},     {{0, 0, 1}, 1.0f, false, 0.5f, 0.5f, 0.5f},
		{{0.6f, 0, -0.8f}, 1.0f, false, 0.8f, 0.8f, 0.5f}, {{0, -0.6f, -0.8f}, 0.5f, false, 0.4f, 0.5f, 0.2f},
		{{0.6f, 0, -0.8f}, 0.0f, true, 0.8f, 0.8f, 0.5f}, {{0.6f, 0, -0.8f}, 1.0f, true, 1.0f, 0.5f, 0.5f},
		{{0.6f, 0, -0.8f}, 0.5f, true, 0.9f, 0.65f, 0.5f},
	};
	for (const Case& c : cases) {
		CObject3D cube;
		MakeCube(cube);
		Buffer vb;
		ASSERT_TRUE(vb.b.CreateFrom2(&cube, 0x87));
		const CMatrix m = Toward(c.toward.x, c.toward.y, c.toward.z);
		if (c.white)
			vb.b.ApplyWhitePhong(m, &cube, c.k);
		else if (c.k == 1.0f)
			vb.b.ApplySimplePhong(m, &cube);
		else
			vb.b.ApplyPhong(m, &cube, c.k);
		for (int j = 0; j < 8; j++) {
			EXPECT_NEAR(vb.b.Colors[4 * j], c.colour, 1e-6f) << c.toward.x << "," << c.toward.z << " k " << c.k;
			EXPECT_NEAR(vb.b.Colors[4 * j + 2], c.colour, 1e-6f);
			// The lighting replaces the alpha of 0.5 that the mesh gave its vertices.
			EXPECT_EQ(vb.b.Colors[4 * j + 3], 1.0f);
			EXPECT_NEAR(vb.b.TexCoo[2 * j], c.u, 1e-6f);
			EXPECT_NEAR(vb.b.TexCoo[2 * j + 1], c.v, 1e-6f);
			EXPECT_NEAR(cube.Vertices[j].NormCalc.z, c.toward.z, 1e-6f) << "the turned normal is kept";
		}
		cube.Free();
	}
}

TEST(VertexBufferPhong, PreparedMeshAndMorphBlend) {
	CObject3D cube;
	MakeCube(cube);
	cube.Vertices[3].Norm.Init(0, 0, -1);
	cube.Vertices[4].Norm.Init(0.6f, 0, 0.8f);
	// Copied before the call, so the comparison below holds the old value even if the call changes
	// the mesh's coordinates.
	const CVector2 first3 = cube.Vertices[3].Map;
	Buffer vb;
	vb.b.PhongVertexBuffer(&cube);
	EXPECT_EQ(vb.b.SourceMesh, &cube);
	EXPECT_EQ(vb.b.Flags, 0xc7u);
	// Here the intensity follows +z, the opposite of the Apply calls above: the normal (0, 0, -1)
	// gives 0 and (0.6, 0, 0.8) gives 0.8.
	EXPECT_EQ(vb.b.Colors[4 * 3], 0.0f);
	EXPECT_EQ(vb.b.Colors[4 * 3 + 3], 1.0f);
	EXPECT_FLOAT_EQ(vb.b.Colors[4 * 4 + 1], 0.8f);
	EXPECT_EQ(vb.b.TexCoo2[2 * 3], first3.x) << "the second set takes the old first set";
	EXPECT_FLOAT_EQ(vb.b.TexCoo[2 * 4], 0.8f);

	CObject3D other;
	MakeCube(other);
	for (int i = 0; i < 8; i++) other.Vertices[i].Stok.Init(10.0f, 20.0f + i, -4.0f);
	// The blend is taken from the two rest positions on each call, so the steps do not build on
	// one another. 0.25 must stay last, because the check after the loop reads what that call
	// left: z = -1 for vertex 2.
	for (float t : {0.0f, 1.0f, 0.25f}) {
		vb.b.ApplyMorph(&cube, &other, t);
		for (int j = 0; j < 8; j++) {
			const CVector& a = cube.Vertices[j].Stok;
			const CVector& b = other.Vertices[j].Stok;
			EXPECT_FLOAT_EQ(vb.b.Vertices[3 * j], a.x + (b.x - a.x) * t) << t;
			EXPECT_FLOAT_EQ(vb.b.Vertices[3 * j + 1], a.y + (b.y - a.y) * t) << t;
		}
	}
	EXPECT_EQ(vb.b.Vertices[3 * 2 + 2], 0.0f + (-4.0f - 0.0f) * 0.25f);
	cube.Free();
	other.Free();
}

} // namespace
