#pragma once

#include "client/Client_lpt.h"
#include "tests/support/MessageBoxWatcher.h"

#include <QObject>

#include <memory>

// Base of the tests that drive the client window in this process: before
// each test function a fresh window, shown; after it, the window destroyed
// as the application destroys it once its loop has ended.
class ClientWindowFixture : public QObject {
    Q_OBJECT

protected:
    // Destroys the window now; a test may do so before its end.
    void CloseWindow();

    TMain* m_form = nullptr;
    std::unique_ptr<MessageBoxWatcher> m_boxes;

private slots:
    void init();
    void cleanup();
};
