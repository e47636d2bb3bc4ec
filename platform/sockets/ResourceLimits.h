#pragma once

// Raises the soft limit on open descriptors as far as the hard limit allows,
// so that a listener takes thousands of connections without any setting.
void RaiseDescriptorLimit();
