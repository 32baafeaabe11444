/*
 * Turns the integer statuses of the stream engine into errors with readable text. Each of the
 * three error classes hands out one shared instance as its domain and a table of code and sentence
 * pairs as its reasons; the domain decides which table is read. VLStreamError::errorWithCode()
 * first asks VLAudioDeviceError whether the code is in the device table and passes it on if it is.
 * The name lookups supply words for the action sentences that callers build, and the recovery code
 * shared by the classes acts on the button that was picked.
 */
#include "VLAudioStreamErrors.h"

#include "VLBase.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <algorithm>
#include <iterator>

namespace {

// -10863 and -10868 stand in the unit table too, with other wording, so a code has its meaning
// only together with its domain.
const VLErrorReason kStreamReasons[] = {
    {-10860, "the node was not found."},
    {-10861, "there is an invalid connection."},
    {-10862, "streams can only contain one output unit."},
    {-10863, "the stream could not be modified in the current context."},
    {-10864, "an invalid Audio Unit was added to the stream."},
    {-10868, "the format is not supported."},
};

const VLErrorReason kUnitReasons[] = {
    {-2147450879, "the Audio Unit has not been initialized."},
    {-10879, "the Audio Unit was given an invalid property."},
    {-10878, "the Audio Unit was given an invalid parameter."},
    {-10877, "the Audio Unit was given an invalid element."},
    {-10876, "there is no connection."},
    {-10875, "the initialization failed."},
    {-10874, "there are too many frames to process."},
    {-10873, "the instrument is invalid."},
    {-10872, "the instrument was not found."},
    {-10871, "the file was invalid."},
    {-10870, "the file type was unknown."},
    {-10869, "the file was not specified."},
    {-10868, "the format is not supported by this Audio Unit."},
    {-10867, "the Audio Unit is not initialized."},
    {-10866, "the Audio Unit scope was invalid."},
    {-10865, "the Audio Unit property was not writable."},
    {-10863, "the operation cannot be done in the current context."},
    {-10851, "the Audio Unit was given an invalid property value."},
    {-10850, "the Audio Unit property is not in use."},
    {-10849, "the Audio Unit is already initialized."},
    {-10848, "the Audio Unit offline render was invalid."},
    {-10847, "the Audio Unit is unauthorized."},
    {-2005, "the component was not found."},
    {-50, "there was an error in the user parameter list."},
};

// A row here does two jobs: it gives the sentence, and it makes isHardwareStatus() true for its
// code. Adding one therefore also moves that code from VLStreamError to VLAudioDeviceError. The
// characters are plain ASCII, so as int these codes are positive and cannot meet the negative ones
// of the tables above.
const VLErrorReason kDeviceReasons[] = {
    {int(VLFourCC("stop")), "the audio hardware is not running."},
    {int(VLFourCC("what")), "an unspecified error occurred."},
    {int(VLFourCC("who?")), "the audio hardware was given an unknown property."},
    {int(VLFourCC("!siz")), "a property was given a bad size."},
    {int(VLFourCC("nope")), "the audio hardware was given an illegal operation."},
    {int(VLFourCC("!obj")), "the audio hardware was given a bad object."},
    {int(VLFourCC("!dev")), "the audio hardware was given a bad/missing device."},
    {int(VLFourCC("!str")), "the audio hardware was given a bad stream."},
    {int(VLFourCC("unop")), "the audio hardware does not support this operation."},
    {int(VLFourCC("!dat")), "the format is not supported."},
    {int(VLFourCC("!hog")), "the audio device did not have permission."},
};

struct PropertyName {
    uint32_t id;
    const char *name;
};

// The ids have gaps (7 and 17, for instance), so the table is searched by id and not indexed. The
// names are fragments of a sentence: id 8 gives "Applying the stream format to the input scope of
// ...".
const PropertyName kPropertyNames[] = {
    {0, "settings"}, {1, "connection"}, {2, "sample rate"}, {3, "parameter list"}, {4, "parameter info"},
    {5, "fast dispatch"}, {6, "cpu load"}, {8, "stream format"}, {9, "src algorithm"}, {10, "reverb room type"},
    {11, "bus count"}, {12, "latency"}, {13, "supported number of channels"}, {14, "maximum frames per slice"},
    {15, "set external buffer"}, {16, "parameter value strings"}, {18, "UI component list"}, {19, "channel layout"},
    {20, "tail time"}, {21, "bypass"}, {22, "last render error"}, {23, "set render callback"},
    {24, "factory presets"}, {25, "context name"}, {26, "render quality"}, {27, "host callback"},
    {28, "current preset"}, {29, "in place processing"}, {30, "element name"}, {31, "cocoa UI"},
    {32, "supported channel layout tags"}, {33, "parameter value name"}, {34, "parameter ID name"},
    {35, "parameter clump name"}, {36, "present preset"}, {37, "offline render"},
    {38, "parameter value from string"}, {39, "icon location"}, {40, "presentation latency"},
    {41, "all parameter MIDI mappings"}, {42, "add parameter MIDI mapping"}, {43, "remove parameter MIDI mapping"},
    {44, "hot map parameter MIDI mapping"}, {45, "dependent parameters"}, {1005, "uses internal reverb"},
    {2000, "current device"}, {2001, "is running"}, {2002, "channel map"}, {2003, "enable I/O"},
    {2004, "start time"}, {2005, "set input callback"}, {2006, "has I/O"}, {2007, "start timestamps at zero"},
    {3300, "schedule audio slice"}, {3301, "schedule start time stamp"}, {3302, "current play time"},
    {3310, "scheduled file IDs"}, {3311, "scheduled file region"}, {3312, "scheduled file prime"},
    {3313, "scheduled file buffer frame size"}, {3314, "scheduled file number buffers"}, {3511, "host name"},
    {3512, "password"}, {3513, "port number"}, {3514, "transmission format"}, {3515, "transmission format index"},
    {3516, "service name"}, {3517, "disconnect"}, {3518, "password"},
};

} // namespace

