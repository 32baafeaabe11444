// What the stream engine's fuzzers share at start: a private HOME and XDG folders, the
// application object, the engine, and a null device so that nothing touches the machine's.
#pragma once

#include "VLAudioStreamLibrary.h"
#include "audiohw/AudioBackend.h"
#include "audiohw/NullBackend.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

inline void initAudioStreamFuzzer(int *argc, char ***argv, const char *name)
{
    static QTemporaryDir home(QDir::tempPath() + QLatin1Char('/') + QLatin1String(name) + QStringLiteral("-XXXXXX"));
    for (const char *variable : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
        setenv(variable, QFile::encodeName(home.path()).constData(), 1);
    static QCoreApplication app(*argc, *argv);
    VLAudioStreamInit();
    auto backend = std::make_shared<platform::audiohw::NullBackend>(platform::audiohw::NullBackend::Clock::Manual);
    backend->setDefaultOutputDevice(backend->addDevice({}));
    backend->setDefaultInputDevice(backend->addDevice({QStringLiteral("Null Input"), 2, 0}));
    platform::audiohw::AudioBackend::setSharedForTesting(backend);
}
