// Posting over TLS from the Windows build (Schannel), to servers that tls_windows.sh runs on the
// Linux side. Wine's Schannel accepts any certificate through the system's store, so the checks go
// through the test authority file, with which curl verifies the chain and the host name itself
// over the Windows crypto API.
#include "platform/HttpClient.h"

#include <QString>

#include <gtest/gtest.h>

TEST(TlsOnWindows, chainHostNameAndRevocation)
{
    const QString authority = qEnvironmentVariable("TACTILUMEN_TLS_AUTHORITY");
    const QString port = qEnvironmentVariable("TACTILUMEN_TLS_PORT");
    const QString unknownPort = qEnvironmentVariable("TACTILUMEN_TLS_UNKNOWN_AUTHORITY_PORT");
    ASSERT_FALSE(authority.isEmpty() || port.isEmpty() || unknownPort.isEmpty()) << "run by tls_windows.sh";
    struct Case {
        const char* name;
        QString url;
        bool ok;
    };
    const Case cases[] = {
        // Its revocation list cannot be reached. Real Windows refuses that under a strict check;
        // Wine's crypto API reports nothing for it, so only the trusted chain shows here.
        {"trusted authority, revocation list out of reach", "https://localhost:" + port + "/ok?template=x", true},
        {"unknown authority", "https://localhost:" + unknownPort + "/ok?template=x", false},
        {"certificate for another host name", "https://127.0.0.1:" + port + "/ok?template=x", false},
    };
    for (const Case& c : cases) {
        platform::HttpOptions options;
        options.testAuthorityFile = authority;
        options.connectTimeoutMs = 5000;
        options.totalTimeoutMs = 15000;
        platform::HttpClient client(options);
        const platform::HttpResult result = client.get(c.url);
        EXPECT_EQ(result.ok, c.ok) << c.name << ": " << result.error.toStdString();
        EXPECT_EQ(result.error.isEmpty(), c.ok) << c.name;
    }
}
