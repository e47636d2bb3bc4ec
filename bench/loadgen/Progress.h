#pragma once

// One line on standard error: what the generator is doing, and each figure
// as it is taken. The report goes to standard output.
void Progress(const char* format, ...) __attribute__((format(printf, 1, 2)));
