// The shared steps of the effects, through the shell's clock and keys and the render interface.
#include "demo/EffectSkeleton.h"

#include "base/EngineLog.h"
#include "demo/Fades.h"
#include "mesh/Object3D.h"
#include "platform/Platform.h"
#include "render/3DAPIBase.h"
#include "render/VertexBuffer.h"
#include "storage/ImageDatas.h"
#include "storage/Png.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace {
void SequenceSleep(int ms) {
	Sleep(ms);
}
} // namespace

void (*EffectSleep)(int ms) = SequenceSleep;
void (*EffectLoaded)(int ms, int D) = nullptr;

int EffectCompensate(int D) {
	const int ms = (int)TimeGet() * 20;
	if (EffectLoaded) EffectLoaded(ms, D);
	if (D - ms > 0) {
		EffectSleep(D - ms);
		return 0;
	}
	return ms - D;
}

void EffectFadeSetup(bool setFocal) {
	if (setFocal) Render.Focal = 768.0f;
	std::vector<char> white(64 * 64 * 4, (char)255);
	Render.CreateTexture(FADE_TEXTURE, 64, 64, white.data(), 64, 64, 0);
	COUNTER_FADE = 0.0f;
	INCREMENT_FADE = 1.0f;
	fade_start = fade_end = 0;
}

EffectPoll EffectBeginFrame() {
	if (!ReadEvents()) return EffectPoll::Escape;
	Render.BEGIN();
	if (TabKeys[32]) return EffectPoll::Space;
	return EffectPoll::Draw;
}

float EffectFinishFrame(float F) {
	const float dt = TimeGet();
	Fade(dt * F);
	Render.END();
	Render.FlipDoubleBuffer();
	return dt;
}

void EffectEndKeys() {
	TabKeys[27] = 0;
	TabKeys[32] = 0;
}

void EffectScenePass(const CMatrix& view) {
	Render.SetTextureTranslate(0);
	Render.SetParams(9, 50039);
	Render.SetParams(4, 1);
	Render.SetParams(4, 5);
	Render.SetParams(1, 1);
	Render.ClearVideoAndZBuffer();
	Render.SetParams(8, 36);
	Render.SetProjection();
	Render.LoadViewMatrix(MView);
	Render.LoadViewMatrix(view);
}

void EffectMainPassStart(const CMatrix& view, float focal, float quadWidth, float quadHeight) {
	Render.Focal = focal;
	Render.SetParams(9, 13);
	Render.SetParams(11, 0);
	Render.ClearVideoAndZBuffer();
	Render.SetProjection();
	Render.LoadViewMatrix(view);
	Render.SetParams(4, 1);
	Render.SetParams(4, 5);
	Render.SetTextureTranslate(0);
	Render.SetParams(9, 50039);
	Render.SetParams(4, 1);
	Render.SetParams(1, 1);
	Render.ClearVideoAndZBuffer();
	Render.SetParams(8, 36);
	Render.SetProjection();
	Render.LoadViewMatrix(MView);
	Render.SetParams(4, 1);
	Render.SetParams(4, 5);
	Render.SetParams(1, 0);
	Render.SetTexture(FADE_TEXTURE);
	Render.Quad(0, 0, quadWidth, quadHeight, 0, 0, 1, 1, 0.2f, 0.2f, 0.2f);
	Render.SetParams(1, 1);
	Render.LoadViewMatrix(view);
	Render.SetParams(1, 0);
	Render.SetParams(1, 1);
}

void EffectBumpFaces(CObject3D* mesh) {
	for (int i = 0; i < mesh->nFaces; i++) mesh->Faces[i].nT2 = (short)(mesh->Faces[i].nT + EFFECT_BUMP_OFFSET);
}

bool EffectTexture(int slot, const char* path) {
	IMAGE_DATAS picture{};
	const bool read = READ_PNG(path, &picture, 0);
	const bool usable = read && picture.data && picture.width > 0 && picture.height > 0;
	if (usable && picture.isGray) {
		// The uploads take RGBA: a grey picture is widened first.
		std::vector<char> rgba((size_t)picture.width * (size_t)picture.height * 4);
		for (size_t i = 0; i < rgba.size() / 4; i++) {
			rgba[i * 4] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = (char)picture.data[i];
			rgba[i * 4 + 3] = (char)255;
		}
		Render.CreateTexture(slot, picture.width, picture.height, rgba.data(), picture.width, picture.height, 0);
	} else if (usable) {
		Render.CreateTexture(slot, picture.width, picture.height, (const char*)picture.data, picture.width,
		                     picture.height, 0);
	}
	free(picture.data);
	return usable;
}

CVertexBuffer* EffectProgram(const char* text, const char* name) {
	auto* fx = new CVertexBuffer();
	fx->BasicEffect();
	if (const char* error = fx->SetVertexProgram(text)) EffectMissing(name, "shader text", error);
	return fx;
}

void EffectFreeBuffer(CVertexBuffer*& vb) {
	if (!vb) return;
	vb->Release();
	delete vb;
	vb = nullptr;
}

void EffectMissing(const char* effect, const char* file, const char* what) {
	char line[512];
	std::snprintf(line, sizeof(line), "%s: %s: %s", effect, file, what);
	std::fprintf(stderr, "%s\n", line);
	if (LOGING) EngineLog(line);
}

bool EffectBlackRun(float t, float L, float K, float F, void (*glow)()) {
	return EffectBlackRunScaled(t, L, K, F, 1.0f, glow);
}

bool EffectBlackRunScaled(float t, float L, float K, float F, float rate, void (*glow)()) {
	EffectFadeSetup();
	TimeInit();
	bool result = true;
	while (t < L) {
		if (t > L - K) INCREMENT_FADE = -1.0f;
		const EffectPoll poll = EffectBeginFrame();
		if (poll != EffectPoll::Draw) {
			result = poll == EffectPoll::Space;
			break;
		}
		Render.SetParams(9, 13);
		Render.SetParams(11, 0);
		Render.ClearVideoAndZBuffer();
		Render.SetProjection();
		EffectScenePass(MView);
		glow();
		Render.SetParams(6, 0);
		Render.SetParams(1, 1);
		t += EffectFinishFrame(F) * rate;
	}
	EffectEndKeys();
	return result;
}
