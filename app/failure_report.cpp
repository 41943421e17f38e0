#include "app/failure_report.h"

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QRegularExpression>
#include <cstdio>

namespace monitor {

bool dialogsPossible(bool wanted) {
    if (!wanted) return false;
    // These platforms have no screen a person could look at.
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

QString dialogText(const QString& message) {
    // An option with the value after it (a placeholder in capitals, or a path), or a path.
    static const QRegularExpression whole(QStringLiteral(
        R"((?:--[A-Za-z][A-Za-z0-9-]*(?: (?:[A-Z][A-Z_]+\b|/[^\s;,()]+))?)|(?:/[^\s;,()]+))"));
    QString text;
    qsizetype at = 0;
    for (QRegularExpressionMatchIterator it = whole.globalMatch(message); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        text += message.mid(at, match.capturedStart() - at).toHtmlEscaped();
        text += QStringLiteral("<nobr>%1</nobr>").arg(match.captured().toHtmlEscaped());
        at = match.capturedEnd();
    }
    return text + message.mid(at).toHtmlEscaped();
}

void reportFailure(const QString& message, bool showDialog, QWidget* parent) {
    std::fprintf(stderr, "monitor: %s\n", qPrintable(message));
    std::fflush(stderr);
    if (!showDialog) return;
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Monitor"), dialogText(message),
                    QMessageBox::Ok, parent);
    box.setTextFormat(Qt::RichText);
    box.exec();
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
