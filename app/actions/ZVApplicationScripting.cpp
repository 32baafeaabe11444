// ZVApplication's scripting side: the handler table, the processing and set commands that
// wait for their run, the list and playback commands, references to entries and the
// application's script properties.
#include "ZVApplication.h"

#include "ZVAction.h"
#include "VLRegistry.h"
#include "ZVEntryLoader.h"
#include "ZVGroupEntry.h"
#include "ZVScriptCommand.h"
#include "ZVWorkspace.h"
#include "ZVWorkspaceFiles.h"

#include "VLApplicationLog.h"
#include "VLDefaults.h"
#include "VLMetadata.h"
#include "VLValue.h"

#include "script/Dispatcher.h"
#include "script/Endpoint.h"
#include "script/ScriptError.h"
#include "script/Terminology.h"

#include <QObject>
#include <QSet>

using platform::script::Descriptor;
using Form = platform::script::Descriptor::Form;
using Type = platform::script::Descriptor::Type;

namespace {

const QString kLogDomain = QStringLiteral("Scripting");
const QString kEntryClass = QStringLiteral("entry");
constexpr int32_t kSourcePaths = 3;

const char *const kBusy = "Script Busy Error";
const char *const kNotWritable = "Parameter Not Writable Error";
const char *const kNotAvailable = "The action is not available.";

// The application's writable properties: script key -> defaults key.
const QHash<QString, const char *> &preferenceKeys()
{
    static const QHash<QString, const char *> keys = {
        {QStringLiteral("undoEnabled"), "Undo Enabled"},
        {QStringLiteral("retainUnrecognizedData"), "Retain Unrecognized Data"},
        {QStringLiteral("autoAnalyze"), "Auto Analyze"},
        {QStringLiteral("waveformCacheEnabled"), "Waveform Cache Enabled"},
        {QStringLiteral("waveformCacheExclusive"), "Waveform Cache Exclusive"},
    };
    return keys;
}

// ------------------------------------------------------------------------ references

Descriptor referenceFromSpecifier(const ZVObjectSpecifier &specifier)
{
    return Descriptor::specifier(kEntryClass, Form::Name, Descriptor::text(specifier.name),
                                 specifier.container ? referenceFromSpecifier(*specifier.container) : Descriptor());
}

Descriptor references(const ZVEntryArray &entries)
{
    QList<Descriptor> items;
    for (const auto &entry : entries)
        items.append(referenceFromSpecifier(entry->objectSpecifier()));
    return Descriptor::list(items);
}

// What a reference names: the application itself, or entries.
struct Resolved {
    bool application = false;
    ZVEntryArray entries;
};

// Resolves references on main against the tree as it is now. Fails, naming the
// reference, where a name stands for siblings with different files: an in-place run
// would otherwise change a file the script did not mean.
class Resolver {
public:
    explicit Resolver(ZVWorkspace &workspace) : m_workspace(workspace) {}

    QString problem;

    std::optional<Resolved> resolve(const Descriptor &reference)
    {
        if (reference.type() != Type::Specifier)
            return Resolved{};
        Resolved containers{true, {}};
        if (!reference.container().isNull()) {
            // A list container: the reference in each of its entries.
            const Descriptor &container = reference.container();
            const QList<Descriptor> items =
                container.type() == Type::List ? container.items() : QList<Descriptor>{container};
            containers.application = false;
            for (const Descriptor &item : items) {
                const auto outer = resolve(item);
                if (!outer)
                    return std::nullopt;
                containers.entries.insert(containers.entries.end(), outer->entries.begin(), outer->entries.end());
            }
        }
        ZVEntryArray parents = containers.entries;
        if (containers.application)
            parents = {m_workspace.tree().rootGroup()};
        Resolved out;
        if (reference.form() == Form::Property) {
            const QString key = reference.className();
            if (containers.application && key == QLatin1String("selectedEntries"))
                out.entries = m_workspace.tree().selection().entries();
            else if (key == QLatin1String("entries"))
                for (const auto &parent : parents)
                    out.entries.insert(out.entries.end(), parent->entries().begin(), parent->entries().end());
            return out;
        }
        if (reference.className() != kEntryClass)
            return out;
        for (const auto &parent : parents) {
            const ZVEntryArray children = parent->entries();
            switch (reference.form()) {
            case Form::Every:
                out.entries.insert(out.entries.end(), children.begin(), children.end());
                break;
            case Form::Index: {
                // 1 is the first, -1 the last.
                const int64_t n = int64_t(children.size());
                int64_t i = reference.key().integerValue();
                i = i < 0 ? n + i : i - 1;
                if (i >= 0 && i < n)
                    out.entries.push_back(children[size_t(i)]);
                break;
            }
            case Form::Name: {
                const QString name = reference.key().textValue();
                ZVEntryArray named;
                for (const auto &child : children)
                    if (child->name() == name)
                        named.push_back(child);
                for (const auto &other : named) {
                    if (other->path() != named.front()->path()) {
                        problem = QStringLiteral("The reference entry \u201C%1\u201D names more than one entry "
                                                 "with different files.")
                                      .arg(name);
                        return std::nullopt;
                    }
                }
                out.entries.insert(out.entries.end(), named.begin(), named.end());
                break;
            }
            case Form::Property:
                break;
            }
        }
        return out;
    }

