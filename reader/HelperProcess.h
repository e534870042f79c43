#pragma once

#include "reader/LibraryLink.h"

#include <QString>

#include <chrono>
#include <memory>

class QProcess;

// The helper program cidbio-helper as a server of the reader library's calls, over its standard
// input and output. It is started tied to this program, so it never outlives it, and ended when
// this program's application object goes, or this object does.
class HelperProcess : public LibraryLink {
public:
    // Far longer than a reader waits for a finger: only a library that hangs meets it, and the
    // window would otherwise wait on it for good.
    static constexpr std::chrono::seconds kCallLimit{180};

    // A call that the helper has not answered within `callLimit` fails, and the helper is ended.
    explicit HelperProcess(QString program, std::chrono::seconds callLimit = kCallLimit);
    ~HelperProcess() override;
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    bool start(cidbio_wire::LibraryFound& found, QString& why) override;
    bool running() override;
    std::optional<std::string> exchange(const std::string& request, QString& why) override;
    void stop() override;
    QString howItEnded() override;

    // The running helper's process ID, 0 when none runs.
    qint64 processId() const;

    // Ends every helper that this thread started and that still runs, while Qt's process
    // handling still works: run as the application object goes, or as that thread ends.
    static void endAll();

private:
    std::optional<std::string> exchangeWithin(const std::string& request, QString& why, int limitMs);
    bool waitForBytes(qint64 count, int limitMs);

    QString mProgram;
    std::chrono::seconds mCallLimit;
    std::unique_ptr<QProcess> mProcess;
};
