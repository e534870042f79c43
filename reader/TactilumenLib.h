#pragma once

#include "reader/ControliD.h"
#include "reader/ReaderOperations.h"

#include <QString>

// The steps the program asks of the reader, each one whole operation where the library is (the
// helper that serves it, or a test's table). Template IDs are 32-bit here; -1 means none.

// Opens and closes the library; returns the code that Init gave.
RetCode VerificaLeitor();

// Captures one template; empty unless the capture succeeded. Writes retCodeStatus and msgStatus
// only on the paths where they say something.
QString RetornarDigital(RetCode& retCodeStatus, QString& msgStatus);

// What scanidBIO answers when the library could not finish the search: its Init failed, one of
// its calls answered ERROR_IO_ON_HOST (an exchange with the reader that failed), or the helper
// stopped under it. The template may well be stored: it must not be taken for an unknown one.
inline constexpr int kIdentifyUnfinished = reader_operations::kIdentifyUnfinished;

// The ID of the first stored template that matches, -1 when none does, or kIdentifyUnfinished.
int scanidBIO(const QString& templ);

// What SaveNewTemplate answers when the helper ended (or went silent) once it had the template:
// the reader may have stored it just before. Identifying it tells.
inline constexpr int kEnrolUnfinished = -2;

// Stores the template under a new ID and returns it, -1 when it was not stored, or
// kEnrolUnfinished. Opens no bracket of its own.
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

// Erases every template in the reader; no bracket of its own.
RetCode EraseAllTemplates();

// The library's text for a code.
QString errorMessageOf(RetCode code);
