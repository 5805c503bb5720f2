#pragma once

#include "singleinstanceguard.h"

#include <QLocalSocket>
#include <QSignalSpy>

// A running instance's guard, a spy on the messages it receives and a raw peer connecting to
// it, for tests that speak the hand-over's frames byte by byte. For tests that link the shell
// library.
struct GuardWithPeer
{
    explicit GuardWithPeer(const QString &id)
        : primary(id)
        , received(&primary, &SingleInstanceGuard::messageReceived)
    {
        // The first isRunning() makes this guard the running instance, which then listens.
        if (!primary.isRunning())
            peer.connectToServer(SingleInstanceGuard::serverPath(id));
    }

    SingleInstanceGuard primary;
    QSignalSpy received;
    QLocalSocket peer;
};
