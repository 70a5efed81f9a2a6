// Vertex buffer storage: layouts and GL buffer bytes read back from the driver, setters under locked
// streams, skinning packing, release and the registry.
#include "render/VertexBuffer.h"

#include <gtest/gtest.h>

#include <vector>

#include "GLTestContext.h"
#include "render/GLDispatch.h"

namespace {
// The bytes of a GL buffer object, read by the driver, not through the engine.
std::vector<float> BufferFloats(GLenum target, GLuint name, GLint* size) {
	// Entry points are looked up by name on each call, so a current GL context is needed; the
	// tests call REQUIRE_GL first.
	auto bind = GLProc<PFNGLBINDBUFFERPROC>("glBindBuffer");
	auto param = GLProc<PFNGLGETBUFFERPARAMETERIVPROC>("glGetBufferParameteriv");
	auto get = GLProc<PFNGLGETBUFFERSUBDATAPROC>("glGetBufferSubData");
	bind(target, name);
	*size = 0;
	param(target, GL_BUFFER_SIZE, size);
	// The size is in bytes, so 180 bytes give 45 floats. An empty store gives an empty vector and
	// the read is skipped.
	std::vector<float> out(static_cast<size_t>(*size) / 4);
	if (*size) get(target, 0, *size, out.data());
	bind(target, 0);
	return out;
}

// Owns one buffer for the length of a test. Flags has to be set before Init, which picks the
// layout and the storage from it, and Release runs before the delete.
struct VB {
	CVertexBuffer* b = new CVertexBuffer;
	explicit VB(uint32_t flags, int nv = 4, int ni = 6, int keys = 0) {
		b->Flags = flags;
		b->Init(nv, ni, keys);
	}
	~VB() {
		b->Release();
		delete b;
	}
	CVertexBuffer* operator->() { return b; }
};
} // namespace

TEST(VertexBuffer, LayoutKindsAndGLBufferSizes) {
	REQUIRE_GL();
	const struct {
		uint32_t flags;
		int layout;
		int glBytesPerVertex; // 0: no GL buffers at all (-1: buffer names, but no vertex storage)
	} cases[] = {
	    {0x4 | 0x200000, 1, 20},
	    {0x2 | 0x200000, 2, 28},
	    {0x2 | 0x4 | 0x200000, 3, 36},
	    {0x40 | 0x200000, 4, 44},
	    {0x8 | 0x40 | 0x200000, 5, 32},
	    {0x8 | 0x200 | 0x200000, 6, 44},
	    {0x400 | 0x200000, 7, 52},
	    {0x8 | 0x400 | 0x200000, 7, 52},
	    {0x8 | 0x400 | 0x40000 | 0x200000, 9, 72},
	    {0x2000000 | 0x200000, 10, 0},
	    {0x1 | 0x2 | 0x4, 3, 0},
	    {0x1 | 0x8 | 0x4 | 0x8000 | 0x200000, 5, 48},
	    {0x1 | 0x8 | 0x4 | 0x80000 | 0x200000, 5, 32 + 24 * 3},
	    {0x1 | 0x2 | 0x4 | 0x80000 | 0x200000, 3, 0}, // morphing of another kind falls back to memory
	};
	const int nv = 10;
	for (const auto& c : cases) {
		SCOPED_TRACE(testing::Message() << std::hex << c.flags);
		// All cases get 3 keys, but only a morphing layout grows with them: kind 5 takes 32 bytes
		// plus 24 per key, 12 for a position and 12 for a normal, so 104 bytes a vertex.
		VB vb(c.flags, nv, 12, 3);
		EXPECT_EQ(vb->Layout, c.layout);
		EXPECT_EQ(vb->UseGLBuffers != 0, c.glBytesPerVertex != 0);
		// Without GL buffers the indices live in plain memory and are reachable at once, and there
		// are no buffer names to query.
		if (!c.glBytesPerVertex) {
			EXPECT_EQ(vb->Indices, vb->IndexMemory);
			continue;
		}
		EXPECT_EQ(vb->Indices, nullptr);
		GLint size = 0;
		BufferFloats(GL_ARRAY_BUFFER, vb->GLVertexBuffer, &size);
		EXPECT_EQ(size, c.glBytesPerVertex * nv);
		BufferFloats(GL_ELEMENT_ARRAY_BUFFER, vb->GLIndexBuffer, &size);
		EXPECT_EQ(size, 12 * 4);
	}
}

