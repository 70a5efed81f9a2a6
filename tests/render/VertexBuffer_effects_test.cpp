// Effects in vertex buffers: compilation through the translator into Mesa program objects, the parameter
// records and their setters, textures and stage associations, sharing, the effect cube, and the failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DrawTestUtil.h"
#include "render/GLDispatch.h"
#include "base/Color.h"
#include "render/IndicesSE.h"
#include "render/VertexBuffer.h"

namespace {

struct Holder {
	CVertexBuffer* b = new CVertexBuffer;
	explicit Holder(C3DAPIBASE* r) { b->API = r; }
	~Holder() {
		b->Release();
		delete b;
	}
	CVertexBuffer* operator->() { return b; }
};

const float* RecordVector(CVertexBuffer* vb, const char* name) {
	CEffectParameter* r = vb->FindParameter(name);
	return r ? r->Vector : nullptr;
}

} // namespace

TEST(Effects, CompiledEffectLinksInMesaAndItsTextsPassGlslang) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r) << "no GL context";
	Holder fx(r);
	GLDispatchResetCounts();
	char* error = fx->SetVertexProgram(TexturedEffect());
	ASSERT_EQ(error, nullptr) << error;
	EXPECT_TRUE(fx->Flags & VB_PROGRAM);
	EXPECT_EQ(GLCallCount[GLF_CreateProgramObjectARB], 1u);
	ASSERT_NE(fx->GLProgram[0], 0u);
	EXPECT_EQ(LinkStatus(fx->GLProgram[0]), 1);
	GlslangResult v = Glslang(fx->VertexText[0], "vert");
	EXPECT_TRUE(v.ok) << v.log << fx->VertexText[0];
	if (fx->FragmentText[0]) {
		GlslangResult f = Glslang(fx->FragmentText[0], "frag");
		EXPECT_TRUE(f.ok) << f.log << fx->FragmentText[0];
	}
	// a second call keeps the program: no translation, no GL object
	GLDispatchResetCounts();
	EXPECT_EQ(fx->SetVertexProgram(TexturedEffect()), nullptr);
	EXPECT_EQ(GLDispatchTotalCalls(), 0u);
}

TEST(Effects, FirstLetterIndexIsTrustedOnlyForTheNameItHolds) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	Holder fx(r);
	ASSERT_EQ(fx->SetVertexProgram(TexturedEffect()), nullptr);
	// WORLD is alone on W; VIEWPROJ and VECLIGHT share V and get no index entry, so no record yet
	ASSERT_NE(fx->ParameterIndex[(unsigned char)'W'], nullptr);
	EXPECT_STREQ(fx->ParameterIndex[(unsigned char)'W']->Name, "WORLD");
	EXPECT_EQ(fx->ParameterIndex[(unsigned char)'W']->Kind, EP_MATRIX);
	EXPECT_EQ(fx->ParameterIndex[(unsigned char)'V'], nullptr);
	EXPECT_EQ(fx->FindParameter("VIEWPROJ"), nullptr);

	CMatrix world;
	world.m[12] = 3.0f;
	r->LoadWorldMatrix(world);
	fx->setMatrixWorld("WORLD");
	EXPECT_FLOAT_EQ(fx->FindParameter("WORLD")->Matrix[12], r->WorldMatrixGL.m[12]);
	EXPECT_EQ(fx->FindParameter("WORLD")->Dirty, 1);
	EXPECT_EQ(fx->ParametersChanged, 1);

	// A name the effect lacks, sharing WORLD's first letter, gets a record of its own; WORLD keeps its value.
	fx->setVector("WIND", CVector{1, 2, 3});
	EXPECT_FLOAT_EQ(fx->FindParameter("WORLD")->Matrix[12], r->WorldMatrixGL.m[12]);
	ASSERT_NE(RecordVector(fx.b, "WIND"), nullptr);
	EXPECT_FLOAT_EQ(RecordVector(fx.b, "WIND")[2], 3.0f);

	fx->setVector("VECLIGHT", CVector{0.5f, 0.25f, 1});
	const float* v = RecordVector(fx.b, "VECLIGHT");
	ASSERT_NE(v, nullptr);
	EXPECT_EQ(fx->FindParameter("VECLIGHT")->Kind, EP_VECTOR);
	EXPECT_FLOAT_EQ(v[3], 0.0f);
}

