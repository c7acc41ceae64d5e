#pragma once

#include "beeper.h"
#include "errorreport.h"
#include "filechooser.h"
#include "processstarter.h"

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
