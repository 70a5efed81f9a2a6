// The window, its GLX context and the event queue: OpenWindowC, CloseWindowC, presenting, the window size, the
// pointer warp, and PollDeviceC, which turns X events into calls of the view's event methods.
// Globals: private AppWnd / AppView state; writes DesktopScale and fadefullscreen; the event methods write MyUI. The
// libraries of the GL driver stay loaded once a window has loaded them.
// Main thread only.
#include "platform/PlatformLocal.h"

#include <X11/XKBlib.h>		// Shift-only key lookup, detectable auto-repeat
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>	// the primary output's rectangle
#include <GL/glx.h>
#include <dlfcn.h>	// dlopen: the GL driver kept loaded
#include <link.h>	// dl_iterate_phdr: the libraries loaded

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct ShellWindow {
	Display* display = nullptr;
	Window window = 0;
	Colormap colormap = 0;
	GLXContext context = nullptr;
	Atom wmDelete = 0;
	unsigned numLockMask = 0;
	bool modifierHeld[256] = {};	// X sends repeated presses for held keys; a modifier flips once per press
};

ShellWindow AppWnd;
void (*gContextCloseHook)() = nullptr;	// SetContextCloseHook, and the context current when it was set
GLXContext gHookContext = nullptr;
AppOpenGLView gView;
AppOpenGLView* AppView = nullptr;		// the open window's view; null when none
AppOpenGLView gDetachedView;			// receives events fed without a window

int gTrappedError = 0;
int TrapError(Display*, XErrorEvent* e) {
	gTrappedError = e->error_code;
	return 0;
}

// The main screen: the primary output's rectangle when the server names one, else the whole screen.
void MainScreenSize(Display* d, int* sw, int* sh) {
	*sw = DisplayWidth(d, DefaultScreen(d));
	*sh = DisplayHeight(d, DefaultScreen(d));
	int event, error, major = 0, minor = 0;
	if (!XRRQueryExtension(d, &event, &error) || !XRRQueryVersion(d, &major, &minor) || (major == 1 && minor < 3))
		return;
	Window root = DefaultRootWindow(d);
	RROutput primary = XRRGetOutputPrimary(d, root);
	if (!primary)
		return;
	XRRScreenResources* res = XRRGetScreenResourcesCurrent(d, root);
	if (!res)
		return;
	if (XRROutputInfo* out = XRRGetOutputInfo(d, res, primary)) {
		if (out->crtc)
			if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(d, res, out->crtc)) {
				if (crtc->width > 0 && crtc->height > 0)
					*sw = (int)crtc->width, *sh = (int)crtc->height;
				XRRFreeCrtcInfo(crtc);
			}
		XRRFreeOutputInfo(out);
	}
	XRRFreeScreenResources(res);
}

bool HasExtension(const char* list, const char* name) {
	size_t n = strlen(name);
	for (const char* p = list; p && (p = strstr(p, name)) != nullptr; p += n)
		if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == 0))
			return true;
	return false;
}

void SetSwapInterval(Display* d, GLXDrawable drawable) {
	const char* ext = glXQueryExtensionsString(d, DefaultScreen(d));
	if (HasExtension(ext, "GLX_EXT_swap_control")) {
		auto f = (void (*)(Display*, GLXDrawable, int))glXGetProcAddressARB((const GLubyte*)"glXSwapIntervalEXT");
		if (f) {
			f(d, drawable, 1);
			return;
		}
	}
	if (HasExtension(ext, "GLX_MESA_swap_control")) {
		auto f = (int (*)(unsigned))glXGetProcAddressARB((const GLubyte*)"glXSwapIntervalMESA");
		if (f) {
			f(1);
			return;
		}
	}
	if (HasExtension(ext, "GLX_SGI_swap_control")) {
		auto f = (int (*)(int))glXGetProcAddressARB((const GLubyte*)"glXSwapIntervalSGI");
		if (f)
			f(1);
	}
}

// The names of the shared libraries loaded now.
std::vector<std::string> LoadedLibraries() {
	std::vector<std::string> names;
	dl_iterate_phdr(
		[](dl_phdr_info* library, size_t, void* names) {
			if (library->dlpi_name && library->dlpi_name[0])
				static_cast<std::vector<std::string>*>(names)->push_back(library->dlpi_name);
			return 0;
		},
		&names);
	return names;
}

