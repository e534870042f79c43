#pragma once

#include <QString>
#include <stdexcept>

namespace platform {

// The one error type that the program raises itself; it carries the text the error box shows.
class Error : public std::runtime_error {
public:
    explicit Error(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

// A text that does not read as the value asked for (a Boolean or an integer).
class ConvertError : public Error {
public:
    using Error::Error;
};

} // namespace platform
