/*
 * Stands for one audio unit in a stream: what it is, its settings, its presets, its automation and
 * its editor window. The 20-byte component data names the installed component; the unit itself
 * comes from the stream on demand and is cached in m_audioUnit, or belongs to the entry when
 * m_ownsUnit is set. Most property and parameter calls go through audioUnit() and turn a failed
 * status into a VLAudioUnitError, which is either returned or shown at once. setState() only
 * records the saved values, and settings() answers from them until a stream is set.
 */
#include "VLAudioUnitEntry.h"

#include "VLAudioStreamErrors.h"
#include "VLNotificationCenter.h"
#include "VLPaths.h"
#include "VLPresetName.h"
#include "VLPrompt.h"
#include "VLPropertyList.h"
#include "VLRegistry.h"
#include "VLStream.h"
#include "VLValue.h"
#include "audiounit/ComponentRegistry.h"
#include "audiounit/ParameterListener.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeData>
#include <QtEndian>
#include <algorithm>
#include <cmath>

using namespace platform::audiounit;

namespace {

const QString kClass = QStringLiteral("class");
const QString kEnabled = QStringLiteral("Enabled");
const QString kName = QStringLiteral("Name");
const QString kDisplayName = QStringLiteral("DisplayName");
const QString kManufacturer = QStringLiteral("Manufacturer");
const QString kComponent = QStringLiteral("Component");
const QString kSettings = QStringLiteral("Settings");
const QString kOutputTitles = QStringLiteral("OutputTitles");
const QString kAutomation = QStringLiteral("Automation");

// A function-local static, so it exists whenever it is first asked for, whatever the order in
// which other files set up their globals. It stays empty until setEditorFactory() is called.
VLAudioUnitEntry::EditorFactory &editorFactory()
{
    static VLAudioUnitEntry::EditorFactory factory;
    return factory;
}

Component *installedComponent(const QByteArray &data)
{
    // Data of the wrong size gives null, just like a component that is not installed, so callers
    // need one check for both.
    ComponentDescription d;
    if (!VLAudioUnitEntry::descriptionFromData(data, &d))
        return nullptr;
    return ComponentRegistry::shared().findNextComponent(nullptr, d);
}

QByteArray swappedWords(const QByteArray &data)
{
    QByteArray out = data;
    // Each whole group of four bytes is turned round: 61 62 63 64 becomes 64 63 62 61. Bytes left
    // over at the end stay as they are.
    for (int w = 0; w + 4 <= out.size(); w += 4)
        std::reverse(out.begin() + w, out.begin() + w + 4);
    return out;
}

// "Maker: Unit" -> ("Maker", "Unit"); without ": " all of it is the unit's name.
std::pair<QString, QString> splitComponentName(const QString &name)
{
    // Only the first ": " splits, so "A: B: C" gives ("A", "B: C"); the 2 skips the colon and the
    // space.
    const qsizetype at = name.indexOf(QStringLiteral(": "));
    if (at < 0)
        return {QString(), name};
    return {name.left(at), name.mid(at + 2)};
}

} // namespace

VLAudioUnitEntry::VLAudioUnitEntry() = default;

VLAudioUnitEntry::~VLAudioUnitEntry()
{
    // The editor goes first, while the entry and its unit still exist, then the entry leaves its
    // stream. Only a unit the entry owns is closed here; one that came from a stream is not the
    // entry's to close.
    closeEditor();
    removeFromStream(nullptr);
    if (m_ownsUnit)
        ComponentRegistry::shared().closeInstance(m_audioUnit.exchange(nullptr));
}

std::shared_ptr<VLAudioUnitEntry> VLAudioUnitEntry::createWithComponent(const QByteArray &component,
                                                                       const QString &displayName, VLError *error)
{
    auto entry = std::make_shared<VLAudioUnitEntry>();
    if (!entry->setComponent(component, displayName, error))
        return nullptr;
    return entry;
}

