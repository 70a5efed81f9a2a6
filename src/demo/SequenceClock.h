#pragma once
// The sequence's own clock, the one the music keeps: started with the chain (just after the music), it knows the
// planned time of what the chain is doing, so that each wait of the sequence (the chain's pauses, a card's hold,
// an effect's load compensation) takes off what the steps before it ran late, or adds what they ran short. Frames
// that cost more than planned then cost the waits, not the sequence's step with the music. Without it (an effect
// or a card run on its own) the waits are their own lengths. Globals: the clock's start and the planned point.
// Main thread only.

// Starts the clock: now is the sequence's time 0, and the planned point is 0.
void SequenceClockStart();
void SequenceClockStop();
bool SequenceClockRunning();
// The planned point on the sequence's time (seconds from its start): where the chain should be now. When the
// chain is more than a second (and two of its last frames) ahead of it (Space cut a step short), the plan moves to
// now.
void SequencePlanAt(double seconds);
// Milliseconds now is past the planned point (negative when ahead of it); 0 when the clock does not run.
int SequenceLateMs();

// The planned end of the step the chain is in (seconds from the sequence's start), where its effect's frames end.
void SequenceStepEnds(double seconds);
// Seconds from now to the step's planned end (negative once past it); false when the clock does not run or no end
// is set, and the effect keeps its own length.
bool SequenceStepLeft(double* seconds);

// The length of the last frame a paced loop of the sequence measured (seconds): a loop's first frame has no length
// of its own yet, and one that costs as much as what is left of its phase is better not drawn. 0 before any, and
// when the clock does not run.
void SequenceFrameTook(double seconds);
double SequenceLastFrame();