// Arrays lie one after another, not interleaved. With 5 vertices the positions fill bytes 0 to 59,
// the colours start at 60, the texture coordinates at 140, and the total is 180.
TEST(VertexBuffer, Layout3UploadsWhiteColoursAndWrittenArraysAtTheirOffsets) {
	REQUIRE_GL();
	const int nv = 5;
	VB vb(0x1 | 0x2 | 0x4 | 0x200000, nv, 6);
	EXPECT_EQ(vb->ColorsAt, 12u * nv);
	EXPECT_EQ(vb->TexCooAt, 28u * nv);
	GLint size = 0;
	std::vector<float> f = BufferFloats(GL_ARRAY_BUFFER, vb->GLVertexBuffer, &size);
	ASSERT_EQ(size, 36 * nv);
	for (int i = 0; i < 4 * nv; i++) EXPECT_EQ(f[3 * nv + i], 1.0f) << i; // colours already white in GL

	vb->LockVertices();
	for (int v = 0; v < nv; v++) {
		vb->SetVertex(v, (float)v, 10.0f + v, 20.0f + v);
		vb->SetColor(v, 0.5f, 0.25f, 0.125f);
		vb->SetTexCoo(v, 0.1f * v, 0.2f * v);
	}
	vb->UnlockVertices();
	vb->LockIndices();
	vb->SetIndices(0, 0, 1, 2);
	vb->SetIndices(1, 2, 3, 4);
	vb->UnlockIndices();
	f = BufferFloats(GL_ARRAY_BUFFER, vb->GLVertexBuffer, &size);
	for (int v = 0; v < nv; v++) {
		EXPECT_EQ(f[3 * v], (float)v);
		EXPECT_EQ(f[3 * v + 2], 20.0f + v);
		EXPECT_EQ(f[3 * nv + 4 * v + 1], 0.25f);
		// SetColor takes no alpha, so the fourth component must still hold the 1 it had after
		// Init.
		EXPECT_EQ(f[3 * nv + 4 * v + 3], 1.0f);
		EXPECT_EQ(f[7 * nv + 2 * v], 0.1f * v);
		EXPECT_EQ(f[7 * nv + 2 * v + 1], 0.2f * v);
	}
	std::vector<float> idx = BufferFloats(GL_ELEMENT_ARRAY_BUFFER, vb->GLIndexBuffer, &size);
	// The helper copies raw bytes, so the 32-bit indices survive in the float vector and are
	// viewed as integers, not converted.
	const int32_t* ii = reinterpret_cast<const int32_t*>(idx.data());
	const int32_t want[6] = {0, 1, 2, 2, 3, 4};
	for (int i = 0; i < 6; i++) EXPECT_EQ(ii[i], want[i]);
}

