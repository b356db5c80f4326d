// The console's settings: its sessions and the sign-in throttles.
#pragma once

#include "server/base/WorkSettings.h"
#include "server/life/LifeSettings.h"

#include <QtGlobal>

namespace server::console {

struct SessionSettings {
    qint64 idleTimeoutSecs = 30 * 60;
    // However busy, a session ends after a working day: a stolen cookie is not good for ever.
    qint64 maxAgeSecs = 12 * 3600;
    int accountFailures = 5;  // wrong passwords for one account in the window, then refused unread
    int addressFailures = 20; // wrong passwords from one address (IPv6: one /64) in the window
    qint64 failureWindowMs = kStaffFailureWindowMs;
    // Of the stand-in hash an unknown name is checked against, while no account tells a costlier one.
    HashCost cost = HashCost::interactive();
    // Passwords checked at once; a sign-in beyond them is told to come again, at once, so that
    // the listener's other threads stay free for every other page.
    int hashingAtOnce = 2;
};

} // namespace server::console