TEST(Effects, ValueSettersStoreWhatTheyName) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	Holder fx(r);
	ASSERT_EQ(fx->SetVertexProgram(TintEffect()), nullptr);
	const struct {
		const char* what;
		void (*set)(CVertexBuffer*);
		const char* name;
		float expected[4];
	} cases[] = {
	    {"setRGB drops alpha",
	     [](CVertexBuffer* b) {
		     CRGBA c;
		     c.r = 1, c.g = 0.5f, c.b = 0.25f, c.a = 0.8f;
		     b->setRGB("Color", c);
	     },
	     "Color",
	     {1, 0.5f, 0.25f, 0}},
	    {"setRGBA", [](CVertexBuffer* b) { b->setRGBA("Tint2", 1, 2, 3, 4); }, "Tint2", {1, 2, 3, 4}},
	    {"setPoint w 1",
	     [](CVertexBuffer* b) {
		     b->setPoint("Light", CVector{4, 5, 6});
	     },
	     "Light",
	     {4, 5, 6, 1}},
	    {"setVector w 0",
	     [](CVertexBuffer* b) {
		     b->setVector("Dir", CVector{4, 5, 6});
	     },
	     "Dir",
	     {4, 5, 6, 0}},
	    {"setFloat", [](CVertexBuffer* b) { b->setFloat("Power", 7); }, "Power", {7, 7, 7, 0}},
	    {"setVector4",
	     [](CVertexBuffer* b) {
		     b->setVector4("TINT", CVector4{1, 2, 3, 4});
	     },
	     "TINT",
	     {1, 2, 3, 4}},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		c.set(fx.b);
		const float* v = RecordVector(fx.b, c.name);
		ASSERT_NE(v, nullptr);
		for (int k = 0; k < 4; k++) EXPECT_FLOAT_EQ(v[k], c.expected[k]) << k;
	}
	CMatrix a, b;
	a.m[0] = 3.0f;
	b.m[0] = 1.0f;
	fx->setMatrixArrayElement("Bones", 3, a);
	fx->setMatrixArrayElement("Bones", 1, b);
	CEffectParameter* bones = fx->FindParameter("Bones");
	ASSERT_NE(bones, nullptr);
	EXPECT_EQ(bones->Kind, EP_MATRIX_ARRAY);
	EXPECT_EQ(bones->HighestIndex, 3);
	EXPECT_FLOAT_EQ(bones->ArrayValues[16 * 3], 3.0f);
	EXPECT_FLOAT_EQ(bones->ArrayValues[16 * 1], 1.0f);
	fx->setVectorArrayElement("Points", 2, CVector{1, 2, 3});
	EXPECT_FLOAT_EQ(fx->FindParameter("Points")->ArrayValues[EP_VECTOR_ARRAY_AT + 8 + 1], 2.0f);
	// out-of-range elements are refused instead of written past the array
	fx->setMatrixArrayElement("Bones", EP_MAX_MATRIX_ELEMENTS, a);
	fx->setVectorArrayElement("Points", -1, CVector{1, 2, 3});
	EXPECT_EQ(bones->HighestIndex, 3);
	// a long name is kept and found by its first 23 characters
	fx->setFloat("ABCDEFGHIJKLMNOPQRSTUVWXYZ", 2.0f);
	CEffectParameter* cut = fx->FindParameter("ABCDEFGHIJKLMNOPQRSTUVW");
	ASSERT_NE(cut, nullptr);
	EXPECT_EQ(std::strlen(cut->Name), 23u);
}

