#pragma once

#include "reader/ControliD.h"

#include <QString>

// The four steps the program asks of the reader. Template IDs are 32-bit here; -1 means none.

// Opens and closes the library; returns the code that Init gave.
RetCode VerificaLeitor();

// Captures one template; empty unless the capture succeeded. Writes retCodeStatus and msgStatus
// only on the paths where they say something.
QString RetornarDigital(RetCode& retCodeStatus, QString& msgStatus);

// What scanidBIO answers when the library could not finish the search: its Init failed, or one of
// its calls answered ERROR_IO_ON_HOST (a library that stopped, or an exchange with the reader that
// failed). The template may well be stored: it must not be taken for an unknown one.
inline constexpr int kIdentifyUnfinished = -2;

// The ID of the first stored template that matches, -1 when none does, or kIdentifyUnfinished.
int scanidBIO(const QString& templ);

// Stores the template under a new ID and returns it, or -1. Opens no bracket of its own.
int SaveNewTemplate(const QString& stemplate);

// The reader's identity, read in a bracket of its own.
struct DeviceIdentity {
    RetCode code = RetCode::SUCCESS; // Init's when it failed, else GetDeviceInfo's
    bool asked = false;              // Init let GetDeviceInfo run: the texts are what it gave
    QString version;
    QString serialNumber;
    QString model;
    QString message; // the library's text for a failing code
};
DeviceIdentity readDeviceIdentity();

// The library's text for a code.
QString errorMessageOf(RetCode code);
