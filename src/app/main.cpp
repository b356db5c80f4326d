// Program entry: one wizard window, one copy at a time.
#include "shell/TfrmZazIrod.h"
#include "support/Settings.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

namespace {

// Without a display Qt would abort with a long report; say it in one line instead.
bool displayAvailable()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    const auto set = [](const char *name) {
        const char *v = std::getenv(name);
        return v && *v;
    };
    return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM");
#else
    return true;
#endif
}

} // namespace

int main(int argc, char *argv[])
{
    if (!displayAvailable()) {
        std::fputs("zazirod: no display found; start it in a graphical session (or under Xvfb with DISPLAY set)\n",
                   stderr);
        return 2;
    }
    QApplication app(argc, argv);
    TfrmZazIrod window(Settings::compiled());
    if (window.terminationRequested())
        return 0; // another copy runs: end at once, silently
    window.show();
    return app.exec();
}
