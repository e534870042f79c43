#pragma once

#include "platform/Dialogs.h"
#include "platform/Errors.h"

#include <exception>
#include <utility>

namespace platform {

// Runs one event handler. An error that escapes it ends the handler, the standard error box
// shows its text and the program goes on; Qt would otherwise let it unwind through the event loop.
template <typename Handler>
void runGuarded(Dialogs& dialogs, Handler&& handler)
{
    try {
        std::forward<Handler>(handler)();
    } catch (const Error& error) {
        dialogs.showError(error.message());
    } catch (const std::exception& error) {
        dialogs.showError(QString::fromLocal8Bit(error.what()));
    }
}

} // namespace platform
