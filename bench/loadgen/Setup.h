#pragma once

// The generator's own surroundings, before anything is measured.

#include "Options.h"

#include <string>

// A network namespace of our own: nobody else's server on our ports, and no
// traffic beyond its loopback. False (errno set) where we may not have one.
bool EnterOwnNetworkNamespace();
// Enough descriptors for every connection the options ask for.
void RaiseOwnDescriptorLimit(const Options& options);
// Pins the generator as --pin says; the CPU for the servers, or -1.
int PinGenerator(const std::string& pin);
// Without ser2net installed, the generator says so and measures the rest.
void SkipMissingSer2net(Options& options);
// The directory for logs and configuration: the one asked for, or a new one.
std::string MakeWorkDir(const std::string& wanted);
