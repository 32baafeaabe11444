// bench_playthrough's PulseAudio case (bench_playthrough_pulse.cpp).
#pragma once

#include <QString>

// Runs each side for `seconds` on a private PulseAudio server and prints the click delays;
// `zarvoPlay` and `peer` are the programs' paths. Answers the exit code.
int runPulseBench(double seconds, const QString &zarvoPlay, const QString &peer);
