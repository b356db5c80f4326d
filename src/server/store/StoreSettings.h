// The store's settings: the database and the lanes it is worked on.
#pragma once

#include <QString>

namespace server {

struct StoreLaneSettings {
    QString database;
    int busyTimeoutMs = 5000;
    int readers = 2;
    int reopenFirstMs = 100; // the wait after a failed reopening, doubled after each
    int reopenMaxMs = 2000;
};

} // namespace server