std::shared_ptr<VLAudioUnitEntry> VLAudioUnitEntry::entryWithState(const QVariantMap &state)
{
    // A state without a class name is taken as a plain VLAudioUnitEntry. An unknown class, or a
    // state that setState() refuses, gives null.
    const QString cls = VLValue::stringForKey(state, kClass, QStringLiteral("VLAudioUnitEntry"));
    std::shared_ptr<VLAudioUnitEntry> entry = VLClassRegistry<VLAudioUnitEntry>::create(cls);
    if (!entry || !entry->setState(state))
        return nullptr;
    return entry;
}

// ---------------------------------------------------------------------------------------
// Identity

QByteArray VLAudioUnitEntry::dataFromDescription(const ComponentDescription &d)
{
    // Five 32-bit words at offsets 0, 4, 8, 12 and 16, written in little-endian order whatever the
    // host, so that saved data means the same on each machine.
    QByteArray data(20, '\0');
    const uint32_t words[] = {d.componentType, d.componentSubType, d.componentManufacturer, d.componentFlags,
                              d.componentFlagsMask};
    for (int i = 0; i < 5; ++i)
        qToLittleEndian(words[i], data.data() + 4 * i);
    return data;
}

bool VLAudioUnitEntry::descriptionFromData(const QByteArray &data, ComponentDescription *d)
{
    // The size is the only check. With a null d the call just tests whether the data could be a
    // description.
    if (data.size() != 20)
        return false;
    if (d) {
        const char *p = data.constData();
        d->componentType = qFromLittleEndian<uint32_t>(p);
        d->componentSubType = qFromLittleEndian<uint32_t>(p + 4);
        d->componentManufacturer = qFromLittleEndian<uint32_t>(p + 8);
        d->componentFlags = qFromLittleEndian<uint32_t>(p + 12);
        d->componentFlagsMask = qFromLittleEndian<uint32_t>(p + 16);
    }
    return true;
}

bool VLAudioUnitEntry::setComponent(const QByteArray &component, const QString &displayName, VLError *error)
{
    // The component is looked up before a member changes, so a failure leaves the entry as it was.
    Component *c = installedComponent(component);
    if (!c)
        return fail(kComponentNotFoundErr, QStringLiteral("Building a new Audio Unit"), error);
    m_component = component;
    std::tie(m_manufacturer, m_name) = splitComponentName(c->name());
    m_displayName = displayName.isEmpty() ? m_name : displayName;
    return true;
}

bool VLAudioUnitEntry::setComponentDescription(const ComponentDescription &description, VLError *error)
{
    return setComponent(dataFromDescription(description), QString(), error);
}

QByteArray VLAudioUnitEntry::component() const
{
    // The stream's answer goes before the stored data; m_component serves when there is no stream
    // or the stream has nothing for this entry.
    if (m_stream) {
        const QByteArray bound = m_stream->componentDataForEntry(*this);
        if (!bound.isEmpty())
            return bound;
    }
    return m_component;
}

void VLAudioUnitEntry::setStream(VLStream *stream, AUNode node)
{
    m_stream = stream;
    // A node has meaning only within its stream, so it is cleared along with it. The cached unit
    // came from that stream and is dropped too, unless the entry owns it.
    m_node = stream ? node : 0;
    if (!stream && !m_ownsUnit)
        m_audioUnit.store(nullptr);
}

AudioUnit *VLAudioUnitEntry::audioUnit()
{
    // Asks the stream only while nothing is cached. If the stream has no unit yet, null is stored
    // and the next call asks again.
    AudioUnit *unit = m_audioUnit.load();
    if (!unit && m_stream) {
        unit = m_stream->audioUnitForEntry(*this);
        m_audioUnit.store(unit);
    }
    return unit;
}

void VLAudioUnitEntry::forgetAudioUnit()
{
    // The next audioUnit() call then fetches the unit afresh from the stream. An owned unit is
    // kept, since nothing else could supply it.
    if (!m_ownsUnit)
        m_audioUnit.store(nullptr);
}

bool VLAudioUnitEntry::setOwner(const void *owner, VLError *error)
{
    // An entry in no stream has nothing to be removed from: it lets go at once.
    if (!owner && m_stream && !removeFromStream(error))
        return false;
    // Reached only when the removal succeeded or was not needed; if the stream refuses, the old
    // owner stays.
    m_owner = owner;
    return true;
}

// ---------------------------------------------------------------------------------------
// Errors

