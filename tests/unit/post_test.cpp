// Posting: the URL, the exact request on the wire, the outcomes, and the window's report.
#include "FormFixture.h"
#include "RawHttpServer.h"

#include "app/PostUrl.h"
#include "platform/HttpClient.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QLineEdit>
#include <QTabWidget>

using platform::HttpClient;

// URLEncode works as form encoding does, a space becoming "+", but converts one UTF-16 code unit
// at a time. A character outside the basic plane is two surrogates, and neither half is a
// character alone, so each turns into U+FFFD, "%EF%BF%BD": a lone 0xD83D gives it once, the emoji
// twice. The marks in "!$'()*-.@_" pass through unchanged, while "~" is escaped.
TEST(URLEncode, byUtf16CodeUnit)
{
    const std::pair<QString, QString> cases[] = {
        {"a b", "a+b"},
        {"x+y/z=", "x%2By%2Fz%3D"},
        {u"é"_qs, "%C3%A9"},
        {"100%", "100%25"},
        {"", ""},
        {"!$'()*-.@_", "!$'()*-.@_"},
        {"AZaz09", "AZaz09"},
        {"~\"#&,:;<>?[\\]^`{|}", "%7E%22%23%26%2C%3A%3B%3C%3E%3F%5B%5C%5D%5E%60%7B%7C%7D"},
        {QString(QChar(0)) + QChar(31) + QChar(127), "%00%1F%7F"},
        {u"€"_qs, "%E2%82%AC"},
        {QString(QChar(0xD83D)), "%EF%BF%BD"},
        {u"😀"_qs, "%EF%BF%BD%EF%BF%BD"},
    };
    for (const auto& [input, output] : cases)
        EXPECT_EQ(URLEncode(input), output) << input.toStdString();
}

// The server text and the port are joined with a ":" even when the port is empty or the server
// text ends in "/". Each placeholder is filled at its first place only, so a server text that
// itself holds %ID% takes the id, and the query keeps a literal "id=%ID%".
TEST(PostUrl, placeholdersReplacedOnceInOrder)
{
    // The template and the serial are encoded on their way in, so callers pass them raw: "a+b"
    // arrives as "a%2Bb" and "S 1" as "S+1". The id may be negative.
    EXPECT_EQ(buildPostUrl("http://h", "8077", "a+b", -3, "S 1"), "http://h:8077?template=a%2Bb&id=-3&idbio=S+1");
    EXPECT_EQ(buildPostUrl("http://h/", "8077", "", 0, ""), "http://h/:8077?template=&id=0&idbio=");
    EXPECT_EQ(buildPostUrl("http://h/%ID%", "", "t", 5, "s"), "http://h/5:?template=t&id=%ID%&idbio=s");
}

namespace {

// Builds the whole request for a byte by byte comparison, so an added, missing or reordered header
// fails the tests that use it. The Cookie line comes last, and is left out entirely when no cookie
// is given.
QByteArray expectedRequest(const QByteArray& target, const QByteArray& host, const QByteArray& cookie = {})
{
    return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nAccept: " + HttpClient::kAccept
           + "\r\nUser-Agent: " + HttpClient::kUserAgent + "\r\n" + (cookie.isEmpty() ? "" : "Cookie: " + cookie + "\r\n")
           + "\r\n";
}

// Limits short enough for a test to wait out. The two differ so that the time waited tells which
// one ended a request: about 1500 ms is the total limit, not the 1000 ms one for connecting.
platform::HttpOptions shortLimits()
{
    platform::HttpOptions options;
    options.connectTimeoutMs = 1000;
    options.totalTimeoutMs = 1500;
    return options;
}

} // namespace

