// The help-desk stand-in (tests/VLCore/VLUtilities/helpdesk_service.py) as a test fixture:
// started on a free port with a fresh certificate, which the client trusts through
// ZARVO_TEST_CA_FILE; commanded through its standard input.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QUrl>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>

// Readable failures for texts compared in these tests.
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

class HelpDeskServer {
public:
    HelpDeskServer() = default;
    ~HelpDeskServer();

    // The tools it needs, for ZARVO_REQUIRE_ORACLE: empty when all are there.
    static std::string missingTools();
    bool start(QString *problem);

    QUrl site() const { return m_site; }
    QUrl serviceURL() const;
    QString folder() const { return m_folder; }

    QJsonObject command(const QJsonObject &order);
    QJsonArray requests();
    // Makes the next requests of `action` ("*": every GET) fail with `mode`; "" ends it.
    void fail(const QString &action, const QString &mode);
    // Serves `data` under the address's path (its query ignored).
    void serveFile(const QUrl &url, const QByteArray &data);
    // The forms posted so far, in order.
    QList<QJsonObject> forms() const;
    // The forms posted with this action.
    QList<QJsonObject> forms(const QString &action) const;

private:
    std::unique_ptr<QProcess> m_process;
    QUrl m_site;
    QString m_folder;
};

// Runs the event loop until `done` answers true; false when a generous watchdog ran out
// first (a hang, not a measure of speed).
bool spinUntil(const std::function<bool()> &done, int watchdogMs = 60000);

// A suite whose tests share one stand-in, started before its first test; the suite
// fails when the stand-in cannot start, and each test first requires its tools.
class HelpDeskServerSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    static HelpDeskServer *s_server;
};
