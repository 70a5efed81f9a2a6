// Mesh lifecycle: defaults, allocation, copies, freeing, names and the small helpers.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "MeshTestUtil.h"
#include "base/EdgeTable.h"
#include "render/VertexBuffer.h"

using namespace meshtest;

TEST(Object3D, ConstructorDefaults) {
	MeshPtr m(new CObject3D());
	EXPECT_EQ(m->nVertices, 0);
	EXPECT_EQ(m->nFaces, 0);
	EXPECT_EQ(m->Vertices, nullptr);
	EXPECT_EQ(m->Flags, 2);
	EXPECT_EQ(m->Modified, 1);
	EXPECT_EQ(m->Extended, 1);
	EXPECT_EQ(m->Window, -1);
	EXPECT_EQ(m->SceneFrameInt, -1);
	EXPECT_FLOAT_EQ(m->SceneAddedFloat, -666.0f);
	for (int i = 0; i < 16; i++) {
		EXPECT_EQ(m->EnvSettings[i], -1);
		EXPECT_EQ(m->ShadowSettings[i], -1);
	}
	for (int i = 0; i < 16; i++) EXPECT_FLOAT_EQ(m->M.m[i], (i % 5 == 0) ? 1.0f : 0.0f);
	EXPECT_FLOAT_EQ(m->Physic.Friction, 0.3f);
	EXPECT_EQ(m->Physic.ResponseByte, 1);
	// Unset fields are value-initialised, so two fresh meshes store identical records.
	MeshPtr n(new CObject3D());
	EXPECT_EQ(std::memcmp(m->Name, n->Name, 128), 0);
	EXPECT_EQ(m->Name[0], 0);
}

TEST(Object3D, InitClearsGroupAndSelAndStatus) {
	CObject3D m;
	m.Status = 4;
	m.Init(3, 2);
	EXPECT_EQ(m.nVertices, 3);
	EXPECT_EQ(m.nFaces, 2);
	EXPECT_EQ(m.Status, 0);
	for (int i = 0; i < 3; i++) EXPECT_EQ(m.Vertices[i].group, 0);
	for (int i = 0; i < 2; i++) EXPECT_EQ(m.Faces[i].sel, 0);
	m.Free();

	m.Status = 4;
	m.Init2(3, 2, 99);
	EXPECT_EQ(m.Status, 4);
	for (int i = 0; i < 2; i++) EXPECT_EQ(m.Faces[i].nT, 0);
	m.Free();
}

TEST(Object3D, Duplicate2PointsIntoItsOwnVertices) {
	MeshPtr src = Cube24();
	naming(src->Name, "box");
	src->Coo = Vec(1, 2, 3);
	src->Rot = Vec(10, 20, 30);
	src->Flags = 16;
	src->Status = 2;
	src->nKeys = 1;
	src->Keys[0] = new CShortVertex[24]();
	src->Keys[0][5].InitStok(7, 8, 9);
	src->KeyNames = new char[3]{'k', 'a', 0};
	MeshPtr c(src->Duplicate2());
	ASSERT_EQ(c->nVertices, 24);
	ASSERT_EQ(c->nFaces, 12);
	EXPECT_STREQ(c->Name, "box");
	EXPECT_NE(c->Vertices, src->Vertices);
	for (int i = 0; i < c->nFaces; i++) {
		const CFace& f = c->Faces[i];
		EXPECT_EQ(f.p0, &c->Vertices[f.i0]);
		EXPECT_EQ(f.p1, &c->Vertices[f.i1]);
		EXPECT_EQ(f.p2, &c->Vertices[f.i2]);
	}
	EXPECT_NE(c->Keys[0], src->Keys[0]);
	EXPECT_FLOAT_EQ(c->Keys[0][5].Stok.y, 8.0f);
	EXPECT_NE(c->KeyNames, src->KeyNames);
	EXPECT_STREQ(c->KeyNames, "ka");
	EXPECT_FLOAT_EQ(c->Coo.z, 3.0f);
	EXPECT_FLOAT_EQ(c->Rot.y, 20.0f);
	EXPECT_EQ(c->Flags, 16);
	EXPECT_EQ(c->Status, 2);
	// Freeing the source leaves the copy whole (ASan would catch a shared array).
	src->Free();
	EXPECT_FLOAT_EQ(c->Faces[3].p1->Stok.x, c->Vertices[c->Faces[3].i1].Stok.x);
}

