#pragma once

#include <QDialog>
#include <QString>

class QPushButton;

// The box that tells of a failure: caption and close button only, the stop
// icon, the whole text in a MessageBoxTextView, one OK button;
// application-modal, fitted into the screen and centred, and again once
// the window manager has said what its frame is.
class StopBox : public QDialog {
    Q_OBJECT

public:
    // Control characters from visibleFrom on are shown as symbols.
    StopBox(const QString& caption, const QString& text, qsizetype visibleFrom);

    QString Text() const { return m_text; }
    QPushButton* OkButton() const { return m_ok; }

private:
    QString m_text;
    QPushButton* m_ok = nullptr;
};
