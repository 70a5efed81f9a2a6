// Effects in vertex buffers: SetVertexProgram (translation through the shader front end, then one GL program
// object per pass), the parameter records and their setters, the texture setters and stage associations,
// CloneVertexProgram, BasicEffect, and the small helpers VertexProgramDefinedVar, ProgramStringIsNative and
// str_vb_parse.
// Globals: reads LOGING, G_VertexProgram and the renderer of the buffer (API, else TheClass3DAPI); writes
// str_vb_TemporaryString. Main thread only: GL objects, and the translator's shared scratch buffers.
#include <cstdio>
#include <initializer_list>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/Color.h"
#include "base/EngineLog.h"
#include "base/Matrix.h"
#include "mesh/Object3D.h"
#include "render/3DAPIBase.h"
#include "render/EffectErrors.h"
#include "render/EffectParameter.h"
#include "render/GLDispatch.h"
#include "render/VertexBuffer.h"
#include "shader/EmulatedVertexProgram.h"
#include "shader/VertexProgram.h"

// An effect's text becomes one CVertexProgram held by the buffer, plus GL objects for each pass
// when the program is high-level. The value setters then work by name: for a high-level program
// they store into CEffectParameter records and mark them dirty, otherwise they write constant
// slots of the emulated programs at once. Both need Program to be set first and do nothing without
// it. Stage associations tie a texture stage to one of the same records. A clone borrows the
// program, its records and its GL names, and ProgramShared keeps FreeEffectObjects from deleting
// them through the clone.
char str_vb_TemporaryString[1024];

namespace {

// The flag word of every effect compiled by a buffer: the GL high-level target and the techniques it allows.
constexpr unsigned EFFECT_READ_FLAGS = 0x43801;
constexpr int GL_LOG_SIZE = 8192;

// A name compares as a record keeps it: cut to its first 23 characters.
bool SameName(const char* recordName, const char* name) {
	// Names that agree up to the cut share one record. Comparing the uncut name would miss a long
	// name's own record and add another at each call.
	char cut[EP_NAME_SIZE];
	std::snprintf(cut, sizeof cut, "%s", name);
	return std::strcmp(recordName, cut) == 0;
}

// Uses malloc like the other messages of SetVertexProgram, so a caller can release any of them
// with free.
char* Duplicate(const std::string& s) {
	char* t = static_cast<char*>(std::malloc(s.size() + 1));
	if (t) std::memcpy(t, s.c_str(), s.size() + 1);
	return t;
}

std::string InfoLog(GLhandleARB object) {
	if (!object) return std::string();
	// One buffer serves every call, so the text is copied into a string before returning; three
	// logs can then be held side by side.
	static char log[GL_LOG_SIZE];
	GLsizei length = 0;
	log[0] = 0;
	GLD::GetInfoLogARB(object, GL_LOG_SIZE, &length, log);
	// The length is used as an index below, so it is held to 0 to 8191 first.
	if (length < 0) length = 0;
	if (length >= GL_LOG_SIZE) length = GL_LOG_SIZE - 1;
	log[length] = 0;
	return std::string(log);
}

int Status(GLhandleARB object, GLenum which) {
	GLint status = 0;
	GLD::GetObjectParameterivARB(object, which, &status);
	return status;
}

C3DAPIBASE* RendererOf(C3DAPIBASE* api) {
	return api ? api : TheClass3DAPI;
}

} // namespace

// [SECTION] Compilation

char* CVertexBuffer::SetVertexProgram(const char* text) {
	return SetVertexProgram(text, -1);
}

