// Export of a model's meshes to the 3DS chunk format, an ASCII scene text and the DirectX text format: rest
// positions, texture coordinates and faces of each mesh object in map order (and normals and a material list for
// DirectX). Meshes without geometry have nothing to export and are passed over.
//
// Globals: spaces_number writes BASIC3D_temp_str. Threads: main thread only.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mesh/Object3D.h"
#include "modelfiles/Basic3D.h"

char BASIC3D_temp_str[64];

const char* spaces_number(int n) {
	const char* form = n < 10 ? "   %d" : n < 100 ? "  %d" : n < 1000 ? " %d" : "%d";
	std::snprintf(BASIC3D_temp_str, sizeof BASIC3D_temp_str, form, n);
	return BASIC3D_temp_str;
}

void writechunk(FILE* f, chunk3ds* c) {
	const unsigned char b[6] = {
	    static_cast<unsigned char>(c->id),           static_cast<unsigned char>(c->id >> 8),
	    static_cast<unsigned char>(c->length),       static_cast<unsigned char>(c->length >> 8),
	    static_cast<unsigned char>(c->length >> 16), static_cast<unsigned char>(c->length >> 24)};
	std::fwrite(b, 1, 6, f);
}

namespace {

// Writes the whole text or byte image; false when the file cannot be opened or written.
bool WriteAll(const char* path, const char* mode, const std::string& bytes) {
	FILE* f = std::fopen(path, mode);
	if (!f) return false;
	bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
	if (std::fclose(f) != 0) ok = false;
	return ok;
}

void Append(std::string& out, const char* form, ...) __attribute__((format(printf, 2, 3)));
void Append(std::string& out, const char* form, ...) {
	char line[256];
	va_list a, b;
	va_start(a, form);
	va_copy(b, a);
	const int n = std::vsnprintf(line, sizeof line, form, a);
	va_end(a);
	if (n >= static_cast<int>(sizeof line)) {
		// a long mesh name
		const size_t at = out.size();
		out.resize(at + static_cast<size_t>(n) + 1);
		std::vsnprintf(&out[at], static_cast<size_t>(n) + 1, form, b);
		out.resize(at + static_cast<size_t>(n));
	} else if (n > 0) {
		out.append(line, static_cast<size_t>(n));
	}
	va_end(b);
}

// [SECTION] 3DS

struct Le {
	std::string& s;
	void u16(unsigned v) {
		s.push_back(static_cast<char>(v & 255));
		s.push_back(static_cast<char>((v >> 8) & 255));
	}
	void u32(unsigned v) {
		u16(v & 0xFFFF);
		u16(v >> 16);
	}
	void f32(float v) {
		unsigned u;
		std::memcpy(&u, &v, 4);
		u32(u);
	}
	void chunk(unsigned id, unsigned length) {
		u16(id);
		u32(length);
	}
};

// One 3DS object: some faces of a mesh with the vertices they use, re-indexed from 0. The counts of the format
// are 16 bits, so a larger mesh is cut into pieces of at most 65,535 vertices and faces.
struct Piece {
	const BASIC3D_Mesh* mesh;
	std::vector<int> vertices; // mesh vertex of each piece vertex
	std::vector<int> faces;    // three piece vertices per face
	unsigned Length(size_t nameBytes) const {
		return static_cast<unsigned>(6 + nameBytes + 84 + 20 * vertices.size() + 8 * (faces.size() / 3));
	}
};

constexpr size_t PIECE_MAX = 65535;

void Cut(const BASIC3D_Mesh* m, std::vector<Piece>& out) {
	const CObject3D* o = m->object;
	if (static_cast<size_t>(o->nVertices) <= PIECE_MAX && static_cast<size_t>(o->nFaces) <= PIECE_MAX) {
		Piece p{m, {}, {}};
		p.vertices.resize(static_cast<size_t>(o->nVertices));
		for (int v = 0; v < o->nVertices; v++) p.vertices[static_cast<size_t>(v)] = v;
		p.faces.reserve(3 * static_cast<size_t>(o->nFaces));
		for (int f = 0; f < o->nFaces; f++) {
			p.faces.push_back(o->Faces[f].i0);
			p.faces.push_back(o->Faces[f].i1);
			p.faces.push_back(o->Faces[f].i2);
		}
		out.push_back(std::move(p));
		return;
	}
	std::vector<int> local(static_cast<size_t>(o->nVertices), -1);
	std::vector<int> used; // mesh vertices given a local index in the current piece
	Piece p{m, {}, {}};
	for (int f = 0; f < o->nFaces; f++) {
		const int c[3] = {o->Faces[f].i0, o->Faces[f].i1, o->Faces[f].i2};
		int fresh = 0;
		for (int k = 0; k < 3; k++) fresh += local[static_cast<size_t>(c[k])] < 0 ? 1 : 0;
		if (p.vertices.size() + static_cast<size_t>(fresh) > PIECE_MAX || p.faces.size() / 3 + 1 > PIECE_MAX) {
			for (int v : p.vertices) local[static_cast<size_t>(v)] = -1;
			out.push_back(std::move(p));
			p = Piece{m, {}, {}};
		}
		for (int k = 0; k < 3; k++) {
			int& l = local[static_cast<size_t>(c[k])];
			if (l < 0) {
				l = static_cast<int>(p.vertices.size());
				p.vertices.push_back(c[k]);
			}
			p.faces.push_back(l);
		}
	}
	out.push_back(std::move(p));
}

std::string ObjectName(size_t n) {
	std::string s = std::to_string(n);
	if (s.size() < 6) s.insert(0, 6 - s.size(), 'X');
	return s;
}

} // namespace

