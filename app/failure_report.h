#pragma once

#include <QString>

class QWidget;

namespace monitor {

/// Whether a failure may be shown in a dialog: a desktop is there and it was not turned off.
bool dialogsPossible(bool wanted);

/// message as a dialog shows it: rich text, HTML-escaped, with each option and its value
/// ("--port PATH") and each path kept on one line, where a dialog would break at a hyphen.
QString dialogText(const QString& message);

/// Writes "monitor: <message>" to stderr and, when showDialog, shows it in a modal dialog.
void reportFailure(const QString& message, bool showDialog, QWidget* parent = nullptr);

/// Answers every dialog that is open, as its button would: a failure's dialog waits for no one
/// once the program is told to end.
void closeDialogs();

/// Writes "monitor: warning: <message>" to stderr.
void reportWarning(const QString& message);

/// Writes "monitor: <message>" to stderr: news that is neither a failure nor a warning.
void reportNote(const QString& message);

}  // namespace monitor