char* CVertexBuffer::SetVertexProgram(const char* text, int target) {
	// A buffer that already has a program ignores the new text and returns null, as success does.
	// FreeEffectObjects has to run before another effect can take its place.
	if (Program) {
		Flags |= VB_PROGRAM;
		return nullptr;
	}
	if (!text) return Duplicate("Syntax error in line : -1 : \"\"");
	Program = new CVertexProgram;
	Program->reset(target);
	Program->parameters = new CList<CEffectParameter>;
	if (!Program->read_shader(text, EFFECT_READ_FLAGS)) {
		char* message = static_cast<char*>(std::malloc(EFFECT_MESSAGE_SIZE));
		if (message) {
			ErrorManagement(Program, text, message);
			if (LOGING) EngineLog(message);
		}
		// A failed effect keeps nothing, so the next call translates again instead of reporting success.
		FreeEffectObjects();
		return message;
	}
	if (Program->high_level) {
		// The per-pass arrays have VB_STAGES entries, so passes beyond that are not built.
		const int passes = Program->get_pass_count() < VB_STAGES ? Program->get_pass_count() : VB_STAGES;
		for (int i = 0; i < passes; i++) {
			// The buffer takes over both texts: FreeEffectObjects releases them with free, unless
			// the program is shared.
			VertexText[i] = Program->get_string_vsh(i);
			FragmentText[i] = Program->get_string_psh(i);
			GLProgram[i] = GLD::CreateProgramObjectARB();
			// Fragment status starts at 1 because a pass may have no fragment text; a pass without
			// vertex text counts as failed.
			int vertexOk = 0, fragmentOk = 1;
			GLVertexShader[i] = GLD::CreateShaderObjectARB(GL_VERTEX_SHADER_ARB);
			const char* vs = VertexText[i] ? VertexText[i] : "";
			GLD::ShaderSourceARB(GLVertexShader[i], 1, &vs, nullptr);
			GLD::CompileShaderARB(GLVertexShader[i]);
			vertexOk = VertexText[i] ? Status(GLVertexShader[i], GL_OBJECT_COMPILE_STATUS_ARB) : 0;
			if (vertexOk) GLD::AttachObjectARB(GLProgram[i], GLVertexShader[i]);
			if (FragmentText[i]) {
				GLFragmentShader[i] = GLD::CreateShaderObjectARB(GL_FRAGMENT_SHADER_ARB);
				const char* fs = FragmentText[i];
				GLD::ShaderSourceARB(GLFragmentShader[i], 1, &fs, nullptr);
				GLD::CompileShaderARB(GLFragmentShader[i]);
				fragmentOk = Status(GLFragmentShader[i], GL_OBJECT_COMPILE_STATUS_ARB);
				if (fragmentOk) GLD::AttachObjectARB(GLProgram[i], GLFragmentShader[i]);
			}
			GLD::LinkProgramARB(GLProgram[i]);
			// The link status is read too: a pass that compiles but does not link would draw nothing.
			const int linked = (vertexOk && fragmentOk) ? Status(GLProgram[i], GL_OBJECT_LINK_STATUS_ARB) : 0;
			if (!vertexOk || !fragmentOk || !linked) {
				// The logs are collected before FreeEffectObjects deletes the objects they belong
				// to. One failing pass drops the whole effect, including passes that have already
				// linked.
				const std::string programLog = InfoLog(GLProgram[i]);
				const std::string vertexLog = InfoLog(GLVertexShader[i]);
				const std::string fragmentLog = FragmentText[i] ? InfoLog(GLFragmentShader[i]) : std::string();
				char* nv = addlineinfo(VertexText[i] ? VertexText[i] : "", 1);
				char* nf = addlineinfo(FragmentText[i] ? FragmentText[i] : "", 1);
				const std::string a = nv ? nv : "", b = nf ? nf : "";
				std::free(nv);
				std::free(nf);
				// The labels, line breaks and terminating zero take 35 bytes, well within the
				// extra 128.
				const size_t size =
				    a.size() + vertexLog.size() + b.size() + fragmentLog.size() + programLog.size() + 128;
				char* message = static_cast<char*>(std::malloc(size));
				if (message)
					std::snprintf(message, size, "Vertex:%c%c%s\n%s\nFragment:%c%c%s\n%s\nProgram:\n%s\n", 13, 10,
					              a.c_str(), vertexLog.c_str(), 13, 10, b.c_str(), fragmentLog.c_str(),
					              programLog.c_str());
				if (message && LOGING) EngineLog(message);
				FreeEffectObjects();
				return message;
			}
			GLD::ValidateProgramARB(GLProgram[i]);
		}
	}
	ValueCoef = Program->isValueCoef() ? 1 : 0;
	if (Program->high_level) BuildParameterIndex();
	Flags |= VB_PROGRAM;
	return nullptr;
}

