// The export actions: each selected file becomes a file of another kind (FLAC, MP3, Ogg
// Vorbis, AAC in .m4a, Vox) beside its source or in the "directory" of the destination.
//
// Usage rules:
// - Sources never change, the new files are not added to the tree, no undo is kept.
// - ZVActionExport is the frame: per file it makes a unique, empty file (O_EXCL) in the
//   support folder's "Temp" (0700), lets processAudioFile encode the whole file into it,
//   and moves the finished file to <folder>/<source name>.<extension>. A name taken
//   there fails the move (never replaced); the export goes on, the temporary file stays
//   and the run ends with that error. Stop keeps what was moved; cancel deletes it.
// - processAudioFile answers -1002 only when the encoder and the disk took every frame.
//   A failure answers -999 after handing its error to VLApplication::stopModalWithError;
//   instructions the encoder cannot carry out answer -2 before anything is written.
// - Threads: the work thread, file after file; alerts wait for the user on the main thread
//   through VLPrompts. Nothing is shared between runs but the action object.
//
//   class                    "extension"  keys (all optional)
//   ZVActionExportAAC        m4a          bitRate (b/s; below 8000 or absent: the encoder's own)
//   ZVActionExportVox        vox | wav    addWAVEHeader, useWAVExtension (wav needs both)
//   ZVActionExportMP3        mp3          bitRate (kb/s, 160), vbr (NO), quality (2), stereoMode (1)
//   ZVActionExportOggVorbis  ogg          quality (-0.1 ... 1.0, 0.4)
//   ZVActionExportFLAC       flac         quality (level / 8, 0.625)
#pragma once

#include "ZVAction.h"

#include <memory>

class ZVLAMELibrary;

class ZVActionExport : public ZVAction {
public:
    // The exported file's extension, without the dot. Base: empty.
    virtual QString extension() const { return {}; }
    // Encodes the whole file into `path`, an empty file the frame made. Base: -1002,
    // writing nothing.
    virtual int32_t processAudioFile(VLAudioFile &audioFile, ZVFileEntry &entry, const ZVActionSettings &settings,
                                     const QString &path);
    using ZVAction::processAudioFile;

    void processEntries(const ZVFileEntryArray &entries, const QVariantMap &instructions, ZVFileEntryArray &results,
                        VLError *error) override;

    QString verb() const override { return QStringLiteral("Exporting..."); }
    bool onlyMakesNewFiles() const override { return true; }

    // The folder the frame encodes into: the support folder's "Temp", made 0700. Empty
    // with the error when it cannot be made.
    static QString temporaryDirectory(VLError *error = nullptr);
};

class ZVActionExportAAC : public ZVActionExport {
public:
    static constexpr const char *kClassName = "ZVActionExportAAC";
    static constexpr const char *kBitRateKey = "bitRate";
    QString className() const override { return QString::fromLatin1(kClassName); }
    QString name() const override { return QStringLiteral("Export as AAC"); }
    QString extension() const override { return QStringLiteral("m4a"); }
    // "bitRate" (b/s).
    const ZVParameterTable &parameterTable() const override;
    int32_t preProcessWithEntries(const ZVFileEntryArray &entries, const ZVActionSettings &settings) override;
    // -2 for a rate the encoder does not take (7350-96000 Hz, its list) or more than 8
    // channels.
    int32_t processAudioFile(VLAudioFile &audioFile, ZVFileEntry &entry, const ZVActionSettings &settings,
                             const QString &path) override;

    // Editor: the bit-rate menu's tag, in b/s (128000 at first).
    int64_t editedBitRate() const;
    void setEditedBitRate(int64_t bitsPerSecond);

private:
    int64_t m_bitRate = 0; // b/s; 0: the encoder's default
};

class ZVActionExportVox : public ZVActionExport {
public:
    static constexpr const char *kClassName = "ZVActionExportVox";
    static constexpr const char *kAddWAVEHeaderKey = "addWAVEHeader";
    static constexpr const char *kUseWAVExtensionKey = "useWAVExtension";
    // The header before the µ-law bytes; its sizes are patched once the body is written.
    static constexpr int kHeaderSize = 58;
    QString className() const override { return QString::fromLatin1(kClassName); }
    QString name() const override { return QStringLiteral("Export as Vox"); }
    QString extension() const override { return m_useWAVExtension ? QStringLiteral("wav") : QStringLiteral("vox"); }
    // The two boxes' keys.
    const ZVParameterTable &parameterTable() const override;
    int32_t preProcessWithEntries(const ZVFileEntryArray &entries, const ZVActionSettings &settings) override;
    // 8000 Hz mono µ-law from any rate and channel count (several channels: their mean).
    int32_t processAudioFile(VLAudioFile &audioFile, ZVFileEntry &entry, const ZVActionSettings &settings,
                             const QString &path) override;