// The GL driver, which the display's first GLX calls load, stays loaded until the process ends: the display's close
// would unload it, and what the driver keeps only in its globals (the software rasteriser's blocks of its first draw,
// a record of the processor) would then be pointed to from nowhere, a leak of the program to the leak check at its
// exit. Nothing is gained by unloading a driver that the exit is about to drop, and a window opened again finds it
// loaded, so every build does the same, with or without a leak checker. Takes a reference that is never given back
// on each library loaded since before (a name already kept costs nothing more).
void KeepLoadedSince(const std::vector<std::string>& before) {
	for (const std::string& name : LoadedLibraries()) {
		bool known = false;
		for (const std::string& b : before)
			known = known || b == name;
		if (!known)
			dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
	}
}

// Releases whatever OpenWindowC made so far, in reverse order.
void ReleaseWindow() {
	Display* d = AppWnd.display;
	if (!d)
		return;
	if (AppWnd.context) {
		// Only while the window's own context is current: a hook run on another context would delete its names.
		void (*hook)() = gHookContext == AppWnd.context ? gContextCloseHook : nullptr;
		if (hook) {
			gContextCloseHook = nullptr;
			gHookContext = nullptr;
			if (glXGetCurrentContext() == AppWnd.context)
				hook();
		}
		glXMakeContextCurrent(d, None, None, nullptr);
		glXDestroyContext(d, AppWnd.context);
	}
	if (AppWnd.window)
		XDestroyWindow(d, AppWnd.window);
	if (AppWnd.colormap)
		XFreeColormap(d, AppWnd.colormap);
	GammaRestoreIfWritten();
	GammaAttach(nullptr);
	ForgetTransfer();
	XCloseDisplay(d);
	AppWnd = ShellWindow();
	AppView = nullptr;
	fadefullscreen = -1.0;
}

bool Fail(const char* why) {
	fprintf(stderr, "PLATFORM: %s\n", why);
	ReleaseWindow();
	return false;
}

// [SECTION] Keys

struct KeyCharacter {
	KeySym sym;
	unsigned short character;
};

// Keys whose character is not their Latin-1 key symbol: control characters, the keypad, and the function keys,
// which take the characters U+F700 to U+F7FF of the function-key block.
const KeyCharacter kKeyCharacters[] = {
	{XK_Return, 13}, {XK_KP_Enter, 3}, {XK_Escape, 27}, {XK_Tab, 9}, {XK_ISO_Left_Tab, 9}, {XK_BackSpace, 127},
	{XK_KP_Space, 32}, {XK_KP_Tab, 9}, {XK_KP_Equal, '='}, {XK_KP_Multiply, '*'}, {XK_KP_Add, '+'},
	{XK_KP_Separator, ','}, {XK_KP_Subtract, '-'}, {XK_KP_Decimal, '.'}, {XK_KP_Divide, '/'},
	{XK_KP_0, '0'}, {XK_KP_1, '1'}, {XK_KP_2, '2'}, {XK_KP_3, '3'}, {XK_KP_4, '4'},
	{XK_KP_5, '5'}, {XK_KP_6, '6'}, {XK_KP_7, '7'}, {XK_KP_8, '8'}, {XK_KP_9, '9'},
	{XK_Up, 0xF700}, {XK_Down, 0xF701}, {XK_Left, 0xF702}, {XK_Right, 0xF703},
	{XK_KP_Up, 0xF700}, {XK_KP_Down, 0xF701}, {XK_KP_Left, 0xF702}, {XK_KP_Right, 0xF703},
	{XK_KP_F1, 0xF704}, {XK_KP_F2, 0xF705}, {XK_KP_F3, 0xF706}, {XK_KP_F4, 0xF707},
	{XK_Insert, 0xF727}, {XK_KP_Insert, 0xF727}, {XK_Delete, 0xF728}, {XK_KP_Delete, 0xF728},
	{XK_Home, 0xF729}, {XK_KP_Home, 0xF729}, {XK_Begin, 0xF72A}, {XK_KP_Begin, 0xF72A},
	{XK_End, 0xF72B}, {XK_KP_End, 0xF72B}, {XK_Prior, 0xF72C}, {XK_KP_Prior, 0xF72C},
	{XK_Next, 0xF72D}, {XK_KP_Next, 0xF72D}, {XK_Print, 0xF72E}, {XK_Scroll_Lock, 0xF72F},
	{XK_Pause, 0xF730}, {XK_Sys_Req, 0xF731}, {XK_Break, 0xF732}, {XK_Menu, 0xF735}, {XK_Clear, 0xF739},
	{XK_Select, 0xF741}, {XK_Execute, 0xF742}, {XK_Undo, 0xF743}, {XK_Redo, 0xF744}, {XK_Find, 0xF745},
	{XK_Help, 0xF746}, {XK_Mode_switch, 0xF747},
};

