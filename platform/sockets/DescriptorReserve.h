#pragma once

#include "platform/base/UniqueFd.h"

#include <QTimer>

#include <functional>

// Out of descriptors, a connection pending on a listener keeps it ready for
// ever, and the loop would spin. One descriptor is kept in reserve and spent
// on taking each pending connection and closing it at once, so that its
// client sees a close instead of a hang. Without even that, accepting pauses
// until a descriptor is given back or a while has passed.
class DescriptorReserve {
public:
    // resumeAccepting is called when a pause ends.
    explicit DescriptorReserve(std::function<void()> resumeAccepting);

    // After an accept that failed for want of descriptors: refuses what is
    // pending on the listener. True when it may accept again at once, false
    // when accepting is paused.
    bool RefusePending(int listenerFd);
    // A descriptor has been given back: a pause ends.
    void DescriptorFreed();

private:
    void Open();
    void Resume();

    static constexpr int kMaxRefusedAtOnce = 64;
    static constexpr int kRetryMs = 500;

    std::function<void()> m_resumeAccepting;
    UniqueFd m_spare;
    bool m_paused = false;
    QTimer m_retry;
};
