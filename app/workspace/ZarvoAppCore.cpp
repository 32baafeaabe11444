#include "ZarvoAppCore.h"

#include "VLAudioFileLibrary.h"
#include "VLColor.h"
#include "VLDefaults.h"
#include "VLRegistry.h"
#include "ZVExportAction.h"
#include "ZVFileEntry.h"
#include "ZVCombineActions.h"
#include "ZVFirstActions.h"
#include "ZVFormatActions.h"
#include "ZVFolderEntry.h"
#include "ZVPropertyActions.h"
#include "ZVRenameActions.h"
#include "ZVGroupEntry.h"
#include "ZVLevelActions.h"
#include "ZVSaveJournal.h"
#include "ZVSmartGroupEntry.h"
#include "ZVTimePitchActions.h"
#include "ZVWorkspace.h"

#include <mutex>

void ZVEntryRegisterProperties(); // ZVEntryProperties.cpp

namespace {

template <class T>
void registerEntryClass()
{
    VLClassRegistry<ZVEntry>::registerClass(QString::fromLatin1(T::kClassName),
                                            []() -> std::shared_ptr<ZVEntry> { return T::create(); });
}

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
        {QString::fromLatin1(kWaveformColor), kVLDefaultWaveformColor.data()},
        {QString::fromLatin1(kCheckForUpdatesAtLaunch), true},
    };
}

} // namespace

void ZarvoAppCoreInit()
{
    static std::once_flag once;
    std::call_once(once, [] {
        VLAudioFileInit();
        registerEntryClass<ZVFileEntry>();
        registerEntryClass<ZVFolderEntry>();
        registerEntryClass<ZVGroupEntry>();
        registerEntryClass<ZVServerEntry>();
        registerEntryClass<ZVSmartGroupEntry>();
        ZVEntryRegisterProperties();
        ZVWorkspace::registerUndoSelectors();
        ZVFirstActionsRegister();
        ZVExportActionsRegister();
        ZVLevelActionsRegister();
        ZVFormatActionsRegister();
        ZVTimePitchActionsRegister();
        ZVCombineActionsRegister();
        ZVPropertyActionsRegister();
        ZVRenameActionsRegister();
        VLDefaults::standardUserDefaults().registerDefaults(applicationDefaults());
        // Hidden files that saves of a killed process left beside the user's files; from
        // now on every save lists its own.
        ZVSaveJournal::recoverInterruptedSaves();
        ZVSaveJournal::installJournal();
    });
}
