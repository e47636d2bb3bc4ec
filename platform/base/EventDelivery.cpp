/*
 * Keeps one process-wide exception sink and runs handlers so that nothing they throw leaves
 * DeliverEvent.
 */
#include "platform/base/EventDelivery.h"

#include <utility>

namespace {

ExceptionSink g_sink;

} // namespace

void SetExceptionSink(ExceptionSink sink) { g_sink = std::move(sink); }

void DeliverEvent(const std::function<void()>& handler) noexcept
{
    try {
        handler();
    } catch (...) {
        if (g_sink)
            g_sink(std::current_exception());
    }
}
