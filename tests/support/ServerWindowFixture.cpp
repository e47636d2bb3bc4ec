/*
 * Each test starts with recorded port calls cleared and the port failure setting emptied, then
 * verifies that the new window's server is active; cleanup empties that setting again.
 */
#include "tests/support/ServerWindowFixture.h"

#include "io/record/RecordedPortCalls.h"

#include <QTest>

void ServerWindowFixture::init()
{
    ClearRecordedPortCalls();
    SetRecordedPortFailure({});
    m_boxes = std::make_unique<MessageBoxWatcher>();
    m_form = std::make_unique<TForm1>();
    QVERIFY(m_form->Server);
    QVERIFY(m_form->Server->Active());
}

void ServerWindowFixture::cleanup()
{
    m_form.reset();
    m_boxes.reset();
    SetRecordedPortFailure({});
}