TEST(HttpClient, requestBytesAreExactlyAsBuilt)
{
    RawHttpServer server;
    HttpClient client(shortLimits());
    const QByteArray host = "127.0.0.1:" + QByteArray::number(server.port());
    const QString base = "http://127.0.0.1";
    const QString port = QString::number(server.port());
    struct Case {
        QString url;
        QByteArray target;
    };
    const Case cases[] = {
        {buildPostUrl(base, port, "a+b/=", 7, "S1"), "/?template=a%2Bb%2F%3D&id=7&idbio=S1"},
        {buildPostUrl(base + ":" + port + "/", "8077", "t", 1, "s"), "/:8077?template=t&id=1&idbio=s"},
        {buildPostUrl(base + ":" + port + "/%ID%", "", "t", 9, "s"), "/9:?template=t&id=%ID%&idbio=s"},
        {buildPostUrl(base + ":" + port + "/a/../b", "x", "t", 1, "s"), "/a/../b:x?template=t&id=1&idbio=s"},
        // No credentials go out, whatever the server text holds.
        {buildPostUrl("http://u:p@127.0.0.1", port, "t", 2, "s"), "/?template=t&id=2&idbio=s"},
        {buildPostUrl("http://user@127.0.0.1", port, "t", 3, "s"), "/?template=t&id=3&idbio=s"},
        {buildPostUrl("http://op:p@ss@127.0.0.1", port, "t", 4, "s"), "/?template=t&id=4&idbio=s"},
        {buildPostUrl("http://a@b:c@@d@127.0.0.1", port, "t", 5, "s"), "/?template=t&id=5&idbio=s"},
        // An "@" after the host is the path's.
        {buildPostUrl(base + ":" + port + "/p@th", "x", "t", 6, "s"), "/p@th:x?template=t&id=6&idbio=s"},
    };
    // One client serves all the cases, since the connection count after the loop is meaningful
    // only if they share it.
    for (const Case& c : cases) {
        const platform::HttpResult result = client.get(c.url);
        EXPECT_TRUE(result.ok) << result.error.toStdString();
        ASSERT_FALSE(server.requests().isEmpty());
        EXPECT_EQ(server.requests().last(), expectedRequest(c.target, host)) << c.url.toStdString();
    }
    EXPECT_EQ(server.connections(), 1); // one kept connection for every post
}

// The Host header names the port, as its text was typed, unless it is the scheme's default; an
// empty port text means that default. What is meant for port 80 reaches the test server through
// a test option.
TEST(HttpClient, hostHeaderNamesOnlyAPortOtherThanTheDefault)
{
    RawHttpServer server;
    platform::HttpOptions options = shortLimits();
    // The text reads as host and port asked for, then host and port really connected to. It
    // redirects only what is meant for port 80; the cases that use the server's own port reach it
    // directly.
    options.testConnectTo = "127.0.0.1:80:127.0.0.1:" + QString::number(server.port());
    HttpClient client(options);
    const QString port = QString::number(server.port());
    // The port is compared with the default as a number, so "080" counts as 80 and is dropped from
    // the header. One that is not the default keeps its leading zeros there.
    const std::pair<QString, QByteArray> cases[] = {
        {buildPostUrl("http://127.0.0.1", "80", "t", 1, "s"), "127.0.0.1"},
        {buildPostUrl("http://127.0.0.1", "", "t", 2, "s"), "127.0.0.1"},
        {buildPostUrl("HTTP://127.0.0.1", "80", "t", 3, "s"), "127.0.0.1"},
        {buildPostUrl("http://127.0.0.1", "080", "t", 4, "s"), "127.0.0.1"},
        // A text that a number would not give back goes out as typed.
        {buildPostUrl("http://127.0.0.1", "0" + port, "t", 5, "s"), "127.0.0.1:0" + port.toLatin1()},
        {buildPostUrl("http://127.0.0.1", "00" + port, "t", 6, "s"), "127.0.0.1:00" + port.toLatin1()},
        {buildPostUrl("http://127.0.0.1", port, "t", 7, "s"), "127.0.0.1:" + port.toLatin1()},
    };
    for (const auto& [url, host] : cases) {
        const platform::HttpResult result = client.get(url);
        EXPECT_TRUE(result.ok) << url.toStdString() << ": " << result.error.toStdString();
        ASSERT_FALSE(server.requests().isEmpty());
        // These URLs have no path, so the target expected on the wire is the URL from its "?" on,
        // with a "/" put before it.
        EXPECT_EQ(server.requests().last(), expectedRequest(url.mid(url.indexOf('?')).prepend('/').toLatin1(), host))
            << url.toStdString();
    }
    // The check on the last request alone would not notice an extra one before it; this shows that
    // each case sent exactly one.
    EXPECT_EQ(server.requests().size(), qsizetype(std::size(cases)));
}

