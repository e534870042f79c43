#pragma once

#include "reader/LibraryLink.h"

#include <QString>

#include <memory>

class QProcess;

// The helper program cidbio-helper as a server of the reader's operations, over its standard
// input and output. It is started tied to this program, so it never outlives it, and ended when
// this program's application object goes, or this object does.
class HelperProcess : public LibraryLink {
public:
    explicit HelperProcess(QString program);
    ~HelperProcess() override;
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    bool start(cidbio_wire::LibraryFound& found, QString& why, QDeadlineTimer deadline) override;
    bool running() override;
    std::optional<std::string> exchange(const std::string& request, QString& why, ReplyLimits limits) override;
    void stop() override;
    QString howItEnded() override;

    // The running helper's process ID, 0 when none runs.
    qint64 processId() const;

    // Ends every helper that this thread started and that still runs, while Qt's process
    // handling still works: run as the application object goes, or as that thread ends.
    static void endAll();

private:
    bool waitForBytes(qint64 count, const QDeadlineTimer& deadline);
    void letOutlivedGo();

    QString mProgram;
    std::unique_ptr<QProcess> mProcess;
    // One that outlived its kill (held in the system, a driver's call, say): no new helper starts
    // before it ends, so that a wedged device does not gather one at every operation.
    std::unique_ptr<QProcess> mOutlived;
};