// Deletes the GL objects, texts and program only when this buffer owns them, but clears its fields
// either way, so a second call finds nothing to delete.
void CVertexBuffer::FreeEffectObjects() {
	// The renderer remembers the last program holder between draws: it must not keep pointing at a holder whose
	// program is gone. A grouped draw leaves that holder's arrays on for the next draw with it; they are turned
	// off here, through the renderer's record of the context's arrays (which the next draw trusts), so that no
	// array is left pointing into a buffer that may be freed next.
	for (C3DAPIBASE* r : {API, TheClass3DAPI})
		if (r && r->LastProgramBuffer == this) {
			r->LastProgramBuffer = nullptr;
			if (Program) {
				uint64_t arrays = 0;
				for (auto& passes : Program->attribute_locations)
					for (int location : passes) arrays |= AttribArrayBit(location);
				// Program must still exist here, as its attribute locations are read. With arrays
				// 0, 1 and 3 on and a program using 1 and 3, only array 0 stays on.
				SetAttribArrays(AttribArraysOn() & ~arrays);
			}
		}
	// Read before ProgramShared is reset at the end, since it governs both the GL deletions and
	// the release of Program.
	const bool owned = ProgramShared == 0;
	for (int i = 0; i < VB_STAGES; i++) {
		if (owned) {
			if (GLVertexShader[i]) GLD::DeleteObjectARB(GLVertexShader[i]);
			if (GLFragmentShader[i]) GLD::DeleteObjectARB(GLFragmentShader[i]);
			if (GLProgram[i]) GLD::DeleteObjectARB(GLProgram[i]);
			std::free(VertexText[i]);
			std::free(FragmentText[i]);
		}
		GLProgram[i] = GLVertexShader[i] = GLFragmentShader[i] = 0;
		VertexText[i] = FragmentText[i] = nullptr;
		PassVertexId[i] = PassFragmentId[i] = 0;
		PassFlag[i] = 0;
		StageParameters[i] = nullptr;
	}
	// These entries, like StageParameters, point into the record list, which is deleted just below
	// or belongs to another buffer.
	for (CEffectParameter*& p : ParameterIndex) p = nullptr;
	if (owned && Program) {
		delete Program->parameters;
		Program->parameters = nullptr;
		Program->Free();
		delete Program;
	}
	Program = nullptr;
	ProgramShared = 0;
	Flags &= ~VB_PROGRAM;
}

// Gives a direct entry to each constant whose first character no other counted name shares. With
// world, light and lightDir, 'w' gets an entry while 'l' is counted twice and is left to the list
// search.
void CVertexBuffer::BuildParameterIndex() {
	for (CEffectParameter*& p : ParameterIndex) p = nullptr;
	int counters[256] = {};
	CVertexProgram& vp = *Program;
	auto isParameter = [&vp](int j) { return vp.const_names[j] && vp.const_names[j][0] && !vp.const_texts[j]; };
	// The cast keeps characters above 127 from becoming negative indices where char is signed.
	for (int j = 0; j < vp.const_count && j < VP_MAX_CONSTANTS; j++)
		if (isParameter(j)) counters[(unsigned char)vp.const_names[j][0]]++;
	// These names get no entry themselves, but they do count, so a constant sharing its first
	// character with one is left to the search.
	for (int j = 0; j < vp.ps_vector_count && j < VP_MAX_CONSTANTS; j++)
		if (vp.ps_vectors[j] && vp.ps_vectors[j][0]) counters[(unsigned char)vp.ps_vectors[j][0]]++;
	for (int j = 0; j < vp.const_count && j < VP_MAX_CONSTANTS; j++) {
		if (!isParameter(j)) continue;
		const unsigned char first = (unsigned char)vp.const_names[j][0];
		if (counters[first] != 1) continue;
		const int type = vp.const_types[j];
		// The high half of the type word is the element count and the low half the base type.
		// 0x30001 is three elements of base 1, a matrix array; 0x10001 is a single matrix.
		const bool array = type >= 0x20000;
		const int base = type & 0xffff;
		int kind = base == 1 ? (array ? EP_MATRIX_ARRAY : EP_MATRIX) : (array ? EP_VECTOR_ARRAY : EP_VECTOR);
		ParameterIndex[first] = NewParameter(vp.const_names[j], kind);
	}
}