TEST(Object3D, DuplicateOfEmptyMeshAndByValue) {
	CObject3D e;
	naming(e.Name, "empty");
	e.Coo = Vec(4, 5, 6);
	MeshPtr c(e.Duplicate2());
	EXPECT_EQ(c->nVertices, 0);
	EXPECT_EQ(c->nFaces, 0);
	EXPECT_STREQ(c->Name, "empty");
	EXPECT_FLOAT_EQ(c->Coo.y, 5.0f);

	MeshPtr src = Cube24();
	CObject3D v = src->Duplicate();
	ASSERT_EQ(v.nFaces, 12);
	EXPECT_EQ(v.Faces[0].p0, &v.Vertices[v.Faces[0].i0]);
	v.Free();
}

TEST(Object3D, FreeTwiceAndFreeOfSleepingMeshAreClean) {
	MeshPtr m = Cube24();
	m->Extra1 = new CVector[24]();
	m->FaceEdges = new EdgeListD();
	m->FaceEdges->Init(16);
	m->ObjShadow = Cube24().release();
	m->ObjBoxes = Cube24().release();
	m->VB1 = new CVertexBuffer();
	m->VB1->Vertices = static_cast<float*>(calloc(30, sizeof(float))); // the buffer frees its streams with free()
	m->Free();
	EXPECT_EQ(m->Vertices, nullptr);
	EXPECT_EQ(m->nVertices, 0);
	EXPECT_EQ(m->ObjShadow, nullptr);
	EXPECT_EQ(m->VB1, nullptr);
	EXPECT_EQ(m->FaceEdges, nullptr);
	m->Free();

	MeshPtr s = Cube24();
	s->VB2 = new CVertexBuffer();
	s->VB2->IndexMemory = static_cast<int32_t*>(calloc(6, sizeof(int32_t)));
	ASSERT_GT(s->sleep(), 0);
	s->Free();
	EXPECT_EQ(s->SleepData, nullptr);
	EXPECT_EQ(s->VB2, nullptr);
	s->Free();
	// LeakSanitizer checks at exit that the image, the buffers and the sub-objects were released.
}

TEST(Object3D, Naming) {
	char dst[128];
	std::string n127(127, 'a');
	naming(dst, n127.c_str());
	EXPECT_EQ(std::string(dst), n127);
	std::string n128(128, 'b');
	naming(dst, n128.c_str());
	EXPECT_STREQ(dst, "OBJ");
	naming(dst, "");
	EXPECT_STREQ(dst, "");
}

TEST(Object3D, Nanish) {
	struct Case {
		float x;
		bool nan;
	} cases[] = {{1e30f, false},
	             {3.4e38f, false},
	             {std::numeric_limits<float>::infinity(), false},
	             {-std::numeric_limits<float>::infinity(), false},
	             {0.0f, false},
	             {-1.5f, false},
	             {std::numeric_limits<float>::quiet_NaN(), true},
	             {-std::numeric_limits<float>::quiet_NaN(), true}};
	for (const Case& c : cases) EXPECT_EQ(__nanish(c.x), c.nan) << c.x;
}

TEST(Object3D, AnimStringLen) {
	CObject3D m;
	EXPECT_EQ(anim_stringlen(&m), 0);
	const char text[] = "ab\0cd\0e\0";
	m.KeyNames = new char[sizeof(text)];
	std::memcpy(m.KeyNames, text, sizeof(text));
	m.nKeys = 3;
	EXPECT_EQ(anim_stringlen(&m), 7);
	m.nKeys = 0;
	EXPECT_EQ(anim_stringlen(&m), 2);
	m.nKeys = 2;
	EXPECT_EQ(anim_stringlen(&m), 5);
	m.nKeys = 0;
	m.Free();
}

