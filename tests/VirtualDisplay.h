#pragma once

// Makes a bare virtual X server (Xvfb, no window manager) usable for the framework's windows.
// Call before the framework first talks to the display; does nothing without a display.
void prepareVirtualDisplay();