// [SECTION] Parameter records

CEffectParameter* CVertexBuffer::FindParameter(const char* name) {
	// The position of the walk is kept in the list itself, so one walk must not be nested inside
	// another over the same list.
	if (!Program || !Program->parameters || !name) return nullptr;
	CList<CEffectParameter>& list = *Program->parameters;
	for (CEffectParameter* r = list.GetFirst(); r; r = list.GetNext())
		if (SameName(r->Name, name)) return r;
	return nullptr;
}

CEffectParameter* CVertexBuffer::NewParameter(const char* name, int kind) {
	// Neither Program nor its list is checked here, and no duplicate is looked for; that is left
	// to callers. The returned pointer is kept in ParameterIndex and StageParameters, so a record
	// must not move while the list lives.
	CList<CEffectParameter>& list = *Program->parameters;
	list.SetCurrent(-1);
	CEffectParameter* r = list.InsertLast();
	std::snprintf(r->Name, sizeof r->Name, "%s", name);
	r->Kind = kind;
	r->HighestIndex = 0;
	r->Location = -1;
	r->Dirty = 0;
	r->Reserved1 = r->Reserved2 = -1;
	return r;
}

// Looks in the index, then in the list, and finally adds a record, even for a name the effect does
// not declare. The kind counts only for a new record; an existing one keeps its own.
CEffectParameter* CVertexBuffer::ValueRecord(const char* name, int kind) {
	if (!Program || !Program->parameters || !name) return nullptr;
	ParametersChanged = 1;
	CEffectParameter* r = ParameterIndex[(unsigned char)name[0]];
	// The index is a shortcut, not an authority: a name the effect lacks must not land in another record.
	if (r && !SameName(r->Name, name)) r = nullptr;
	if (!r) r = FindParameter(name);
	if (!r) r = NewParameter(name, kind);
	r->Dirty = 1;
	return r;
}

// False means there is no low-level program to write to. True does not prove that the name was
// found, and with G_VertexProgram set nothing is written at all.
bool CVertexBuffer::EmulatedSet(const char* name, const float* value, int count) {
	if (!Program || Program->high_level) return false;
	if (G_VertexProgram) return true;
	CVertexProgram& vp = *Program;
	for (int slot = 0; slot < vp.const_count && slot < VP_MAX_CONSTANTS;) {
		const int type = vp.const_types[slot] & 0xffff;
		// The element count sits in the high half of the type word, where 0 is treated as 1.
		int elements = vp.const_types[slot] >> 16;
		if (elements < 1) elements = 1;
		const int width = (type >= 0 && type < 4) ? LENGTH_VAR[type] : 0;
		if (vp.const_names[slot] && !std::strcmp(vp.const_names[slot], name)) {
			for (CEmulatedVertexProgram* e : vp.emulated)
				if (e)
					for (int k = 0; k < count; k++)
						e->Set(slot + k, value[4 * k], value[4 * k + 1], value[4 * k + 2], value[4 * k + 3]);
			return true;
		}
		// Steps over all slots of the constant: three elements of width 4 starting at slot 8 lead
		// to slot 20. A step of at least 1 keeps the loop moving when the width is 0.
		slot += width * elements > 0 ? width * elements : 1;
	}
	return true;
}

namespace {
// A CMatrix as four emulated slots (rows).
void MatrixRows(const CMatrix& m, float* out) {
	std::memcpy(out, m.m, sizeof m.m);
}
} // namespace

// A low-level program takes the matrix as four consecutive slots, one row each; a high-level one
// gets a copy in its record.
void CVertexBuffer::setMatrix(const char* name, const CMatrix& m) {
	if (Program && !Program->high_level) {
		float rows[16];
		MatrixRows(m, rows);
		EmulatedSet(name, rows, 4);
		return;
	}
	if (CEffectParameter* r = ValueRecord(name, EP_MATRIX)) std::memcpy(r->Matrix, m.m, sizeof r->Matrix);
}

