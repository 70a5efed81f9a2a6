// The key and mouse tables fed through the view's event methods, without a window: the character translation of the
// French layout, modifiers, the dead key, function keys, the Control rule and the publishing done by ReadEvents.
#include "platform/PlatformLocal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <tuple>
#include <vector>

namespace {

class InputTables : public ::testing::Test {
protected:
	void SetUp() override {
		ASSERT_FALSE(ShellHasWindow());
		MyUI = AppUIRecord();
		memset(TabKeys, 0, sizeof TabKeys);
		Bouton[0] = Bouton[1] = 0;
		KeyDown = KeyUp = false;
		LastKeyDown = -1;
		Capital = false;
		WHEEL = 0;
	}

	// Posts events, as the window system would deliver them during the next poll.
	struct Feed {
		static void Post(EAppEvent type, const AppKeyEvent& k = AppKeyEvent(), float x = 0, float y = 0, float dy = 0) {
			AppEvent e;
			e.type = type;
			e.key = k;
			e.x = x, e.y = y, e.deltaY = dy;
			ASSERT_TRUE(PostAppEvent(e));
		}
		void keyDown(const AppKeyEvent& k) { Post(EAppEvent::KeyDown, k); }
		void keyUp(const AppKeyEvent& k) { Post(EAppEvent::KeyUp, k); }
		void flagsChanged(int code) { Post(EAppEvent::FlagsChanged, Key(0, code)); }
		void mouseMoved(float x, float y) { Post(EAppEvent::MouseMoved, AppKeyEvent(), x, y); }
		void mouseDown() { Post(EAppEvent::MouseDown); }
		void mouseUp() { Post(EAppEvent::MouseUp); }
		void rightMouseDown() { Post(EAppEvent::RightMouseDown); }
		void rightMouseUp() { Post(EAppEvent::RightMouseUp); }
		void otherMouseDown() { Post(EAppEvent::OtherMouseDown); }
		void scrollWheel(float dy) { Post(EAppEvent::ScrollWheel, AppKeyEvent(), 0, 0, dy); }
	};
	Feed feed;
	Feed& View() { return feed; }

	static AppKeyEvent Key(unsigned short c, int keyCode = 0) {
		AppKeyEvent e;
		e.keyCode = keyCode;
		e.characters[0] = c;
		e.length = c ? 1 : 0;
		return e;
	}