// 0 when the key has no character the tables know.
unsigned short KeySymToCharacter(KeySym s) {
	if ((s >= 0x20 && s <= 0x7E) || (s >= 0xA0 && s <= 0xFF))
		return (unsigned short)s;
	if (s >= XK_F1 && s <= XK_F35)
		return (unsigned short)(0xF704 + (s - XK_F1));
	if (s >= 0x1000001 && s <= 0x10000FF)	// a Unicode key symbol in the Latin-1 range
		return (unsigned short)(s - 0x1000000);
	for (const KeyCharacter& k : kKeyCharacters)
		if (k.sym == s)
			return k.character;
	return 0;
}

// The physical code of a modifier key, or 0.
int ModifierKeyCode(KeySym s) {
	switch (s) {
	case XK_Shift_L: return KEYCODE_LEFT_SHIFT;
	case XK_Shift_R: return KEYCODE_RIGHT_SHIFT;
	case XK_Control_L: return KEYCODE_LEFT_CONTROL;
	case XK_Control_R: return KEYCODE_RIGHT_CONTROL;
	case XK_Alt_L: case XK_Meta_L: return KEYCODE_LEFT_OPTION;
	case XK_Alt_R: case XK_Meta_R: case XK_ISO_Level3_Shift: return KEYCODE_RIGHT_OPTION;
	case XK_Super_L: return KEYCODE_LEFT_COMMAND;
	case XK_Super_R: return KEYCODE_RIGHT_COMMAND;
	case XK_Caps_Lock: return KEYCODE_CAPS_LOCK;
	default: return 0;
	}
}

void DispatchKey(const XKeyEvent& e, bool press) {
	Display* d = AppWnd.display;
	unsigned group = e.state & 0x6000;	// the XKB group travels in bits 13 and 14 of the state
	int modifier = ModifierKeyCode(XkbKeycodeToKeysym(d, (KeyCode)e.keycode, 0, 0));
	if (modifier) {
		bool& held = AppWnd.modifierHeld[e.keycode & 255];
		if (press && held)
			return;	// auto-repeat
		held = press;
		if (modifier == KEYCODE_CAPS_LOCK && !press)
			return;	// one event per change of the lock, as its press toggles it
		AppView->flagsChanged(modifier);
		return;
	}
	// The character of the key with only Shift applied: Caps Lock and Option are the tables' business, and no
	// input method composes, so dead keys arrive as such.
	KeySym sym = NoSymbol;
	unsigned consumed = 0;
	XkbLookupKeySym(d, (KeyCode)e.keycode, (e.state & ShiftMask) | group, &consumed, &sym);
	if (IsKeypadKey(sym))	// the keypad types digits, as if Num Lock were always on
		XkbLookupKeySym(d, (KeyCode)e.keycode, AppWnd.numLockMask | group, &consumed, &sym);
	AppKeyEvent k;
	if (sym == XK_dead_circumflex || sym == XK_dead_diaeresis) {
		k.keyCode = KEYCODE_DEAD;
	} else if (unsigned short c = KeySymToCharacter(sym)) {
		k.characters[0] = c;
		k.length = 1;
	}
	if (press)
		AppView->keyDown(k);
	else
		AppView->keyUp(k);
}