    // The direct parameter's entries: a list's references in order, one reference's
    // entries, the root's entries for the application itself.
    std::optional<ZVEntryArray> entries(const Descriptor &direct)
    {
        ZVEntryArray out;
        const QList<Descriptor> items = direct.type() == Type::List ? direct.items() : QList<Descriptor>{direct};
        for (const Descriptor &item : items) {
            const auto resolved = resolve(item);
            if (!resolved)
                return std::nullopt;
            const ZVEntryArray &found = resolved->application ? m_workspace.tree().entries() : resolved->entries;
            out.insert(out.end(), found.begin(), found.end());
        }
        return out;
    }

private:
    ZVWorkspace &m_workspace;
};

QStringList fileEntryPaths(const ZVEntryArray &entries)
{
    QStringList paths;
    QSet<QString> seen;
    for (const auto &entry : entries)
        entry->addFileEntryPathsToArray(paths, seen);
    return paths;
}

// An entry property as a script value.
Descriptor propertyValue(const ZVEntry &entry, const QString &key)
{
    if (key == QLatin1String("name"))
        return Descriptor::text(entry.name());
    if (key == QLatin1String("path"))
        return entry.hasPath() ? Descriptor::text(entry.path()) : Descriptor();
    if (key == QLatin1String("format"))
        return entry.format() ? Descriptor::enumerator(uint32_t(entry.format())) : Descriptor();
    const QVariant value = entry.valueForProperty(key);
    switch (value.typeId()) {
    case QMetaType::Bool:
        return Descriptor::boolean(value.toBool());
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::UShort:
        return Descriptor::int32(int32_t(VLValue::toInt64(value)));
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
        return Descriptor::int64(VLValue::toInt64(value));
    case QMetaType::Float:
        return Descriptor::float32(value.toFloat());
    case QMetaType::Double:
        return Descriptor::float64(value.toDouble());
    default:
        return value.isValid() ? Descriptor::text(VLValue::toString(value)) : Descriptor();
    }
}

// A script value as text (what entry properties are set to).
QString textOf(const Descriptor &value)
{
    switch (value.type()) {
    case Type::Text:
    case Type::File:
        return value.textValue();
    case Type::Null:
    case Type::Specifier:
    case Type::List:
        return {};
    default:
        return VLValue::toString(value.toPropertyList());
    }
}

} // namespace

// ------------------------------------------------------------------------ the table

ZVApplication::ZVApplication() = default;

ZVApplication::~ZVApplication()
{
    closeScriptEndpoint();
}