// An IPv6 address keeps its brackets in the Host header, with the port as for any host. What is
// meant for [::1] reaches the test server through a test option.
TEST(HttpClient, hostHeaderOfAnIPv6Address_keepsItsBrackets)
{
    RawHttpServer server;
    const QString serverPort = QString::number(server.port());
    struct Case {
        QString url;
        QString connectedPort; // the one the client connects to, the scheme's default or the text's
        QByteArray host;
    };
    const Case cases[] = {
        {buildPostUrl("http://[::1]", "", "t", 1, "s"), "80", "[::1]"},
        {buildPostUrl("http://[::1]", "80", "t", 2, "s"), "80", "[::1]"},
        {buildPostUrl("http://[::1]", "8077", "t", 3, "s"), "8077", "[::1]:8077"},
        {"http://[::1]/?template=t&id=4&idbio=s", "80", "[::1]"},
    };
    for (const Case& c : cases) {
        platform::HttpOptions options = shortLimits();
        // The redirect is fixed when the client is built and must name the port of the case, so
        // each case needs a client of its own. The one server takes all their requests.
        options.testConnectTo = "[::1]:" + c.connectedPort + ":127.0.0.1:" + serverPort;
        HttpClient client(options);
        const platform::HttpResult result = client.get(c.url);
        EXPECT_TRUE(result.ok) << c.url.toStdString() << ": " << result.error.toStdString();
        ASSERT_FALSE(server.requests().isEmpty());
        // The last case already has a "/" before its "?". Cutting at the "?" drops it and the
        // prepend puts it back, so one expression covers all four URLs.
        EXPECT_EQ(server.requests().last(), expectedRequest(c.url.mid(c.url.indexOf('?')).prepend('/').toLatin1(), c.host))
            << c.url.toStdString();
    }
    EXPECT_EQ(server.requests().size(), qsizetype(std::size(cases)));
}

// A server text that is no URL is named in the box without what looks like its password.
TEST(HttpClient, serverTextWithoutScheme_isNamedWithoutItsPassword)
{
    HttpClient client(shortLimits());
    const std::pair<QString, QString> cases[] = {
        {"op:senha@10.0.0.1:8077?template=t", u"Endereço sem \"://\", não é uma URL absoluta: 10.0.0.1:8077?template=t"_qs},
        {"10.0.0.1:8077/p@th", u"Endereço sem \"://\", não é uma URL absoluta: 10.0.0.1:8077/p@th"_qs},
    };
    for (const auto& [url, error] : cases) {
        const platform::HttpResult result = client.get(url);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, error);
    }
}

TEST(HttpClient, errorTextIsUtf8OrElseTheSystemsEightBitText)
{
    // The text is taken as UTF-8 if its bytes are valid as such. In "n\xE3o" the byte E3 would
    // have to be followed by two continuation bytes but meets "o", so the text is read in the
    // eight-bit code page instead.
    const std::pair<QByteArray, QString> cases[] = {
        {"Connection refused", "Connection refused"},
        {"n\xC3\xA3o confi\xC3\xA1vel", u"não confiável"_qs},
        {"A cadeia de certificados n\xE3o \xE9 confi\xE1vel", u"A cadeia de certificados não é confiável"_qs},
        {"", ""},
    };
    for (const auto& [text, decoded] : cases)
        EXPECT_EQ(platform::decodeClientError(text), decoded);
}