void Dispatch(XEvent& e) {
	switch (e.type) {
	case KeyPress:
	case KeyRelease:
		DispatchKey(e.xkey, e.type == KeyPress);
		break;
	case ButtonPress:
		switch (e.xbutton.button) {
		case Button1: AppView->mouseDown(); break;
		case Button3: AppView->rightMouseDown(); break;
		case Button4: AppView->scrollWheel(1.0f); break;	// away from the user
		case Button5: AppView->scrollWheel(-1.0f); break;
		case 6: case 7: AppView->scrollWheel(0.0f); break;	// sideways
		default: AppView->otherMouseDown(); break;
		}
		break;
	case ButtonRelease:
		switch (e.xbutton.button) {
		case Button1: AppView->mouseUp(); break;
		case Button3: AppView->rightMouseUp(); break;
		case Button4: case Button5: case 6: case 7: break;
		default: AppView->otherMouseUp(); break;
		}
		break;
	case MotionNotify: {
		// The view's event methods take bottom-left locations.
		float lx = (float)e.xmotion.x, ly = AppView->frameHeight - 1.0f - (float)e.xmotion.y;
		if (e.xmotion.state & Button1Mask)
			AppView->mouseDragged(lx, ly);
		else if (e.xmotion.state & Button3Mask)
			AppView->rightMouseDragged(lx, ly);
		else if (e.xmotion.state & (Button2Mask | Button4Mask | Button5Mask))
			AppView->otherMouseDragged(lx, ly);
		else
			AppView->mouseMoved(lx, ly);
		break;
	}
	case ConfigureNotify:
		if (e.xconfigure.window == AppWnd.window) {
			AppView->frameWidth = (float)e.xconfigure.width;
			AppView->frameHeight = (float)e.xconfigure.height;
		}
		break;
	case ClientMessage:
		if ((Atom)e.xclient.data.l[0] == AppWnd.wmDelete)
			ApplicationTerminate(0);	// closing the window ends the program
		break;
	default:
		break;
	}
}

}	// namespace

// [SECTION] Window

bool OpenWindowC(int x, int y, int* width, int* height, bool windowedMode) {
	(void)x, (void)y;	// the view fills the X window: there is no frame around it to place it in
	CloseWindowC();

	Display* d = XOpenDisplay(nullptr);
	if (!d) {
		DesktopScale = 0.0f;
		fprintf(stderr, "PLATFORM: no X display\n");
		return false;
	}
	AppWnd.display = d;
	GammaAttach(d);
	int screen = DefaultScreen(d);
	Window root = RootWindow(d, screen);

	int sw, sh;
	MainScreenSize(d, &sw, &sh);
	DesktopScale = (float)(sw > sh ? sw : sh) * (1.0f / 1920.0f);

	int rx = 0, ry = 0, rw = sw, rh = sh;
	if (windowedMode) {
		rw = *width;
		rh = *height;
		rx = (int)((sw - rw) * 0.5);
		ry = (int)((sh - rh) * 0.5);
	}
	if (rw <= 0 || rh <= 0)
		return Fail("window size must be positive");

	// The configuration comes first: on X the window is made with its visual.
	const std::vector<std::string> beforeDriver = LoadedLibraries();
	int glxMajor = 0, glxMinor = 0;
	if (!glXQueryVersion(d, &glxMajor, &glxMinor) || (glxMajor == 1 && glxMinor < 3))
		return Fail("GLX 1.3 is needed");
	const int attributes[] = {
		GLX_X_RENDERABLE, True, GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT,
		GLX_DEPTH_SIZE, 24, GLX_STENCIL_SIZE, 8, GLX_DOUBLEBUFFER, True, None,
	};
	int count = 0;
	GLXFBConfig* configs = glXChooseFBConfig(d, screen, attributes, &count);
	KeepLoadedSince(beforeDriver);	// the driver has made its screens
	GLXFBConfig config = nullptr;
	XVisualInfo* visual = nullptr;
	for (int i = 0; configs && i < count && !visual; i++) {
		visual = glXGetVisualFromFBConfig(d, configs[i]);
		if (visual)
			config = configs[i];
	}
	if (configs)
		XFree(configs);
	if (!visual)
		return Fail("no double-buffered framebuffer configuration with depth 24 and stencil 8");

	AppWnd.colormap = XCreateColormap(d, root, visual->visual, AllocNone);
	XSetWindowAttributes wa = {};
	wa.colormap = AppWnd.colormap;
	wa.border_pixel = 0;
	wa.background_pixmap = None;
	wa.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
					StructureNotifyMask | FocusChangeMask;
	AppWnd.window = XCreateWindow(d, root, rx, ry, (unsigned)rw, (unsigned)rh, 0, visual->depth, InputOutput,
								  visual->visual, CWColormap | CWBorderPixel | CWBackPixmap | CWEventMask, &wa);
	XFree(visual);
	Window w = AppWnd.window;
	XStoreName(d, w, program_invocation_short_name);
	AppWnd.wmDelete = XInternAtom(d, "WM_DELETE_WINDOW", False);
	XSetWMProtocols(d, w, &AppWnd.wmDelete, 1);
	XSizeHints hints = {};
	hints.flags = USPosition | PPosition | USSize | PSize;
	hints.x = rx, hints.y = ry, hints.width = rw, hints.height = rh;
	XSetWMNormalHints(d, w, &hints);
	if (!windowedMode) {
		// Undecorated, covering the screen, above other windows.
		Atom state[2] = {
			XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False),
			XInternAtom(d, "_NET_WM_STATE_ABOVE", False),
		};
		XChangeProperty(d, w, XInternAtom(d, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
						(unsigned char*)state, 2);
		long motif[5] = {2, 0, 0, 0, 0};	// flags: decorations; decorations: none
		Atom motifAtom = XInternAtom(d, "_MOTIF_WM_HINTS", False);
		XChangeProperty(d, w, motifAtom, motifAtom, 32, PropModeReplace, (unsigned char*)motif, 5);
	}
	Bool detectable = False;
	XkbSetDetectableAutoRepeat(d, True, &detectable);	// a held key sends presses only, no release between them
	AppWnd.numLockMask = XkbKeysymToModifiers(d, XK_Num_Lock);

	bool transferRead = false;
	if (!windowedMode && !GammaIsCaptured())
		transferRead = FadeToBlack();

	gTrappedError = 0;
	auto oldHandler = XSetErrorHandler(TrapError);
	AppWnd.context = glXCreateNewContext(d, config, GLX_RGBA_TYPE, nullptr, True);
	XSync(d, False);
	XSetErrorHandler(oldHandler);
	KeepLoadedSince(beforeDriver);	// and whatever its context needed
	if (!AppWnd.context || gTrappedError)
		return Fail("cannot create the OpenGL context");

	*width = rw;
	*height = rh;
	gView = AppOpenGLView();
	gView.frameWidth = (float)rw;
	gView.frameHeight = (float)rh;
	AppView = &gView;

	XMapRaised(d, w);
	// Focus and drawing need the window mapped; a window manager may take a moment.
	XEvent e;
	for (int tries = 0; tries < 2000 && !XCheckTypedWindowEvent(d, w, MapNotify, &e); tries++)
		usleep(1000);
	if (!glXMakeContextCurrent(d, w, w, AppWnd.context))
		return Fail("cannot make the OpenGL context current");
	if (!windowedMode && transferRead)
		fadefullscreen = 0.0;
	SetSwapInterval(d, w);

	gTrappedError = 0;
	oldHandler = XSetErrorHandler(TrapError);
	XSetInputFocus(d, w, RevertToParent, CurrentTime);
	XSync(d, False);
	XSetErrorHandler(oldHandler);

	ResetPendingInput();
	return true;
}