bool VLAudioUnitEntry::fail(OSStatus status, const QString &action, VLError *error)
{
    return VLSetError(error, VLAudioUnitError::errorWithCode(status, action));
}

bool VLAudioUnitEntry::failAndShow(OSStatus status, const QString &action)
{
    VLAudioUnitError::errorWithCode(status, action).alert();
    return false;
}

// ---------------------------------------------------------------------------------------
// Properties

PropertyValue VLAudioUnitEntry::dataForProperty(uint32_t id, uint32_t scope, uint32_t element, VLError *error)
{
    AudioUnit *unit = audioUnit();
    uint32_t size = 0;
    // The property info is asked first so that a missing property and a failed read give different
    // messages. Having no unit is reported like a failed info call, as kParamErr.
    OSStatus s = unit ? unit->getPropertyInfo(id, AudioUnitScope(scope), element, &size, nullptr) : kParamErr;
    if (s != kNoErr) {
        fail(s, QStringLiteral("Retrieving property info"), error);
        return {};
    }
    PropertyValue value;
    s = unit->getProperty(id, AudioUnitScope(scope), element, value);
    if (s != kNoErr) {
        fail(s, QStringLiteral("Retrieving %1").arg(VLAudioUnitError::propertyNameForCode(id)), error);
        return {};
    }
    return value;
}

PropertyValue VLAudioUnitEntry::dataForProperty(uint32_t id, uint32_t scope, uint32_t element)
{
    // This form shows the error itself. Code that merely wants to know whether a property exists
    // should ask isPropertyAvailable() first, or the user gets an alert.
    VLError error;
    PropertyValue value = dataForProperty(id, scope, element, &error);
    if (!error.isNull())
        error.alert();
    return value;
}

uint32_t VLAudioUnitEntry::unsignedIntValueForProperty(uint32_t id, uint32_t scope, uint32_t element)
{
    const PropertyValue v = dataForProperty(id, scope, element);
    // The value must hold exactly a uint32_t. Another type gives 0 with no alert, and so cannot be
    // told from a true 0.
    const uint32_t *u = std::get_if<uint32_t>(&v);
    return u ? *u : 0;
}

bool VLAudioUnitEntry::boolValueForProperty(uint32_t id, uint32_t scope, uint32_t element)
{
    return unsignedIntValueForProperty(id, scope, element) != 0;
}

double VLAudioUnitEntry::doubleValueForProperty(uint32_t id, uint32_t scope, uint32_t element)
{
    const PropertyValue v = dataForProperty(id, scope, element);
    const double *d = std::get_if<double>(&v);
    return d ? *d : 0.0;
}

bool VLAudioUnitEntry::isPropertyAvailable(uint32_t id, uint32_t scope, uint32_t element)
{
    AudioUnit *unit = audioUnit();
    // Both outputs are null because only the status matters; no alert is shown, which makes this
    // the guard to use before the getters that do show one.
    return unit && unit->getPropertyInfo(id, AudioUnitScope(scope), element, nullptr, nullptr) == kNoErr;
}

bool VLAudioUnitEntry::isPropertyWritable(uint32_t id, uint32_t scope, uint32_t element)
{
    AudioUnit *unit = audioUnit();
    if (!unit)
        return false;
    bool writable = false;
    const OSStatus s = unit->getPropertyInfo(id, AudioUnitScope(scope), element, nullptr, &writable);
    // An unknown property is a plain no, while another failure is shown to the user before false
    // is returned.
    if (s == kInvalidPropertyErr)
        return false;
    if (s != kNoErr)
        return failAndShow(s, QStringLiteral("Checking for writable property"));
    return writable;
}

OSStatus VLAudioUnitEntry::applyProperty(const PropertyValue &value, uint32_t id, uint32_t scope, uint32_t element)
{
    AudioUnit *unit = audioUnit();
    if (!unit)
        return kParamErr;
    // Without a stream there is no render lock to take, so the unit is set directly.
    if (!m_stream)
        return unit->setProperty(id, AudioUnitScope(scope), element, value);
    // Never inside a render cycle of the stream.
    std::lock_guard lock(m_stream->renderLock());
    return unit->setProperty(id, AudioUnitScope(scope), element, value);
}

