// Plays a user who presses Go and then leaves Tessaphon, as a program of its
// own, so that a test can see what becomes of the run after it has ended.
//   exitdriver VOCODER_FOLDER exit|close MODULATOR OUTPUT
// It runs in the current working folder with the vocoder found in
// VOCODER_FOLDER, presses Go once the main window is up, then chooses
// File > Exit ("exit") or closes the main window ("close").

#include "desktop/platform/platform.h"
#include "desktop/platform/processstarter.h"
#include "desktop/presets/presetstore.h"
#include "desktop/windows/tpx.h"

#include <QAction>
#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <cstdio>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 5) {
        std::fprintf(stderr, "usage: exitdriver VOCODER_FOLDER exit|close MODULATOR OUTPUT\n");
        return 2;
    }

    Platform& system = systemPlatform();
    SystemProcessStarter processes({ arguments[1] });
    Platform platform { system.errors, system.beeper, processes, system.files };
    PresetStore presets(platform.errors);
    TPX window(presets, platform);
    window.show();
    window.setParameters({ arguments[3], QStringLiteral("pad.wav"), arguments[4], QStringLiteral("512"),
        QStringLiteral("256"), QStringLiteral("16") });

    const bool viaMenu = arguments[2] == QLatin1String("exit");
    QTimer::singleShot(0, &window, [&] {
        window.findChild<QPushButton*>(QStringLiteral("Go"))->click();
        if (viaMenu)
            window.findChild<QAction*>(QStringLiteral("mnu_exit"))->trigger();
        else
            window.close();
    });
    return app.exec();
}