const std::vector<std::pair<QString, ZVApplication::ScriptHandler>> &ZVApplication::scriptHandlers()
{
#define ZV_HANDLER(name) {QStringLiteral(#name ":"), &ZVApplication::name}
    static const std::vector<std::pair<QString, ScriptHandler>> table = {
        ZV_HANDLER(changeGainScriptCommand),
        ZV_HANDLER(normalizeScriptCommand),
        ZV_HANDLER(balanceScriptCommand),
        ZV_HANDLER(fadeInScriptCommand),
        ZV_HANDLER(fadeOutScriptCommand),
        ZV_HANDLER(trimBeginningScriptCommand),
        ZV_HANDLER(trimEndScriptCommand),
        ZV_HANDLER(trimAroundLoopScriptCommand),
        ZV_HANDLER(shortenScriptCommand),
        ZV_HANDLER(padScriptCommand),
        ZV_HANDLER(extendScriptCommand),
        ZV_HANDLER(convertFormatScriptCommand),
        ZV_HANDLER(convertRateScriptCommand),
        ZV_HANDLER(convertRangeScriptCommand),
        ZV_HANDLER(convertChannelsScriptCommand),
        ZV_HANDLER(makeLabelsAtDivisionsScriptCommand),
        ZV_HANDLER(makeLabelsForTempoScriptCommand),
        ZV_HANDLER(makeLabelsAtThresholdsScriptCommand),
        ZV_HANDLER(removeLabelsScriptCommand),
        ZV_HANDLER(extractThresholdsScriptCommand),
        ZV_HANDLER(extractLabelsScriptCommand),
        ZV_HANDLER(extractChannelsScriptCommand),
        ZV_HANDLER(joinChannelsScriptCommand),
        ZV_HANDLER(mixScriptCommand),
        ZV_HANDLER(appendScriptCommand),
        ZV_HANDLER(changeSpeedScriptCommand),
        ZV_HANDLER(changeLengthScriptCommand),
        ZV_HANDLER(changeTempoScriptCommand),
        ZV_HANDLER(changePitchScriptCommand),
        ZV_HANDLER(transposeScriptCommand),
        ZV_HANDLER(compressScriptCommand),
        ZV_HANDLER(expandScriptCommand),
        ZV_HANDLER(filterDCScriptCommand),
        ZV_HANDLER(reverseScriptCommand),
        ZV_HANDLER(renameScriptCommand),
        ZV_HANDLER(compactScriptCommand),
        ZV_HANDLER(createArchiveScriptCommand),
        ZV_HANDLER(exportAsMP3ScriptCommand),
        ZV_HANDLER(exportAsAACScriptCommand),
        ZV_HANDLER(exportAsOggVorbisScriptCommand),
        ZV_HANDLER(exportAsVoxScriptCommand),
        ZV_HANDLER(exportAsFLACScriptCommand),
        ZV_HANDLER(sendFTPScriptCommand),
        ZV_HANDLER(sendiDiskScriptCommand),
        ZV_HANDLER(addToListScriptCommand),
        ZV_HANDLER(removeFromListScriptCommand),
        ZV_HANDLER(playScriptCommand),
        ZV_HANDLER(stopScriptCommand),
        ZV_HANDLER(setScriptCommand),
        ZV_HANDLER(getScriptCommand),
    };
#undef ZV_HANDLER
    return table;
}

void ZVApplication::executeScriptCommand(const platform::script::Event &event,
                                         const std::shared_ptr<platform::script::Responder> &responder)
{
    // The code only: arguments may hold a password.
    VL_LOG_INFO(kLogDomain, nullptr, QStringLiteral("script command %1").arg(event.code));
    auto command = std::make_shared<ZVScriptCommand>(event, responder);
    for (const auto &[code, handler] : scriptHandlers()) {
        if (code == event.code) {
            (this->*handler)(command);
            return;
        }
    }
    command->failWithMessage(platform::script::scriptErrorMessage(platform::script::ScriptErrorCode::UnknownCommand,
                                                                  event.code));
}

bool ZVApplication::openScriptEndpoint(const QString &path, QString *problem)
{
    closeScriptEndpoint();
    auto terminology =
        platform::script::Terminology::fromFile(resourcesDirectory() + QStringLiteral("/scripting.xml"), problem);
    if (!terminology)
        return false;
    m_dispatcher = std::make_unique<platform::script::Dispatcher>(std::move(*terminology));
    for (const auto &entry : scriptHandlers())
        m_dispatcher->setHandler(entry.first, [this](const platform::script::Event &event,
                                                     const std::shared_ptr<platform::script::Responder> &responder) {
            executeScriptCommand(event, responder);
        });
    if (!m_scriptContext)
        m_scriptContext = std::make_unique<QObject>();
    platform::script::Dispatcher *dispatcher = m_dispatcher.get();
    m_endpoint = new platform::script::Endpoint(
        [dispatcher](const platform::script::Event &event,
                     const std::shared_ptr<platform::script::Responder> &responder) {
            dispatcher->dispatch(event, responder);
        },
        m_scriptContext.get());
    if (!m_endpoint->listen(path, problem)) {
        closeScriptEndpoint();
        return false;
    }
    return true;
}

void ZVApplication::closeScriptEndpoint()
{
    if (m_endpoint) {
        m_endpoint->close();
        delete m_endpoint;
        m_endpoint = nullptr;
    }
    m_dispatcher.reset();
}

