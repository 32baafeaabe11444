// The scroll-wheel rules on a real X server: a stored rule for no modifiers fires for a
// wheel notch over a view that hands its events to the manager, and with Caps Lock on (held
// as a modifier, which Qt's wheel events leave out and the pointer's state gives) it does
// not, since caps lock is part of the exact set.
#include "PrivateX.h"
#include "VLPaths.h"
#include "VLPropertyList.h"
#include "ZarvoTest.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// The probe's next line, waiting at most 20 s for it; empty when none came.
QByteArray nextLine(QProcess &probe)
{
    QElapsedTimer t;
    t.start();
    while (!probe.canReadLine() && t.elapsed() < 20000)
        probe.waitForReadyRead(500);
    return probe.canReadLine() ? probe.readLine().trimmed() : QByteArray();
}

TEST(VLScrollWheelManagerXTest, AStoredRuleFiresUnlessCapsLockIsOn)
{
    ZARVO_REQUIRE_ORACLE(ZarvoTest::missingPrograms({QStringLiteral("Xvfb"), QStringLiteral("xdotool")}));
    const QVariantMap rule{{QStringLiteral("vertical"), true},
                           {QStringLiteral("modifiers"), 0},
                           {QStringLiteral("action"), QStringLiteral("plainScrolled:")},
                           {QStringLiteral("reverse"), false}};
    ASSERT_TRUE(QDir().mkpath(QFileInfo(VLPaths::defaultsFile()).path()));
    ASSERT_TRUE(VLPropertyList::writeToFile(QVariantMap{{QStringLiteral("Scroll Wheel Actions"), QVariantList{rule}},
                                                        {QStringLiteral("Scroll Wheel Manager Open"), false}},
                                            VLPaths::defaultsFile()));
    PrivateX x;
    const QString display = x.start();
    ASSERT_FALSE(display.isEmpty()) << "Xvfb gave no display";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), display);

    QProcess probe;
    probe.setProcessEnvironment(env);
    probe.start(ZarvoTest::builtPath("wheel-rules-probe"), {});
    ASSERT_EQ(nextLine(probe), "ready") << probe.readAllStandardError().toStdString();
    const auto xdotool = [&env](const QStringList &args) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("xdotool"), args);
        p.waitForFinished(20000);
        return p.readAllStandardOutput().trimmed();
    };
    const QString window = QString::fromLatin1(
        xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                 QStringLiteral("--name"), QStringLiteral("^Wheel Rules Probe$")}).split('\n').value(0));
    ASSERT_FALSE(window.isEmpty());
    const auto wheel = [&](const char *button) {
        xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QStringLiteral("100"),
                 QStringLiteral("75"), QStringLiteral("click"), QLatin1String(button)});
    };

    const struct {
        const char *what;
        bool toggleCapsLock;
        const char *button; // 4 up, 5 down
        const char *line;
    } steps[] = {
        {"a notch up, no modifiers", false, "4", "plainScrolled: 1"},
        {"Caps Lock on", true, "4", "unused"},
        {"Caps Lock off again, a notch down", true, "5", "plainScrolled: -1"},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.what);
        if (step.toggleCapsLock)
            xdotool({QStringLiteral("key"), QStringLiteral("Caps_Lock")});
        wheel(step.button);
        EXPECT_EQ(nextLine(probe), QByteArray(step.line));
    }
    probe.kill();
    probe.waitForFinished(10000);
}

} // namespace