bool VLAudioUnitEntry::setObject(const PropertyValue &value, uint32_t id, uint32_t scope, uint32_t element,
                                 VLError *error)
{
    // An empty value counts as success and nothing is sent, so the result of a failed read can be
    // passed in without harm.
    if (std::holds_alternative<std::monostate>(value))
        return true;
    const OSStatus s = applyProperty(value, id, scope, element);
    if (s == kNoErr)
        return true;
    // For id 21 in scope 0 this reads "Applying the bypass to the global scope of ...". The three
    // texts go in with one arg() call, so a "%1" inside the display name is not taken for a
    // placeholder.
    return fail(s,
                QStringLiteral("Applying the %1 to the %2 scope of %3")
                    .arg(VLAudioUnitError::propertyNameForCode(id), VLAudioUnitError::scopeNameForCode(scope),
                         m_displayName),
                error);
}

bool VLAudioUnitEntry::setObject(const PropertyValue &value, uint32_t id, uint32_t scope, uint32_t element)
{
    VLError error;
    if (setObject(value, id, scope, element, &error))
        return true;
    error.alert();
    return false;
}

// ---------------------------------------------------------------------------------------
// Parameters

float VLAudioUnitEntry::valueForParameter(uint32_t id, uint32_t scope, uint32_t element)
{
    AudioUnit *unit = audioUnit();
    float value = 0.0f;
    const OSStatus s = unit ? unit->getParameter(id, AudioUnitScope(scope), element, value) : kParamErr;
    if (s == kNoErr)
        return value;
    // The display name goes in last, so a percent sign in it cannot swallow one of the numbers.
    // After the alert the caller gets 0, the same as a real value of 0.
    failAndShow(s, QStringLiteral("Retrieving parameter %1 scope %2 element %3 from %4")
                       .arg(id)
                       .arg(scope)
                       .arg(element)
                       .arg(m_displayName));
    return 0.0f;
}

void VLAudioUnitEntry::setValue(float value, uint32_t id, uint32_t scope, uint32_t element)
{
    AudioUnit *unit = audioUnit();
    // Through the listeners: an open editor and automation views hear the change.
    const OSStatus s = unit ? ParameterListeners::set(*unit, id, AudioUnitScope(scope), element, value) : kParamErr;
    if (s != kNoErr)
        failAndShow(s, QStringLiteral("Setting parameter %1 scope %2 element %3 to %4")
                           .arg(id)
                           .arg(scope)
                           .arg(element)
                           .arg(m_displayName));
}

void VLAudioUnitEntry::updateParameters()
{
    // One notice with kAnyParameter tells listeners that the whole set may have changed, as after
    // loading a preset, instead of one notice for each parameter.
    if (AudioUnit *unit = audioUnit())
        ParameterListeners::notify(*unit, kAnyParameter, kScopeGlobal, 0);
}

// ---------------------------------------------------------------------------------------
// Bypass, latency, channels

bool VLAudioUnitEntry::enabled()
{
    // A unit that is missing or cannot be bypassed counts as enabled; otherwise the answer is the
    // opposite of the bypass property.
    if (!audioUnit() || !isPropertyAvailable(kPropertyBypassEffect))
        return true;
    return !boolValueForProperty(kPropertyBypassEffect);
}

void VLAudioUnitEntry::setEnabled(bool enabled)
{
    // An unchanged value returns early, so "bypassChanged" is posted only after a real change.
    // Outside a stream the call does nothing.
    if (!isPropertyWritable(kPropertyBypassEffect) || !m_stream || enabled == this->enabled())
        return;
    if (setBool(!enabled, kPropertyBypassEffect))
        VLNotificationCenter::defaultCenter().post(QStringLiteral("bypassChanged"));
}

double VLAudioUnitEntry::latency()
{
    // A bypassed unit counts as having no delay. The availability check keeps the getter below
    // from raising an alert for a unit without this property.
    if (!enabled() || !isPropertyAvailable(kPropertyLatency))
        return 0.0;
    return doubleValueForProperty(kPropertyLatency);
}

double VLAudioUnitEntry::tailTime()
{
    if (!enabled() || !isPropertyAvailable(kPropertyTailTime))
        return 0.0;
    return doubleValueForProperty(kPropertyTailTime);
}

