#pragma once

#include "server/Unit1.h"
#include "tests/support/MessageBoxWatcher.h"

#include <QObject>

#include <cstddef>
#include <memory>

// Base of the tests that drive the server window in this process: before
// each test function a fresh window, listening, with the recording port
// library emptied and working; after it, the window gone with its
// connections.
class ServerWindowFixture : public QObject {
    Q_OBJECT

protected:
    std::size_t Connections() const { return m_form->Server->Socket().ActiveConnections(); }

    std::unique_ptr<TForm1> m_form;
    std::unique_ptr<MessageBoxWatcher> m_boxes;

private slots:
    void init();
    void cleanup();
};
