#include "platform/HttpClient.h"

#include "platform/AnsiCodePage.h"

#include <QNetworkCookie>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>

#include <algorithm>

#include <curl/curl.h>

namespace platform {

const char* const HttpClient::kAccept = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
const char* const HttpClient::kUserAgent = "Mozilla/3.0 (compatible; Indy Library)";

namespace {

// The pieces of an absolute URL as the request needs them.
struct Target {
    QByteArray origin;        // scheme://authority/, what curl connects to
    QByteArray requestTarget; // path and query exactly as built; "/" before a bare query
    QByteArray hostHeader;    // the host and port texts as typed, the scheme's default port left out
    QString originKey;        // scheme, host and port: one kept connection for each
    QUrl cookieUrl;
    QString error;
};

// curl would write the port as the number it read ("08077" as 8077); the header carries the
// port text as typed, and none for the scheme's default port.
QString hostHeaderOf(const QString& authority, const QString& scheme, int port)
{
    // A bracketed IPv6 address holds colons of its own.
    const qsizetype hostEnd = authority.startsWith(QLatin1Char('['))
                                  ? authority.indexOf(QLatin1Char(']')) + 1
                                  : authority.indexOf(QLatin1Char(':'));
    if (hostEnd <= 0 || hostEnd >= authority.size())
        return authority;
    const QString portText = authority.mid(hostEnd + 1);
    const bool defaultPort = (scheme == QLatin1String("http") && port == 80) || (scheme == QLatin1String("https") && port == 443);
    return portText.isEmpty() || defaultPort ? authority.left(hostEnd) : authority;
}

Target parseTarget(const QString& url)
{
    Target target;
    const qsizetype schemeEnd = url.indexOf(QLatin1String("://"));
    if (schemeEnd <= 0) {
        // Named without what looks like a user and password before an "@", which no box shows.
        const qsizetype hostEnd = url.indexOf(QRegularExpression(QStringLiteral("[/?]")));
        const QString shown = url.mid(url.left(hostEnd < 0 ? url.size() : hostEnd).lastIndexOf(QLatin1Char('@')) + 1);
        target.error = QStringLiteral("Endereço sem \"://\", não é uma URL absoluta: %1").arg(shown);
        return target;
    }
    const QString afterScheme = url.mid(schemeEnd + 3);
    qsizetype authorityEnd = afterScheme.indexOf(QLatin1Char('/'));
    const qsizetype query = afterScheme.indexOf(QLatin1Char('?'));
    if (authorityEnd < 0 || (query >= 0 && query < authorityEnd))
        authorityEnd = query;
    QString authority = authorityEnd < 0 ? afterScheme : afterScheme.left(authorityEnd);
    // The client offers no credentials: a user and password in the server text are dropped, up
    // to the host's "@", the last one, whatever characters the password holds.
    const qsizetype userInfoEnd = authority.lastIndexOf(QLatin1Char('@')) + 1;
    authority = authority.mid(userInfoEnd);
    QString rest = authorityEnd < 0 ? QString() : afterScheme.mid(authorityEnd);
    if (!rest.startsWith(QLatin1Char('/')))
        rest.prepend(QLatin1Char('/'));
    const bool printable = std::all_of(rest.begin(), rest.end(), [](QChar c) { return c.unicode() > 32 && c.unicode() < 127; });
    if (!printable) {
        // Named without its password, which no box shows.
        const QString shown = url.left(schemeEnd + 3) + afterScheme.mid(userInfoEnd);
        target.error = QStringLiteral("Caractere inválido no caminho da URL: %1").arg(shown);
        return target;
    }

    // curl's own parser checks the scheme, host and port and names what is wrong with them.
    const QByteArray origin = (url.left(schemeEnd) + QLatin1String("://") + authority + QLatin1Char('/')).toUtf8();
    CURLU* parsed = curl_url();
    const CURLUcode rc = curl_url_set(parsed, CURLUPART_URL, origin.constData(), 0);
    if (rc != CURLUE_OK) {
        target.error = QString::fromUtf8(curl_url_strerror(rc));
        curl_url_cleanup(parsed);
        return target;
    }
    const auto part = [&](CURLUPart which, unsigned flags = 0) {
        char* text = nullptr;
        QString value;
        if (curl_url_get(parsed, which, &text, flags) == CURLUE_OK)
            value = QString::fromUtf8(text);
        curl_free(text);
        return value;
    };
    const QString scheme = part(CURLUPART_SCHEME);
    const QString host = part(CURLUPART_HOST);
    const QString port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    curl_url_cleanup(parsed);

    target.origin = origin;
    target.requestTarget = rest.toLatin1();
    target.hostHeader = hostHeaderOf(authority, scheme, port.toInt()).toUtf8();
    target.originKey = scheme + QLatin1String("://") + host + QLatin1Char(':') + port;
    // QUrl would read "localhost:8077?..." as a scheme; the parts come from curl's parse.
    QUrl cookieUrl;
    cookieUrl.setScheme(scheme);
    cookieUrl.setHost(host);
    cookieUrl.setPort(port.toInt());
    cookieUrl.setPath(rest.left(rest.indexOf(QLatin1Char('?'))), QUrl::TolerantMode);
    target.cookieUrl = cookieUrl;
    return target;
}

struct Exchange {
    QByteArray statusLine; // the first line of the last header block
    QList<QByteArray> setCookies;
    QByteArray body;       // the response buffer; nothing reads it
};

size_t onHeader(char* data, size_t size, size_t count, void* user)
{
    auto* exchange = static_cast<Exchange*>(user);
    const QByteArray line = QByteArray(data, qsizetype(size * count)).trimmed();
    if (line.startsWith("HTTP/")) {
        // A new block: an interim 100 is replaced by the answer that follows it.
        exchange->statusLine = line;
        exchange->setCookies.clear();
    } else if (line.size() > 11 && qstrnicmp(line.constData(), "set-cookie:", 11) == 0) {
        exchange->setCookies << line.mid(11).trimmed();
    }
    return size * count;
}

size_t onBody(char* data, size_t size, size_t count, void* user)
{
    static_cast<Exchange*>(user)->body.append(data, qsizetype(size * count));
    return size * count;
}

// curl asks at least about once a second, also while nothing comes.
int onProgress(void* abandoned, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<const std::atomic<bool>*>(abandoned)->load() ? 1 : 0;
}

} // namespace

QString decodeClientError(const QByteArray& text)
{
    QStringDecoder utf8(QStringConverter::Utf8);
    const QString decoded = utf8.decode(text);
    // Not UTF-8: Windows' own message, which curl converts with the C runtime's wcstombs. In its
    // default "C" locale that keeps code points below 256 as single bytes, which the system's
    // 8-bit code page reads the same for a Western language; under a set locale it is that page.
    return utf8.hasError() ? fromAnsi(text) : decoded;
}

// One curl handle keeps one connection to one origin; a new origin gets a new handle, so the
// old connection is closed before the new one opens.
struct HttpClient::Session {
    Session(const QString& key, const HttpOptions& options, const std::atomic<bool>& abandoned)
        : originKey(key), handle(curl_easy_init())
    {
        fixedHeaders = curl_slist_append(nullptr, (QByteArray("Accept: ") + kAccept).constData());
        fixedHeaders = curl_slist_append(fixedHeaders, (QByteArray("User-Agent: ") + kUserAgent).constData());
        errorText[0] = '\0';
        curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(handle, CURLOPT_PROXY, "");
        curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(handle, CURLOPT_MAXCONNECTS, 1L);
        curl_easy_setopt(handle, CURLOPT_MAXAGE_CONN, 24L * 3600L);
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, options.connectTimeoutMs);
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, options.totalTimeoutMs);
        curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
        // Windows' own check (Schannel) is strict by default and refuses a company authority that
        // publishes no reachable revocation list; the chain and the host name stay verified, and
        // a certificate known to be revoked is still refused. OpenSSL ignores the option.
        curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, long(CURLSSLOPT_REVOKE_BEST_EFFORT));
        curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, onHeader);
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, onBody);
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(&abandoned));
        if (!options.testAuthorityFile.isEmpty()) {
            authority = options.testAuthorityFile.toLocal8Bit();
            curl_easy_setopt(handle, CURLOPT_CAINFO, authority.constData());
        }
        if (!options.testConnectTo.isEmpty()) {
            connectTo = curl_slist_append(nullptr, options.testConnectTo.toLatin1().constData());
            curl_easy_setopt(handle, CURLOPT_CONNECT_TO, connectTo);
        }
    }
    ~Session()
    {
        curl_easy_cleanup(handle);
        curl_slist_free_all(connectTo);
        curl_slist_free_all(fixedHeaders);
        curl_slist_free_all(headers);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    QString originKey;
    CURL* handle;
    curl_slist* fixedHeaders = nullptr;
    curl_slist* connectTo = nullptr;
    curl_slist* headers = nullptr; // Host, the fixed ones and Cookie, rebuilt per request
    QByteArray authority;
    char errorText[CURL_ERROR_SIZE];
};

