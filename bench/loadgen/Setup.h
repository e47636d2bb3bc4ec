#pragma once

// The generator's own surroundings, before anything is measured.

#include "bench/loadgen/Options.h"

#include <string>

// Runs the generator again, with the same arguments, inside what the options
// ask for and it is not in yet: as root a network namespace of its own
// (tests/support/with-own-network.sh: nobody else's server on its ports, no
// traffic beyond its loopback), and for --platform=x an X server with a
// window manager (tests/support/with-desktop.sh). Returns when it is in
// both already, or, without root, in all it can have.
void EnterSandbox(const Options& options, char** argv);
// Enough descriptors for every connection the options ask for.
void RaiseOwnDescriptorLimit(const Options& options);
// Pins the generator as --pin says; the CPU for the servers, or -1.
int PinGenerator(const std::string& pin);
// Without ser2net installed, the generator says so and measures the rest.
void SkipMissingSer2net(Options& options);
// The directory for logs and configuration: the one asked for, or a new one.
std::string MakeWorkDir(const std::string& wanted);