void CVertexBuffer::setMatrixArrayElement(const char* name, int i, const CMatrix& m) {
	// The bound keeps the copy inside the matrix part of ArrayValues, where element 2 starts at
	// float 32.
	if (i < 0 || i >= EP_MAX_MATRIX_ELEMENTS || !name) return;
	if (Program && !Program->high_level) {
		char element[64];
		// Low-level programs know each element under its own name, so element 3 of bones is looked
		// up as bones3.
		std::snprintf(element, sizeof element, "%s%d", name, i);
		float rows[16];
		MatrixRows(m, rows);
		EmulatedSet(element, rows, 4);
		return;
	}
	if (CEffectParameter* r = ValueRecord(name, EP_MATRIX_ARRAY)) {
		std::memcpy(r->ArrayValues + 16 * i, m.m, sizeof m.m);
		// The highest index only grows: setting elements 2, 5 and then 1 leaves it at 5.
		if (i > r->HighestIndex) r->HighestIndex = i;
	}
}

void CVertexBuffer::setMatrixViewProj(const char* name) {
	C3DAPIBASE* r = RendererOf(API);
	if (r) setMatrix(name, r->ViewMatrixGL * r->ProjMatrixGL);
}

void CVertexBuffer::setMatrixViewProjTex(const char* name) {
	C3DAPIBASE* r = RendererOf(API);
	if (!r) return;
	CMatrix p = r->ProjMatrixGL;
	// Negates elements 1, 5 and 9 in a local copy, so the renderer's projection is unchanged;
	// element 13 keeps its sign.
	for (int row = 0; row < 3; row++) p.m[4 * row + 1] = -p.m[4 * row + 1];
	setMatrix(name, r->ViewMatrixGL * p);
}

void CVertexBuffer::setMatrixWorldViewProj(const char* name) {
	C3DAPIBASE* r = RendererOf(API);
	if (r) setMatrix(name, r->WorldMatrixGL * r->ViewMatrixGL * r->ProjMatrixGL);
}

void CVertexBuffer::setMatrixWorld(const char* name) {
	C3DAPIBASE* r = RendererOf(API);
	if (r) setMatrix(name, r->WorldMatrixGL);
}

// The vector, point, colour and float setters all end here and differ only in how they fill the
// four components.
void CVertexBuffer::setVector4(const char* name, const CVector4& v) {
	const float value[4] = {v.x, v.y, v.z, v.w};
	if (Program && !Program->high_level) {
		EmulatedSet(name, value, 1);
		return;
	}
	if (CEffectParameter* r = ValueRecord(name, EP_VECTOR)) std::memcpy(r->Vector, value, sizeof value);
}

void CVertexBuffer::setVector(const char* name, const CVector& v) {
	setVector4(name, CVector4{v.x, v.y, v.z, 0.0f});
}

void CVertexBuffer::setPoint(const char* name, const CVector& p) {
	// With w = 1 a matrix's translation applies to the point; setVector passes 0, so a direction
	// is not moved.
	setVector4(name, CVector4{p.x, p.y, p.z, 1.0f});
}

void CVertexBuffer::setRGB(const char* name, const CRGBA& c) {
	setVector4(name, CVector4{c.r, c.g, c.b, 0.0f});
}

void CVertexBuffer::setRGB(const char* name, float r, float g, float b) {
	setVector4(name, CVector4{r, g, b, 0.0f});
}

void CVertexBuffer::setRGBA(const char* name, float r, float g, float b, float a) {
	setVector4(name, CVector4{r, g, b, a});
}

void CVertexBuffer::setFloat(const char* name, float f) {
	// The value is repeated in x, y and z, but w is 0, so a shader must not read it from there.
	setVector4(name, CVector4{f, f, f, 0.0f});
}

void CVertexBuffer::setVectorArrayElement(const char* name, int i, const CVector& v) {
	if (i < 0 || i >= EP_MAX_VECTOR_ELEMENTS || !name) return;
	const float value[4] = {v.x, v.y, v.z, 0.0f};
	if (Program && !Program->high_level) {
		char element[64];
		std::snprintf(element, sizeof element, "%s%d", name, i);
		EmulatedSet(element, value, 1);
		return;
	}
	if (CEffectParameter* r = ValueRecord(name, EP_VECTOR_ARRAY)) {
		// Vector elements share ArrayValues with the matrices but start at EP_VECTOR_ARRAY_AT;
		// element 3 lies 12 floats past that.
		std::memcpy(r->ArrayValues + EP_VECTOR_ARRAY_AT + 4 * i, value, sizeof value);
		if (i > r->HighestIndex) r->HighestIndex = i;
	}
}

