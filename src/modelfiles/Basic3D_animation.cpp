// Keyframe and skin animation of a model, and the model's vertex buffers.
//
// SetKeys fills the frames missing between keys; ComputeFrame builds every mesh's matrices for a frame and a
// fraction, down the parent hierarchy, and skins the skinned meshes into their vertices' Calc and NormCalc; the
// buffers are made from the rest pose and take the skinned positions through the source-vertex table that
// CreateMultiGroupFrom keeps in Work1.
//
// The meshes are walked through their nodes, not the map's cursor, since find-or-add (a missing parent) moves
// the cursor and appends meshes while a walk is under way.
// Globals: none. Threads: main thread only; the buffers need the renderer's context.
#include <unordered_map>
#include <vector>

#include "mesh/Object3D.h"
#include "modelfiles/Basic3D.h"
#include "render/3DAPIBase.h"
#include "render/VertexBuffer.h"

namespace {

constexpr int LEVELS = 64;

using MeshNode = CMapElement<int, BASIC3D_Mesh>;

CMatrix Translated(const CVector& p) {
	CMatrix m;
	m.Translation(p);
	return m;
}

CMatrix Oriented(const CQuaternion& q) {
	CMatrix m;
	m.OrientationQuaternion(q);
	return m;
}

CMatrix Framed(const CMatrix& a) {
	CMatrix m;
	m.CFrame(a);
	return m;
}

bool Skinned(const BASIC3D_Mesh& m) {
	return (m.flags & BASIC3D_SKINNED) && m.object && m.skin && m.skinCount == m.object->nVertices;
}

// One pass of SetKeys over the keys that carry a part (rotation or position). A frame may have several keys, and
// a key may carry one part only: a pair blends the first keys of its frames that carry the part, and a filled
// frame's first key takes it.
template <class Has, class Fill> void FillGaps(CList<BASIC3D_Key>& keys, Has has, Fill fill) {
	std::vector<int> frames;
	std::unordered_map<int, BASIC3D_Key*> first;   // the first key of each frame, as a walk from the head finds it
	std::unordered_map<int, BASIC3D_Key*> carrier; // the first key of each frame that carries the part
	for (CElement<BASIC3D_Key>* e = keys.First; e; e = e->next) {
		first.emplace(e->value.frame, &e->value);
		if (!has(e->value)) continue;
		carrier.emplace(e->value.frame, &e->value);
		frames.push_back(e->value.frame);
	}
	for (size_t i = 0; i + 1 < frames.size(); i++) {
		const int a = frames[i], b = frames[i + 1];
		if (b <= a + 1) continue;
		const BASIC3D_Key* ka = carrier[a];
		const BASIC3D_Key* kb = carrier[b];
		const float inv = 1.0f / static_cast<float>(b - a);
		for (int j = a + 1; j < b; j++) {
			BASIC3D_Key*& k = first[j];
			if (!k) {
				k = keys.InsertLast();
				k->frame = j;
			}
			fill(*k, *ka, *kb, static_cast<float>(j - a) * inv);
			carrier[j] = k;
		}
	}
}

} // namespace

// [SECTION] Keyframes

void BASIC3D_Mesh::SetKeys() {
	if (keys.nb <= 0) return;
	FillGaps(
	    keys, [](const BASIC3D_Key& k) { return k.rotation != nullptr; },
	    [](BASIC3D_Key& k, const BASIC3D_Key& a, const BASIC3D_Key& b, float s) {
		    const CQuaternion &qa = *a.rotation, &qb = *b.rotation;
		    CQuaternion q;
		    q.Init(qa.w + (qb.w - qa.w) * s, qa.x + (qb.x - qa.x) * s, qa.y + (qb.y - qa.y) * s,
		           qa.z + (qb.z - qa.z) * s);
		    // opposite rotations blend through zero, which has no direction to normalise
		    if (q.Norme() > 0.0f) q.Normalise();
		    if (!k.rotation) k.rotation = new CQuaternion;
		    *k.rotation = q;
	    });
	FillGaps(
	    keys, [](const BASIC3D_Key& k) { return k.position != nullptr; },
	    [](BASIC3D_Key& k, const BASIC3D_Key& a, const BASIC3D_Key& b, float s) {
		    const CVector &pa = *a.position, &pb = *b.position;
		    if (!k.position) k.position = new CVector;
		    k.position->Init(pa.x + (pb.x - pa.x) * s, pa.y + (pb.y - pa.y) * s, pa.z + (pb.z - pa.z) * s);
	    });
	keys.CacheIndex = -1;
}

