// Where the chart's cursor stands for a frame shown at a given video time.
#pragma once

// Default mode: the position bar reads whole seconds (the milliseconds divided by 1000, fraction
// dropped) and the cursor is that plus the offset's whole seconds. Exact mode: the frame's time in
// whole milliseconds, as the player reports positions, mapped to data time by the alignment: that
// time x (1 + ratePpm x 10^-6) plus the offset in seconds (ratePpm only counts in exact mode).
double CursorTimeForFrame(double frameSeconds, double offset, bool exact, double ratePpm = 0);

// The whole seconds the default mode's offset box yields for a typed value: a whole number counts,
// any other (1.5) counts as 0.
int WholeSecondsOffset(double offset);