TEST(Effects, TextureSettersAndStageAssociations) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	Holder fx(r);
	ASSERT_EQ(fx->SetVertexProgram(TexturedEffect()), nullptr);
	EXPECT_EQ(fx->setTexture("Tex", -1), 0);
	CEffectParameter* tex = fx->FindParameter("Tex");
	ASSERT_NE(tex, nullptr);
	EXPECT_EQ(tex->Kind, EP_TEXTURE);
	EXPECT_EQ((uint32_t)tex->Texture, r->SecondaryTexture[0]);
	EXPECT_NE(tex->Texture, 0);
	// an empty slot and a missing light map give texture name 0
	fx->setTexture("Tex", 4000);
	EXPECT_EQ(tex->Texture, 0);
	fx->setLightmap("Light", 3);
	EXPECT_EQ(fx->FindParameter("Light")->Texture, 0);
	fx->setTextureAssociation("Tex", 0);
	fx->setTextureAssociation("Env", 3);
	fx->resetAssignation();
	fx->setTextureAssociation("Env", 6);
	EXPECT_STREQ(fx->StageNames[0], "Tex");
	EXPECT_EQ(fx->StageParameters[0], tex);
	EXPECT_EQ(fx->StageNames[3], nullptr);
	ASSERT_NE(fx->StageParameters[6], nullptr);
	EXPECT_STREQ(fx->StageParameters[6]->Name, "Env");
}

TEST(Effects, RebindingAfterAResetReusesTheStageNameBuffers) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	Holder fx(r);
	ASSERT_EQ(fx->SetVertexProgram(TexturedEffect()), nullptr);
	fx->setTextureAssociation("Tex", 1);
	fx->setTextureAssociation("Env", 6);
	const char* tex = fx->StageNames[1];
	const char* env = fx->StageNames[6];
	for (int frame = 0; frame < 3; frame++) {
		fx->resetAssignation();
		EXPECT_EQ(fx->StageNames[1], nullptr);
		EXPECT_EQ(fx->StageNames[6], nullptr);
		fx->setTextureAssociation("Tex", 1);
		fx->setTextureAssociation("Env", 6);
		EXPECT_EQ(fx->StageNames[1], tex) << "the unbound buffer is taken again";
		EXPECT_EQ(fx->StageNames[6], env);
		EXPECT_STREQ(fx->StageNames[1], "Tex");
		EXPECT_STREQ(fx->StageNames[6], "Env");
	}
	// A longer name than the kept buffer gets a buffer of its own; a shorter one fits the old.
	fx->resetAssignation();
	fx->setTextureAssociation("Environment", 6);
	EXPECT_STREQ(fx->StageNames[6], "Environment");
	fx->resetAssignation();
	fx->setTextureAssociation("E", 6);
	EXPECT_STREQ(fx->StageNames[6], "E");
	ASSERT_NE(fx->StageParameters[6], nullptr);
}

TEST(Effects, CloneSharesRecordsAndNeverFreesTheProgram) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	Holder source(r);
	ASSERT_EQ(source->SetVertexProgram(TintEffect()), nullptr);
	{
		Holder clone(r);
		clone->CloneVertexProgram(source.b);
		EXPECT_TRUE(clone->Flags & VB_PROGRAM);
		EXPECT_EQ(clone->GLProgram[0], source->GLProgram[0]);
		clone->setVector4("TINT", CVector4{1, 0, 0, 1});
		EXPECT_FLOAT_EQ(RecordVector(source.b, "TINT")[0], 1.0f);
		GLDispatchResetCounts();
	}
	EXPECT_EQ(GLCallCount[GLF_DeleteObjectARB], 0u);
	EXPECT_EQ(LinkStatus(source->GLProgram[0]), 1);
	// Release twice: the objects go once
	GLDispatchResetCounts();
	source->Release();
	EXPECT_EQ(GLCallCount[GLF_DeleteObjectARB], 3u);
	source->Release();
	EXPECT_EQ(GLCallCount[GLF_DeleteObjectARB], 3u);
}

