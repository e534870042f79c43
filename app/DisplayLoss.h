#pragma once

#include <functional>

// Qt's X11 plug-in ends the program with exit(1) when the display server goes away, from inside
// whatever event loop then runs (the wait for a finger among them). The process's static objects
// would then be destroyed while the reader's thread may still be inside the library. Told first,
// through the plug-in's warning, `save` runs on the window's thread and the process ends there at
// once, with the same exit code. Call once the window exists.
void onDisplayLost(std::function<void()> save);
