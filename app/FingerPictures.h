#pragma once

#include <QPixmap>
#include <QString>

#include <array>

// The three 32 x 32 status pictures, drawn with alpha: waiting for a finger, a template read,
// and start-up, time-out or error. ratio: device pixels per logical pixel of the screen.
std::array<QPixmap, 3> drawFingerPictures(qreal ratio = 1.0);

// What a screen reader says for each picture.
QString statusPictureName(int picture);