// [SECTION] Textures and stages

int CVertexBuffer::TextureRecord(const char* name, uint32_t glName, int kind) {
	// An existing record gets the new GL name but keeps its kind, so whichever call first creates
	// the record decides the kind.
	if (CEffectParameter* r = FindParameter(name)) {
		r->Texture = (int32_t)glName;
		return 0;
	}
	CEffectParameter* r = NewParameter(name, kind);
	r->Texture = (int32_t)glName;
	return 0;
}

namespace {

uint32_t TextureName(C3DAPIBASE* r, int t) {
	if (!r) return 0;
	// Negative numbers select secondary textures: -1 is entry 0 and -3 is entry 2. Numbers past
	// the table give 0.
	if (t < 0) return -(t + 1) < MAX_SECONDARY ? r->SecondaryTexture[-(t + 1)] : 0;
	if (!r->IsActiveTexture(t)) return 0;
	CTextureAPI* tex = r->TextureContainer->get(t);
	return tex ? tex->getApiID() : 0;
}

uint32_t LightmapName(C3DAPIBASE* r, int l) {
	if (!r || l < 0 || !r->LightmapContainer) return 0;
	CTextureAPI* page = r->LightmapContainer->get(l);
	return page ? page->getApiID() : 0;
}

int EmulatedSampler(CVertexProgram* vp, const char* name) {
	for (int s = 0; s < VP_MAX_TEXTURES; s++)
		if (vp->textures[s] && !std::strcmp(vp->textures[s], name)) return s;
	return -1;
}

} // namespace

// The result is the sampler number for a low-level program, 0 for a high-level one and -1 on
// failure. The high-level record stores the GL name as it is now, so the call must be repeated if
// the texture gets another one.
int CVertexBuffer::setTexture(const char* name, int texture) {
	if (!Program || !name) return -1;
	if (!Program->high_level) {
		const int s = EmulatedSampler(Program, name);
		if (s >= 0) EmulatedStageTexture[s] = texture;
		return s;
	}
	return TextureRecord(name, TextureName(RendererOf(API), texture), EP_TEXTURE);
}

int CVertexBuffer::setTextureObject(const char* name, uint32_t glName) {
	// Low-level stages hold engine texture numbers, so a bare GL name cannot be stored for them.
	if (!Program || !name || !Program->high_level) return -1;
	return TextureRecord(name, glName, EP_TEXTURE);
}

int CVertexBuffer::setTextureVS(const char* name, int texture) {
	if (!Program || !name) return -1;
	if (!Program->high_level) {
		const int s = EmulatedSampler(Program, name);
		if (s >= 0) EmulatedStageTexture[s] = texture;
		return s;
	}
	return TextureRecord(name, TextureName(RendererOf(API), texture), EP_TEXTURE_VS);
}

int CVertexBuffer::setLightmap(const char* name, int lightmap) {
	if (!Program || !name) return -1;
	if (!Program->high_level) {
		const int s = EmulatedSampler(Program, name);
		// The offset sets lightmap numbers apart from ordinary textures in the same array:
		// lightmap 2 is stored as 0x4002.
		if (s >= 0) EmulatedStageTexture[s] = lightmap + 0x4000;
		return s;
	}
	return TextureRecord(name, LightmapName(RendererOf(API), lightmap), EP_TEXTURE);
}

// The stage keeps its own copy of the name even when there is no program yet; the record pointer
// then stays null until the association is made again.
void CVertexBuffer::setTextureAssociation(const char* name, int stage) {
	if (!name || stage < 0 || stage >= VB_STAGES) return;
	const size_t n = std::strlen(name);
	char*& spare = StageNameSpare[stage];
	// The old buffer is reused when its text is long enough. Replacing diffuse by bump writes into
	// the same memory; going back to diffuse allocates, because only the current text's length of
	// 4 is known.
	if (StageNames[stage] && StageNames[stage][0]) {
		if (!spare && std::strlen(StageNames[stage]) >= n) spare = StageNames[stage];
		else delete[] StageNames[stage];
	}
	// The spare's old text was at least as long as the new one, so its buffer holds it.
	if (spare && std::strlen(spare) >= n) {
		StageNames[stage] = spare;
		spare = nullptr;
	} else {
		StageNames[stage] = new char[n + 1];
	}
	std::memcpy(StageNames[stage], name, n + 1);
	if (!Program || !Program->parameters) {
		StageParameters[stage] = nullptr;
		return;
	}
	CEffectParameter* r = FindParameter(name);
	// A record is made at once, so a texture set later under this name reaches the stage through
	// the same pointer.
	if (!r) r = NewParameter(name, EP_TEXTURE);
	StageParameters[stage] = r;
}

