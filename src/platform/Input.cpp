// The key and mouse tables: the view's event methods, the character translation for the French layout, and
// ReadEvents, which drains the queue into the pending record and publishes it.
// Globals: defines TabKeys, Bouton, xMouse, yMouse, WHEEL, KeyDown, KeyUp, LastKeyDown, Capital and MyUI; refreshes
// WX, WY. Main thread only.
#include "platform/PlatformLocal.h"

#include <cmath>
#include <cstring>

int TabKeys[1024] = {};
int Bouton[2] = {};
int xMouse = 0, yMouse = 0;
int WHEEL = 0;
bool KeyDown = false;
bool KeyUp = false;
int LastKeyDown = -1;
bool Capital = false;

AppUIRecord MyUI;

namespace {

// [SECTION] Character translation

// One character of a key event to its key index, or -1 when the character is ignored. Consumes the dead-key state.
int TranslateCharacter(unsigned c) {
	int k;
	if (c >= 1 && c <= 255)
		k = (int)c;
	else if (c >= 0xF700 && c <= 0xF7FF)
		k = (int)c - 0xF600;
	else
		return -1;

	bool shifted;
	if (MyUI.dead != 0) {
		static const char vowels[] = "eaiuo";
		static const int circumflex[] = {234, 226, 238, 251, 244};
		static const int diaeresis[] = {235, 228, 239, 252, 246};
		const char* v = k < 128 && k > 0 ? strchr(vowels, k) : nullptr;
		int state = MyUI.dead;
		MyUI.dead = 0;
		if (v)
			return (state == 1 ? circumflex : diaeresis)[v - vowels];	// an accented letter skips the layout step
		shifted = false;
	} else {
		shifted = MyUI.capsLock != (MyUI.keys[128] != 0);
		if (shifted && k >= 'a' && k <= 'z')
			k -= 32;
		else if (!shifted && k >= 'A' && k <= 'Z')
			k += 32;
	}

	// The keyboard is read by character, so the characters of the top row and the Option layer of the French layout
	// are brought back to what the unshifted or shifted key means.
	bool option = MyUI.keys[134] != 0;
	if (shifted && option) {
		if (k == 47)
			k = 92;
		else if (k == 53)
			k = 91;
		else if (k == 176)
			k = 93;
	}
	switch (k) {
	case 48: case 49: case 50: case 51: case 52: case 53: case 54: case 55: case 56: case 57:
	case 42: case 43: case 44: case 45: case 47: case 61: case 163: case 176:
		break;
	default: {
		struct Row { int c, plain, shift, option; };
		static const Row rows[] = {
			{33, 33, 56, 32}, {34, 34, 51, 32}, {38, 38, 49, 32}, {39, 39, 52, 32},
			{40, 40, 53, -1}, {41, 41, 32, -1}, {58, 58, 47, -1}, {59, 59, 46, 32},
			{60, 60, 62, 32}, {64, 64, 35, 32}, {167, 32, 54, 32}, {224, 224, 48, 32},
			{231, 231, 57, 32}, {232, 232, 55, 32}, {233, 233, 50, 32},
		};
		for (const Row& r : rows) {
			if (r.c != k)
				continue;
			if (!option)
				k = shifted ? r.shift : r.plain;
			else if (r.option >= 0)
				k = r.option;
			else if (k == 40)
				k = shifted ? 91 : 123;
			else if (k == 41)
				k = shifted ? 93 : 125;
			else
				k = shifted ? 92 : 32;
			break;
		}
	}
	}
	if (k == 3)	// keypad Enter
		k = 13;
	return k;
}

// [SECTION] Publishing

bool ReadEventsFrom(bool buttonsFromBouton) {
	memcpy(MyUI.keys, TabKeys, sizeof MyUI.keys);
	for (int k = 0; k < 512; k++) {
		if (MyUI.releaseDue[k]) MyUI.keys[k] = 0;
		MyUI.releaseDue[k] = 0;
		MyUI.pressed[k] = 0;
	}
	if (buttonsFromBouton || TabKeys[132] == 0)
		MyUI.left = Bouton[0];
	MyUI.right = Bouton[1];
	MyUI.keyDown = KeyDown;
	MyUI.keyUp = KeyUp;
	MyUI.wheel = 0;

	PollDeviceC();
	GetWindowSizeC(&WX, &WY);

	xMouse = MyUI.x;
	yMouse = MyUI.y;
	memcpy(TabKeys, MyUI.keys, sizeof MyUI.keys);
	Capital = MyUI.capsLock;
	LastKeyDown = MyUI.lastKey;
	KeyDown = MyUI.keyDown;
	KeyUp = MyUI.keyUp;
	WHEEL = MyUI.wheel;
	if (TabKeys[132]) {
		Bouton[0] = 0;
		Bouton[1] = MyUI.left;
	} else {
		Bouton[0] = MyUI.left;
		Bouton[1] = MyUI.right;
	}
	return TabKeys[27] == 0;
}

}	// namespace

// [SECTION] Event methods