TEST(Effects, FailedTranslationIsNotRememberedAsSuccess) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	Holder fx(r);
	const char* bad = "[VERTEXFORMAT]\nXYZ DIFFUSE\n[DEFINES]\nMATRIX MODEL;\n[TECHNIQUE]\n[PASS0]\n[POSITION]\n"
	                  "oPos = iPos *4 MODEL;\n[DIFFUSE]\noDiffuse = iDiffuse * Missing;\n[END]\n";
	for (int attempt = 0; attempt < 2; attempt++) {
		char* error = fx->SetVertexProgram(bad);
		ASSERT_NE(error, nullptr) << "attempt " << attempt;
		EXPECT_EQ(std::string(error),
		          "Variable undefined in line : 9 : \"oDiffuse=iDiffuse*Missing\" unknown \"Missing\"");
		std::free(error);
		EXPECT_FALSE(fx->Flags & VB_PROGRAM);
		EXPECT_EQ(fx->Program, nullptr);
	}
	// the same holder then compiles a sound text
	EXPECT_EQ(fx->SetVertexProgram(TintEffect()), nullptr);
	EXPECT_TRUE(fx->Flags & VB_PROGRAM);
}

TEST(Effects, DriverRejectionReturnsNumberedTextsAndTheDriverLog) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	Holder fx(r);
	// "half" passes the translator but is a reserved word of the GLSL the driver compiles
	const char* text = "[VERTEXFORMAT]\nXYZ DIFFUSE\n[DEFINES]\nMATRIX MODEL;\nVECTOR half;\n[TECHNIQUE]\n[PASS0]\n"
	                   "[POSITION]\noPos = iPos *4 MODEL;\n[DIFFUSE]\noDiffuse = iDiffuse * half;\n[SHADER]\n"
	                   "Out = Diffuse;\n[END]\n";
	GLDispatchResetCounts();
	char* error = fx->SetVertexProgram(text);
	ASSERT_NE(error, nullptr);
	const std::string e = error;
	std::free(error);
	EXPECT_EQ(e.rfind("Vertex:\r\n0001\tuniform mat4 MODEL;\r\n0002\tuniform vec4 half;\r\n", 0), 0u) << e;
	const size_t fragment = e.find("\nFragment:\r\n0001\t");
	const size_t program = e.find("\nProgram:\n");
	ASSERT_NE(fragment, std::string::npos) << e;
	ASSERT_NE(program, std::string::npos) << e;
	// the vertex log stands between the numbered vertex text and "Fragment:" and names the word
	const std::string vertexPart = e.substr(0, fragment);
	EXPECT_NE(vertexPart.find("half", vertexPart.rfind("\r\n")), std::string::npos) << e;
	EXPECT_FALSE(fx->Flags & VB_PROGRAM);
	// what was made for the failed pass is gone again
	EXPECT_EQ(GLCallCount[GLF_DeleteObjectARB], GLCallCount[GLF_CreateShaderObjectARB] + 1);
}

TEST(Effects, BasicEffectHoldsACubeAndHelpersAnswer) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	Holder fx(r);
	fx->BasicEffect();
	EXPECT_GE(fx->nVertices, 8);
	EXPECT_EQ(fx->nIndices, 36); // twelve triangles
	EXPECT_EQ(fx->Layout, 3);
	float lo = 1e9f, hi = -1e9f;
	for (int i = 0; i < 3 * fx->nVertices; i++) lo = std::min(lo, fx->Vertices[i]), hi = std::max(hi, fx->Vertices[i]);
	EXPECT_FLOAT_EQ(lo, -0.5f);
	EXPECT_FLOAT_EQ(hi, 0.5f);
	ASSERT_EQ(fx->SetVertexProgram(TintEffect()), nullptr);
	EXPECT_TRUE(VertexProgramDefinedVar(fx.b, "MODEL"));
	EXPECT_TRUE(VertexProgramDefinedVar(fx.b, "TINT"));
	EXPECT_FALSE(VertexProgramDefinedVar(fx.b, "Nothing"));
	int pos = 0;
	const char* text = "ab\ncd";
	EXPECT_STREQ(str_vb_parse(text, &pos), "ab");
	EXPECT_STREQ(str_vb_parse(text, &pos), "cd");
	EXPECT_EQ(str_vb_parse(text, &pos), nullptr);
}