TEST(HttpClient, outcomesByAnswer)
{
    struct Case {
        const char* name;
        QByteArray reply;
        bool close;
        bool ok;
        long status;
        QString error; // empty: any text
    };
    // A 2xx status is not enough for success. "shortBody" announces 10 bytes, sends 2 and closes,
    // so it fails although its status is 200. "closeDelimited" gives no length, so there the close
    // is the proper end of the body. The 302 points to another address, and its own status line as
    // the error shows that nobody went there.
    const Case cases[] = {
        {"200", RawHttpServer::ok(), false, true, 200, ""},
        {"201", RawHttpServer::ok(201, "Created"), false, true, 201, ""},
        {"204", "HTTP/1.1 204 No Content\r\n\r\n", false, true, 204, ""},
        {"302notFollowed", RawHttpServer::ok(302, "Found", "Location: http://127.0.0.1:1/\r\n"), false, false, 302,
         "HTTP/1.1 302 Found"},
        {"404", RawHttpServer::ok(404, "Not Found"), false, false, 404, "HTTP/1.1 404 Not Found"},
        {"401", RawHttpServer::ok(401, "Unauthorized", "WWW-Authenticate: Basic realm=x\r\n"), false, false, 401,
         "HTTP/1.1 401 Unauthorized"},
        {"100then200", "HTTP/1.1 100 Continue\r\n\r\n" + RawHttpServer::ok(), false, true, 200, ""},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n", false, true, 200, ""},
        {"closeDelimited", "HTTP/1.1 200 OK\r\n\r\nbody until close", true, true, 200, ""},
        {"shortBody", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nok", true, false, 200, ""},
        {"garbage", "NOT HTTP AT ALL\r\n\r\n", true, false, 0, ""},
    };
    for (const Case& c : cases) {
        // A new server and client for each case keep a connection that one reply closed or spoiled
        // from reaching the next case.
        RawHttpServer server;
        HttpClient client(shortLimits());
        server.reply(c.reply, c.close);
        const auto result = client.get("http://127.0.0.1:" + QString::number(server.port()) + "?x");
        EXPECT_EQ(result.ok, c.ok) << c.name;
        // A status of 0 in the table means that the status is not checked, as for the reply that
        // is not HTTP.
        if (c.status) {
            EXPECT_EQ(result.status, c.status) << c.name;
        }
        if (!c.error.isEmpty()) {
            EXPECT_EQ(result.error, c.error) << c.name;
        }
        // Holds for every case, also those whose error text is left open in the table: a failure
        // always says something and a success never does.
        EXPECT_EQ(result.error.isEmpty(), c.ok) << c.name;
    }
}

// A post gives up on a server that will not connect after 10 s, and on one that does not answer
// after 30 s in all.
TEST(HttpClient, limitsOfTheWindowsClient)
{
    const FormServices window;
    EXPECT_EQ(window.http.connectTimeoutMs, 10000);
    EXPECT_EQ(window.http.totalTimeoutMs, 30000);
}

TEST(HttpClient, failuresWithoutAnAnswer)
{
    RawHttpServer silent;
    silent.replySilently();
    HttpClient client(shortLimits());
    // A server that takes the connection and never answers meets the total limit, not the connect one.
    QElapsedTimer waited;
    waited.start();
    const auto timedOut = client.get("http://127.0.0.1:" + QString::number(silent.port()) + "?x");
    EXPECT_FALSE(timedOut.ok);
    // The 50 ms allow for clocks that differ slightly. The bound of 1450 ms still lies well above
    // the connect limit of 1000 ms, so ending at that one would fail here.
    EXPECT_GE(waited.elapsed(), shortLimits().totalTimeoutMs - 50) << timedOut.error.toStdString();
    // The total limit's words; curl's own clock may name it a millisecond or so short of it (1499
    // for 1500), and a busy machine notices it late.
    const QRegularExpressionMatch named =
        QRegularExpression("Operation timed out after (\\d+) milliseconds").match(timedOut.error);
    ASSERT_TRUE(named.hasMatch()) << timedOut.error.toStdString();
    EXPECT_GE(named.captured(1).toLongLong(), shortLimits().totalTimeoutMs - 50) << timedOut.error.toStdString();

    // The server lives only inside the block, which yields a port number that was just in use and
    // on which nothing listens any more.
    int closedPort = 0;
    {
        RawHttpServer gone;
        closedPort = gone.port();
    }
    const auto refused = client.get("http://127.0.0.1:" + QString::number(closedPort) + "?x");
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.error.contains("connect", Qt::CaseInsensitive)) << refused.error.toStdString();

    // An empty second text matches any error, so for those URLs only a failure with some text is
    // required. 99999 is above the highest port, 65535, and ftp is a scheme the client does not
    // accept.
    const std::pair<QString, QString> invalid[] = {
        {"localhost:8077?template=", "://"},
        {"http://bad host:80?x", ""},
        {"http://127.0.0.1:99999?x", ""},
        {"ftp://127.0.0.1:21?x", ""},
    };
    for (const auto& [url, says] : invalid) {
        const auto result = client.get(url);
        EXPECT_FALSE(result.ok) << url.toStdString();
        EXPECT_FALSE(result.error.isEmpty()) << url.toStdString();
        EXPECT_TRUE(result.error.contains(says)) << result.error.toStdString();
    }
}

