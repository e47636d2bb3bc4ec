/*
 * Each test gets a fresh watcher and a shown window; cleanup destroys the window before the
 * watcher.
 */
#include "tests/support/ClientWindowFixture.h"

void ClientWindowFixture::init()
{
    m_boxes = std::make_unique<MessageBoxWatcher>();
    m_form = new TMain();
    m_form->show();
}

void ClientWindowFixture::cleanup()
{
    CloseWindow();
    m_boxes.reset();
}

void ClientWindowFixture::CloseWindow()
{
    if (m_form)
        m_form->DestroyForm();
    m_form = nullptr;
}
