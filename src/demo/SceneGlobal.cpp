// The one scene of the demonstration. Static storage is zero-filled before the constructor runs, which the
// scene's construction counts on. Globals defined here: Scene (main thread only).
#include "scene/ZEB.h"

ZEB Scene;
