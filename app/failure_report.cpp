#include "app/failure_report.h"

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <cstdio>

namespace monitor {

bool dialogsPossible(bool wanted) {
    if (!wanted) return false;
    // These platforms have no screen a person could look at.
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

void reportFailure(const QString& message, bool showDialog, QWidget* parent) {
    std::fprintf(stderr, "monitor: %s\n", qPrintable(message));
    std::fflush(stderr);
    if (showDialog) QMessageBox::critical(parent, QStringLiteral("Monitor"), message);
}

void closeDialogs() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(widget);
        // done() ends the dialog's own loop, which a close may refuse without an Escape button.
        if (dialog != nullptr && dialog->isVisible()) dialog->done(QDialog::Rejected);
    }
}

void reportWarning(const QString& message) {
    std::fprintf(stderr, "monitor: warning: %s\n", qPrintable(message));
    std::fflush(stderr);
}

void reportNote(const QString& message) {
    std::fprintf(stderr, "monitor: %s\n", qPrintable(message));
    std::fflush(stderr);
}

}  // namespace monitor