void CloseWindowC() {
	ReleaseWindow();
}

void SetContextCloseHook(void (*hook)()) {
	gContextCloseHook = hook;
	gHookContext = hook ? glXGetCurrentContext() : nullptr;
}

bool ShellHasWindow() {
	return AppView != nullptr;
}

AppOpenGLView* ShellView() {
	return AppView ? AppView : &gDetachedView;
}

void GetWindowSizeC(int* width, int* height) {
	if (!AppView) {
		*width = 0;
		*height = 0;
		return;
	}
	*width = (int)truncf(AppView->frameWidth);
	*height = (int)truncf(AppView->frameHeight);
}

bool ShellScreenSize(int* width, int* height) {
	*width = *height = 0;
	if (!AppWnd.display)
		return false;
	MainScreenSize(AppWnd.display, width, height);
	return true;
}

void ShellFlush() {
	if (AppView)
		glXSwapBuffers(AppWnd.display, AppWnd.window);
}

unsigned long ShellWindowId() {
	return AppView ? AppWnd.window : 0;
}

void ShellWarpPointer(int x, int y) {
	if (!AppView)
		return;
	XWarpPointer(AppWnd.display, None, AppWnd.window, 0, 0, 0, 0, x, y);
	XFlush(AppWnd.display);
}

void* PlatformGetProcAddress(const char* name) {
	return (void*)glXGetProcAddressARB((const GLubyte*)name);
}

// [SECTION] Events

void PollDeviceC() {
	if (AppView) {
		Display* d = AppWnd.display;
		while (XPending(d)) {
			XEvent e;
			XNextEvent(d, &e);
			Dispatch(e);
		}
	}
	DispatchPostedEvents(ShellView());
}
