#pragma once

#include <QString>

namespace platform {

// Flags and answers of the system message box, with the values the original passes.
enum MessageBoxFlags : unsigned {
    MB_OK = 0x00,
    MB_YESNO = 0x04,
    MB_ICONWARNING = 0x30,
};
enum MessageBoxAnswer : int {
    IDOK = 1,
    IDYES = 6,
    IDNO = 7,
};

// Every pop-up and sound of the program goes through here, so that tests can answer them.
class Dialogs {
public:
    virtual ~Dialogs() = default;

    // The plain box: the application's title as caption, no icon, one OK button, centred.
    virtual void showMessage(const QString& text) = 0;
    // The system box: caption and flags chosen by the caller; answers IDOK, IDYES or IDNO.
    virtual int messageBox(const QString& text, const QString& caption, unsigned flags) = 0;
    virtual void beep(unsigned type) = 0;
    // The standard box for an error that escaped an event handler.
    virtual void showError(const QString& text) = 0;
};

// The real boxes, modal, owned by the active window; none once the program is ending.
class QtDialogs : public Dialogs {
public:
    void showMessage(const QString& text) override;
    int messageBox(const QString& text, const QString& caption, unsigned flags) override;
    void beep(unsigned type) override;
    void showError(const QString& text) override;

    static QtDialogs& instance();
};

} // namespace platform