TEST(VertexBuffer, ArraysOutsideTheLayoutStayInMemory) {
	REQUIRE_GL();
	const int nv = 3;
	// Kind 5: UV1 exists but is not in the GL buffer; kind 6: normals exist but are not in it.
	VB k5(0x1 | 0x8 | 0x40 | 0x4 | 0x200000, nv);
	VB k6(0x1 | 0x8 | 0x200 | 0x2 | 0x4 | 0x200000, nv);
	// The arrays must exist in memory, otherwise the searches below would pass merely because the
	// setters had nowhere to write.
	ASSERT_NE(k5->TexCoo2, nullptr);
	ASSERT_NE(k6->Normals, nullptr);
	k5->LockVertices();
	k6->LockVertices();
	for (int v = 0; v < nv; v++) {
		k5->SetNormal(v, 1.0f, 2.0f, 3.0f);
		k5->SetTexCoo2(v, 7.0f, 7.0f);
		k6->SetNormal(v, 9.0f, 9.0f, 9.0f);
	}
	k5->UnlockVertices();
	k6->UnlockVertices();
	GLint size = 0;
	std::vector<float> f = BufferFloats(GL_ARRAY_BUFFER, k5->GLVertexBuffer, &size);
	ASSERT_EQ(size, 32 * nv);
	for (int v = 0; v < nv; v++) EXPECT_EQ(f[3 * nv + 3 * v + 1], 2.0f); // normals at 12V
	// 7 is written nowhere else, so searching the whole buffer shows that UV1 did not land at some
	// other offset either.
	for (float x : f) EXPECT_NE(x, 7.0f);
	f = BufferFloats(GL_ARRAY_BUFFER, k6->GLVertexBuffer, &size);
	ASSERT_EQ(size, 44 * nv);
	for (float x : f) EXPECT_NE(x, 9.0f);
}

TEST(VertexBuffer, StreamsChooseWhatTheSettersWrite) {
	REQUIRE_GL();
	const int nv = 4;
	VB vb(0x1 | 0x8 | 0x4 | 0x40 | 0x80000 | 0x200000, nv, 6, 4);
	ASSERT_EQ(vb->Layout, 5);
	vb->LockVertices();
	vb->SetTexCoo(1, 0.5f, 0.5f);
	vb->SetNormal(1, 0.0f, 1.0f, 0.0f);
	vb->UnlockVertices();
	// Element 4 is the y of vertex 1 (3 x 1 + 1). With no morph stream locked, SetNormal also
	// fills the rest copy.
	EXPECT_EQ(vb->Normals[4], 1.0f);
	EXPECT_EQ(vb->RestNormals[4], 1.0f);

	// Locking stream 2 sends positions to key 2 and leaves the base array alone, hence the 0
	// expected in Vertices[3], the x of vertex 1.
	vb->LockStream(2);
	vb->SetTexCoo(1, 9.0f, 9.0f);  // ignored on a morph stream
	vb->SetTexCoo2(1, 3.0f, 4.0f); // written whatever the stream
	vb->SetVertex(1, 5.0f, 6.0f, 7.0f);
	vb->UnlockStream();
	EXPECT_EQ(vb->TexCoo[2], 0.5f);
	EXPECT_EQ(vb->TexCoo2[2], 3.0f);
	EXPECT_EQ(vb->MorphPositions[2][3], 5.0f);
	EXPECT_EQ(vb->Vertices[3], 0.0f);
	EXPECT_EQ(vb->LockedStream, -1);

	vb->LockStream(3);
	vb->SetNormal(2, 0.0f, 0.0f, 8.0f);
	vb->UnlockStream();
	EXPECT_EQ(vb->MorphNormals[3][8], 8.0f);
	EXPECT_EQ(vb->Normals[8], 0.0f);
	EXPECT_EQ(vb->RestNormals[8], 0.0f);

	// Key 3's normals reach the GL buffer at (44 + 24 x 3) V.
	GLint size = 0;
	std::vector<float> f = BufferFloats(GL_ARRAY_BUFFER, vb->GLVertexBuffer, &size);
	ASSERT_EQ(size, (32 + 24 * 4) * nv);
	EXPECT_EQ(f[(44 + 24 * 3) * nv / 4 + 8], 8.0f);
	// Each key holds its positions, then its normals. Key 2 starts at 80 bytes x 4 vertices, which
	// is float 80, and 3 more reach the x of vertex 1.
	EXPECT_EQ(f[(32 + 24 * 2) * nv / 4 + 3], 5.0f);
}

