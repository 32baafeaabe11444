/*
 * Performs the one-time set-up of the application core, which fills process-wide registries and so
 * needs no workspace object. The audio and MIDI libraries come up first, then the entry classes
 * and properties, then the undo selectors and action classes. The transfer layer, the default
 * settings and the save journal follow. The steps run in sequence inside one guarded block, and a
 * failed transfer set-up logs a warning without stopping the later ones.
 */
#include "ZarvoAppCore.h"
#include "VLMIDILibrary.h"

#include "VLAudioFileLibrary.h"
#include "VLAudioStreamLibrary.h"
#include "VLColor.h"
#include "VLDefaults.h"
#include "VLRegistry.h"
#include "ZVExportAction.h"
#include "ZVFileEntry.h"
#include "ZVCombineActions.h"
#include "ZVFirstActions.h"
#include "ZVWorkflowsLibrary.h"
#include "ZVFormatActions.h"
#include "ZVFolderEntry.h"
#include "ZVPropertyActions.h"
#include "ZVRenameActions.h"
#include "ZVGroupEntry.h"
#include "ZVLevelActions.h"
#include "ZVLabelActions.h"
#include "ZVLengthActions.h"
#include "ZVExtractActions.h"
#include "ZVTrimActions.h"
#include "ZVSaveJournal.h"
#include "ZVSmartGroupEntry.h"
#include "ZVTimePitchActions.h"
#include "ZVUnitActions.h"
#include "ZVWorkspace.h"
#include "ZVWorkspaceUnits.h"
#include "ZVDetails.h"
#include "ZVDeliveryActions.h"
#include "transfer/Transfer.h"

#include <mutex>

void ZVEntryRegisterProperties(); // ZVEntryProperties.cpp

namespace {

// Files a factory for T under T::kClassName, so an entry can be created from its class name alone.
// T must offer that constant and a static create() whose result converts to a shared pointer to
// ZVEntry.
template <class T>
void registerEntryClass()
{
    VLClassRegistry<ZVEntry>::registerClass(QString::fromLatin1(T::kClassName),
                                            []() -> std::shared_ptr<ZVEntry> { return T::create(); });
}

// Builds a fresh map on each call. Whole numbers are wrapped as qint64, so their QVariant holds a
// 64-bit integer rather than an int.
QVariantMap applicationDefaults()
{
    using namespace ZVDefaultsKey;
    return {
        {QString::fromLatin1(kPlaybackLatencyCompensation), true},
        {QString::fromLatin1(kPlaybackConvertorQuality), 1.0},
        {QString::fromLatin1(kPlaybackConvertorType), qint64(0)},
        {QString::fromLatin1(kCollectionsOpen), true},
        {QString::fromLatin1(kRemoveAllAfterProcess), false},
        {QString::fromLatin1(kDisablePreviewsAfterProcess), true},
        {QString::fromLatin1(kAnimateSplitViews), true},
        {QString::fromLatin1(kOpenDocumentOnLaunch), false},
        {QString::fromLatin1(kAutoAnalyze), true},
        {QString::fromLatin1(kAutoScrollToZero), false},
        {QString::fromLatin1(kDoubleClickAction), qint64(0)},
        {QString::fromLatin1(kUndoEnabled), true},
        {QString::fromLatin1(kRetainUnrecognizedData), true},
        {QString::fromLatin1(kReverseScrollWheel), false},
        {QString::fromLatin1(kMIDIEnabled), true},
        {QString::fromLatin1(kMIDIPort), qint64(0)},
        {QString::fromLatin1(kMIDIChannel), qint64(0)},
        {QString::fromLatin1(kMIDIOverrideBaseNote), false},
        {QString::fromLatin1(ZVWorkspaceUnits::kTimeFormatKey), qint64(ZVWorkspaceUnits::kDefaultTimeFormat)},
        {QString::fromLatin1(ZVWorkspaceUnits::kRangeFormatKey), qint64(ZVWorkspaceUnits::kDefaultRangeFormat)},
        {QString::fromLatin1(ZVDetails::kDetailsKey), [] {
             // Runs at once, as the call after the closing brace shows: a map value must be a
             // single QVariant, so the titles are gathered into one QVariantList in their given
             // order.
             QVariantList titles;
             for (const QString &t : ZVDetails::defaultTitles())
                 titles.append(t);
             return titles;
         }()},
        {QString::fromLatin1(kWaveformColor), kVLDefaultWaveformColor.data()},
        {QString::fromLatin1(kCheckForUpdatesAtLaunch), true},
        {QString::fromLatin1(kBrindleDownloadAddress), QStringLiteral("https://www.velmora.com/brindle/")},
    };
}

} // namespace

void ZarvoAppCoreInit()
{
    static std::once_flag once;
    // Callers on other threads wait here until the first run has finished, so none returns to a
    // half-filled registry. A step must not call ZarvoAppCoreInit itself, because a nested call on
    // the same flag can deadlock.
    std::call_once(once, [] {
        VLAudioFileInit();
        VLAudioStreamInit();
        VLMIDIInit();
        // A new entry class needs its own line here to be creatable by name through this set-up.
        registerEntryClass<ZVFileEntry>();
        registerEntryClass<ZVFolderEntry>();
        registerEntryClass<ZVGroupEntry>();
        registerEntryClass<ZVServerEntry>();
        registerEntryClass<ZVSmartGroupEntry>();
        ZVEntryRegisterProperties();
        ZVRunController::registerUndoSelectors();
        ZVFirstActionsRegister();
        ZVExportActionsRegister();
        ZVLevelActionsRegister();
        ZVFormatActionsRegister();
        ZVTimePitchActionsRegister();
        ZVCombineActionsRegister();
        ZVPropertyActionsRegister();
        ZVRenameActionsRegister();
        ZVTrimActionsRegister();
        ZVLabelActionsRegister();
        ZVExtractActionsRegister();
        ZVLengthActionsRegister();
        ZVDeliveryActionsRegister();
        ZVUnitActionsRegister();
        // libcurl's set-up while one thread runs; the program cleans it up at quit.
        if (QString why; !platform::transfer::globalInit(&why))
            qWarning("Uploads are not available: %s", qPrintable(why));
        // Reached even when the transfer set-up above fails.
        VLDefaults::standardUserDefaults().registerDefaults(applicationDefaults());
        ZVWorkflowsLibrary::registerDefaults();
        // Hidden files that saves of a killed process left beside the user's files; from
        // now on every save lists its own.
        ZVSaveJournal::recoverInterruptedSaves();
        // Comes after the recovery, which therefore finishes before this process installs its own
        // journal.
        ZVSaveJournal::installJournal();
    });
}
