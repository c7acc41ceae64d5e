#pragma once

#include "desktop/platform/beeper.h"
#include "desktop/platform/errorreport.h"
#include "desktop/platform/filechooser.h"
#include "desktop/platform/processstarter.h"

// The operating-system services the windows use, gathered so that tests can
// hand the windows recording stand-ins.
struct Platform {
    ErrorReport& errors;
    Beeper& beeper;
    ProcessStarter& processes;
    FileChooser& files;
};

// The real services, created on first use.
Platform& systemPlatform();