bool ZVApplication::isScriptEndpointOpen() const
{
    return m_endpoint && m_endpoint->isListening();
}

// ------------------------------------------------------------------------ processing

void ZVApplication::changeGainScriptCommand(const ScriptCommandPtr &c) { doScriptCommand(c, QStringLiteral("ZVActionChangeGain")); }
void ZVApplication::normalizeScriptCommand(const ScriptCommandPtr &c) { doScriptCommand(c, QStringLiteral("ZVActionNormalize")); }
void ZVApplication::balanceScriptCommand(const ScriptCommandPtr &c) { doScriptCommand(c, QStringLiteral("ZVActionBalance")); }
void ZVApplication::fadeInScriptCommand(const ScriptCommandPtr &c) { doPairedScriptCommand(c, "for", "ZVActionFadeInFor", "below", "ZVActionFadeInBelow", "The 'Fade In' command requires either 'for' or 'below' as a parameter."); }
void ZVApplication::fadeOutScriptCommand(const ScriptCommandPtr &c) { doPairedScriptCommand(c, "for", "ZVActionFadeOutFor", "below", "ZVActionFadeOutBelow", "The 'Fade Out' command requires either 'for' or 'below' as a parameter."); }
void ZVApplication::trimBeginningScriptCommand(const ScriptCommandPtr &c) { doPairedScriptCommand(c, "beginningTo", "ZVActionTrimBeginningTo", "beginningBelow", "ZVActionTrimBeginningBelow", "The 'Trim Beginning Of' command requires either 'for' or 'below' as a parameter."); }
void ZVApplication::trimEndScriptCommand(const ScriptCommandPtr &c) { doPairedScriptCommand(c, "endFor", "ZVActionTrimEndFor", "endBelow", "ZVActionTrimEndBelow", "The 'Trim End Of' command requires either 'for' or 'below' as a parameter."); }
void ZVApplication::trimAroundLoopScriptCommand(const ScriptCommandPtr &c) { doScriptCommand(c, QStringLiteral("ZVActionTrimAroundLoop")); }
void ZVApplication::shortenScriptCommand(const ScriptCommandPtr &c) { doScriptCommand(c, QStringLiteral("ZVActionShorten")); }
void ZVApplication::padScriptCommand(const ScriptCommandPtr &c) { doScriptCommand(c, QStringLiteral("ZVActionPad")); }
void ZVApplication::extendScriptCommand(const ScriptCommandPtr &c) { doScriptCommand(c, QStringLiteral("ZVActionExtend")); }
void ZVApplication::convertFormatScriptCommand(const ScriptCommandPtr &c) { doScriptCommand(c, QStringLiteral("ZVActionConvertFormat")); }
void ZVApplication::convertRateScriptCommand(const ScriptCommandPtr &c) { doScriptCommand(c, QStringLiteral("ZVActionConvertRate")); }
void ZVApplication::convertRangeScriptCommand(const ScriptCommandPtr &c) { doScriptCommand(c, QStringLiteral("ZVActionConvertRange")); }
void ZVApplication::convertChannelsScriptCommand(const ScriptCommandPtr &c) { doScriptCommand(c, QStringLiteral("ZVActionConvertChannels")); }
void ZVApplication::makeLabelsAtDivisionsScriptCommand(const ScriptCommandPtr &c) { doScriptCommand(c, QStringLiteral("ZVActionLabelsAtDivisions")); }
void ZVApplication::makeLabelsForTempoScriptCommand(const ScriptCommandPtr &c) { doScriptCommand(c, QStringLiteral("ZVActionLabelsForTempo")); }
void ZVApplication::makeLabelsAtThresholdsScriptCommand(const ScriptCommandPtr &c) { doScriptCommand(c, QStringLiteral("ZVActionLabelsAtThresholds")); }
void ZVApplication::removeLabelsScriptCommand(const ScriptCommandPtr &c) { doScriptCommand(c, QStringLiteral("ZVActionRemoveLabels")); }
void ZVApplication::extractThresholdsScriptCommand(const ScriptCommandPtr &c) { doScriptCommand(c, QStringLiteral("ZVActionExtractThresholds")); }
void ZVApplication::extractLabelsScriptCommand(const ScriptCommandPtr &c) { doScriptCommand(c, QStringLiteral("ZVActionExtractLabels")); }
void ZVApplication::extractChannelsScriptCommand(const ScriptCommandPtr &c) { doScriptCommand(c, QStringLiteral("ZVActionExtractChannels")); }
void ZVApplication::joinChannelsScriptCommand(const ScriptCommandPtr &c) { doScriptCommand(c, QStringLiteral("ZVActionJoinChannels")); }
void ZVApplication::mixScriptCommand(const ScriptCommandPtr &c) { doScriptCommand(c, QStringLiteral("ZVActionMix")); }
void ZVApplication::appendScriptCommand(const ScriptCommandPtr &c) { doScriptCommand(c, QStringLiteral("ZVActionAppend")); }
void ZVApplication::changeSpeedScriptCommand(const ScriptCommandPtr &c) { doScriptCommand(c, QStringLiteral("ZVActionChangeSpeed")); }
void ZVApplication::changeLengthScriptCommand(const ScriptCommandPtr &c) { doScriptCommand(c, QStringLiteral("ZVActionChangeLength")); }
void ZVApplication::changeTempoScriptCommand(const ScriptCommandPtr &c) { doScriptCommand(c, QStringLiteral("ZVActionChangeTempo")); }
void ZVApplication::changePitchScriptCommand(const ScriptCommandPtr &c) { doScriptCommand(c, QStringLiteral("ZVActionChangePitch")); }
void ZVApplication::transposeScriptCommand(const ScriptCommandPtr &c) { doScriptCommand(c, QStringLiteral("ZVActionTranspose")); }
void ZVApplication::compressScriptCommand(const ScriptCommandPtr &c) { doScriptCommand(c, QStringLiteral("ZVActionCompress")); }
void ZVApplication::expandScriptCommand(const ScriptCommandPtr &c) { doScriptCommand(c, QStringLiteral("ZVActionExpand")); }
void ZVApplication::filterDCScriptCommand(const ScriptCommandPtr &c) { doScriptCommand(c, QStringLiteral("ZVActionFilterDC")); }
void ZVApplication::reverseScriptCommand(const ScriptCommandPtr &c) { doScriptCommand(c, QStringLiteral("ZVActionReverse")); }
void ZVApplication::renameScriptCommand(const ScriptCommandPtr &c) { doPairedScriptCommand(c, "textFile", "ZVActionRenameFromTextFile", "expression", "ZVActionRenameFromTokens", "The 'Rename' command requires either an expression or a text file as a parameter."); }
void ZVApplication::compactScriptCommand(const ScriptCommandPtr &c) { doScriptCommand(c, QStringLiteral("ZVActionCompact")); }
void ZVApplication::createArchiveScriptCommand(const ScriptCommandPtr &c) { doScriptCommand(c, QStringLiteral("ZVActionCreateArchive")); }
void ZVApplication::exportAsMP3ScriptCommand(const ScriptCommandPtr &c) { doScriptCommand(c, QStringLiteral("ZVActionExportMP3")); }
void ZVApplication::exportAsAACScriptCommand(const ScriptCommandPtr &c) { doScriptCommand(c, QStringLiteral("ZVActionExportAAC")); }
void ZVApplication::exportAsOggVorbisScriptCommand(const ScriptCommandPtr &c) { doScriptCommand(c, QStringLiteral("ZVActionExportOggVorbis")); }
void ZVApplication::exportAsVoxScriptCommand(const ScriptCommandPtr &c) { doScriptCommand(c, QStringLiteral("ZVActionExportVox")); }
void ZVApplication::exportAsFLACScriptCommand(const ScriptCommandPtr &c) { doScriptCommand(c, QStringLiteral("ZVActionExportFLAC")); }
void ZVApplication::sendFTPScriptCommand(const ScriptCommandPtr &c) { doScriptCommand(c, QStringLiteral("ZVActionSendFTP")); }
void ZVApplication::sendiDiskScriptCommand(const ScriptCommandPtr &c) { doScriptCommand(c, QStringLiteral("ZVActionSendiDisk")); }

