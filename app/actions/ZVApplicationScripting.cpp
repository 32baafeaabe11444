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

#include <QDir>
#include <QFileInfo>
#include <QObject>
#include <QSet>

using platform::script::Descriptor;
using Form = platform::script::Descriptor::Form;
using Type = platform::script::Descriptor::Type;

namespace {

const QString kLogDomain = QStringLiteral("Scripting");
const QString kEntryClass = QStringLiteral("entry");
// Goes under kSource in both instructions built here, each time next to the file list under
// kPaths.
constexpr int32_t kSourcePaths = 3;

const char *const kBusy = "Script Busy Error";
const char *const kNotWritable = "Parameter Not Writable Error";
const char *const kNotAvailable = "The action is not available.";

// The application's writable properties: script key -> defaults key.
const QHash<QString, const char *> &preferenceKeys()
{
    // setScriptCommand() and getScriptCommand() both look keys up here, so a new row makes a
    // preference readable and writable at once. The value is the defaults key, the same text the
    // typed accessors at the end of the file use; the two must stay equal.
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
    // Builds the reference from the inside out, one call per container. The outermost entry gets a
    // null container, which Resolver::resolve() reads as the application, so a reference handed to
    // a script finds its way back through the same chain of names.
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

QString quoted(const QString &text)
{
    return QStringLiteral("\u201C%1\u201D").arg(text);
}

// Whether a script's file is there: the runner made a script's relative paths whole
// against the script's folder, and this process's folder means nothing to the script, so
// a relative one is refused. False with the command failed, naming the path.
bool scriptFileExists(ZVScriptCommand &command, const QString &path)
{
    // Comes before the existence test, because QFileInfo would look a relative path up in this
    // process's current folder and might find an unrelated file there.
    if (!QDir::isAbsolutePath(path)) {
        command.failWithError(platform::script::ScriptErrorCode::RelativePath, quoted(path));
        return false;
    }
    if (!QFileInfo::exists(path)) {
        command.failWithError(platform::script::ScriptErrorCode::NoSuchFile, quoted(path));
        return false;
    }
    return true;
}

// A reference as a script writes it: entry "kick.wav" of entry "Drums".
QString referenceText(const Descriptor &reference)
{
    // A list is written in braces, its items by the same method: {entry "a.wav", entry "b.wav"}.
    if (reference.type() == Type::List) {
        QStringList items;
        for (const Descriptor &item : reference.items())
            items.append(referenceText(item));
        return QLatin1Char('{') + items.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    // Anything that is neither a list nor a reference has no text here; the caller gets an empty
    // string.
    if (reference.type() != Type::Specifier)
        return {};
    QString text = reference.className();
    // Only the part for this level is written here, and the container is added after it by
    // recursion: index 2 inside the entry named Drums gives entry 2 of entry "Drums", and all of
    // its entries give every entry of entry "Drums". A property is written as its bare key.
    switch (reference.form()) {
    case Form::Name:
        text += QStringLiteral(" \"") + reference.key().textValue() + QLatin1Char('"');
        break;
    case Form::Index:
        text += QLatin1Char(' ') + QString::number(reference.key().integerValue());
        break;
    case Form::Every:
        text = QStringLiteral("every ") + text;
        break;
    case Form::Property:
        break;
    }
    if (!reference.container().isNull())
        text += QStringLiteral(" of ") + referenceText(reference.container());
    return text;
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
    // One Resolver serves one command. resolve() sets `problem` or `missing` when it fails but
    // clears neither, and a `missing` left from an earlier call would win over a later `problem`
    // in answerProblem().
    explicit Resolver(ZVWorkspace &workspace) : m_workspace(workspace) {}

    // Why the last resolve failed: a reference that finds nothing (named in `missing`), or
    // the message in `problem`.
    QString problem;
    QString missing;

    // To be called only after resolve() or entries() gave no value; it answers the command, so the
    // caller just returns.
    void answerProblem(ZVScriptCommand &command) const
    {
        if (!missing.isEmpty())
            command.failWithError(platform::script::ScriptErrorCode::NoSuchEntry, missing);
        else
            command.failWithMessage(problem);
    }

    // Works from the outermost container inward: for entry 1 of entry "Drums" the inner call finds
    // Drums among the root's children, then this call takes the first child of Drums. No value
    // means the reference failed and `problem` or `missing` says why; a value with no entries is a
    // valid answer, such as "every entry" of an empty group.
    std::optional<Resolved> resolve(const Descriptor &reference)
    {
        if (reference.type() != Type::Specifier)
            return Resolved{};
        // Without a container the reference is looked up from the application, which further down
        // means that the root group is the one parent. With a container the flag is turned off and
        // the parents are the entries found for it.
        Resolved containers{true, {}};
        if (!reference.container().isNull()) {
            // A list container: the reference in each of its entries.
            const Descriptor &container = reference.container();
            // A single container is treated as a list of one, so that the loop below serves both.
            const QList<Descriptor> items =
                container.type() == Type::List ? container.items() : QList<Descriptor>{container};
            containers.application = false;
            for (const Descriptor &item : items) {
                const auto outer = resolve(item);
                // The inner call has already recorded the reason, so the script is told which
                // container was not found and not just that the whole reference failed.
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
            // The selection exists for the application only, while "entries" works on a group as
            // well. Another key finds nothing and is no failure here; getScriptCommand() and
            // setScriptCommand() handle the application's own keys before they resolve anything.
            if (containers.application && key == QLatin1String("selectedEntries"))
                out.entries = m_workspace.tree().selection().entries();
            else if (key == QLatin1String("entries"))
                for (const auto &parent : parents)
                    out.entries.insert(out.entries.end(), parent->entries().begin(), parent->entries().end());
            return out;
        }
        // An unknown class gives an empty result, and it does so before the check for missing
        // entries at the end, so it does not fail.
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
                // With 5 children, 1 becomes 0, 5 becomes 4, -1 becomes 4 and -5 becomes 0. 0
                // becomes -1, 6 becomes 5 and -6 becomes -1, all of which the range check rejects.
                i = i < 0 ? n + i : i - 1;
                // A number out of range in one parent is not yet an error, since another parent
                // may have it. Only when no parent gave an entry does the check after the loop
                // fail.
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
                // Siblings with the same name and the same path are all kept, as they stand for
                // one file. The comparison stays within one parent: entry "kick.wav" of two groups
                // may find two different files, because the script named both groups.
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
        // An entry asked for by name or number that is in none of its containers is an
        // error, never an empty success.
        if (out.entries.empty() && (reference.form() == Form::Name || reference.form() == Form::Index)) {
            missing = referenceText(reference);
            return std::nullopt;
        }
        return out;
    }

    // The direct parameter's entries: a list's references in order, one reference's
    // entries, the root's entries for the application itself.
    std::optional<ZVEntryArray> entries(const Descriptor &direct)
    {
        ZVEntryArray out;
        // The first reference that fails ends the whole call, so a caller never acts on part of a
        // list. Entries named twice come out twice.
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

// One `seen` set is handed on from entry to entry, because the entries may repeat: a script can
// name a file twice, or a group together with a file inside it.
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
    // Name, path and format are read from the entry itself, every other key through
    // valueForProperty(), where the type of the QVariant decides the script type. A property
    // without a value, such as the path of an entry that has none or a format of zero, answers
    // null and not an empty text or 0.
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
    // Unsigned 32-bit values go out as 64-bit ones, since those above 2147483647 do not fit an
    // int32; a UShort is at most 65535 and fits above.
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
    // A null value, a reference or a list gives an empty text, so a property set to one of them is
    // passed on as empty. Texts and files are taken as they are; the remaining types go through
    // their property list value.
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

// Closes the endpoint while every member is still alive. Its callback holds a plain pointer to the
// dispatcher, so the endpoint must be gone before m_dispatcher is destroyed.
ZVApplication::~ZVApplication()
{
    closeScriptEndpoint();
}

// The columns are code, action class, key, other key, other class and the message for neither. A
// row with only a code and a class leaves `key` null, which makes doScriptCommand() use that class
// without looking at the arguments. In a full row the argument picks the class: fade in with "for"
// runs ZVActionFadeInFor, with only "below" ZVActionFadeInBelow, with both ZVActionFadeInFor, and
// with neither it fails with the message.
const std::vector<ZVApplication::ScriptAction> &ZVApplication::scriptActions()
{
    static const std::vector<ScriptAction> table = {
        {"changeGainScriptCommand:", "ZVActionChangeGain"},
        {"normalizeScriptCommand:", "ZVActionNormalize"},
        {"balanceScriptCommand:", "ZVActionBalance"},
        {"fadeInScriptCommand:", "ZVActionFadeInFor", "for", "below", "ZVActionFadeInBelow",
         "The 'Fade In' command requires either 'for' or 'below' as a parameter."},
        {"fadeOutScriptCommand:", "ZVActionFadeOutFor", "for", "below", "ZVActionFadeOutBelow",
         "The 'Fade Out' command requires either 'for' or 'below' as a parameter."},
        {"trimBeginningScriptCommand:", "ZVActionTrimBeginningTo", "beginningTo", "beginningBelow",
         "ZVActionTrimBeginningBelow", "The 'Trim Beginning Of' command requires either 'for' or 'below' as a parameter."},
        {"trimEndScriptCommand:", "ZVActionTrimEndFor", "endFor", "endBelow", "ZVActionTrimEndBelow",
         "The 'Trim End Of' command requires either 'for' or 'below' as a parameter."},
        {"trimAroundLoopScriptCommand:", "ZVActionTrimAroundLoop"},
        {"shortenScriptCommand:", "ZVActionShorten"},
        {"padScriptCommand:", "ZVActionPad"},
        {"extendScriptCommand:", "ZVActionExtend"},
        {"convertFormatScriptCommand:", "ZVActionConvertFormat"},
        {"convertRateScriptCommand:", "ZVActionConvertRate"},
        {"convertRangeScriptCommand:", "ZVActionConvertRange"},
        {"convertChannelsScriptCommand:", "ZVActionConvertChannels"},
        {"makeLabelsAtDivisionsScriptCommand:", "ZVActionLabelsAtDivisions"},
        {"makeLabelsForTempoScriptCommand:", "ZVActionLabelsForTempo"},
        {"makeLabelsAtThresholdsScriptCommand:", "ZVActionLabelsAtThresholds"},
        {"removeLabelsScriptCommand:", "ZVActionRemoveLabels"},
        {"extractThresholdsScriptCommand:", "ZVActionExtractThresholds"},
        {"extractLabelsScriptCommand:", "ZVActionExtractLabels"},
        {"extractChannelsScriptCommand:", "ZVActionExtractChannels"},
        {"joinChannelsScriptCommand:", "ZVActionJoinChannels"},
        {"mixScriptCommand:", "ZVActionMix"},
        {"appendScriptCommand:", "ZVActionAppend"},
        {"changeSpeedScriptCommand:", "ZVActionChangeSpeed"},
        {"changeLengthScriptCommand:", "ZVActionChangeLength"},
        {"changeTempoScriptCommand:", "ZVActionChangeTempo"},
        {"changePitchScriptCommand:", "ZVActionChangePitch"},
        {"transposeScriptCommand:", "ZVActionTranspose"},
        {"compressScriptCommand:", "ZVActionCompress"},
        {"expandScriptCommand:", "ZVActionExpand"},
        {"filterDCScriptCommand:", "ZVActionFilterDC"},
        {"reverseScriptCommand:", "ZVActionReverse"},
        {"renameScriptCommand:", "ZVActionRenameFromTextFile", "textFile", "expression", "ZVActionRenameFromTokens",
         "The 'Rename' command requires either an expression or a text file as a parameter."},
        {"compactScriptCommand:", "ZVActionCompact"},
        {"createArchiveScriptCommand:", "ZVActionCreateArchive"},
        {"exportAsMP3ScriptCommand:", "ZVActionExportMP3"},
        {"exportAsAACScriptCommand:", "ZVActionExportAAC"},
        {"exportAsOggVorbisScriptCommand:", "ZVActionExportOggVorbis"},
        {"exportAsVoxScriptCommand:", "ZVActionExportVox"},
        {"exportAsFLACScriptCommand:", "ZVActionExportFLAC"},
        {"sendFTPScriptCommand:", "ZVActionSendFTP"},
        {"sendiDiskScriptCommand:", "ZVActionSendiDisk"},
    };
    return table;
}

// Commands that are not a single action from the table above. Each handler has to answer its
// command itself, at once or later; nothing is answered for it after it returns.
const std::vector<std::pair<QString, ZVApplication::ScriptHandler>> &ZVApplication::scriptHandlers()
{
// Makes the code and the method from one name, so that they cannot drift apart: playScriptCommand
// gives the code "playScriptCommand:" and &ZVApplication::playScriptCommand.
#define ZV_HANDLER(name) {QStringLiteral(#name ":"), &ZVApplication::name}
    static const std::vector<std::pair<QString, ScriptHandler>> table = {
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

// openScriptEndpoint() registers a handler for each code returned here, so a new row in either
// table needs no registration of its own.
QStringList ZVApplication::scriptCommandCodes()
{
    QStringList codes;
    for (const ScriptAction &action : scriptActions())
        codes.append(QLatin1String(action.code));
    for (const auto &entry : scriptHandlers())
        codes.append(entry.first);
    return codes;
}

void ZVApplication::executeScriptCommand(const platform::script::Event &event,
                                         const std::shared_ptr<platform::script::Responder> &responder)
{
    // The code only: arguments may hold a password.
    VL_LOG_INFO(kLogDomain, nullptr, QStringLiteral("script command %1").arg(event.code));
    // Shared, because a command may outlive this call: one that waits for a run or for the loader
    // is kept in m_scriptCommand until its answer can be given.
    auto command = std::make_shared<ZVScriptCommand>(event, responder);
    // The action table is searched before the handlers, so a code present in both would run the
    // action. A code in neither table is still answered, with an error that names it.
    for (const ScriptAction &action : scriptActions()) {
        if (event.code == QLatin1String(action.code)) {
            doScriptCommand(command, action);
            return;
        }
    }
    for (const auto &[code, handler] : scriptHandlers()) {
        if (code == event.code) {
            (this->*handler)(command);
            return;
        }
    }
    command->failWithMessage(platform::script::scriptErrorMessage(platform::script::ScriptErrorCode::UnknownCommand,
                                                                  event.code));
}

// An endpoint that is already open is closed first, so a failed call leaves none open, not the
// earlier one. On failure `problem` is handed to the step that failed, reading the terminology or
// listening.
bool ZVApplication::openScriptEndpoint(const QString &path, QString *problem)
{
    closeScriptEndpoint();
    auto terminology =
        platform::script::Terminology::fromFile(resourcesDirectory() + QStringLiteral("/scripting.xml"), problem);
    if (!terminology)
        return false;
    // The dispatcher has to be complete, with its terminology and handlers, before the endpoint
    // exists, because the endpoint passes events straight to it.
    m_dispatcher = std::make_unique<platform::script::Dispatcher>(std::move(*terminology));
    for (const QString &code : scriptCommandCodes())
        m_dispatcher->setHandler(code, [this](const platform::script::Event &event,
                                                     const std::shared_ptr<platform::script::Responder> &responder) {
            executeScriptCommand(event, responder);
        });
    // Made once and kept when the endpoint closes, since the run controller's signals are
    // connected to it as well. A command already waiting for a run is therefore still resumed
    // after the endpoint was closed or opened anew.
    if (!m_scriptContext)
        m_scriptContext = std::make_unique<QObject>();
    // The callback keeps this plain pointer. It stays valid because closeScriptEndpoint() deletes
    // the endpoint before it resets the dispatcher.
    platform::script::Dispatcher *dispatcher = m_dispatcher.get();
    m_endpoint = new platform::script::Endpoint(
        [dispatcher](const platform::script::Event &event,
                     const std::shared_ptr<platform::script::Responder> &responder) {
            dispatcher->dispatch(event, responder);
        },
        m_scriptContext.get());
    // Without the cleanup a failed listen would leave an endpoint and a dispatcher behind that
    // serve nobody.
    if (!m_endpoint->listen(path, problem)) {
        closeScriptEndpoint();
        return false;
    }
    return true;
}

// Can be called when nothing is open, and openScriptEndpoint() and the destructor rely on that.
// The endpoint goes before the dispatcher it points to. A held command and m_scriptContext are
// left alone.
void ZVApplication::closeScriptEndpoint()
{
    if (m_endpoint) {
        m_endpoint->close();
        // Deleting the endpoint also takes it out of its parent m_scriptContext, so the context
        // does not delete it a second time.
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

bool ZVApplication::refuseWhenBusy(const ScriptCommandPtr &command)
{
    // A waiting command whose runner has gone is dropped, even before its connection's
    // end has been noticed.
    if (m_scriptCommand && !m_scriptCommand->isOpen()) {
        m_scriptCommand.reset();
        // Results gathered for the dropped command must not end up in the answer to the next one.
        m_scriptResults.clear();
    }
    // False lets the caller go on but reserves nothing. The place is taken only by
    // holdScriptCommand(), so commands that answer at once never make another one busy.
    if (!m_scriptCommand)
        return false;
    // The new command is the one that fails; the waiting one goes on undisturbed. The caller must
    // return without answering again.
    command->fail(QLatin1String(kBusy));
    return true;
}

void ZVApplication::holdScriptCommand(const ScriptCommandPtr &command)
{
    // Takes the one place for a waiting command. Callers must have passed refuseWhenBusy() first,
    // since a command already held here would be replaced without an answer.
    m_scriptCommand = command;
    m_scriptResults.clear();
    // A runner that timed out or died must not keep every later command busy: the
    // command is dropped, its run goes on.
    std::weak_ptr<ZVScriptCommand> weak = command;
    // The handler is stored in the command itself, so a strong pointer in it would keep the
    // command alive for good. The comparison with m_scriptCommand matters when a command closes
    // after its answer: the place may by then belong to a later command, which must stay.
    command->setClosedHandler([this, weak] {
        if (const auto c = weak.lock(); c && c == m_scriptCommand) {
            m_scriptCommand.reset();
            m_scriptResults.clear();
        }
    });
}

// Picks the action class, resolves the entries, turns the arguments into an instruction and hands
// it to waitForInstruction(). Everything that can be refused here is refused before that call, so
// a command that fails in this method never takes the waiting place and no run is started for it.
void ZVApplication::doScriptCommand(const ScriptCommandPtr &command, const ScriptAction &action)
{
    if (refuseWhenBusy(command))
        return;
    QString actionClassName = QLatin1String(action.actionClass);
    // `key` wins when both arguments are given. Only when it is absent is `otherKey` tried, and
    // without either the row's own message is the answer.
    if (action.key && !command->hasArgument(QLatin1String(action.key))) {
        if (!action.otherKey || !command->hasArgument(QLatin1String(action.otherKey))) {
            command->fail(QLatin1String(action.neither));
            return;
        }
        actionClassName = QLatin1String(action.otherClass);
    }
    // A running action, never an editor: an editor stores a password it is given and
    // places its preview in the playing chain.
    const std::shared_ptr<ZVAction> reader = VLClassRegistry<ZVAction>::contains(actionClassName)
                                                 ? ZVAction::createWithClassName(actionClassName)
                                                 : nullptr;
    if (!reader) {
        command->fail(QLatin1String(kNotAvailable));
        return;
    }
    ZVWorkspace *workspace = ZVWorkspace::workspace();
    Resolver resolver(*workspace);
    // Resolved before the arguments are read, so a wrong reference is reported ahead of a missing
    // file.
    const auto entries = resolver.entries(command->directParameter());
    if (!entries) {
        resolver.answerProblem(*command);
        return;
    }

    // Only keys the command defines reach here (the dispatcher refuses the others).
    QVariantMap given;
    const auto &arguments = command->evaluatedArguments();
    for (auto it = arguments.cbegin(); it != arguments.cend(); ++it) {
        const Descriptor &argument = it.value();
        // scriptFileExists() has already failed the command, hence the bare return. The check
        // covers every file argument, so a folder passed as a file must exist beforehand too.
        if (argument.type() == Type::File && !scriptFileExists(*command, argument.textValue()))
            return;
        // A value with no property list form is left out, so the action sees it as not given
        // rather than as an empty value.
        const QVariant value = argument.toPropertyList();
        if (value.isValid())
            given.insert(it.key(), value);
    }
    // The reader only translates the script's arguments into the action's own keys. The run is
    // started from the resulting map, which names the class again.
    QVariantMap instruction = reader->instructionsFromArguments(given);

    // Naming a directory implies new files: with a directory the flag is true even if the script
    // passed false for it. Without one the flag is what the script gave.
    const bool hasDirectory = given.contains(QLatin1String(ZVInstructionKey::kDirectory));
    QVariantMap destination;
    destination.insert(QLatin1String(ZVInstructionKey::kToNewFile),
                       hasDirectory || VLValue::boolForKey(given, QLatin1String(ZVInstructionKey::kToNewFile)));
    if (hasDirectory)
        destination.insert(QLatin1String(ZVInstructionKey::kDirectory),
                           given.value(QLatin1String(ZVInstructionKey::kDirectory)));
    // Written only when the script gave it. Left out, the key is absent from the destination,
    // which the reader of the instruction can tell apart from an explicit false.
    if (given.contains(QLatin1String(ZVInstructionKey::kAddToList)))
        destination.insert(QLatin1String(ZVInstructionKey::kAddToList),
                           VLValue::boolForKey(given, QLatin1String(ZVInstructionKey::kAddToList)));
    // Written last: an argument never stands in for what the run is.
    instruction.insert(QLatin1String(ZVInstructionKey::kClass), actionClassName);
    instruction.insert(QLatin1String(ZVInstructionKey::kSource), kSourcePaths);
    // The files are fixed here as paths. Changes to the list after this point do not alter what
    // the run is asked to process.
    instruction.insert(QLatin1String(ZVInstructionKey::kPaths), fileEntryPaths(*entries));
    instruction.insert(QLatin1String(ZVInstructionKey::kDestination), destination);
    waitForInstruction(command, instruction);
}

// Starts the run for doScriptCommand() and setScriptCommand() and leaves the command unanswered.
// The answer comes from resumeScriptWithError() when the controller reports the end of the run
// with the same tag.
void ZVApplication::waitForInstruction(const ScriptCommandPtr &command, const QVariantMap &instruction)
{
    ZVWorkspace *workspace = ZVWorkspace::workspace();
    if (!m_scriptContext)
        m_scriptContext = std::make_unique<QObject>();
    // The mark sits on the context object, so that the signals are connected once in its lifetime.
    // A second connection would append each batch of results twice.
    if (!m_scriptContext->property("connected").toBool()) {
        m_scriptContext->setProperty("connected", true);
        QObject::connect(&workspace->runController(), &ZVRunController::scriptCommandResults, m_scriptContext.get(),
                         [this](ZVRunTag tag, const QStringList &paths) { addScriptCommandResults(tag, paths); });
        QObject::connect(&workspace->runController(), &ZVRunController::processEnded, m_scriptContext.get(),
                         [this](ZVRunTag tag, const VLError &error, bool) { resumeScriptWithError(tag, error); });
    }
    // The place is taken before the run starts, so that another command arriving from then on is
    // refused as busy.
    holdScriptCommand(command);
    command->suspendExecution();
    const ZVRunTag tag = workspace->runController().performInstructions({instruction}, true);
    // A tag of 0 means that no run was started. No end of run will come to free the place, so it
    // is freed here, before the command is answered.
    if (tag == 0) {
        m_scriptCommand.reset();
        command->fail(QLatin1String(kNotAvailable));
        return;
    }
    // Results and the end of the run are matched by this tag, which is known only now. They have
    // to arrive after this line: a signal sent from inside performInstructions() would match no
    // command.
    command->setRunTag(tag);
}

void ZVApplication::addScriptCommandResults(ZVRunTag tag, const QStringList &paths)
{
    // The signal comes for every run of the controller, so the tag sorts out the runs that belong
    // to no script and the run of a command that was dropped. A run may report in several batches,
    // which are joined here in order.
    if (m_scriptCommand && m_scriptCommand->runTag() == tag)
        m_scriptResults += paths;
}

void ZVApplication::resumeScriptWithError(ZVRunTag tag, const VLError &error)
{
    // The end of another run must not answer this command. After a runner has gone, its run still
    // ends here, finds no command or a different tag, and is ignored.
    if (!m_scriptCommand || m_scriptCommand->runTag() != tag)
        return;
    // Both members are emptied before the answer is given, so that the script's next command, sent
    // as soon as it reads the answer, finds the place free.
    const ScriptCommandPtr command = std::exchange(m_scriptCommand, nullptr);
    const QStringList paths = std::exchange(m_scriptResults, {});
    // An error answers for the whole run: paths collected before it are dropped and the script
    // gets only the message.
    if (error) {
        // The script reads the reason as a sentence; the domain and code go to the log.
        VLApplicationLog::warning({QStringLiteral("Scripting"), __FILE__, __LINE__, __func__, nullptr},
                                  error.description());
        command->failWithMessage(error.userMessage());
        return;
    }
    // The entries that hold what the run made; a file the list does not hold (not added
    // to it) as the file itself, so that nothing made goes unreported.
    const auto root = ZVWorkspace::workspace()->tree().rootGroup();
    QList<Descriptor> made;
    QSet<QString> seen;
    // Each path counts once, but one path can give several items. With a.wav held by two entries
    // and b.wav by none, the answer has three: two references for a.wav and the file b.wav.
    for (const QString &path : paths) {
        if (seen.contains(path))
            continue;
        seen.insert(path);
        ZVEntryArray holding;
        root->addEntriesWithPath(path, holding);
        if (holding.empty())
            made.append(Descriptor::file(path));
        for (const auto &entry : holding)
            made.append(referenceFromSpecifier(entry->objectSpecifier()));
    }
    command->resumeExecution(Descriptor::list(made));
}

// ------------------------------------------------------------------------ the list, playback

void ZVApplication::addToListScriptCommand(const ScriptCommandPtr &command)
{
    if (refuseWhenBusy(command))
        return;
    const QString path = command->directParameter().textValue();
    if (!scriptFileExists(*command, path))
        return;
    ZVWorkspace *workspace = ZVWorkspace::workspace();
    const auto added = ZVWorkspaceFiles::addFilesForScript(workspace, {path});
    // The answer names what the loader read: a folder's files are known only once it
    // is idle. Every entry that holds the path, the ones there before too.
    auto answer = [this, command, path, workspace, added] {
        // True only if the command had to wait. One answered at once was never held, and if the
        // runner left during loading the place may belong to a later command, which must keep it.
        if (m_scriptCommand == command)
            m_scriptCommand.reset();
        ZVEntryArray entries;
        workspace->tree().rootGroup()->addEntriesWithPath(path, entries);
        // Adding nothing is a failure only if no entry holds the path either. For a file that was
        // in the list before, `added` is 0 and one entry is found, so the script gets that entry
        // as if it had just been added.
        if (added.added == 0 && entries.empty()) {
            command->failWithError(platform::script::ScriptErrorCode::NoEntryMade, quoted(path),
                                   added.refusedReadOnly ? QStringLiteral("it lies on a read-only volume.")
                                                         : QStringLiteral("Zarvo does not read its format."));
            return;
        }
        command->resumeExecution(references(entries));
    };
    // With the loader already idle the answer is given now. Waiting for its idle signal could
    // leave the script hanging, as nothing here would cause one.
    if (!workspace->tree().loader().isLoading()) {
        answer();
        return;
    }
    // Loading counts as waiting like a run does: until the loader is idle, other commands that
    // check for it are refused as busy.
    holdScriptCommand(command);
    command->suspendExecution();
    if (!m_scriptContext)
        m_scriptContext = std::make_unique<QObject>();
    // Single shot, because the loader becomes idle again after every later load and would
    // otherwise answer this command once more each time. The connection also holds the command and
    // the result of adding until then.
    QObject::connect(&workspace->tree().loader(), &ZVEntryLoader::idle, m_scriptContext.get(), answer,
                     Qt::SingleShotConnection);
}

void ZVApplication::removeFromListScriptCommand(const ScriptCommandPtr &command)
{
    if (refuseWhenBusy(command))
        return;
    ZVWorkspace *workspace = ZVWorkspace::workspace();
    Resolver resolver(*workspace);
    // The whole list is resolved before anything is removed, so one wrong reference leaves the
    // list as it was.
    const auto entries = resolver.entries(command->directParameter());
    if (!entries) {
        resolver.answerProblem(*command);
        return;
    }
    ZVWorkspaceFiles::removeEntries(workspace, *entries);
    command->resumeExecution();
}

void ZVApplication::playScriptCommand(const ScriptCommandPtr &command)
{
    if (refuseWhenBusy(command))
        return;
    ZVWorkspace::workspace()->transport().play();
    // Answers as soon as play() returns; the script is not kept waiting until playback ends.
    command->resumeExecution();
}

void ZVApplication::stopScriptCommand(const ScriptCommandPtr &command)
{
    if (refuseWhenBusy(command))
        return;
    ZVWorkspace::workspace()->transport().stop();
    command->resumeExecution();
}

// ------------------------------------------------------------------------ properties

void ZVApplication::setScriptCommand(const ScriptCommandPtr &command)
{
    // Checked for preferences too, although they need no run, so a script cannot change them while
    // a command is waiting.
    if (refuseWhenBusy(command))
        return;
    const Descriptor property = command->directParameter();
    const Descriptor value = command->argument(QStringLiteral("value"));
    // Only a property can be set. A reference to an entry as such, or a plain value, is refused
    // before its container is looked at.
    if (property.type() != Type::Specifier || property.form() != Form::Property) {
        command->fail(QLatin1String(kNotWritable));
        return;
    }
    const QString key = property.className();
    // No container means a property of the application. It is stored directly and answered at
    // once, while a property of entries goes through a run like any other action on files.
    if (property.container().isNull()) {
        const auto it = preferenceKeys().constFind(key);
        if (it == preferenceKeys().constEnd()) {
            command->fail(QLatin1String(kNotWritable));
            return;
        }
        // All keys in the table are switches, so the value is reduced to a bool whatever type the
        // script sent.
        setBoolPreference(*it, VLValue::toBool(value.toPropertyList()));
        command->resumeExecution();
        return;
    }
    ZVWorkspace *workspace = ZVWorkspace::workspace();
    Resolver resolver(*workspace);
    const auto entries = resolver.entries(property.container());
    if (!entries) {
        resolver.answerProblem(*command);
        return;
    }
    QVariantMap instruction;
    // The creator has an action of its own that takes the text under "creator". Other properties
    // share one form, with the metadata key under "key" and the text under "value", and the key
    // decides the class.
    if (key == QLatin1String("creator")) {
        instruction.insert(QStringLiteral("creator"), textOf(value));
        instruction.insert(QLatin1String(ZVInstructionKey::kClass), QStringLiteral("ZVActionSetCreator"));
    } else {
        // Scripts say metaDescription for the metadata key "description"; every other key is used
        // as it is written.
        const QString metadataKey = key == QLatin1String("metaDescription") ? QStringLiteral("description") : key;
        const QString className = VLMetadata::actionClassNameForKey(metadataKey);
        // Two different refusals: no action class for the key means that the property cannot be
        // written, while a class that is named but not registered means that the action is not
        // available.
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
    // The one handler that does not call refuseWhenBusy(). It only reads and answers at once, so a
    // script can ask for values while another command is waiting.
    const Descriptor reference = command->directParameter();
    // A plain value, or a list with no reference in it, is its own answer.
    if (!reference.containsSpecifier()) {
        command->resumeExecution(reference);
        return;
    }
    ZVWorkspace *workspace = ZVWorkspace::workspace();
    Resolver resolver(*workspace);
    const bool property = reference.type() == Type::Specifier && reference.form() == Form::Property;
    // Properties of the application are answered here by key. A key that is none of them fails by
    // name, where the resolver would have given an empty list.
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
    // For a property the entries come from its container: the name of entry "kick.wav" resolves
    // entry "kick.wav" and then reads "name" from it. Without a property the entries themselves
    // are the answer, as references.
    const Descriptor target = property ? reference.container() : reference;
    const auto found = resolver.entries(target);
    if (!found) {
        resolver.answerProblem(*command);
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
    // first() needs no check for an empty list, as `single` requires exactly one entry. Entry
    // "kick.wav" answers one value, or a list of two if two siblings share that name and file,
    // while every entry answers a list even if there is just one.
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

// `key` is the defaults key, such as "Auto Analyze", and not the script key autoAnalyze;
// preferenceKeys() translates between them.
bool ZVApplication::boolPreference(const char *key) const
{
    return VLDefaults::standardUserDefaults().boolForKey(QLatin1String(key));
}

void ZVApplication::setBoolPreference(const char *key, bool value)
{
    VLDefaults::standardUserDefaults().setBool(value, QLatin1String(key));
    // Called after the value is stored, so the hook reads the new one. It is optional, and it runs
    // on every set, even if the value did not change.
    if (m_preferencesHook)
        m_preferencesHook();
}

// These accessors go through the same two methods as the script commands, so a value set on either
// side is seen by the other and the hook runs for both.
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