bool BASIC3D::Save3DS(const char* path) {
	std::vector<Piece> pieces;
	for (BASIC3D_Mesh* m = meshes.GetFirst(); m; m = meshes.GetNext())
		if (m->object) Cut(m, pieces);
	unsigned S = 0;
	for (size_t i = 0; i < pieces.size(); i++) S += pieces[i].Length(ObjectName(i).size() + 1);
	std::string out;
	Le le{out};
	le.chunk(0x4D4D, S + 12);
	le.chunk(0x3D3D, S + 6);
	for (size_t i = 0; i < pieces.size(); i++) {
		const Piece& p = pieces[i];
		const CObject3D* o = p.mesh->object;
		const std::string name = ObjectName(i);
		const unsigned n = static_cast<unsigned>(p.vertices.size()), f = static_cast<unsigned>(p.faces.size() / 3);
		le.chunk(0x4000, p.Length(name.size() + 1));
		out.append(name.c_str(), name.size() + 1);
		le.chunk(0x4100, 84 + 20 * n + 8 * f);
		le.chunk(0x4110, 8 + 12 * n);
		le.u16(n);
		for (int v : p.vertices) {
			const CVector& s = o->Vertices[v].Stok;
			const float x = s.x + p.mesh->position.x, y = s.y + p.mesh->position.y, z = s.z + p.mesh->position.z;
			le.f32(x);
			le.f32(-z);
			le.f32(-y);
		}
		le.chunk(0x4140, 8 + 8 * n);
		le.u16(n);
		for (int v : p.vertices) {
			le.f32(o->Vertices[v].Map.x);
			le.f32(1.0f - o->Vertices[v].Map.y);
		}
		le.chunk(0x4120, 8 + 8 * f);
		le.u16(f);
		for (size_t k = 0; k < p.faces.size(); k += 3) {
			le.u16(static_cast<unsigned>(p.faces[k]) & 0xFFFF);
			le.u16(static_cast<unsigned>(p.faces[k + 1]) & 0xFFFF);
			le.u16(static_cast<unsigned>(p.faces[k + 2]) & 0xFFFF);
			le.u16(0xFFFF);
		}
		le.chunk(0x4160, 54);
		const float axes[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
		for (float a : axes) le.f32(a);
	}
	// The closing header carries its own length: readers refuse a chunk of length 0.
	le.chunk(0xFFFF, 6);
	return WriteAll(path, "wb", out);
}

// [SECTION] ASCII scene text

bool BASIC3D::SaveASC(const char* path) {
	std::string out;
	for (BASIC3D_Mesh* m = meshes.GetFirst(); m; m = meshes.GetNext()) {
		const CObject3D* o = m->object;
		if (!o) continue;
		Append(out, "Named object: %c%s%c\n", '"', m->name ? m->name : "", '"');
		Append(out, "Tri-mesh, Vertices: %d     Faces: %d\n", o->nVertices, o->nFaces);
		out += "Vertex list\n";
		for (int v = 0; v < o->nVertices; v++) {
			const CVertex& x = o->Vertices[v];
			Append(out, "Vertex %s:\t X:%6.6f\t Y:%6.6f\t Z:%6.6f\t U:%6.6f\t V:%6.6f\t\n", spaces_number(v), x.Stok.x,
			       x.Stok.y, x.Stok.z, x.Map.x, x.Map.y);
		}
		out += "Face list\n";
		for (int f = 0; f < o->nFaces; f++) {
			const CFace& x = o->Faces[f];
			Append(out, "Face %s:\t A:%d\t B:%d\t C:%d\t AB:1\t BC:1\t CA:1\n", spaces_number(f), x.i0, x.i1, x.i2);
		}
		out += "\n\n";
	}
	return WriteAll(path, "w", out);
}

// [SECTION] DirectX text

bool BASIC3D::SaveX(const char* path) {
	std::string out;
	const char nl = '\n';
	Append(out, "xof 0303txt 0032%c", nl);
	out += nl;
	Append(out, "Frame SCENE_ROOT {%c", nl);
	out += nl;
	Append(out, "\tFrameTransformMatrix {%c", nl);
	Append(out, "\t1.000,0.000,0.000,0.000,0.000,1.000,0.000,0.000,0.000,0.000,1.000,0.000,0.000,0.000,0.000,1.000;;%c",
	       nl);
	Append(out, "\t}%c", nl);
	out += nl;
	for (BASIC3D_Mesh* m = meshes.GetFirst(); m; m = meshes.GetNext()) {
		const CObject3D* o = m->object;
		if (!o) continue;
		std::string name = m->name ? m->name : "";
		for (char& c : name)
			if (c == ' ') c = '_';
		out += nl;
		Append(out, "\tFrame %s {%c", name.c_str(), nl);
		out += nl;
		CMatrix t;
		t.RotationDegre(o->Rot);
		t.Translation(o->Coo);
		Append(out, "\t\tFrameTransformMatrix {%c", nl);
		out += "\t\t";
		for (int i = 0; i < 16; i++) Append(out, i < 15 ? "%3.3f," : "%3.3f;;\n", t.m[i]);
		Append(out, "\t\t}%c", nl);
		out += nl;
		const int V = o->nVertices, F = o->nFaces;
		Append(out, "\t\tMesh {%c", nl);
		Append(out, "\t\t\t%d;%c", V, nl);
		for (int v = 0; v < V; v++) {
			const CVector& p = o->Vertices[v].Stok;
			Append(out, v + 1 < V ? "\t\t\t%3.3f;%3.3f;%3.3f;,%c" : "\t\t\t%3.3f;%3.3f;%3.3f;;%c", p.x, p.y, p.z, nl);
		}
		Append(out, "\t\t\t%d;%c", F, nl);
		for (int f = 0; f < F; f++) {
			const CFace& x = o->Faces[f];
			Append(out, f + 1 < F ? "\t\t\t%d;%d,%d,%d;,%c" : "\t\t\t%d;%d,%d,%d;;%c", 3, x.i0, x.i1, x.i2, nl);
		}
		out += nl;
		// The normals go out negated, the faces as they are; the model itself is left unchanged, so every export
		// of it writes the same file.
		Append(out, "\t\t\tMeshNormals {%c", nl);
		Append(out, "\t\t\t\t%d;%c", V, nl);
		for (int v = 0; v < V; v++) {
			const CVector& n = o->Vertices[v].Norm;
			Append(out, v + 1 < V ? "\t\t\t\t%3.3f;%3.3f;%3.3f;,%c" : "\t\t\t\t%3.3f;%3.3f;%3.3f;;%c", -n.x, -n.y, -n.z,
			       nl);
		}
		Append(out, "\t\t\t\t%d;%c", F, nl);
		for (int f = 0; f < F; f++) {
			const CFace& x = o->Faces[f];
			Append(out, f + 1 < F ? "\t\t\t\t%d;%d,%d,%d;,%c" : "\t\t\t\t%d;%d,%d,%d;;%c", 3, x.i0, x.i1, x.i2, nl);
		}
		Append(out, "\t\t\t}%c%c", nl, nl);
		Append(out, "\t\t\tMeshTextureCoords {%c", nl);
		Append(out, "\t\t\t\t%d;%c", V, nl);
		for (int v = 0; v < V; v++) {
			const CVector2& u = o->Vertices[v].Map;
			Append(out, v + 1 < V ? "\t\t\t\t%3.3f;%3.3f;,%c" : "\t\t\t\t%3.3f;%3.3f;;%c", u.x, u.y, nl);
		}
		Append(out, "\t\t\t}%c", nl);
		out += nl;
		// A face without a texture (-1) takes material 0, which is the same material as every other.
		int K = 1;
		for (int f = 0; f < F; f++)
			if (o->Faces[f].nT + 1 > K) K = o->Faces[f].nT + 1;
		Append(out, "\t\t\tMeshMaterialList {%c", nl);
		Append(out, "\t\t\t\t%d;%c", K, nl);
		Append(out, "\t\t\t\t%d;%c", F, nl);
		for (int f = 0; f < F; f++) {
			const int k = o->Faces[f].nT > 0 ? o->Faces[f].nT : 0;
			Append(out, f + 1 < F ? "\t\t\t\t%d,%c" : "\t\t\t\t%d;%c", k, nl);
		}
		out += nl;
		for (int k = 0; k < K; k++) {
			Append(out, "\t\t\t\tMaterial {%c", nl);
			Append(out, "\t\t\t\t1.000;1.000;1.000;1.000;;%c", nl);
			Append(out, "\t\t\t\t0.000;%c", nl);
			Append(out, "\t\t\t\t1.000;1.000;1.000;;%c", nl);
			Append(out, "\t\t\t\t0.000;0.000;0.000;;%c", nl);
			Append(out, "\t\t\t\t}%c", nl);
			out += nl;
		}
		Append(out, "\t\t\t}%c", nl);
		Append(out, "\t\t}%c", nl);
		Append(out, "\t}%c", nl);
	}
	Append(out, "}%c", nl);
	return WriteAll(path, "w", out);
}