uint32_t VLAudioUnitEntry::supportedInputChannels(uint32_t wanted) const
{
    // Picks the count nearest to the wish that the flags allow. Wanting 1 gives 2 only if the unit
    // takes stereo but not mono; wanting 2 gives 1 only if it takes mono but not stereo. Wanting 6
    // gives 6 with multiInput, otherwise 2 or 1. With no flag set, 1 and 2 are granted as asked.
    const Supports &s = m_supports;
    if (wanted == 1)
        return s.monoInput || !s.stereoInput ? 1 : 2;
    if (wanted == 2)
        return !s.stereoInput && s.monoInput ? 1 : 2;
    return s.multiInput ? wanted : s.stereoInput ? 2 : 1;
}

uint32_t VLAudioUnitEntry::supportedOutputChannels(uint32_t wanted) const
{
    // Judged apart from the input: a unit with mono input and only stereo output gives 1 here for
    // neither side but 1 in and 2 out when 1 is wanted.
    const Supports &s = m_supports;
    if (wanted == 1)
        return s.monoOutput || !s.stereoOutput ? 1 : 2;
    if (wanted == 2)
        return !s.stereoOutput && s.monoOutput ? 1 : 2;
    return s.multiOutput ? wanted : s.stereoOutput ? 2 : 1;
}

// ---------------------------------------------------------------------------------------
// Presets

void VLAudioUnitEntry::setFactoryPreset(uint32_t number)
{
    // The clamp keeps a large number from turning negative: 3000000000 becomes 2147483647.
    // Negative numbers must stay out because -1 marks a preset that is not a factory one.
    setObject(Preset{int32_t(std::min<uint32_t>(number, INT32_MAX)), QString()}, kPropertyPresentPreset);
    updateParameters();
}

bool VLAudioUnitEntry::setUserPreset(const QString &path)
{
    const QVariant preset = VLPropertyList::fromFile(path);
    // The null error keeps setObject() silent, so the prompt below is the only message for a bad
    // file or a refused preset. The name is set after the settings, so a refused preset does not
    // change it.
    if (VLValue::isDictionary(preset) && setObject(preset, kPropertyClassInfo, kGlobal, 0, nullptr)) {
        setCurrentPresetName(QFileInfo(path).completeBaseName());
        updateParameters();
        return true;
    }
    VLPrompt prompt;
    prompt.messageText = QStringLiteral("The preset could not be loaded");
    prompt.informativeText =
        QStringLiteral("Either the preset was not meant for this Audio Unit or the preset file is corrupted.");
    prompt.identifier = QStringLiteral("VLAudioUnitEntry:presetNotLoaded");
    VLPrompts::run(prompt);
    return false;
}

QString VLAudioUnitEntry::currentPresetName()
{
    const PropertyValue v = dataForProperty(kPropertyPresentPreset);
    const Preset *p = std::get_if<Preset>(&v);
    return p ? p->presetName : QString();
}

void VLAudioUnitEntry::setCurrentPresetName(const QString &name)
{
    // The number -1 says that the name belongs to no factory preset.
    setObject(Preset{-1, name}, kPropertyPresentPreset);
}

QVariant VLAudioUnitEntry::settings() const
{
    // Sources in order: the stream, then the state given to setState(), then an owned unit. With
    // none of them the result is an invalid variant, which state() leaves out.
    if (m_stream)
        return m_stream->settingsForEntry(*this);
    if (m_pendingState.contains(kSettings))
        return m_pendingState.value(kSettings);
    // A unit opened on its own tells its state itself.
    if (AudioUnit *unit = m_ownsUnit ? m_audioUnit.load() : nullptr) {
        PropertyValue v;
        // Read straight from the unit, not through dataForProperty(), so a failure shows no alert
        // and falls through to the invalid variant.
        if (unit->getProperty(kPropertyClassInfo, kScopeGlobal, 0, v) == kNoErr)
            if (const QVariant *q = std::get_if<QVariant>(&v))
                return *q;
    }
    return {};
}