// ---------------------------------------------------------------------------------------

QStringList VLStreamEngineErrorDescriptor::recoveryOptions(const VLError &) const
{
    // The order is tied to attemptRecoveryOption(), which takes index 1 as Quit; move the two
    // together.
    return {QStringLiteral("Continue"), QStringLiteral("Quit")};
}

bool VLStreamEngineErrorDescriptor::attemptRecoveryOption(const VLError &, int index) const
{
    // Continue (index 0) and an index outside the list do nothing and report that no recovery took
    // place.
    if (index != 1)
        return false;
    // Queued, so that the quit runs from the event loop once the present call has returned, not in
    // the middle of the caller's work. Without an application object nothing is posted, yet the
    // option still counts as handled.
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
    return true;
}

// ---------------------------------------------------------------------------------------

const VLStreamError &VLStreamError::instance()
{
    // The language builds this once, at the first call, even when several threads race for it.
    static const VLStreamError d;
    return d;
}

std::span<const VLErrorReason> VLStreamError::reasons()
{
    return kStreamReasons;
}

VLError VLStreamError::errorWithCode(int code, const QString &action)
{
    // The device table is asked first: the code of "nope" becomes a device error, while -10861
    // stays a stream error.
    if (VLAudioDeviceError::isHardwareStatus(code))
        return VLAudioDeviceError::errorWithCode(code, action);
    return VLError(instance(), code, action);
}

// ---------------------------------------------------------------------------------------

const VLAudioUnitError &VLAudioUnitError::instance()
{
    static const VLAudioUnitError d;
    return d;
}

std::span<const VLErrorReason> VLAudioUnitError::reasons()
{
    return kUnitReasons;
}

QString VLAudioUnitError::propertyNameForCode(uint32_t property)
{
    // A linear search is enough for a table this short that serves only messages; the first row
    // with the id wins.
    for (const PropertyName &p : kPropertyNames)
        if (p.id == property)
            return QString::fromLatin1(p.name);
    return QStringLiteral("unknown");
}

QString VLAudioUnitError::scopeNameForCode(uint32_t scope)
{
    static const char *const kScopes[] = {"global", "input", "output", "group", "part"};
    // The index is the scope number: 1 gives "input", 4 gives "part", and 5 or more gives
    // "unknown" without touching the array.
    return scope < std::size(kScopes) ? QString::fromLatin1(kScopes[scope]) : QStringLiteral("unknown");
}

// ---------------------------------------------------------------------------------------

const VLAudioDeviceError &VLAudioDeviceError::instance()
{
    static const VLAudioDeviceError d;
    return d;
}

std::span<const VLErrorReason> VLAudioDeviceError::reasons()
{
    return kDeviceReasons;
}

bool VLAudioDeviceError::isHardwareStatus(int code)
{
    // Only the number is compared: -10868 is no hardware status, although its sentence resembles
    // the one for "!dat".
    return std::any_of(std::begin(kDeviceReasons), std::end(kDeviceReasons),
                       [code](const VLErrorReason &r) { return r.code == code; });
}