HttpClient::HttpClient(HttpOptions options) : mOptions(std::move(options))
{
    // On the thread that makes the client, before the exchanges run on another: libcurl's global
    // start (Winsock's on Windows) must not run while other threads do.
    static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)initialised;
}

HttpClient::~HttpClient() = default;

HttpResult HttpClient::get(const QString& url)
{
    HttpResult result;
    const Target target = parseTarget(url);
    if (!target.error.isEmpty()) {
        result.error = target.error;
        return result;
    }
    if (!mSession || mSession->originKey != target.originKey) {
        mSession.reset();
        mSession = std::make_unique<Session>(target.originKey, mOptions, mAbandoned);
    }
    Session& session = *mSession;

    QByteArray cookie;
    for (const QNetworkCookie& c : mCookies.cookiesForUrl(target.cookieUrl))
        cookie += (cookie.isEmpty() ? "" : "; ") + c.name() + '=' + c.value();
    curl_slist_free_all(session.headers);
    session.headers = curl_slist_append(nullptr, ("Host: " + target.hostHeader).constData());
    for (curl_slist* h = session.fixedHeaders; h; h = h->next)
        session.headers = curl_slist_append(session.headers, h->data);
    if (!cookie.isEmpty())
        session.headers = curl_slist_append(session.headers, ("Cookie: " + cookie).constData());

    Exchange exchange;
    session.errorText[0] = '\0';
    curl_easy_setopt(session.handle, CURLOPT_URL, target.origin.constData());
    curl_easy_setopt(session.handle, CURLOPT_REQUEST_TARGET, target.requestTarget.constData());
    curl_easy_setopt(session.handle, CURLOPT_HTTPHEADER, session.headers);
    curl_easy_setopt(session.handle, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(session.handle, CURLOPT_WRITEDATA, &exchange);
    // curl resends a GET once by itself when a kept connection dies before answering; a GET
    // changes nothing on the server, so that is safe.
    const CURLcode rc = curl_easy_perform(session.handle);

    for (const QByteArray& header : exchange.setCookies)
        mCookies.setCookiesFromUrl(QNetworkCookie::parseCookies(header), target.cookieUrl);
    curl_easy_getinfo(session.handle, CURLINFO_RESPONSE_CODE, &result.status);
    if (rc != CURLE_OK) {
        result.error = decodeClientError(session.errorText[0] ? session.errorText : curl_easy_strerror(rc));
        mSession.reset(); // the connection is in no known state
        return result;
    }
    result.ok = result.status >= 200 && result.status < 300;
    if (!result.ok)
        result.error = QString::fromLatin1(exchange.statusLine);
    return result;
}

} // namespace platform