    // Editor: the header and WAV-extension boxes. The extension box is on only while the
    // header box is: turning the header off, or instructions without it, clear it.
    bool editedWAVEHeader() const;
    bool editedWAVExtension() const;
    void setEditedWAVEHeader(bool on);
    // Refused (stays off) while the header box is off.
    void setEditedWAVExtension(bool on);

protected:
    // Clears the extension box when the header box is off.
    void parametersDidChange() override;

private:
    bool m_useWAVExtension = false;
};

class ZVActionExportMP3 : public ZVActionExport {
public:
    static constexpr const char *kClassName = "ZVActionExportMP3";
    static constexpr const char *kBitRateKey = "bitRate";
    static constexpr const char *kVBRKey = "vbr";
    static constexpr const char *kQualityKey = "quality";
    static constexpr const char *kStereoModeKey = "stereoMode";
    // Frames per pass, and LAME's bound on the bytes one pass may make.
    static constexpr int kPassFrames = 15360;
    static constexpr int kOutputBytes = kPassFrames * 5 / 4 + 7200;

    ZVActionExportMP3();
    ~ZVActionExportMP3() override;
    QString className() const override { return QString::fromLatin1(kClassName); }
    QString name() const override { return QStringLiteral("Export as MP3"); }
    QString extension() const override { return QStringLiteral("mp3"); }
    // "bitRate", "vbr", "quality" (0 to 9) and "stereoMode", as Settings holds them.
    const ZVParameterTable &parameterTable() const override;
    int32_t preProcessWithEntries(const ZVFileEntryArray &entries, const ZVActionSettings &settings) override;
    int32_t postProcess() override;
    // Without LAME: one alert (Yes opens the "LAME Download Page" default), -1000.
    int32_t processAudioFile(VLAudioFile &audioFile, ZVFileEntry &entry, const ZVActionSettings &settings,
                             const QString &path) override;
    // The address of a LAME function; null when the library or the function is missing.
    // The library is loaded at the first call and stays loaded for the action's life.
    void *loadLAMEMethodWithName(const char *name);

    struct Settings {
        int bitRate = 160;  // kb/s
        bool vbr = false;
        int quality = 2;    // 0 best ... 9 fastest
        int stereoMode = 1; // 0 stereo, 1 joint, 2 dual channel, 3 mono
    };
    // Editor: the bit-rate menu's tag (kb/s), the VBR box, the quality slider (whose
    // value is 9 - quality, so that its right end is the best) and the stereo-mode menu's
    // tag; the defaults at first.
    Settings edited() const;
    void setEdited(const Settings &settings);
    int qualitySliderValue() const { return 9 - edited().quality; }
    void setQualitySliderValue(int value);

private:
    Settings m_settings;
    std::vector<float> m_left, m_right;
    std::vector<unsigned char> m_output;
    std::shared_ptr<ZVLAMELibrary> m_lame;
};

// The exports set by one "quality" number.
class ZVQualityExport : public ZVActionExport {
public:
    static constexpr const char *kQualityKey = "quality";

    // Editor: the quality slider's value (the class's default at first).
    double editedQuality() const;
    void setEditedQuality(double quality);

protected:
    // "quality", as it stands: the encoder refuses what it cannot take.
    static ZVParameterTable qualityTable(double defaultQuality);
};

class ZVActionExportOggVorbis : public ZVQualityExport {
public:
    static constexpr const char *kClassName = "ZVActionExportOggVorbis";
    QString className() const override { return QString::fromLatin1(kClassName); }
    // "quality", 0.4 at first.
    const ZVParameterTable &parameterTable() const override;
    QString name() const override { return QStringLiteral("Export as Ogg Vorbis"); }
    QString extension() const override { return QStringLiteral("ogg"); }
    // -2 for a quality outside -0.1 ... 1.0; the encoder's refusal of the format: an
    // alert and -1000.
    int32_t processAudioFile(VLAudioFile &audioFile, ZVFileEntry &entry, const ZVActionSettings &settings,
                             const QString &path) override;
};

class ZVActionExportFLAC : public ZVQualityExport {
public:
    static constexpr const char *kClassName = "ZVActionExportFLAC";
    QString className() const override { return QString::fromLatin1(kClassName); }
    // "quality", 0.625 (level 5) at first.
    const ZVParameterTable &parameterTable() const override;
    QString name() const override { return QStringLiteral("Export as FLAC"); }
    QString extension() const override { return QStringLiteral("flac"); }
    // Lossless up to 24 bits; deeper and float sources are written at 24 bits, samples
    // beyond full scale clamped. -2 for a format libFLAC refuses.
    int32_t processAudioFile(VLAudioFile &audioFile, ZVFileEntry &entry, const ZVActionSettings &settings,
                             const QString &path) override;
    // The compression level for a quality: quality x 8 cut to a whole number, 0 to 8;
    // 5 for a quality that is not a number.
    static unsigned compressionLevel(double quality);
};

// Registers the five with VLClassRegistry<ZVAction> and the "LAME Download Page"
// default (ZarvoAppCoreInit).
void ZVExportActionsRegister();
