// Settings of the shadow passes. Globals defined here: ANGLE_FOURTY (main thread only).
#include "scene/Shadows.h"

float ANGLE_FOURTY = 135.0f;