TEST(VertexBuffer, SkinStreamPacksIndexAndWeight) {
	REQUIRE_GL();
	VB vb(0x1 | 0x8 | 0x4 | 0x8000 | 0x200000, 2);
	// The index is kept as a byte, so 300 wraps to 44, and the packed float is twice the index
	// plus the weight: 88, then 88.25 once the weight is 0.25. Each vertex has four entries, so
	// vertex 1, entry 2 is element 6.
	EXPECT_EQ(vb->SetMatrixIndex(1, 2, 300), 88.0f);
	EXPECT_EQ(vb->MatrixIndices[6], 44);
	vb->SetWeights(1, 2, 0.25f);
	EXPECT_EQ(vb->Skin[6], 88.25f);
	EXPECT_EQ(vb->SetMatrixIndex(1, 2, 3), 6.25f);
	// Resetting the index clears the whole packed value, including the 0.25 of weight.
	vb->InitMatrixIndex(1, 2);
	EXPECT_EQ(vb->Skin[6], 0.0f);
	vb->SetWeights(0, 1, 0.5f);
	vb->InitWeights(0, 1);
	EXPECT_EQ(vb->Weights[1], 0.0f);
	vb->SetMatrixIndex(0, 0, 5);
	vb->SetWeights(0, 0, 0.75f);
	vb->UnlockVertices();
	GLint size = 0;
	std::vector<float> f = BufferFloats(GL_ARRAY_BUFFER, vb->GLVertexBuffer, &size);
	ASSERT_EQ(size, 48 * 2);
	// Float 6 is vertex 0, entry 0: 2 x 5 + 0.75. The four skin floats account for 16 of the 48
	// bytes a vertex.
	EXPECT_EQ(f[12 * 2 / 4], 10.75f); // the skin stream at 12V
}

TEST(VertexBuffer, ReleaseTwiceFreesOnceAndRegistryKeepsOrder) {
	REQUIRE_GL();
	// Counts are compared with their starting values, since other buffers may already be
	// registered.
	const int before = VertexBufferContainer.count;
	const int inits = api3d_number_vertexbuffers;
	CVertexBuffer* a = new CVertexBuffer;
	CVertexBuffer* b = new CVertexBuffer;
	CVertexBuffer* c = new CVertexBuffer;
	for (CVertexBuffer* x : {a, b, c}) {
		x->Flags = 0x1 | 0x2 | 0x200000;
		x->Init(3, 3);
	}
	EXPECT_EQ(api3d_number_vertexbuffers, inits + 3);
	ASSERT_EQ(VertexBufferContainer.count, before + 3);
	EXPECT_EQ(VertexBufferContainer.tail->vb, c);
	EXPECT_EQ(VertexBufferContainer.tail->prev->vb, b);
	EXPECT_EQ(VertexBufferContainer.tail->prev->prev->vb, a);

	// Removing the middle node has to join its neighbours, so the tail's predecessor becomes a.
	b->Release(); // middle node
	EXPECT_EQ(VertexBufferContainer.tail->prev->vb, a);
	EXPECT_EQ(b->Flags, 0u);
	EXPECT_EQ(b->Colors, nullptr);
	// Clearing the call counts here means that only the second Release is measured; it must delete
	// no GL buffer and leave the registry count alone.
	GLDispatchResetCounts();
	const int after = VertexBufferContainer.count;
	b->Release();
	EXPECT_EQ(GLCallCount[GLF_DeleteBuffersARB], 0u);
	EXPECT_EQ(VertexBufferContainer.count, after);
	c->Release(); // tail
	a->Release();
	EXPECT_EQ(VertexBufferContainer.count, before);
	for (CVertexBuffer* x : {a, b, c}) delete x;

	// A single node is both head and tail, so removing it must clear both pointers.
	VBContainer only;
	CVertexBuffer d;
	only.New(&d);
	only.Del(&d);
	EXPECT_EQ(only.head, nullptr);
	EXPECT_EQ(only.tail, nullptr);
	EXPECT_EQ(only.count, 0);
}