TEST(Object3D, SidesShareMapAndCenter) {
	CFace f;
	f.Map[0].Init(1, 2);
	f.Map[1].Init(3, 4);
	f.Map[2].Init(5, 6);
	f.Center = Vec(7, 8, 9);
	EXPECT_FLOAT_EQ(f.Sides(0).x, 1);
	EXPECT_FLOAT_EQ(f.Sides(1).y, 5);
	EXPECT_FLOAT_EQ(f.Sides(2).z, 9);
	// Side 1 is the last float of Map[1] and both of Map[2]; side 2 is Center.
	f.SetSides(1, Vec(-1, -2, -3));
	EXPECT_FLOAT_EQ(f.Map[1].x, 3);
	EXPECT_FLOAT_EQ(f.Map[1].y, -1);
	EXPECT_FLOAT_EQ(f.Map[2].x, -2);
	EXPECT_FLOAT_EQ(f.Map[2].y, -3);
	EXPECT_FLOAT_EQ(f.Center.x, 7);
	f.SetSides(2, Vec(-4, -5, -6));
	EXPECT_FLOAT_EQ(f.Center.z, -6);
}

// Large arrays get their own mapping, trimmed to start on a 2 MiB boundary; every byte of the length asked for
// must stay usable (a trim that cut into the array faults on its last bytes), and the release must take the
// path the allocation took.
TEST(Object3D, MeshArraysUsableOnBothSidesOfTheLargeSize) {
	const size_t large = size_t(2) << 20;
	for (size_t bytes : {size_t(1), large - 1, large, large + 1, 5 * large + 4093}) {
		unsigned char* p = static_cast<unsigned char*>(AllocateMeshArray(bytes));
		ASSERT_NE(p, nullptr);
		if (bytes >= large) {
			EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % large, 0u) << bytes;
		}
		for (size_t i = 0; i < bytes; i += 4096) p[i] = static_cast<unsigned char>(i >> 12);
		p[bytes - 1] = 0xA5;
		for (size_t i = 0; i < bytes - 1; i += 4096) ASSERT_EQ(p[i], static_cast<unsigned char>(i >> 12)) << bytes;
		EXPECT_EQ(p[bytes - 1], 0xA5);
		ReleaseMeshArray(p, bytes);
	}
	ReleaseMeshArray(nullptr, large); // nothing to release
}

// Released large arrays are kept for later ones: one of the same size gets the same pages back (still holding
// what was written, where fresh pages would hold zeros), a smaller one a kept mapping cut to its length, and
// past the bounds of what is kept (more mappings, more bytes) the oldest are given back. Every array must stay
// usable to its last byte whichever way it came.
TEST(Object3D, ReleasedLargeMeshArraysServeLaterOnes) {
	const size_t mib = size_t(1) << 20;
	auto fill = [](unsigned char* p, size_t bytes, unsigned char mark) {
		for (size_t i = 0; i < bytes; i += 4096) p[i] = mark;
		p[bytes - 1] = mark;
	};
	auto holds = [](const unsigned char* p, size_t bytes, unsigned char mark) {
		for (size_t i = 0; i < bytes; i += 4096)
			if (p[i] != mark) return false;
		return p[bytes - 1] == mark;
	};
	const size_t odd = 7 * mib + 12345;
	void* first = AllocateMeshArray(odd);
	fill(static_cast<unsigned char*>(first), odd, 1);
	ReleaseMeshArray(first, odd);
	void* again = AllocateMeshArray(odd);
	EXPECT_EQ(again, first);
	EXPECT_TRUE(holds(static_cast<unsigned char*>(again), odd, 1));
	fill(static_cast<unsigned char*>(again), odd, 2);
	ReleaseMeshArray(again, odd);
	// cut down: the smaller array, then one as large as the first again, both whole
	const size_t cut = 3 * mib + 5;
	unsigned char* small = static_cast<unsigned char*>(AllocateMeshArray(cut));
	EXPECT_EQ(reinterpret_cast<uintptr_t>(small) % (2 * mib), 0u);
	fill(small, cut, 3);
	unsigned char* large = static_cast<unsigned char*>(AllocateMeshArray(odd));
	fill(large, odd, 4);
	EXPECT_TRUE(holds(small, cut, 3));
	ReleaseMeshArray(small, cut);
	ReleaseMeshArray(large, odd);
	// more mappings and more bytes than are kept, released and allocated again in another order
	std::vector<size_t> sizes;
	for (int k = 0; k < 12; k++) sizes.push_back((2 + static_cast<size_t>(k * 7 % 12)) * mib + static_cast<size_t>(k) * 4099);
	sizes.push_back(140 * mib); // alone past the least bound of the bytes kept
	std::vector<unsigned char*> arrays;
	for (size_t k = 0; k < sizes.size(); k++) {
		arrays.push_back(static_cast<unsigned char*>(AllocateMeshArray(sizes[k])));
		fill(arrays[k], sizes[k], static_cast<unsigned char>(10 + k));
	}
	for (size_t k = 0; k < sizes.size(); k++) {
		ASSERT_TRUE(holds(arrays[k], sizes[k], static_cast<unsigned char>(10 + k))) << k;
		ReleaseMeshArray(arrays[k], sizes[k]);
	}
	for (size_t k = sizes.size(); k-- > 0;) {
		arrays[k] = static_cast<unsigned char*>(AllocateMeshArray(sizes[k]));
		fill(arrays[k], sizes[k], static_cast<unsigned char>(40 + k));
	}
	for (size_t k = 0; k < sizes.size(); k++) {
		ASSERT_TRUE(holds(arrays[k], sizes[k], static_cast<unsigned char>(40 + k))) << k;
		ReleaseMeshArray(arrays[k], sizes[k]);
	}
}

