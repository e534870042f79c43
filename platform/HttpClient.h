#pragma once

#include <QNetworkCookieJar>
#include <QString>

#include <atomic>
#include <memory>

namespace platform {

struct HttpOptions {
    // Tests only: trust this authority (a PEM file) in place of the system's. Never a setting.
    QString testAuthorityFile;
    // Tests only: "HOST:PORT:TO-HOST:TO-PORT" sends what is meant for HOST:PORT to a test server,
    // so that a scheme's default port can be tried without owning it.
    QString testConnectTo;
    long connectTimeoutMs = 10000;
    long totalTimeoutMs = 30000;
};

struct HttpResult {
    bool ok = false;   // a final status of 2xx
    long status = 0;   // the final status, when one came
    QString error;     // the status line, or the client's description of the failure
};

// The client's error text: UTF-8 where it is valid UTF-8; Windows' own messages reach it as
// 8-bit text in the system's language.
QString decodeClientError(const QByteArray& text);

// One blocking HTTP GET at a time over libcurl, with the original client's request: the
// request target exactly as built, Host, Accept, User-Agent and the matching cookies, nothing
// else. The connection is kept for the next GET to the same origin; cookies live in memory.
class HttpClient {
public:
    explicit HttpClient(HttpOptions options = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    HttpResult get(const QString& url);
    // From another thread than get's: the exchange under way ends within a second or so, with an
    // error, and so does any later one. For a program that ends without waiting for it.
    void abandon() { mAbandoned = true; }

    static const char* const kAccept;
    static const char* const kUserAgent;

private:
    struct Session;
    HttpOptions mOptions;
    std::unique_ptr<Session> mSession;
    std::atomic<bool> mAbandoned{false};
    QNetworkCookieJar mCookies;
};

} // namespace platform
