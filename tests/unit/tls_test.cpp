// Posting over TLS: the server's certificate and host name are checked; a test authority is
// trusted only through the client's test option.
#include "FormFixture.h"
#include "RawHttpServer.h"

#include "app/PostUrl.h"
#include "platform/HttpClient.h"

#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// A throwaway authority, a certificate for "localhost" signed by it, and openssl's own server,
// which answers with its status page or, silent, only prints what it receives.
class TlsServer {
public:
    enum class Answer { StatusPage, Silent };

    explicit TlsServer(Answer answer = Answer::StatusPage)
    {
        const QString d = mFolder.path() + '/';
        run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "ca.key", "-out", d + "ca.pem", "-days", "2",
             "-subj", "/CN=Tactilumen Test CA"});
        run({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "server.key", "-out", d + "server.csr", "-subj",
             "/CN=localhost"});
        QFile extensions(d + "ext");
        extensions.open(QIODevice::WriteOnly);
        extensions.write("subjectAltName=DNS:localhost\n");
        extensions.close();
        run({"x509", "-req", "-in", d + "server.csr", "-CA", d + "ca.pem", "-CAkey", d + "ca.key", "-CAcreateserial",
             "-out", d + "server.pem", "-days", "2", "-extfile", d + "ext"});
        // The server takes a free port itself and names it once it listens.
        QStringList arguments{"s_server", "-accept", "0", "-cert", d + "server.pem", "-key", d + "server.key"};
        if (answer == Answer::StatusPage)
            arguments << "-www";
        mServer.start("openssl", arguments);
        QByteArray said;
        while (mServer.waitForReadyRead(10000)) {
            said += mServer.readAllStandardOutput();
            const qsizetype accept = said.indexOf("ACCEPT ");
            const qsizetype end = said.indexOf('\n', accept);
            if (accept >= 0 && end > accept) {
                const QByteArray address = said.mid(accept, end - accept).trimmed();
                mPort = address.mid(address.lastIndexOf(':') + 1).toInt();
                break;
            }
        }
        if (mPort == 0)
            mError = "openssl s_server never listened: " + said + mServer.readAllStandardError();
    }
    ~TlsServer()
    {
        mServer.kill();
        mServer.waitForFinished();
    }
    TlsServer(const TlsServer&) = delete;
    TlsServer& operator=(const TlsServer&) = delete;

    // What a silent server printed of what it received, after a moment to print it.
    QByteArray received()
    {
        mServer.waitForReadyRead(1000);
        return mServer.readAllStandardOutput();
    }

    // Empty once the server listens on port().
    const QByteArray& error() const { return mError; }
    int port() const { return mPort; }
    QString authority() const { return mFolder.path() + "/ca.pem"; }

private:
    static void run(const QStringList& args)
    {
        QProcess openssl;
        openssl.start("openssl", args);
        openssl.waitForFinished(30000);
        ASSERT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();
    }

    QTemporaryDir mFolder;
    QProcess mServer;
    int mPort = 0;
    QByteArray mError;
};

} // namespace

TEST(Tls, certificateAndHostNameAreChecked)
{
    TlsServer server;
    ASSERT_EQ(server.error(), "");
    struct Case {
        const char* name;
        bool trustTestAuthority;
        QString host;
        bool ok;
        QString error;
    };
    const Case cases[] = {
        {"trustedAuthority", true, "localhost", true, ""},
        {"systemAuthoritiesOnly", false, "localhost", false, "SSL certificate problem: unable to get local issuer certificate"},
        {"hostNameMismatch", true, "127.0.0.1", false, "no alternative certificate subject name matches target host name"},
    };
    for (const Case& c : cases) {
        platform::HttpOptions options;
        if (c.trustTestAuthority)
            options.testAuthorityFile = server.authority();
        platform::HttpClient client(options);
        const auto result = client.get("https://" + c.host + ":" + QString::number(server.port()) + "?template=x");
        EXPECT_EQ(result.ok, c.ok) << c.name << ": " << result.error.toStdString();
        EXPECT_TRUE(result.error.contains(c.error)) << c.name << ": " << result.error.toStdString();
    }
}

// https on its default port (443, or an empty port text): the Host header names no port.
TEST(Tls, hostHeaderOnTheDefaultPortNamesNoPort)
{
    TlsServer server(TlsServer::Answer::Silent);
    ASSERT_EQ(server.error(), "");
    platform::HttpOptions options;
    options.testAuthorityFile = server.authority();
    options.testConnectTo = "localhost:443:localhost:" + QString::number(server.port());
    options.connectTimeoutMs = 1000;
    options.totalTimeoutMs = 1500;
    platform::HttpClient client(options);
    for (const QString port : {"443", ""})
        client.get(buildPostUrl("https://localhost", port, "t", 1, "s")); // never answered: only the request counts
    const QByteArray received = server.received();
    EXPECT_EQ(received.count("GET /?template=t&id=1&idbio=s HTTP/1.1\r\nHost: localhost\r\n"), 2) << received.toStdString();
}

class TlsWindow : public FormFixture {};

TEST_F(TlsWindow, failedHandshake_reachesTheBoxAndHttpStillWorks)
{
    TlsServer tls;
    ASSERT_EQ(tls.error(), "");
    RawHttpServer plain;
    start();
    child<QLineEdit>("edServer")->setText("https://localhost");
    child<QLineEdit>("edPorta")->setText(QString::number(tls.port()));
    form->PostTemplate();
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_EQ(dialogs.messages[0], "Erro ao postar: SSL certificate problem: unable to get local issuer certificate");

    child<QLineEdit>("edServer")->setText("http://127.0.0.1");
    child<QLineEdit>("edPorta")->setText(QString::number(plain.port()));
    form->PostTemplate();
    EXPECT_EQ(logLines(), QStringList{"Info. nova template postada no servidor com sucesso."});
}