TEST(HttpClient, cookiesComeBackAndAnotherOriginGetsItsOwnConnection)
{
    RawHttpServer first;
    RawHttpServer second;
    HttpClient client(shortLimits());
    const QString a = "http://127.0.0.1:" + QString::number(first.port());
    const QString b = "http://localhost:" + QString::number(second.port()); // cookies go by host, not port
    // The reply stays set for the later requests too. The first one goes out without a cookie; the
    // second is where it must come back.
    first.reply(RawHttpServer::ok(200, "OK", "Set-Cookie: session=abc; Path=/\r\n"));
    ASSERT_TRUE(client.get(a + "?one").ok);
    ASSERT_TRUE(client.get(a + "?two").ok);
    EXPECT_EQ(first.requests().last(),
              expectedRequest("/?two", "127.0.0.1:" + QByteArray::number(first.port()), "session=abc"));
    ASSERT_TRUE(client.get(b + "?three").ok);
    EXPECT_FALSE(second.requests().last().contains("Cookie"));
    ASSERT_TRUE(client.get(a + "?four").ok);
    // "?one" and "?two" share a connection. Going to the other server in between gives it up, so
    // "?four" has to open a second one.
    EXPECT_EQ(first.connections(), 2);
    EXPECT_EQ(second.connections(), 1);
}

class PostWindow : public FormFixture {};

TEST_F(PostWindow, results_logAloneOrShowTheBox)
{
    RawHttpServer server;
    start();
    child<QLineEdit>("edServer")->setText("http://127.0.0.1");
    child<QLineEdit>("edPorta")->setText(QString::number(server.port()));
    auto* tabs = child<QTabWidget>("pgidBIO");

    server.reply(RawHttpServer::ok());
    // Leaves the first tab, so that finding it current afterwards proves that the post went back
    // to it.
    tabs->setCurrentIndex(1);
    form->PostTemplate();
    // The whole log is compared, here and after the later posts: each post's line replaces the one
    // before it.
    EXPECT_EQ(logLines(), QStringList{"Info. nova template postada no servidor com sucesso."});
    EXPECT_EQ(tabs->currentIndex(), 0);
    // Before any reading: an empty template and id 0; the serial from the start-up read.
    EXPECT_TRUE(server.requests().last().startsWith("GET /?template=&id=0&idbio=12345 HTTP/1.1\r\n"));

    // HttpClient counts a 204 as a success, but the window does not: it logs that the template
    // could not be posted.
    server.reply(RawHttpServer::ok(204, "No Content"));
    form->btnPostClick();
    EXPECT_EQ(logLines(), QStringList{u"Não foi possível postar template no servidor."_qs});

    server.reply(RawHttpServer::ok(404, "Not Found"));
    tabs->setCurrentIndex(1);
    form->PostarnoServidor1Click();
    // The box shows the client's error text after its own prefix, while the log gets the same
    // general line as for the 204.
    EXPECT_EQ(dialogs.messages.last(), "Erro ao postar: HTTP/1.1 404 Not Found");
    EXPECT_EQ(logLines(), QStringList{u"Não foi possível postar template no servidor."_qs});
    EXPECT_EQ(tabs->currentIndex(), 0);
}

TEST_F(PostWindow, autoPostAfterAReading_leavesOnlyItsLineAndTheIdBioTab)
{
    RawHttpServer server;
    // The matching template is under 1, not 0, because 0 is also the id sent before any reading.
    // Only a real identification can put "id=1" in the request.
    reader.ids = {0, 1};
    reader.templates = {{0, "X"}, {1, "A+/="}};
    start();
    child<QLineEdit>("edServer")->setText("http://127.0.0.1");
    child<QLineEdit>("edPorta")->setText(QString::number(server.port()));
    // The test relies on automatic posting being on from the start; without it the reading would
    // send nothing and the checks below would mislead.
    ASSERT_TRUE(child<QCheckBox>("chAutoPost")->isChecked());
    reader.captures = {"A+/="};
    form->ReadFingerPrint();
    EXPECT_EQ(logLines(), QStringList{"Info. nova template postada no servidor com sucesso."});
    EXPECT_EQ(child<QTabWidget>("pgidBIO")->currentIndex(), 0);
    EXPECT_TRUE(server.requests().last().startsWith("GET /?template=A%2B%2F%3D&id=1&idbio=12345 HTTP/1.1\r\n"));
}
