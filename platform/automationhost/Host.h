// The automation host: runs one bundle's action, or a chain of them, each step on the
// previous step's output, all through one script runner (so one application holds the
// entries the steps hand on).
#pragma once

#include "BundleAction.h"
#include "BundleLoader.h"

#include <QByteArray>
#include <QList>

namespace platform::automationhost {

struct ChainStep {
    QString bundle;
    Parameters parameters;
};

constexpr qint64 kMaxChainBytes = qint64(1) << 20;
constexpr int kMaxChainSteps = 100;

// A chain document: an XML property list, an array of {"bundle": name, "parameters":
// dictionary}. Read from a regular file within kMaxChainBytes, at most kMaxChainSteps.
std::optional<QList<ChainStep>> chainFromData(const QByteArray &bytes, QString *problem = nullptr);
std::optional<QList<ChainStep>> readChain(const QString &path, QString *problem = nullptr);

// The JSON of a previous output (a descriptor, as `--json` prints it).
std::optional<Descriptor> inputFromJson(const QByteArray &json, QString *problem = nullptr);

class Host {
public:
    // `runner` is shared by every step and outlives the host's runs.
    Host(BundleLoader loader, platform::script::Runner *runner);

    // The bundle's defaults with `overrides` put over them (in place, new keys after).
    std::optional<Descriptor> run(const QString &bundle, const Parameters &overrides, const Descriptor &input,
                                  ActionError *error);
    // Every step's bundle is checked before the first runs; the first failure ends the
    // chain, `failedStep` (0-based) naming it.
    std::optional<Descriptor> runChain(const QList<ChainStep> &steps, const Descriptor &input, ActionError *error,
                                       int *failedStep = nullptr);

private:
    std::optional<Descriptor> runLoaded(AMBundleAction &action, const Parameters &overrides, const Descriptor &input,
                                        ActionError *error);

    BundleLoader m_loader;
    platform::script::Runner *m_runner;
};

} // namespace platform::automationhost