TEST(Effects, ProgramThatCompilesButDoesNotLinkReturnsTheLinkLog) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	Holder fx(r);
	// "Q" is a vector of the vertex part and a sampler of the pixel part: each text compiles, the link fails
	const char* text = "[VERTEXFORMAT]\nXYZ DIFFUSE\n[DEFINES]\nMATRIX MODEL;\nVECTOR Q;\nTEXTURE Q;\n[TECHNIQUE]\n"
	                   "[PASS0]\n[POSITION]\noPos = iPos *4 MODEL;\n[DIFFUSE]\noDiffuse = iDiffuse * Q;\n[SHADER]\n"
	                   "Out = Diffuse;\n[RENDER_STATE]\nTexture[0] Q\nCOLOROP[0] MODULATE\nCOLORARG1[0] TEXTURE\n"
	                   "COLORARG2[0] DIFFUSE\n[END]\n";
	char* error = fx->SetVertexProgram(text);
	ASSERT_NE(error, nullptr) << "the driver linked the two parts";
	const std::string e = error;
	std::free(error);
	EXPECT_EQ(e.rfind("Vertex:\r\n0001\t", 0), 0u) << e;
	const size_t program = e.find("\nProgram:\n");
	ASSERT_NE(program, std::string::npos) << e;
	const std::string log = e.substr(program + 10);
	EXPECT_GT(log.size(), 2u) << e;
	EXPECT_NE(log.find("Q"), std::string::npos) << e;
	EXPECT_FALSE(fx->Flags & VB_PROGRAM);
	EXPECT_EQ(fx->Program, nullptr);
}