QString VLAudioUnitEntry::presetLibraryFolder(int library)
{
    // Library 0 is the user's own folder; another number means the shared one, under the first
    // non-empty entry of XDG_DATA_DIRS. "/opt/share:/usr/share" gives "/opt/share" as the base.
    if (library == 0)
        return VLPaths::presetsDirectory();
    QString dirs = QString::fromLocal8Bit(qgetenv("XDG_DATA_DIRS"));
    QString first = dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts).value(0);
    if (first.isEmpty())
        first = QStringLiteral("/usr/local/share");
    return QDir::cleanPath(first + QStringLiteral("/Velmora/Presets"));
}

namespace {
// A maker's or unit's name as one folder: plug-ins name themselves ("K12/RMS Meter (Mono)"),
// so "/" and control characters are replaced, and a name that cannot be a folder of its own
// ("", ".", "..", a leading ".") gets a leading "_".
QString folderComponent(const QString &name)
{
    const QString component = VLPresetName::fileName(name);
    return component.isEmpty() ? VLPresetName::fileName(QLatin1Char('_') + name) : component;
}
} // namespace

QString VLAudioUnitEntry::presetFolder(int library) const
{
    return presetLibraryFolder(library) + QLatin1Char('/') + folderComponent(m_manufacturer) + QLatin1Char('/') +
           folderComponent(m_name);
}

QStringList VLAudioUnitEntry::presetNames(int library) const
{
    QStringList names;
    // A folder that does not exist simply gives an empty list. The complete base name keeps inner
    // dots, so "Warm 1.5.aupreset" is listed as "Warm 1.5".
    const QFileInfoList files = QDir(presetFolder(library))
                                    .entryInfoList({QStringLiteral("*.aupreset")}, QDir::Files, QDir::Name);
    for (const QFileInfo &f : files)
        names << f.completeBaseName();
    return names;
}

// ---------------------------------------------------------------------------------------
// Automation

std::shared_ptr<VLAutomationEntry> VLAudioUnitEntry::automationEntryAtIndex(size_t index) const
{
    return index < m_automation.size() ? m_automation[index] : nullptr;
}

void VLAudioUnitEntry::addAutomationEntry(std::shared_ptr<VLAutomationEntry> entry)
{
    // Null is dropped here because the loops below use each entry without a check.
    if (entry)
        m_automation.push_back(std::move(entry));
}

void VLAudioUnitEntry::automateRange(const VLRange &range, double offset)
{
    for (const auto &a : m_automation)
        a->automateRange(range, offset, *this);
}

void VLAudioUnitEntry::rampParameter(uint32_t parameter, uint32_t scope, uint32_t element, float startValue, float,
                                     double, double)
{
    // Only the start value is used, at frame offset 0; the end value and the times are ignored.
    // The cached pointer is read directly, so the stream is not asked for a unit, and with none
    // cached nothing happens.
    if (AudioUnit *unit = m_audioUnit.load())
        unit->setParameter(parameter, AudioUnitScope(scope), element, startValue, 0);
}

void VLAudioUnitEntry::moveAutomationToStart(double start, double end)
{
    for (const auto &a : m_automation) {
        const double length = a->range().length();
        // A negative end is a limit, not a position. For a 5 second entry moved to 10, an end of
        // 12 gives 10 to 12, -20 gives 10 to 15 (its own length fits), and -12 gives 10 to 12.
        const double newEnd = end >= 0.0 ? end : std::min(-end, start + length);
        a->setStart(start, newEnd);
    }
}

void VLAudioUnitEntry::shiftAutomationBy(double delta, double from)
{
    for (const auto &a : m_automation) {
        double s = a->range().start();
        double e = a->range().end();
        // Start and end are tested apart, so an entry that spans the point is stretched or
        // shortened: with delta 2 and from 5, 3 to 8 becomes 3 to 10, while 5 to 8 becomes 7 to
        // 10. A point exactly at from moves, and none goes below 0.
        if (!(s < from))
            s = std::max(0.0, s + delta);
        if (!(e < from))
            e = std::max(0.0, e + delta);
        a->setStart(s, e);
    }
}