void ZVApplication::doPairedScriptCommand(const ScriptCommandPtr &command, const char *firstKey,
                                          const char *firstClass, const char *secondKey, const char *secondClass,
                                          const char *failure)
{
    if (command->hasArgument(QLatin1String(firstKey)))
        doScriptCommand(command, QLatin1String(firstClass));
    else if (command->hasArgument(QLatin1String(secondKey)))
        doScriptCommand(command, QLatin1String(secondClass));
    else if (!refuseWhenBusy(command))
        command->fail(QLatin1String(failure));
}

bool ZVApplication::refuseWhenBusy(const ScriptCommandPtr &command)
{
    // A waiting command whose runner has gone is dropped, even before its connection's
    // end has been noticed.
    if (m_scriptCommand && !m_scriptCommand->isOpen()) {
        m_scriptCommand.reset();
        m_scriptResults.clear();
    }
    if (!m_scriptCommand)
        return false;
    command->fail(QLatin1String(kBusy));
    return true;
}

void ZVApplication::doScriptCommand(const ScriptCommandPtr &command, const QString &actionClassName)
{
    if (refuseWhenBusy(command))
        return;
    if (!VLClassRegistry<ZVAction>::contains(actionClassName)) {
        command->fail(QLatin1String(kNotAvailable));
        return;
    }
    ZVWorkspace *workspace = ZVWorkspace::workspace();
    Resolver resolver(*workspace);
    const auto entries = resolver.entries(command->directParameter());
    if (!entries) {
        command->failWithMessage(resolver.problem);
        return;
    }

    // The command's own arguments, through the action's settings as an editor takes
    // them, so a script's value is read as a workflow document's would be. Only keys the
    // command defines reach here (the dispatcher refuses the others).
    QVariantMap given;
    const auto &arguments = command->evaluatedArguments();
    for (auto it = arguments.cbegin(); it != arguments.cend(); ++it) {
        const QVariant value = it.value().toPropertyList();
        if (value.isValid())
            given.insert(it.key(), value);
    }
    QVariantMap instruction = given;
    if (const auto editor = ZVAction::createWithWorkflowView(actionClassName, nullptr)) {
        editor->setInstructions(given);
        for (const QString &key : editor->allInstructionKeys()) {
            const QVariant value = editor->objectForInstructionKey(key);
            if (given.contains(key) && value.isValid())
                instruction.insert(key, value);
        }
    }

    const bool hasDirectory = given.contains(QLatin1String(ZVInstructionKey::kDirectory));
    QVariantMap destination;
    destination.insert(QLatin1String(ZVInstructionKey::kToNewFile),
                       hasDirectory || VLValue::boolForKey(given, QLatin1String(ZVInstructionKey::kToNewFile)));
    if (hasDirectory)
        destination.insert(QLatin1String(ZVInstructionKey::kDirectory),
                           given.value(QLatin1String(ZVInstructionKey::kDirectory)));
    if (given.contains(QLatin1String(ZVInstructionKey::kAddToList)))
        destination.insert(QLatin1String(ZVInstructionKey::kAddToList),
                           VLValue::boolForKey(given, QLatin1String(ZVInstructionKey::kAddToList)));
    // Written last: an argument never stands in for what the run is.
    instruction.insert(QLatin1String(ZVInstructionKey::kClass), actionClassName);
    instruction.insert(QLatin1String(ZVInstructionKey::kSource), kSourcePaths);
    instruction.insert(QLatin1String(ZVInstructionKey::kPaths), fileEntryPaths(*entries));
    instruction.insert(QLatin1String(ZVInstructionKey::kDestination), destination);
    waitForInstruction(command, instruction);
}

