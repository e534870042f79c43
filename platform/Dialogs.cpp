#include "platform/Dialogs.h"

#include "platform/ProgramInfo.h"

#include <QApplication>
#include <QMessageBox>

namespace platform {

void QtDialogs::showMessage(const QString& text)
{
    // No parent: the box centres on the screen, as the original's plain box does.
    QMessageBox box(QMessageBox::NoIcon, applicationTitle(), text, QMessageBox::Ok);
    box.exec();
}

int QtDialogs::messageBox(const QString& text, const QString& caption, unsigned flags)
{
    const bool yesNo = (flags & 0x0F) == MB_YESNO;
    const QMessageBox::Icon icon = (flags & 0xF0) == MB_ICONWARNING ? QMessageBox::Warning : QMessageBox::NoIcon;
    QMessageBox box(icon, caption, text, yesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok,
                    QApplication::activeWindow());
    const int answer = box.exec();
    if (!yesNo)
        return IDOK;
    return answer == QMessageBox::Yes ? IDYES : IDNO;
}

void QtDialogs::beep(unsigned) { QApplication::beep(); }

void QtDialogs::showError(const QString& text)
{
    QMessageBox box(QMessageBox::Critical, applicationTitle(), text, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
}

QtDialogs& QtDialogs::instance()
{
    static QtDialogs dialogs;
    return dialogs;
}

} // namespace platform