void VLAudioUnitEntry::removeAutomationInRange(const VLRange &cut)
{
    const double l = cut.start(), e = cut.end(), n = cut.length();
    for (const auto &a : m_automation) {
        double s = a->range().start();
        double end = a->range().end();
        // With a cut from 10 to 20: 25 to 30 lies behind it and moves to 15 to 20; 12 to 18 lies
        // inside and shrinks to an empty 10 to 10, but stays in the list; 15 to 25 becomes 10 to
        // 15; 5 to 25 becomes 5 to 15; 5 to 15 becomes 5 to 10. An entry that ends at or before 10
        // matches no case and keeps its range.
        if (s >= e) {
            s -= n;
            end -= n;
        } else if (l < s && end < e) {
            s = end = l;
        } else if (s >= l && end >= e) {
            s = l;
            end -= n;
        } else if (s < l && end >= e) {
            end -= n;
        } else if (l < end && end <= e) {
            end = l;
        }
        a->setStart(s, end);
    }
}

void VLAudioUnitEntry::chokeAutomationToRange(const VLRange &range)
{
    for (const auto &a : m_automation) {
        VLRange r = a->range();
        r.chokeToRange(range);
        // Only start and length are taken from the choked copy; the rate is read again from the
        // entry, so it survives the change.
        a->setRange(VLRange(r.start(), r.length(), a->range().rate()));
    }
}

double VLAudioUnitEntry::automationStart() const
{
    // -1 means there is no automation, since 0 is a valid start.
    if (m_automation.empty())
        return -1.0;
    double start = m_automation.front()->range().start();
    for (const auto &a : m_automation)
        start = std::min(start, a->range().start());
    return start;
}

double VLAudioUnitEntry::automationEnd() const
{
    if (m_automation.empty())
        return -1.0;
    double end = m_automation.front()->range().end();
    for (const auto &a : m_automation)
        end = std::max(end, a->range().end());
    // An end of 0 is reported as -1 too, so entries that were all shrunk to nothing at 0 count as
    // no automation.
    return end == 0.0 ? -1.0 : end;
}

// ---------------------------------------------------------------------------------------
// Editor

void VLAudioUnitEntry::setEditorFactory(EditorFactory factory)
{
    editorFactory() = std::move(factory);
}

void VLAudioUnitEntry::openEditor()
{
    // The editor is made once and then only shown again. With no factory nothing opens, and a
    // factory that returned null is tried again at the next call.
    if (!m_editor && editorFactory())
        m_editor = editorFactory()(*this);
    if (m_editor)
        m_editor->show();
}

void VLAudioUnitEntry::closeEditor()
{
    // Taken out first: closing may call editorWillClose back.
    if (std::unique_ptr<VLAudioUnitEditor> editor = std::move(m_editor))
        editor->close();
}

void VLAudioUnitEntry::editorWillClose()
{
    // After closeEditor() the member is already empty and this does nothing; otherwise it destroys
    // the editor.
    m_editor.reset();
}

// ---------------------------------------------------------------------------------------
// Pasteboard and state

QString VLAudioUnitEntry::pasteboardType()
{
    return QStringLiteral("application/x-vlaudiounit");
}

void VLAudioUnitEntry::copyToPasteboard(QMimeData &mime)
{
    // The data is the state() dictionary as XML, so what stateFromPasteboard() returns can be
    // given to entryWithState().
    mime.setData(pasteboardType(), VLPropertyList::toXML(state()));
}

QVariantMap VLAudioUnitEntry::stateFromPasteboard(const QMimeData &mime)
{
    // The empty map needs no special care from callers: setState() refuses it because it names no
    // component.
    if (!mime.hasFormat(pasteboardType()))
        return {};
    return VLValue::toMap(VLPropertyList::fromData(mime.data(pasteboardType())));
}

QVariantMap VLAudioUnitEntry::state()
{
    QVariantMap s;
    s.insert(kClass, className());
    s.insert(kEnabled, enabled());
    s.insert(kName, m_name);
    s.insert(kDisplayName, m_displayName);
    s.insert(kManufacturer, m_manufacturer);
    s.insert(kComponent, component());
    const QVariant settings = this->settings();
    // Settings, titles and automation are written only when there are some, so a missing key means
    // none were present at saving.
    if (settings.isValid())
        s.insert(kSettings, settings);
    if (!m_outputChannelTitles.isEmpty())
        s.insert(kOutputTitles, m_outputChannelTitles);
    if (!m_automation.empty()) {
        QVariantList automation;
        for (const auto &a : m_automation)
            automation.append(a->state());
        s.insert(kAutomation, automation);
    }
    return s;
}

