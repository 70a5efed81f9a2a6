// The chain of cards and effects, with the pauses that keep it in step with the music.
#include "demo/Cards.h"
#include "demo/Demo.h"
#include "demo/EffectShadows.h"
#include "demo/EffectSkeleton.h"
#include "demo/Effects.h"

void (*DemoStepStarted)(int step) = nullptr;

namespace {

void Started(int n) {
	if (DemoStepStarted) DemoStepStarted(n);
}

// A pause of the chain; false when Escape came during it (or before it), so that the chain ends at once.
bool Pause(int ms) {
	if (!SequencePoll()) return false;
	EffectSleep(ms);
	return SequencePoll();
}

} // namespace

bool RunDemoChain() {
	char present[] = "data/present.png", prelude1[] = "data/prelude1.png", prelude2[] = "data/prelude2.png",
	     prelude3[] = "data/prelude3.png", code[] = "data/code.png", art[] = "data/art.png", music[] = "data/music.png",
	     logo[] = "data/logo.png", figure[] = "data/figure.png", elephant[] = "data/elephant.png",
	     fish[] = "data/fish.png", end1[] = "data/end1.png", end2[] = "data/end2.png", endlogo[] = "data/endlogo.png";
	Started(1);
	if (!DrawImageFadeIn(present)) return false;
	if (!Pause(4000)) return false;
	DrawImageFadeOut();
	if (!SequencePoll()) return false;
	Started(2);
	if (!MonarchDebut(300, 2, prelude1)) return false;
	Started(3);
	if (!MonarchDebut(350, 1, prelude2)) return false;
	Started(4);
	if (!MonarchDebut(400, 3, prelude3)) return false;
	if (!Pause(500)) return false;
	Started(5);
	if (!DrawImage(code)) return false;
	Started(6);
	if (!DrawImage(art)) return false;
	Started(7);
	if (!DrawImage(music)) return false;
	Started(8);
	if (!Ripple(0)) return false;
	Started(9);
	if (!DrawImageFadeIn(logo)) return false;
	Started(10);
	if (!Stars(1350)) return false;
	Started(11);
	if (!DrawImageFadeIn(figure)) return false;
	Started(12);
	if (!Meuf(0)) return false;
	Started(13);
	if (!DrawImageFadeIn(elephant)) return false;
	Started(14);
	if (!Skull(0)) return false;
	Started(15);
	if (!Mandel(0)) return false;
	Started(16);
	if (!DrawImageFadeIn(fish)) return false;
	Started(17);
	if (!Wormhole(0)) return false;
	Started(18);
	if (!FoetusCaustic(0)) return false;
	Started(19);
	if (!Monarch(500, 0, end1)) return false;
	Started(20);
	if (!Monarch(500, 1, end2)) return false;
	if (!Pause(3500)) return false;
	Started(21);
	if (!DrawImageFadeIn(endlogo)) return false;
	if (!Pause(5000)) return false;
	DrawImageFadeOut();
	return Pause(4000);
}

void InstallDemoSteps() {
	DemoMandelSetup = InitMandel;
	DemoChain = RunDemoChain;
}