void ZVApplication::waitForInstruction(const ScriptCommandPtr &command, const QVariantMap &instruction)
{
    ZVWorkspace *workspace = ZVWorkspace::workspace();
    if (!m_scriptContext)
        m_scriptContext = std::make_unique<QObject>();
    if (!m_scriptContext->property("connected").toBool()) {
        m_scriptContext->setProperty("connected", true);
        QObject::connect(&workspace->runController(), &ZVRunController::scriptCommandResults, m_scriptContext.get(),
                         [this](ZVRunTag tag, const QStringList &paths) { addScriptCommandResults(tag, paths); });
        QObject::connect(&workspace->runController(), &ZVRunController::processEnded, m_scriptContext.get(),
                         [this](ZVRunTag tag, const VLError &error, bool) { resumeScriptWithError(tag, error); });
    }
    m_scriptCommand = command;
    m_scriptResults.clear();
    command->suspendExecution();
    // A runner that timed out or died must not keep every later command busy: the
    // command is dropped, its run goes on.
    std::weak_ptr<ZVScriptCommand> weak = command;
    command->setClosedHandler([this, weak] {
        if (const auto c = weak.lock(); c && c == m_scriptCommand) {
            m_scriptCommand.reset();
            m_scriptResults.clear();
        }
    });
    const ZVRunTag tag = workspace->runController().performInstructions({instruction}, true);
    if (tag == 0) {
        m_scriptCommand.reset();
        command->fail(QLatin1String(kNotAvailable));
        return;
    }
    command->setRunTag(tag);
}