	// Presses and releases nothing else: returns the key index the character was recorded at, or -1.
	int PressedIndex(unsigned short c) {
		ReadEvents();	// the modifier events posted so far
		int before[512];
		memcpy(before, TabKeys, sizeof before);
		View().keyDown(Key(c));
		ReadEvents();
		int found = -1;
		for (int i = 0; i < 512; i++)
			if (TabKeys[i] == 1 && before[i] == 0)
				found = i;
		View().keyUp(Key(c));
		ReadEvents();
		return found;
	}
};

TEST_F(InputTables, LetterPressAndReleaseFollowShiftAndCapsLock) {
	View().keyDown(Key('a'));
	EXPECT_TRUE(ReadEvents());
	EXPECT_EQ(TabKeys[97], 1);
	EXPECT_TRUE(KeyDown);
	EXPECT_EQ(LastKeyDown, 97);
	View().keyUp(Key('a'));
	ReadEvents();
	EXPECT_EQ(TabKeys[97], 0);
	EXPECT_TRUE(KeyUp);

	// Shift held: the event carries 'A'; press and release land on 65.
	View().flagsChanged(KEYCODE_LEFT_SHIFT);
	View().keyDown(Key('A'));
	ReadEvents();
	EXPECT_EQ(TabKeys[65], 1);
	EXPECT_EQ(TabKeys[128], 1);
	EXPECT_EQ(TabKeys[129], 1);
	// Shift let go before the key: the release is read unshifted, so 97 is cleared and 65 stays set.
	View().flagsChanged(KEYCODE_LEFT_SHIFT);
	View().keyUp(Key('a'));
	ReadEvents();
	EXPECT_EQ(TabKeys[65], 1);
	EXPECT_EQ(TabKeys[97], 0);
	EXPECT_EQ(TabKeys[128], 0);

	// Caps Lock alone shifts; Caps Lock with Shift gives lower case.
	TabKeys[65] = 0;
	View().flagsChanged(KEYCODE_CAPS_LOCK);
	ReadEvents();
	EXPECT_TRUE(Capital);
	EXPECT_EQ(TabKeys[140], 1);
	EXPECT_EQ(PressedIndex('a'), 65);
	View().flagsChanged(KEYCODE_RIGHT_SHIFT);
	EXPECT_EQ(PressedIndex('A'), 97);
	View().flagsChanged(KEYCODE_RIGHT_SHIFT);
	View().flagsChanged(KEYCODE_CAPS_LOCK);
	ReadEvents();
	EXPECT_FALSE(Capital);
	EXPECT_EQ(TabKeys[140], 0);
}

TEST_F(InputTables, AzertyTopRowUnshiftedAndUnderCapsLock) {
	const unsigned short row[] = {38, 233, 34, 39, 40, 167, 232, 33, 231, 224};
	const int plain[] = {38, 233, 34, 39, 40, 32, 232, 33, 231, 224};
	const int caps[] = {49, 50, 51, 52, 53, 54, 55, 56, 57, 48};
	for (int i = 0; i < 10; i++)
		EXPECT_EQ(PressedIndex(row[i]), plain[i]) << "character " << row[i];
	View().flagsChanged(KEYCODE_CAPS_LOCK);
	for (int i = 0; i < 10; i++)
		EXPECT_EQ(PressedIndex(row[i]), caps[i]) << "character " << row[i] << " under Caps Lock";
}

TEST_F(InputTables, LayoutTableWithShiftAndOption) {
	struct Case {
		unsigned short c;
		bool shift, option;
		int index;
	};
	// The layout's table: the unshifted, shifted and Option columns, and the shifted Option specials.
	const Case cases[] = {
		{59, false, false, 59}, {59, true, false, 46}, {59, false, true, 32},
		{58, true, false, 47}, {58, false, true, 32}, {58, true, true, 92},
		{60, true, false, 62}, {64, true, false, 35}, {64, false, true, 32},
		{40, false, true, 123}, {40, true, true, 91}, {41, true, false, 32},
		{41, false, true, 125}, {41, true, true, 93}, {33, true, false, 56},
		{47, true, true, 92}, {53, true, true, 91}, {176, true, true, 93},
		{47, false, true, 47}, {53, true, false, 53}, {176, false, false, 176},
		{163, true, true, 163}, {42, false, true, 42}, {61, true, false, 61},
		{'1', true, false, '1'}, {'q', false, true, 'q'}, {9, false, false, 9},
		{27, false, false, 27}, {32, false, false, 32}, {127, false, false, 127},
	};
	for (const Case& c : cases) {
		// Shift here comes from the Caps Lock flag, so the event's character is the one under test.
		if (c.shift)
			View().flagsChanged(KEYCODE_CAPS_LOCK);
		if (c.option)
			View().flagsChanged(KEYCODE_LEFT_OPTION);
		EXPECT_EQ(PressedIndex(c.c), c.index) << "character " << c.c << " shift " << c.shift << " option " << c.option;
		if (c.shift)
			View().flagsChanged(KEYCODE_CAPS_LOCK);
		if (c.option)
			View().flagsChanged(KEYCODE_LEFT_OPTION);
	}
}

TEST_F(InputTables, DeadKeyAccentsTheNextVowelOnly) {
	const AppKeyEvent dead = Key(0, KEYCODE_DEAD);
	struct Case {
		bool shift;
		unsigned short c;
		int index;
	};
	const Case cases[] = {
		{false, 'e', 234}, {false, 'a', 226}, {false, 'u', 251}, {false, 'i', 238}, {false, 'o', 244},
		{true, 'e', 235}, {true, 'a', 228}, {true, 'u', 252}, {true, 'i', 239}, {true, 'o', 246},
		{false, 'r', 'r'},	// a consonant is recorded unchanged
		{false, 'E', 'E'},	// only lower-case vowels; case kept, not lowered
		{false, '&', '&'},	// after the dead key the character counts as unshifted even under Caps Lock
	};
	for (const Case& c : cases) {
		// Shift at the dead key's press chooses the diaeresis; it is let go before the vowel.
		if (c.shift)
			View().flagsChanged(KEYCODE_LEFT_SHIFT);
		View().keyDown(dead);
		if (c.shift)
			View().flagsChanged(KEYCODE_LEFT_SHIFT);
		View().keyUp(dead);	// its release carries no character and keeps the state
		if (c.c == '&')
			View().flagsChanged(KEYCODE_CAPS_LOCK);
		EXPECT_EQ(PressedIndex(c.c), c.index) << "character " << c.c << " shift " << c.shift;
		if (c.c == '&')
			View().flagsChanged(KEYCODE_CAPS_LOCK);
		// The state is spent: the same vowel again is plain.
		EXPECT_EQ(PressedIndex('e'), 'e');
	}

	// The dead key twice: the second press records 94 as the last key and cancels the accent.
	KeyDown = false;
	View().keyDown(dead);
	View().keyDown(dead);
	ReadEvents();
	EXPECT_EQ(LastKeyDown, 94);
	EXPECT_TRUE(KeyDown);
	EXPECT_EQ(TabKeys[94], 0);
	EXPECT_EQ(PressedIndex('e'), 'e');

	// A release consumes a pending state too.
	View().keyDown(dead);
	View().keyUp(Key('z'));
	EXPECT_EQ(PressedIndex('o'), 'o');
}

TEST_F(InputTables, FunctionKeysAndSpecialCharacters) {
	struct Case {
		unsigned short c;
		int index;
	};
	const Case cases[] = {
		{0xF700, 256}, {0xF701, 257}, {0xF702, 258}, {0xF703, 259}, {0xF704, 260}, {0xF70F, 271},
		{0xF726, 294}, {0xF728, 296}, {0xF72C, 300}, {0xF72D, 301}, {0xF7FF, 511},
		{3, 13}, {13, 13},	// keypad Enter and Return
		{0, -1}, {0x20AC, -1}, {0xF800, -1}, {0x100, -1},
	};
	for (const Case& c : cases)
		EXPECT_EQ(PressedIndex(c.c), c.index) << "character " << c.c;

	// F5 sets its entry and the last key but clears the key-down flag, even when it was set before.
	KeyDown = true;
	View().keyDown(Key(0xF708));
	ReadEvents();
	EXPECT_EQ(TabKeys[264], 1);
	EXPECT_EQ(LastKeyDown, 264);
	EXPECT_FALSE(KeyDown);
	// ... unless a later character of the same poll sets it again.
	View().keyDown(Key(0xF708));
	View().keyDown(Key('x'));
	ReadEvents();
	EXPECT_TRUE(KeyDown);
	EXPECT_EQ(LastKeyDown, 'x');
}

TEST_F(InputTables, ModifierEntriesToggleAndCombine) {
	struct Step {
		int keyCode;
		int entry;
		int either;
	};
	const Step steps[] = {
		{KEYCODE_LEFT_SHIFT, 129, 128}, {KEYCODE_RIGHT_SHIFT, 130, 128}, {KEYCODE_LEFT_CONTROL, 132, 131},
		{KEYCODE_RIGHT_CONTROL, 133, 131}, {KEYCODE_LEFT_OPTION, 135, 134}, {KEYCODE_RIGHT_OPTION, 136, 134},
		{KEYCODE_LEFT_COMMAND, 138, 137}, {KEYCODE_RIGHT_COMMAND, 139, 137},
	};
	for (const Step& s : steps) {
		View().flagsChanged(s.keyCode);
		ReadEvents();
		EXPECT_EQ(TabKeys[s.entry], 1) << s.keyCode;
		EXPECT_EQ(TabKeys[s.either], 1) << s.keyCode;
	}
	// Letting go of one side keeps "either" set while the other side is down.
	View().flagsChanged(KEYCODE_LEFT_SHIFT);
	ReadEvents();
	EXPECT_EQ(TabKeys[129], 0);
	EXPECT_EQ(TabKeys[128], 1);
	View().flagsChanged(KEYCODE_RIGHT_SHIFT);
	ReadEvents();
	EXPECT_EQ(TabKeys[128], 0);
	// An unknown key code toggles nothing.
	int before[512];
	memcpy(before, TabKeys, sizeof before);
	View().flagsChanged(12);
	ReadEvents();
	EXPECT_EQ(memcmp(before, TabKeys, sizeof before), 0);
}

TEST_F(InputTables, ClearedEntriesStayClearedWhileTheKeyIsHeld) {
	View().keyDown(Key(27));
	EXPECT_FALSE(ReadEvents());
	EXPECT_FALSE(ReadEvents());	// still held, no new event
	EXPECT_EQ(TabKeys[27], 1);
	TabKeys[27] = 0;
	EXPECT_TRUE(ReadEvents());
	EXPECT_EQ(TabKeys[27], 0);
	// The flags too stay as the application left them.
	KeyDown = false;
	ReadEvents();
	EXPECT_FALSE(KeyDown);
}

TEST_F(InputTables, ATapBetweenTwoPollsIsSeenByOnePoll) {
	// The events each poll finds, and the entry of Escape after each poll: a press and its release in one drain
	// show the key down for exactly one poll; a release of a key already seen down acts at once; a press after a
	// release in the same drain keeps it down.
	struct Case {
		const char* name;
		std::vector<std::vector<bool>> polls; // per poll, the events it drains: true press, false release
		std::vector<int> entry;
	} cases[] = {
	    {"tap", {{true, false}, {}, {}}, {1, 0, 0}},
	    {"held then released", {{true}, {}, {false}, {}}, {1, 1, 0, 0}},
	    {"tap while held", {{true}, {false, true}, {}, {false}}, {1, 1, 1, 0}},
	    {"two taps in one drain", {{true, false, true, false}, {}}, {1, 0}},
	    {"tap then press", {{true, false}, {true}, {}, {false}}, {1, 1, 1, 0}},
	};
	for (const Case& c : cases) {
		MyUI = AppUIRecord();
		memset(TabKeys, 0, sizeof TabKeys);
		for (size_t p = 0; p < c.polls.size(); p++) {
			for (bool down : c.polls[p])
				if (down)
					View().keyDown(Key(27));
				else
					View().keyUp(Key(27));
			EXPECT_EQ(ReadEvents(), c.entry[p] == 0) << c.name << ", poll " << p;
			EXPECT_EQ(TabKeys[27], c.entry[p]) << c.name << ", poll " << p;
		}
	}
	// A tap the application handled at once stays handled.
	View().keyDown(Key(32));
	View().keyUp(Key(32));
	ReadEvents();
	EXPECT_EQ(TabKeys[32], 1);
	TabKeys[32] = 0;
	ReadEvents();
	EXPECT_EQ(TabKeys[32], 0);
}

TEST_F(InputTables, ControlClickCountsAsRightButton) {
	View().flagsChanged(KEYCODE_LEFT_CONTROL);
	View().mouseDown();
	ReadEvents();
	EXPECT_EQ(Bouton[0], 0);
	EXPECT_EQ(Bouton[1], 1);
	// Control let go before the button: the right button stays down until a right-button event.
	View().flagsChanged(KEYCODE_LEFT_CONTROL);
	View().mouseUp();
	ReadEvents();
	EXPECT_EQ(Bouton[0], 0);
	EXPECT_EQ(Bouton[1], 1);
	ReadEvents();
	EXPECT_EQ(Bouton[1], 1);
	View().rightMouseDown();
	View().rightMouseUp();
	ReadEvents();
	EXPECT_EQ(Bouton[1], 0);

	// Plain clicks, and the third button that is never published.
	View().mouseDown();
	View().otherMouseDown();
	ReadEvents();
	EXPECT_EQ(Bouton[0], 1);
	EXPECT_EQ(Bouton[1], 0);
	View().mouseUp();
	ReadEvents();
	EXPECT_EQ(Bouton[0], 0);

	// The right Control key is not the Control rule's.
	View().flagsChanged(KEYCODE_RIGHT_CONTROL);
	View().mouseDown();
	ReadEvents();
	EXPECT_EQ(Bouton[0], 1);
	EXPECT_EQ(Bouton[1], 0);
}

TEST_F(InputTables, WheelLastsOnePoll) {
	View().scrollWheel(-2.5f);
	ReadEvents();
	EXPECT_EQ(WHEEL, 1);
	ReadEvents();
	EXPECT_EQ(WHEEL, 0);
	View().scrollWheel(0.5f);
	ReadEvents();
	EXPECT_EQ(WHEEL, -1);
	View().scrollWheel(0.0f);
	ReadEvents();
	EXPECT_EQ(WHEEL, 0);
}

TEST_F(InputTables, MousePositionFlipsTheBottomLeftLocation) {
	ShellView()->frameHeight = 600.0f;
	for (auto [lx, ly, x, y] : {std::tuple{10.7f, 0.0f, 10, 599}, {0.0f, 599.0f, 0, 0}, {5.0f, 100.9f, 5, 499}}) {
		View().mouseMoved(lx, ly);
		ReadEvents();
		EXPECT_EQ(xMouse, x);
		EXPECT_EQ(yMouse, y);
	}
}

TEST_F(InputTables, OpeningStepsResetThePendingRecord) {
	View().flagsChanged(KEYCODE_CAPS_LOCK);
	View().keyDown(Key('m'));
	View().keyDown(Key(0, KEYCODE_DEAD));
	ReadEvents();
	EXPECT_TRUE(Capital);
	EXPECT_EQ(LastKeyDown, 'M');
	ResetPendingInput();
	ReadEvents();
	EXPECT_FALSE(Capital);
	EXPECT_EQ(LastKeyDown, 0);
	EXPECT_EQ(TabKeys['M'], 1);	// the keys come back from the published table
	EXPECT_EQ(PressedIndex('e'), 234);	// the dead-key state survives the reset

	TabKeys['q'] = 1;
	MyUI.keys['w'] = 1;
	ClearKeysC();
	ReadEvents();
	EXPECT_EQ(TabKeys['q'], 0);
	EXPECT_EQ(TabKeys['w'], 0);
	EXPECT_EQ(TabKeys['M'], 0);
}

TEST_F(InputTables, FirstPollTakesBothButtonsFromTheTable) {
	// With left Control down, a normal poll keeps its own left button; the first poll takes Bouton's.
	TabKeys[132] = 1;
	Bouton[0] = 1;
	ReadEvents();
	EXPECT_EQ(Bouton[0], 0);
	EXPECT_EQ(Bouton[1], 0);
	Bouton[0] = 1;
	ReadFirstEventsC();
	EXPECT_EQ(Bouton[0], 0);
	EXPECT_EQ(Bouton[1], 1);
}

}	// namespace
