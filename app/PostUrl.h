#pragma once

#include <QString>

// The query the server receives, with its three placeholders.
inline const QString mCodServer = QStringLiteral("?template=%VALUE_TEMPLATE%&id=%ID%&idbio=%DEVICE_SERIAL%");

// Percent-encoding by UTF-16 code unit: letters, digits and !$'()*-.@_ kept, space as "+",
// every other code unit below 128 as %XX, others as the %XX of their UTF-8 bytes.
QString URLEncode(const QString& s);

// The post's URL: server + ":" + port + query, each placeholder replaced once, in order.
QString buildPostUrl(const QString& server, const QString& port, const QString& templ, int id,
                     const QString& serial);