bool VLAudioUnitEntry::setState(const QVariantMap &state)
{
    const QVariant stored = state.value(kComponent);
    // Checked by type, not converted: a string under this key is refused before a member has
    // changed.
    if (stored.typeId() != QMetaType::QByteArray)
        return false;
    QByteArray component = stored.toByteArray();
    if (!installedComponent(component)) {
        // Written on a machine of the other byte order.
        component = swappedWords(component);
        if (!installedComponent(component))
            return false;
    }
    // From here on nothing can fail. The whole state is kept so that settings() can answer from it
    // while the entry has no stream.
    m_pendingState = state;
    m_component = component;
    m_name = VLValue::stringForKey(state, kName);
    m_displayName = VLValue::stringForKey(state, kDisplayName);
    m_manufacturer = VLValue::stringForKey(state, kManufacturer);
    m_outputChannelTitles.clear();
    for (const QVariant &t : VLValue::listForKey(state, kOutputTitles))
        if (VLValue::isString(t))
            m_outputChannelTitles.append(VLValue::toString(t));
    // Unlike the titles, which are cleared in either case, the present automation stays when the
    // state has no such key. An empty list under the key does clear it.
    if (state.contains(kAutomation)) {
        m_automation.clear();
        for (const QVariant &a : VLValue::listForKey(state, kAutomation))
            if (VLValue::isDictionary(a))
                m_automation.push_back(VLAutomationEntry::createWithState(VLValue::toMap(a)));
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Menu

std::vector<VLAudioUnitMenuGroup> VLAudioUnitEntry::audioUnitsMenu()
{
    std::vector<VLAudioUnitMenuGroup> groups;
    const auto byTitle = [](const QString &a, const QString &b) { return QString::compare(a, b, Qt::CaseInsensitive) < 0; };
    for (uint32_t type : {kTypeEffect, kTypeMusicEffect}) {
        ComponentDescription wanted;
        wanted.componentType = type;
        for (Component *c : ComponentRegistry::shared().components(wanted)) {
            if (c->name().isEmpty())
                continue;
            const QStringList fields = c->name().split(QLatin1Char(':'));
            // Just one colon is allowed: "Maker: Unit" gives two fields, while a name with none or
            // with two is left off the menu.
            if (fields.size() != 2)
                continue;
            const QString maker = fields[0].trimmed();
            QString unit = fields[1].trimmed();
            if (unit.contains(QStringLiteral("(m)")))
                continue;
            // Units marked "(m)" or "(m->s)" are skipped, and one marked "(s)" is listed with its
            // title cut before the first bracket, so variants of one unit do not fill the menu.
            if (unit.contains(QStringLiteral("(s)")))
                unit = unit.left(unit.indexOf(QLatin1Char('(')));
            else if (unit.contains(QStringLiteral("(m->s)")))
                continue;
            // Makers are matched with case but sorted without it, so "Acme" and "ACME" form two
            // neighbouring groups.
            auto group = std::find_if(groups.begin(), groups.end(),
                                      [&](const VLAudioUnitMenuGroup &g) { return g.manufacturer == maker; });
            if (group == groups.end()) {
                const auto at = std::find_if(groups.begin(), groups.end(),
                                             [&](const VLAudioUnitMenuGroup &g) { return byTitle(maker, g.manufacturer); });
                // Inserting may move the vector's storage, so the iterator that insert() returns
                // replaces the old one.
                group = groups.insert(at, VLAudioUnitMenuGroup{maker, {}});
            }
            const auto at = std::find_if(group->items.begin(), group->items.end(),
                                         [&](const VLAudioUnitMenuItem &i) { return byTitle(unit, i.title); });
            // Put before the first greater title, which keeps the list sorted and equal titles in
            // the order found. The data is the form that createWithComponent() takes.
            group->items.insert(at, VLAudioUnitMenuItem{unit, dataFromDescription(c->description())});
        }
    }
    return groups;
}