// The bytes kept grow with the most the arrays have held at once: results larger than the least bound (a boolean
// of two 10k-face spheres makes about 150 MB of them), released and made again call after call, get their pages
// back instead of fresh ones.
TEST(Object3D, ReleasedMeshArraysLargerThanTheLeastBoundServeTheNextOnes) {
	const size_t mib = size_t(1) << 20;
	const size_t sizes[2] = {90 * mib + 4097, 70 * mib + 12345};
	unsigned char* arrays[2];
	for (int round = 0; round < 3; round++) {
		for (int k = 0; k < 2; k++) {
			unsigned char* p = static_cast<unsigned char*>(AllocateMeshArray(sizes[k]));
			ASSERT_NE(p, nullptr);
			if (round > 0) {
				EXPECT_EQ(p, arrays[k]) << round << " " << k;
				// still what the last round wrote, where fresh pages would hold zeros
				EXPECT_EQ(p[0], static_cast<unsigned char>(round * 2 + k - 1)) << round << " " << k;
				EXPECT_EQ(p[sizes[k] - 1], static_cast<unsigned char>(round * 2 + k - 1)) << round << " " << k;
			}
			for (size_t i = 0; i < sizes[k]; i += 4096) p[i] = static_cast<unsigned char>(round * 2 + k + 1);
			p[sizes[k] - 1] = static_cast<unsigned char>(round * 2 + k + 1);
			arrays[k] = p;
		}
		for (int k = 0; k < 2; k++) ReleaseMeshArray(arrays[k], sizes[k]);
	}
}

TEST(Object3D, LargeMeshArraysHoldTheirDefaultsAndCopies) {
	// 20,000 vertices and 15,000 faces: both arrays well past the size that gets its own mapping
	MeshPtr m(new CObject3D());
	m->Init(20000, 15000);
	const CVertex& lastV = m->Vertices[19999];
	EXPECT_EQ(lastV.Stok.x, 0.0f);
	EXPECT_EQ(lastV.tag2, 0);
	const CFace& lastF = m->Faces[14999];
	EXPECT_EQ(lastF.f01, -1);
	EXPECT_EQ(lastF.f20, -1);
	EXPECT_EQ(lastF.p0, nullptr);
	for (int i = 0; i < m->nFaces; i++) m->Faces[i].Init(i, i + 1, i + 2);
	for (int j = 0; j < m->nVertices; j++) m->Vertices[j].Stok.x = static_cast<float>(j);
	m->SetFaces();
	MeshPtr d(m->Duplicate2());
	ASSERT_EQ(d->nVertices, 20000);
	EXPECT_EQ(d->Vertices[19999].Stok.x, 19999.0f);
	EXPECT_EQ(d->Faces[14999].i2, 15001);
	EXPECT_EQ(d->Faces[14999].p2, &d->Vertices[15001]);
	// arrays swapped between the two paths are released by the path that allocated them
	CVertex* small = new CVertex[3];
	delete[] d->Vertices;
	d->Vertices = small;
	d->nVertices = 3;
	d->nFaces = 0;
}
