/*
 * Function-local statics, built on the first call and shared by every later caller.
 */
#include "desktop/platform/platform.h"

Platform& systemPlatform()
{
    static MessageBoxErrorReport errors;
    static SystemBeeper beeper;
    static SystemProcessStarter processes;
    static DialogFileChooser files;
    static Platform platform { errors, beeper, processes, files };
    return platform;
}
