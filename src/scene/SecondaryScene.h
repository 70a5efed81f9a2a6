// Another scene drawn together with this one. The drawing code registers and reads them; the scene object only
// holds the list and empties it.
#pragma once

class ZEB;

struct SecondaryScene {
	ZEB* scene = nullptr; // not owned
};
