/*
 * Counts open scopes in one process-wide integer; each constructor must be paired with a
 * destructor, and the assertion checks this.
 */
#include "platform/base/NotificationDelivery.h"

#include <QtGlobal>

namespace {

int g_openScopes = 0;

} // namespace

NotificationDelivery::NotificationDelivery() { ++g_openScopes; }

NotificationDelivery::~NotificationDelivery()
{
    Q_ASSERT(g_openScopes > 0);
    --g_openScopes;
}

bool NotificationDelivery::Active() { return g_openScopes > 0; }