// Releasing an effect makes the global renderer forget it, and the arrays its last grouped draw left on, whichever
// renderer the effect names: none (made before any renderer started, the global one standing in) or a second one.
// In the middle of a frame the released holder is given another program and drawn again (a renderer that still
// took it for its last holder would keep the released program bound), then released and freed, and the frame's
// next grouped draw, with another effect, must neither read the freed holder nor find its arrays still on.
TEST(Effects, ReleasingAnEffectOfAnotherRendererLeavesTheGlobalOneNothingOfIt) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	// the global renderer is this program's, whatever another test started first
	struct Global {
		C3DAPIBASE* kept = TheClass3DAPI;
		~Global() { TheClass3DAPI = kept; }
	} global;
	TheClass3DAPI = r;
	GLint attributes = 0;
	glGetIntegerv(GL_MAX_VERTEX_ATTRIBS, &attributes);
	auto enabled = EnabledAttribArrays;
	// one grouped quad over x in [x0, x1], y in [-0.5, 0.5]: with normals (1, 0, 0), or white
	auto quad = [r](CVertexBuffer* vb, float x0, float x1, bool normals) {
		vb->Flags = VB_POSITIONS | VB_GLBUFFERS | (normals ? VB_NORMALS : VB_COLORS);
		vb->API = r;
		vb->Init(4, 6);
		vb->LockVertices();
		const float xs[4] = {x0, x1, x1, x0}, ys[4] = {-0.5f, -0.5f, 0.5f, 0.5f};
		for (int i = 0; i < 4; i++) {
			vb->SetVertex(i, xs[i], ys[i], 0.0f);
			if (normals)
				vb->SetNormal(i, 1.0f, 0.0f, 0.0f);
			else
				vb->SetColor(i, 1.0f, 1.0f, 1.0f, 1.0f);
		}
		vb->UnlockVertices();
		vb->LockIndices();
		vb->SetIndices(0, 0, 1, 2);
		vb->SetIndices(1, 0, 2, 3);
		vb->UnlockIndices();
		vb->DrawSwitch = 1;
		CIndicesSE* g = vb->Groups.InsertLast();
		g->firstIndex = 0;
		g->endIndex = 6;
		g->minVertex = 0;
		g->maxVertex = 4;
		g->blend = 0;
		g->selector = -1;
	};
	CVertexBuffer left, middle, right;
	quad(&left, -0.9f, -0.4f, true);
	quad(&middle, -0.2f, 0.2f, false);
	quad(&right, 0.4f, 0.9f, false);
	// the second effect reads positions only, and draws them green
	CVertexBuffer flat;
	flat.API = r;
	ASSERT_EQ(flat.SetVertexProgram("[VERTEXFORMAT]\nXYZ\n[DEFINES]\nMATRIX MODEL;\nVECTOR FLAT;\n[TECHNIQUE]\n"
	                                "[PASS0]\n[POSITION]\noPos = iPos *4 MODEL;\n[DIFFUSE]\noDiffuse = FLAT;\n"
	                                "[SHADER]\nOut = Diffuse;\n[RENDER_STATE]\nCULL NONE\n[END]\n"),
	          nullptr);
	flat.setMatrix("MODEL", CMatrix());
	flat.setVector4("FLAT", CVector4{0.0f, 1.0f, 0.0f, 1.0f});
	auto draw = [r](CVertexBuffer* effect, CVertexBuffer* vb) {
		r->SetEffect(effect);
		r->SetVertexBuffer(vb);
		r->DrawVertexBuffer();
		r->SetEffect(nullptr);
		r->SetVertexBuffer(nullptr);
	};
	auto pixel = [](const std::vector<unsigned char>& px, int x) {
		return std::vector<unsigned char>(&px[4 * (32 * 64 + x)], &px[4 * (32 * 64 + x)] + 3);
	};
	C3DAPIBASE* second = new C3DAPIBASE;
	struct Case {
		const char* name;
		C3DAPIBASE* api;
	} cases[] = {{"made before any renderer started", nullptr}, {"of a second renderer", second}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		// none on before the draws, whatever an earlier test's own GL calls left
		auto disable = GLProc<PFNGLDISABLEVERTEXATTRIBARRAYPROC>("glDisableVertexAttribArray");
		for (GLint a = 0; a < attributes; a++) disable((GLuint)a);
		ForgetAttribArrays(); // turned off behind the renderer's back
		// the first effect shows the normal as its colour: two arrays to the second one's one
		CVertexBuffer* shown = new CVertexBuffer;
		shown->API = c.api;
		ASSERT_EQ(shown->SetVertexProgram("[VERTEXFORMAT]\nXYZ NORMAL\n[DEFINES]\nMATRIX MODEL;\n[TECHNIQUE]\n"
		                                  "[PASS0]\n[POSITION]\noPos = iPos *4 MODEL;\n[DIFFUSE]\noDiffuse = iNorm;\n"
		                                  "[SHADER]\nOut = Diffuse;\n[RENDER_STATE]\nCULL NONE\n[END]\n"),
		          nullptr);
		shown->setMatrix("MODEL", CMatrix());
		ASSERT_TRUE(r->BEGIN());
		r->ClearVideoAndZBuffer(0.0f, 0.0f, 1.0f);
		draw(shown, &left);
		EXPECT_EQ(enabled(), 2) << "position and normal, left on for the next draw with the effect";
		shown->Release();
		// the same holder given another program: a renderer that still took it for its last one would draw
		// with the released program
		ASSERT_EQ(shown->SetVertexProgram("[VERTEXFORMAT]\nXYZ\n[DEFINES]\nMATRIX MODEL;\nVECTOR FLAT;\n[TECHNIQUE]\n"
		                                  "[PASS0]\n[POSITION]\noPos = iPos *4 MODEL;\n[DIFFUSE]\noDiffuse = FLAT;\n"
		                                  "[SHADER]\nOut = Diffuse;\n[RENDER_STATE]\nCULL NONE\n[END]\n"),
		          nullptr);
		shown->setMatrix("MODEL", CMatrix());
		shown->setVector4("FLAT", CVector4{1.0f, 1.0f, 0.0f, 1.0f});
		draw(shown, &middle);
		EXPECT_EQ(enabled(), 1) << "the positions of the holder's new program";
		shown->Release();
		delete shown;
		draw(&flat, &right);
		EXPECT_EQ(enabled(), 1) << "the positions of the flat draw, not the released effect's normals";
		r->END();
		const std::vector<unsigned char> px = ReadRGBA(64, 64);
		EXPECT_EQ(pixel(px, 12), (std::vector<unsigned char>{255, 0, 0})) << "the first effect's quad";
		EXPECT_EQ(pixel(px, 32), (std::vector<unsigned char>{255, 255, 0})) << "the holder's new program's quad";
		EXPECT_EQ(pixel(px, 52), (std::vector<unsigned char>{0, 255, 0})) << "the flat quad";
	}
	delete second;
	flat.Release();
	left.Release();
	middle.Release();
	right.Release();
}
