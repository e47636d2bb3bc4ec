#pragma once

// What ties a program's windows to its desktop entry: the class in WM_CLASS
// (the entry's StartupWMClass), the Wayland app id, and the package's icon.
// Call once the application object exists, before the first window.
void ShowAsDesktopEntry(const char* entryName);