void AppOpenGLView::keyDown(const AppKeyEvent& e) {
	if (e.keyCode == KEYCODE_DEAD) {
		if (MyUI.dead) {
			MyUI.dead = 0;
			MyUI.keyDown = true;
			MyUI.lastKey = 94;
		} else {
			MyUI.dead = MyUI.keys[128] ? 2 : 1;
		}
	}
	for (int i = 0; i < e.length && i < 4; i++) {
		int k = TranslateCharacter(e.characters[i]);
		if (k < 0)
			continue;
		MyUI.keys[k] = 1;
		MyUI.pressed[k] = 1;
		MyUI.releaseDue[k] = 0;
		MyUI.keyDown = true;
		MyUI.lastKey = k;
		if (k >= 260 && k <= 271)	// F1 to F12 are commands, not typing
			MyUI.keyDown = false;
	}
}

void AppOpenGLView::keyUp(const AppKeyEvent& e) {
	for (int i = 0; i < e.length && i < 4; i++) {
		int k = TranslateCharacter(e.characters[i]);
		if (k < 0)
			continue;
		if (MyUI.pressed[k])
			MyUI.releaseDue[k] = 1;	// the press is published first, the release at the next poll
		else
			MyUI.keys[k] = 0;
		MyUI.keyUp = true;
	}
}

void AppOpenGLView::flagsChanged(int keyCode) {
	// Each modifier event flips its entry: the event comes once at press and once at release.
	int entry;
	switch (keyCode) {
	case KEYCODE_RIGHT_COMMAND: entry = 139; break;
	case KEYCODE_LEFT_COMMAND: entry = 138; break;
	case KEYCODE_LEFT_SHIFT: entry = 129; break;
	case KEYCODE_CAPS_LOCK: entry = 140; break;
	case KEYCODE_LEFT_OPTION: entry = 135; break;
	case KEYCODE_LEFT_CONTROL: entry = 132; break;
	case KEYCODE_RIGHT_SHIFT: entry = 130; break;
	case KEYCODE_RIGHT_OPTION: entry = 136; break;
	case KEYCODE_RIGHT_CONTROL: entry = 133; break;
	default: entry = 0; break;
	}
	int* k = MyUI.keys;
	if (entry) {
		k[entry] = k[entry] ? 0 : 1;
		if (entry == 140)
			MyUI.capsLock = k[140] != 0;
	}
	k[128] = (k[129] || k[130]) ? 1 : 0;
	k[131] = (k[132] || k[133]) ? 1 : 0;
	k[134] = (k[135] || k[136]) ? 1 : 0;
	k[137] = (k[138] || k[139]) ? 1 : 0;
}

void AppOpenGLView::mouseMoved(float locationX, float locationY) {
	MyUI.x = (int)truncf(locationX);
	MyUI.y = (int)truncf((frameHeight - 1.0f) - truncf(locationY));
}

void AppOpenGLView::scrollWheel(float deltaY) {
	if (deltaY < 0.0f)
		MyUI.wheel = 1;
	else if (deltaY > 0.0f)
		MyUI.wheel = -1;
}

// [SECTION] Posted events

namespace {
AppEvent gPosted[256];
int gPostedCount = 0;
}	// namespace

bool PostAppEvent(const AppEvent& e) {
	if (gPostedCount >= 256)
		return false;
	gPosted[gPostedCount++] = e;
	return true;
}

void DispatchPostedEvents(AppOpenGLView* v) {
	for (int i = 0; i < gPostedCount; i++) {
		const AppEvent& e = gPosted[i];
		switch (e.type) {
		case EAppEvent::KeyDown: v->keyDown(e.key); break;
		case EAppEvent::KeyUp: v->keyUp(e.key); break;
		case EAppEvent::FlagsChanged: v->flagsChanged(e.key.keyCode); break;
		case EAppEvent::MouseMoved: v->mouseMoved(e.x, e.y); break;
		case EAppEvent::MouseDown: v->mouseDown(); break;
		case EAppEvent::MouseUp: v->mouseUp(); break;
		case EAppEvent::RightMouseDown: v->rightMouseDown(); break;
		case EAppEvent::RightMouseUp: v->rightMouseUp(); break;
		case EAppEvent::OtherMouseDown: v->otherMouseDown(); break;
		case EAppEvent::OtherMouseUp: v->otherMouseUp(); break;
		case EAppEvent::ScrollWheel: v->scrollWheel(e.deltaY); break;
		}
	}
	gPostedCount = 0;
}

// [SECTION] Public calls

void ResetPendingInput() {
	memset(MyUI.keys, 0, sizeof MyUI.keys);
	memset(MyUI.pressed, 0, sizeof MyUI.pressed);
	memset(MyUI.releaseDue, 0, sizeof MyUI.releaseDue);
	MyUI.left = MyUI.right = MyUI.third = 0;
	MyUI.capsLock = false;
	MyUI.keyDown = MyUI.keyUp = false;
	MyUI.lastKey = 0;
	MyUI.wheel = 0;
}

bool ReadEvents() {
	return ReadEventsFrom(false);
}

void ReadFirstEventsC() {
	ReadEventsFrom(true);
}

void ClearKeysC() {
	memset(TabKeys, 0, 512 * sizeof TabKeys[0]);
	memset(MyUI.keys, 0, sizeof MyUI.keys);
	memset(MyUI.pressed, 0, sizeof MyUI.pressed);
	memset(MyUI.releaseDue, 0, sizeof MyUI.releaseDue);
}

void WarpMouse(int x, int y) {
	SetMousePositionC(x, y);
	MyUI.x = x;
	MyUI.y = y;
	xMouse = x;
	yMouse = y;
}

void SetMousePositionC(int x, int y) {
	ShellWarpPointer(x, y);
}
