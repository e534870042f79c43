#pragma once

#include "platform/Dialogs.h"

// Answers every box at once and keeps nothing: for benchmarks and fuzz targets.
class SilentDialogs : public platform::Dialogs {
public:
    void showMessage(const QString&) override {}
    int messageBox(const QString&, const QString&, unsigned) override { return platform::IDOK; }
    void beep(unsigned) override {}
    void showError(const QString&) override {}
};