void BASIC3D::SetKeyframer() {
	for (MeshNode* e = meshes.First; e; e = e->next) e->value.SetKeys();
}

// [SECTION] Frames

namespace {

// The position of the first key of the frame that has one (a frame's first key may carry a rotation only); a frame
// without a position is the identity.
CVector KeyPosition(BASIC3D_Mesh& m, int frame) {
	for (CElement<BASIC3D_Key>* e = m.keys.First; e; e = e->next)
		if (e->value.frame == frame && e->value.position) return *e->value.position;
	return CVector();
}

void Skin(BASIC3D_Mesh& m, const std::unordered_map<int, BASIC3D_Mesh*>& byKey) {
	CObject3D* o = m.object;
	const CMatrix id;
	for (int v = 0; v < o->nVertices; v++) {
		const BASIC3D_SkinVertex& s = m.skin[v];
		CVertex& x = o->Vertices[v];
		CVector p, n;
		float W = 0.0f;
		const int count = s.count < BASIC3D_MAX_INFLUENCES ? s.count : BASIC3D_MAX_INFLUENCES;
		for (int i = 0; i < count; i++) {
			// a bone that names no mesh holds still
			auto it = byKey.find(s.bones[i]);
			const CMatrix& A = it != byKey.end() ? it->second->animatedMatrix : id;
			const CMatrix& R = it != byKey.end() ? it->second->animatedRotationMatrix : id;
			const CVector P = TransformPoint(s.offsets[i], A);
			const CVector N = TransformPoint(x.Norm, R);
			const float w = s.weights[i];
			p.Init(p.x + w * P.x, p.y + w * P.y, p.z + w * P.z);
			n.Init(n.x + w * N.x, n.y + w * N.y, n.z + w * N.z);
			W += w;
		}
		// Without weight there is nothing to average: the vertex stays at rest.
		if (W == 0.0f) {
			x.Calc = x.Stok;
			x.NormCalc = x.Norm;
			continue;
		}
		const float inv = 1.0f / W;
		x.Calc.Init(p.x * inv, p.y * inv, p.z * inv);
		x.NormCalc.Init(n.x * inv, n.y * inv, n.z * inv);
	}
}

} // namespace