void ZVApplication::addScriptCommandResults(ZVRunTag tag, const QStringList &paths)
{
    if (m_scriptCommand && m_scriptCommand->runTag() == tag)
        m_scriptResults += paths;
}

void ZVApplication::resumeScriptWithError(ZVRunTag tag, const VLError &error)
{
    if (!m_scriptCommand || m_scriptCommand->runTag() != tag)
        return;
    const ScriptCommandPtr command = std::exchange(m_scriptCommand, nullptr);
    const QStringList paths = std::exchange(m_scriptResults, {});
    if (error) {
        command->failWithMessage(error.description());
        return;
    }
    ZVEntryArray entries;
    ZVWorkspace::workspace()->tree().rootGroup()->addEntriesWithPaths(paths, entries);
    command->resumeExecution(references(entries));
}

// ------------------------------------------------------------------------ the list, playback

void ZVApplication::addToListScriptCommand(const ScriptCommandPtr &command)
{
    const QString path = command->directParameter().textValue();
    ZVWorkspace *workspace = ZVWorkspace::workspace();
    ZVWorkspaceFiles::addFilesAfterSelectedEntry(workspace, {path});
    // The answer names what the loader read: a folder's files are known only once it
    // is idle.
    auto answer = [command, path, workspace] {
        ZVEntryArray entries;
        workspace->tree().rootGroup()->addEntriesWithPath(path, entries);
        command->resumeExecution(references(entries));
    };
    if (!workspace->tree().loader().isLoading()) {
        answer();
        return;
    }
    command->suspendExecution();
    QObject::connect(&workspace->tree().loader(), &ZVEntryLoader::idle, workspace, answer, Qt::SingleShotConnection);
}

void ZVApplication::removeFromListScriptCommand(const ScriptCommandPtr &command)
{
    ZVWorkspace *workspace = ZVWorkspace::workspace();
    Resolver resolver(*workspace);
    const auto entries = resolver.entries(command->directParameter());
    if (!entries) {
        command->failWithMessage(resolver.problem);
        return;
    }
    ZVWorkspaceFiles::removeEntries(workspace, *entries);
    command->resumeExecution();
}

void ZVApplication::playScriptCommand(const ScriptCommandPtr &command)
{
    ZVWorkspace::workspace()->transport().play();
    command->resumeExecution();
}

void ZVApplication::stopScriptCommand(const ScriptCommandPtr &command)
{
    ZVWorkspace::workspace()->transport().stop();
    command->resumeExecution();
}

// ------------------------------------------------------------------------ properties

void ZVApplication::setScriptCommand(const ScriptCommandPtr &command)
{
    if (refuseWhenBusy(command))
        return;
    const Descriptor property = command->directParameter();
    const Descriptor value = command->argument(QStringLiteral("value"));
    if (property.type() != Type::Specifier || property.form() != Form::Property) {
        command->fail(QLatin1String(kNotWritable));
        return;
    }
    const QString key = property.className();
    if (property.container().isNull()) {
        const auto it = preferenceKeys().constFind(key);
        if (it == preferenceKeys().constEnd()) {
            command->fail(QLatin1String(kNotWritable));
            return;
        }
        setBoolPreference(*it, VLValue::toBool(value.toPropertyList()));
        command->resumeExecution();
        return;
    }
    ZVWorkspace *workspace = ZVWorkspace::workspace();
    Resolver resolver(*workspace);
    const auto entries = resolver.entries(property.container());
    if (!entries) {
        command->failWithMessage(resolver.problem);
        return;
    }
    QVariantMap instruction;
    if (key == QLatin1String("creator")) {
        instruction.insert(QStringLiteral("creator"), textOf(value));
        instruction.insert(QLatin1String(ZVInstructionKey::kClass), QStringLiteral("ZVActionSetCreator"));
    } else {
        const QString metadataKey = key == QLatin1String("metaDescription") ? QStringLiteral("description") : key;
        const QString className = VLMetadata::actionClassNameForKey(metadataKey);
        if (className.isEmpty()) {
            command->fail(QLatin1String(kNotWritable));
            return;
        }
        if (!VLClassRegistry<ZVAction>::contains(className)) {
            command->fail(QLatin1String(kNotAvailable));
            return;
        }
        instruction.insert(QStringLiteral("key"), metadataKey);
        instruction.insert(QStringLiteral("value"), textOf(value));
        instruction.insert(QLatin1String(ZVInstructionKey::kClass), className);
    }
    instruction.insert(QLatin1String(ZVInstructionKey::kSource), kSourcePaths);
    instruction.insert(QLatin1String(ZVInstructionKey::kPaths), fileEntryPaths(*entries));
    waitForInstruction(command, instruction);
}

