#pragma once

#include <QtGlobal>

// Another process, by its ID, as the tests look at it and end it.
void killProcess(qint64 pid);
// Whether it is gone; one that has ended and waits to be reaped is.
bool processGone(qint64 pid);