void BASIC3D::ComputeFrame(int frame, float t) {
	for (MeshNode* e = meshes.First; e; e = e->next) {
		BASIC3D_Mesh& m = e->value;
		m.level = 0;
		m.keyMatrix.Id();
		m.keyRotationMatrix.Id();
		if (frame >= 1 && m.keys.nb >= 2) {
			const int n = m.keys.nb;
			const CVector a = KeyPosition(m, frame % n), b = KeyPosition(m, (frame + 1) % n);
			const float s = 1.0f - t;
			m.keyMatrix.Translation(a.x * s + b.x * t, a.y * s + b.y * t, a.z * s + b.z * t);
		}
		m.localRotationMatrix = Oriented(m.rotation);
		m.localMatrix = m.localRotationMatrix;
		m.localMatrix.Translation(m.position);
		m.pivotMatrix = Translated(m.pivot);
		m.pivotRotationMatrix = Oriented(m.pivotRotation);
		m.animatedMatrix.Id();
		m.animatedRotationMatrix.Id();
	}
	for (int L = 0; L < LEVELS; L++) {
		for (MeshNode* e = meshes.First; e; e = e->next) {
			BASIC3D_Mesh& m = e->value;
			if (m.level != 0) continue;
			const bool root = m.parent == -1 || m.parent == 0;
			if (L == 0) {
				if (!root) continue;
				m.rootKeyMatrix = m.keyMatrix;
				m.animatedMatrix = m.keyMatrix;
				m.worldMatrix = m.localMatrix;
				m.animatedRotationMatrix = m.keyRotationMatrix;
				m.level = 1;
				continue;
			}
			// Roots are resolved at level 0 only: a root met later (a missing parent made empty) stays unresolved.
			if (root) continue;
			BASIC3D_Mesh* p = FindOrAddMesh(m.parent);
			if (p->level != L) continue;
			m.rootKeyMatrix = p->rootKeyMatrix;
			if (m.flags & BASIC3D_PIVOT_ROTATION) {
				// the world matrix of this form is left as it was
				const CMatrix A = m.pivotRotationMatrix * m.pivotMatrix;
				m.animatedMatrix = A.Inverse4x4() * m.keyMatrix * A * p->animatedMatrix;
			} else if (m.parent < 0) {
				m.animatedMatrix = m.keyMatrix;
				m.worldMatrix = m.localMatrix;
				m.animatedRotationMatrix = m.keyRotationMatrix;
			} else {
				m.worldMatrix = m.localMatrix * p->worldMatrix;
				m.animatedMatrix =
				    m.worldMatrix * m.pivotMatrix.Inverse4x4() * m.keyMatrix * m.pivotMatrix * p->animatedMatrix;
			}
			m.level = L + 1;
		}
	}
	std::unordered_map<int, BASIC3D_Mesh*> byKey; // bones by key, the first mesh of each key
	bool skinning = false;
	for (MeshNode* e = meshes.First; e; e = e->next) {
		byKey.emplace(e->value.key, &e->value);
		skinning = skinning || Skinned(e->value);
	}
	if (!skinning) byKey.clear();
	for (MeshNode* e = meshes.First; e; e = e->next) {
		BASIC3D_Mesh& m = e->value;
		if (!m.object) continue;
		if (!Skinned(m)) {
			if (frame <= 0) {
				m.frameMatrix = Framed(m.worldMatrix);
			} else {
				m.frameMatrix = Framed(m.animatedMatrix);
				m.frameRotationMatrix = Framed(m.animatedRotationMatrix);
			}
			continue;
		}
		Skin(m, byKey);
		m.frameMatrix = Framed(CMatrix());
		m.frameRotationMatrix = Framed(CMatrix());
	}
}

// [SECTION] Vertex buffers

bool BASIC3D::CalculateVertexBuffers(unsigned format) {
	if (!render) return false;
	ComputeFrame(-1, 0.0f);
	bool ok = true;
	for (MeshNode* e = meshes.First; e; e = e->next) {
		BASIC3D_Mesh& m = e->value;
		if (!m.object) continue;
		if (m.vb) {
			m.vb->Release();
			delete m.vb;
		}
		m.vb =
		    render->CreateMultiGroupFrom(m.object, format | (static_cast<unsigned>(m.secondTexture) << 11) | 0x2000u);
		if (!m.vb && m.object->nFaces > 0) ok = false;
	}
	return ok;
}

void BASIC3D::UpdateVertexBuffers() {
	for (MeshNode* e = meshes.First; e; e = e->next) {
		BASIC3D_Mesh& m = e->value;
		// a skinned mesh without a buffer (or its table of source vertices) has nothing to update
		if (!m.object || !(m.flags & BASIC3D_SKINNED) || !m.vb || !m.vb->Work1) continue;
		const int32_t* source = static_cast<const int32_t*>(m.vb->Work1);
		m.vb->LockVertices();
		for (int i = 0; i < m.vb->nVertices; i++)
			if (source[i] >= 0 && source[i] < m.object->nVertices)
				m.vb->SetVertex(i, m.object->Vertices[source[i]].Calc);
		m.vb->UnlockVertices();
	}
}

void BASIC3D::FreeVertexBuffers() {
	for (MeshNode* e = meshes.First; e; e = e->next) {
		BASIC3D_Mesh& m = e->value;
		if (!m.vb) continue;
		m.vb->Release();
		delete m.vb;
		m.vb = nullptr;
	}
}
