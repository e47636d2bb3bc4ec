// Stands in for a port library that lacks PortOut: same soname, another
// function.
extern "C" __attribute__((visibility("default"))) void PortIn() { }
