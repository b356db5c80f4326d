// Program entry: one wizard window, one copy at a time.
#include "BuildSettings.h"
#include "wizard/TfrmZazIrod.h"
#include "support/Settings.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>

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
    // Asked for the version: no display, no window, no lock of the running copy.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("zazirod %s\n", ZAZ_VERSION);
        return 0;
    }
    if (!displayAvailable()) {
        std::fputs("zazirod: no display found; start it in a graphical session (or under Xvfb with DISPLAY set)\n",
                   stderr);
        return 2;
    }
    QApplication app(argc, argv);
    // The window's class (X11) and app id (Wayland) name the desktop entry, so that a desktop
    // shell ties the window to its launcher and icon.
    QCoreApplication::setApplicationName(QStringLiteral(ZAZ_DESKTOP_ID));
    QGuiApplication::setDesktopFileName(QStringLiteral(ZAZ_DESKTOP_ID));
    TfrmZazIrod window(Settings::compiled());
    if (window.terminationRequested())
        return 0; // another copy runs: end at once, silently
    window.show();
    return app.exec();
}
