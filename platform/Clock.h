#pragma once

#include <QDateTime>

namespace platform {

// Where the program takes "now" from; tests put a fixed clock in its place.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const { return QDateTime::currentDateTime(); }

    static const Clock& system();
};

} // namespace platform
