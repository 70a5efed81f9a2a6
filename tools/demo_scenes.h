// The scene files of the demonstration's data folder.
#pragma once

#include <string>

// The wormhole scene's tube and its flight; the data test checks the saved path against them.
constexpr float kTubeLength = 120.0f;
constexpr float kTubeRadius = 3.0f;
constexpr int kWormholeKeys = 48;
// The x of the tube's axis at depth z (the tube bends gently; y of the axis is 0).
float WormholeAxisX(float z);

// Writes stars, monarch, meuf, foetus, ripple, skull and wormhole .zeb into dir; false when one could not be written.
bool WriteDemoScenes(const std::string& dir);

// The skull scene through the engine's own writer, and through the independent writer of scene files (python3 and
// the writer's script from the source tree); scratchDir takes the files made on the way. False when not written.
bool SaveSkullWithEngine(const std::string& path, const std::string& scratchDir);
bool WriteSkullWithWriter(const std::string& path, const std::string& scratchDir);
