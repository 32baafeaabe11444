// Shared by the automation tests: a listening socket that never accepts (so a test sees
// whether anything connected), and bundles built as their classes.
#pragma once

#include "ZVBundleMappings.h"

#include <QString>
#include <memory>

namespace AutomationTest {

// Listens at `path` and never accepts: a client's event sits in the backlog unanswered.
class SilentEndpoint {
public:
    explicit SilentEndpoint(const QString &path);
    ~SilentEndpoint();
    bool isListening() const { return m_fd >= 0; }
    // Whether a client connected (a connection waits to be accepted).
    bool wasReached() const;

private:
    int m_fd = -1;
    QString m_path;
};

// Zarvo's socket path, as the runner and zarvo-automation find it.
QString scriptSocketPath();

// The shipped bundle's class with its Info.plist's information (and no parameters).
std::unique_ptr<ZVBundleAction> shippedAction(const QString &bundle);

} // namespace AutomationTest