void ZVApplication::getScriptCommand(const ScriptCommandPtr &command)
{
    const Descriptor reference = command->directParameter();
    if (!reference.containsSpecifier()) {
        command->resumeExecution(reference);
        return;
    }
    ZVWorkspace *workspace = ZVWorkspace::workspace();
    Resolver resolver(*workspace);
    const bool property = reference.type() == Type::Specifier && reference.form() == Form::Property;
    if (property && reference.container().isNull()) {
        const QString key = reference.className();
        if (key == QLatin1String("entries") || key == QLatin1String("selectedEntries")) {
            command->resumeExecution(references(key == QLatin1String("entries") ? entries() : selectedEntries()));
        } else if (key == QLatin1String("playing")) {
            command->resumeExecution(Descriptor::boolean(isPlaying()));
        } else if (const auto it = preferenceKeys().constFind(key); it != preferenceKeys().constEnd()) {
            command->resumeExecution(Descriptor::boolean(boolPreference(*it)));
        } else {
            command->failWithMessage(
                platform::script::scriptErrorMessage(platform::script::ScriptErrorCode::UnknownTerm, key));
        }
        return;
    }
    const Descriptor target = property ? reference.container() : reference;
    const auto found = resolver.entries(target);
    if (!found) {
        command->failWithMessage(resolver.problem);
        return;
    }
    // One entry named by name or index answers one value; other references, and one named
    // in each of a list, a list.
    const bool single = target.type() == Type::Specifier && target.container().type() != Type::List &&
                        (target.form() == Form::Name || target.form() == Form::Index) && found->size() == 1;
    QList<Descriptor> values;
    for (const auto &entry : *found)
        values.append(property ? propertyValue(*entry, reference.className())
                               : referenceFromSpecifier(entry->objectSpecifier()));
    command->resumeExecution(single ? values.first() : Descriptor::list(values));
}

std::vector<std::shared_ptr<ZVEntry>> ZVApplication::entries() const
{
    return ZVWorkspace::workspace()->tree().entries();
}

std::vector<std::shared_ptr<ZVEntry>> ZVApplication::selectedEntries() const
{
    return ZVWorkspace::workspace()->tree().selection().entries();
}

bool ZVApplication::isPlaying() const
{
    return ZVWorkspace::workspace()->transport().isPlaying();
}

bool ZVApplication::boolPreference(const char *key) const
{
    return VLDefaults::standardUserDefaults().boolForKey(QLatin1String(key));
}

void ZVApplication::setBoolPreference(const char *key, bool value)
{
    VLDefaults::standardUserDefaults().setBool(value, QLatin1String(key));
    if (m_preferencesHook)
        m_preferencesHook();
}

bool ZVApplication::undoEnabled() const { return boolPreference("Undo Enabled"); }
void ZVApplication::setUndoEnabled(bool value) { setBoolPreference("Undo Enabled", value); }
bool ZVApplication::retainUnrecognizedData() const { return boolPreference("Retain Unrecognized Data"); }
void ZVApplication::setRetainUnrecognizedData(bool value) { setBoolPreference("Retain Unrecognized Data", value); }
bool ZVApplication::autoAnalyze() const { return boolPreference("Auto Analyze"); }
void ZVApplication::setAutoAnalyze(bool value) { setBoolPreference("Auto Analyze", value); }
bool ZVApplication::waveformCacheEnabled() const { return boolPreference("Waveform Cache Enabled"); }
void ZVApplication::setWaveformCacheEnabled(bool value) { setBoolPreference("Waveform Cache Enabled", value); }
bool ZVApplication::waveformCacheExclusive() const { return boolPreference("Waveform Cache Exclusive"); }
void ZVApplication::setWaveformCacheExclusive(bool value) { setBoolPreference("Waveform Cache Exclusive", value); }
