#pragma once

#include "reader/ControliD.h"
#include "reader/LibraryLink.h"

#include <QString>

#include <functional>

// The reader library's calls forwarded to a server through a link, as one more source of the
// binding's table: each call crosses the wire, waits for its answer and brings back every output,
// which the table's own free functions give back.
//
// A server that ends in the middle of a call (a crash in the library, killed, the pipe broken)
// makes that call answer kStopped, and the notice says so once. Inside an Init...Terminate
// bracket the calls after it answer kStopped at once, Terminate included, since the library
// they were meant for is gone; the call after that starts a server again.
namespace ForwardedLibrary {

inline constexpr RetCode kStopped = RetCode::ERROR_IO_ON_HOST;

// The forwarding table; its calls go through the link in use.
const CidbioFunctions& functions();
// nullptr: no link, and every call answers kStopped.
void useLink(LibraryLink* link);
// Told, once each time, that the server stopped, in Portuguese.
void onStopped(std::function<void(const QString&)> notice);
// Buffers the table handed out and its free functions have not had back yet.
int handedOutNotFreed();

} // namespace ForwardedLibrary