void CVertexBuffer::resetAssignation() {
	// Stage 0 is skipped and keeps its association. For the others, the name's buffer is put aside
	// for the next setTextureAssociation if the spare place is empty.
	for (int s = 1; s < VB_STAGES; s++) {
		if (StageNames[s] && StageNames[s][0]) {
			if (!StageNameSpare[s]) StageNameSpare[s] = StageNames[s];
			else delete[] StageNames[s];
		}
		StageNames[s] = nullptr;
		StageParameters[s] = nullptr;
	}
}

// [SECTION] Sharing and the effect cube

void CVertexBuffer::CloneVertexProgram(CVertexBuffer* source) {
	if (!source || source == this) return;
	if (Program && !ProgramShared) FreeEffectObjects();
	// Set after FreeEffectObjects, which resets it to 0. From here on the source must keep its
	// program for as long as this buffer uses it.
	ProgramShared = 1;
	Program = source->Program;
	// Values set through the clone are found by the list search instead. The records are common,
	// so a value set on either buffer replaces the other's.
	for (CEffectParameter*& p : ParameterIndex) p = nullptr;
	const int passes = Program ? (Program->get_pass_count() < VB_STAGES ? Program->get_pass_count() : VB_STAGES) : 0;
	for (int i = 0; i < passes; i++) {
		if (Program->high_level) {
			GLProgram[i] = source->GLProgram[i];
			GLVertexShader[i] = source->GLVertexShader[i];
			GLFragmentShader[i] = source->GLFragmentShader[i];
		} else {
			PassVertexId[i] = source->PassVertexId[i];
			PassFragmentId[i] = source->PassFragmentId[i];
			PassFlag[i] = source->PassFlag[i];
		}
	}
	Flags |= VB_PROGRAM;
}

void CVertexBuffer::BasicEffect() {
	if (Vertices && nVertices > 0) return; // a holder keeps the cube of an earlier video start
	CObject3D* mesh = new CObject3D;
	mesh->Cube(1.0f, 1.0f, 1.0f);
	// CreateFrom2 overwrites Flags, so the program bit is carried across the call. The vertices
	// are copied into the buffer, which lets the mesh be freed straight after.
	const uint32_t keep = Flags & VB_PROGRAM;
	CreateFrom2(mesh, 135);
	Flags |= keep;
	mesh->Free();
	delete mesh;
}

// [SECTION] Helpers

bool VertexProgramDefinedVar(CVertexBuffer* vb, const char* name) {
	if (!vb || !vb->Program || !name) return false;
	if (vb->Program->is_constant(name)) return true;
	// Here the result is an index, so 0 is a hit and only negative values mean absent.
	return vb->Program->is_psvector(name) >= 0;
}

int ProgramStringIsNative(unsigned, unsigned, int, void*) {
	return 1;
}

// Returns the next line and moves pos past its newline: "ab\ncd" gives ab with pos 3, cd with pos
// 5, then null. An empty line gives an empty string, not null. The result lies in the shared
// buffer and lasts until the next call.
char* str_vb_parse(const char* text, int* pos) {
	if (!text || !pos || !text[*pos]) return nullptr;
	int p = *pos, n = 0;
	while (text[p] && text[p] != '\n') {
		// A line over 1023 characters is cut, but p still runs to its end, so the next call starts
		// on a new line.
		if (n < (int)sizeof str_vb_TemporaryString - 1) str_vb_TemporaryString[n++] = text[p];
		p++;
	}
	str_vb_TemporaryString[n] = 0;
	*pos = text[p] ? p + 1 : p;
	return str_vb_TemporaryString;
}
