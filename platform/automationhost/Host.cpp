/*
 * Turns a chain document into steps and runs them one after another through a shared script
 * runner, each on the output of the one before. Parsing is all or nothing: the first bad step
 * rejects the document, so a caller holds every step or none. A run reads all the bundles first,
 * then loads each again as its turn comes, sets its parameters and gives it a temporary folder.
 * Failures come back as an empty optional, with a text from the parsers and an ActionError from
 * the runs.
 */
#include "Host.h"

#include "ParameterValues.h"

#include "script/Wire.h"

#include "VLPropertyList.h"

#include <QFileInfo>
#include <QTemporaryDir>

namespace platform::automationhost {

namespace {

// T occurs only in the return type, so it cannot be deduced and callers name it, as in
// failed<Steps>(...).
template <typename T>
std::optional<T> failed(QString *problem, const QString &text)
{
    if (problem)
        *problem = text;
    return std::nullopt;
}

ActionError refused(const QString &message)
{
    ActionError e;
    e.kind = ActionError::Kind::Refused;
    e.message = message;
    return e;
}

} // namespace

std::optional<QList<ChainStep>> chainFromData(const QByteArray &bytes, QString *problem)
{
    using Steps = QList<ChainStep>;
    // Checked before parsing, so the parser is not given more than the limit; exactly
    // kMaxChainBytes still passes.
    if (bytes.size() > kMaxChainBytes)
        return failed<Steps>(problem, QStringLiteral("the chain is larger than 1 MiB"));
    VLError error;
    const QVariant list = VLPropertyList::fromData(bytes, &error);
    if (list.typeId() != QMetaType::QVariantList)
        return failed<Steps>(problem, QStringLiteral("the chain is not a property list of steps"));
    const QVariantList items = list.toList();
    if (items.isEmpty())
        return failed<Steps>(problem, QStringLiteral("the chain has no steps"));
    if (items.size() > kMaxChainSteps)
        return failed<Steps>(problem, QStringLiteral("the chain has more than %1 steps").arg(kMaxChainSteps));
    Steps steps;
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QString where = QStringLiteral("step %1").arg(i + 1);
        if (items[i].typeId() != QMetaType::QVariantMap)
            return failed<Steps>(problem, QStringLiteral("%1 is not a dictionary").arg(where));
        const QVariantMap step = items[i].toMap();
        const QVariant bundle = step.value(QStringLiteral("bundle"));
        // The type is tested first because toString would turn the integer 5 into the name "5".
        if (bundle.typeId() != QMetaType::QString || !BundleLoader::isBundleName(bundle.toString()))
            return failed<Steps>(problem, QStringLiteral("%1 does not name a bundle (a name, not a path)").arg(where));
        const QVariant parameters = step.value(QStringLiteral("parameters"));
        // A step may leave its parameters out: the invalid variant then gives an empty map below,
        // and the bundle's defaults stand.
        if (parameters.isValid() && parameters.typeId() != QMetaType::QVariantMap)
            return failed<Steps>(problem, QStringLiteral("the parameters of %1 are not a dictionary").arg(where));
        QString why;
        auto values = parametersFromPropertyList(parameters.toMap(), {}, &why);
        if (!values)
            return failed<Steps>(problem, QStringLiteral("%1: %2").arg(where, why));
        steps.append({bundle.toString(), *values});
    }
    return steps;
}

std::optional<QList<ChainStep>> readChain(const QString &path, QString *problem)
{
    using Steps = QList<ChainStep>;
    const QFileInfo info(path);
    // Keeps out folders, and also pipes and devices, whose size says nothing about how much they
    // would deliver.
    if (!info.isFile())
        return failed<Steps>(problem, QStringLiteral("%1 is not a file").arg(path));
    if (info.size() > kMaxChainBytes)
        return failed<Steps>(problem, QStringLiteral("the chain is larger than 1 MiB"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return failed<Steps>(problem, QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    // Asks for one byte past the limit, so a file that grew since the size check arrives as
    // 1048577 bytes and is refused, not cut short and parsed.
    return chainFromData(file.read(kMaxChainBytes + 1), problem);
}

std::optional<Descriptor> inputFromJson(const QByteArray &json, QString *problem)
{
    return platform::script::decodeValue(json.trimmed(), problem);
}

Host::Host(BundleLoader loader, platform::script::Runner *runner)
    : m_loader(std::move(loader))
    , m_runner(runner)
{
}

std::optional<Descriptor> Host::runLoaded(AMBundleAction &action, const Parameters &overrides, const Descriptor &input,
                                          ActionError *error)
{
    // Overrides go in before the temporary path, so one that uses the key "temporary items path"
    // gives way to this run's own folder.
    for (const Parameter &p : overrides)
        action.setParameter(p.key, p.value);
    // Private to this run and gone afterwards, whatever the action left in it.
    QTemporaryDir temporary;
    if (!temporary.isValid()) {
        *error = refused(QStringLiteral("no temporary folder could be made: %1").arg(temporary.errorString()));
        return std::nullopt;
    }
    action.setParameter(QStringLiteral("temporary items path"), Descriptor::text(temporary.path()));
    action.setRunner(m_runner);
    ActionError e;
    const Descriptor output = action.runWithInput(input, nullptr, &e);
    // Success is judged by the error alone; the output is not examined.
    if (e.isSet()) {
        *error = e;
        return std::nullopt;
    }
    return output;
}

std::optional<Descriptor> Host::run(const QString &bundle, const Parameters &overrides, const Descriptor &input,
                                    ActionError *error)
{
    QString problem;
    auto action = m_loader.load(bundle, &problem);
    if (!action) {
        *error = refused(problem);
        return std::nullopt;
    }
    return runLoaded(*action, overrides, input, error);
}

std::optional<Descriptor> Host::runChain(const QList<ChainStep> &steps, const Descriptor &input, ActionError *error,
                                         int *failedStep)
{
    for (qsizetype i = 0; i < steps.size(); ++i) {
        QString problem;
        // This pass only reads, so a bad third bundle is found before the first step has had any
        // effect. The run loads the bundle again, so a step can still be refused later if its
        // bundle changes meanwhile.
        if (!m_loader.read(steps[i].bundle, &problem)) {
            if (failedStep)
                *failedStep = int(i);
            *error = refused(problem);
            return std::nullopt;
        }
    }
    Descriptor current = input;
    for (qsizetype i = 0; i < steps.size(); ++i) {
        auto output = run(steps[i].bundle, steps[i].parameters, current, error);
        if (!output) {
            // A step with nothing to work on: the step before made nothing, and says so.
            const bool nothingMade = error->kind == ActionError::Kind::EmptyInput && i > 0;
            if (nothingMade) {
                error->kind = ActionError::Kind::NothingMade;
                error->message = QStringLiteral("made no entries");
            }
            // If the step at index 2 reports empty input, the blame moves to index 1 with
            // NothingMade. At index 0 the empty input is the caller's own, so kind and index stay.
            if (failedStep)
                *failedStep = int(nothingMade ? i - 1 : i);
            return std::nullopt;
        }
        current = *output;
    }
    return current;
}

} // namespace platform::automationhost
