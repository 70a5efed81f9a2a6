// The world knows its bodies, planes and collision meshes by their places in its tables, and a contact or an event
// names its partner by such a number. The same scene built with other numbers must move exactly as built: partner
// numbers that meet by chance (plane 0, body 0 and mesh 0) are never one partner, nothing is read or reported by
// the wrong number, and nothing follows the table's order where the world's own order (by height) is meant.
#include <gtest/gtest.h>

#include <string>

#include "NumberingScenes.h"

using numbering::AS_BUILT;
using numbering::Difference;
using numbering::Numbering;
using numbering::NUMBERINGS;
using numbering::Scenes;
using numbering::SceneSpec;
using numbering::Simulate;
using numbering::Trace;

TEST(PhysicNumbering, AnotherNumberingOfTheSameSceneMovesItTheSameBitForBit) {
	for (const SceneSpec& s : Scenes()) {
		const Trace built = Simulate(s, AS_BUILT);
		// each scene does what it is there for: its bodies meet, one of them both partners numbered 0 in one frame,
		// its particles touch the bodies and the mesh
		EXPECT_GT(built.bodyEvents + built.planeEvents + built.meshEvents, 0) << s.name;
		if (s.meets >= 0) {
			EXPECT_GT(built.framesMeetingBoth, 0) << s.name;
		}
		if (s.particles > 0) {
			EXPECT_GT(built.particleHits, 0) << s.name;
			EXPECT_GT(built.meshImpacts, 0) << s.name;
		}
		for (const Numbering& n : NUMBERINGS) {
			SCOPED_TRACE(std::string(s.name) + ", " + n.name);
			const Trace other = Simulate(s, n);
			EXPECT_EQ(other.states.size(), built.states.size());
			EXPECT_EQ(Difference(s, built, other), "");
		}
	}
}
