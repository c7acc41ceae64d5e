/*
 * Starts the Qt application, builds the system services, the pre-set store and the main window,
 * then shows the window and runs the event loop.
 */
#include "desktop/platform/platform.h"
#include "desktop/presets/presetstore.h"
#include "desktop/windows/tpx.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tessaphon"));
    QApplication::setApplicationVersion(QStringLiteral(TPX_VERSION));

    Platform& platform = systemPlatform();
    PresetStore presets(platform.errors);
    TPX window(presets, platform);
    window.show();
    return app.exec();
}
