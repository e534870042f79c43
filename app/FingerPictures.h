#pragma once

#include <QPixmap>

#include <array>

// The three 32 x 32 status pictures, drawn with alpha: waiting for a finger, a template read,
// and start-up, time-out or error.
std::array<QPixmap, 3> drawFingerPictures();
