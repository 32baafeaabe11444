// The format actions: each rewrites a whole file in another shape through the generic
// loop, in place or as a new file; none changes the length in seconds, so labels keep
// their times.
//
//   ZVActionConvertChannels  "Convert Channels"     "matrix" (the "code" of a channel-
//                            matrix file, required): files with the matrix's
//                            "sourceChannels" go through it; others pass through (-3).
//   ZVActionConvertFormat    "Convert Format"       "format" (a container code the
//                            writer writes, required; its negative: one file per
//                            channel). The file's own container, in the same
//                            interleaving, passes through (-3).
//   ZVActionConvertRange     "Convert Bit Range"    "depth" (1-32, required), "dither"
//                            ('NONE', 'TYPI', 'TPII', 'MBIT'). The same depth with
//                            'NONE' passes through; without "dither" it is rewritten.
//   ZVActionConvertRate      "Convert Sample Rate"  "rate" (Hz, required), "resample"
//                            (YES), "convertor" ('APPL', 'IZOT'), "quality" (0-1). A rate
//                            whose whole hertz are the file's passes through.
//   ZVActionCompact          "Compact"              "removeAnalysis", "removeNonstandard":
//                            always rewrites, leaving out the analysis chunk or the chunks
//                            no parser took.
//
// Refused before the first file is touched (-2): a NaN or infinite number under any of
// the action's keys, a matrix code no file has, a container the writer cannot write, a
// depth or dither outside those above, a rate outside 1 Hz to 2^31 - 1, a quality
// outside 0 to 1, an unknown convertor.
//
// Channel-matrix files are XML property lists in the resources (":/ZVChannelMatrices/
// *.matrix"), each one dictionary: "name" and "description" (the editor's menu),
// "code", "sourceChannels", "destinationChannels" and, per output channel "0", "1", ...,
// its routes {"sourceChannel", "level", "phase" (NO inverts), "delay", "lpf", "hpf"
// (read by nobody)}.
#pragma once

#include "VLBase.h"
#include "ZVAction.h"

#include <optional>

class ZVActionConvertChannels : public ZVAction {
public:
    static constexpr const char *kClassName = "ZVActionConvertChannels";
    QString className() const override { return QString::fromLatin1(kClassName); }
    QString name() const override { return QStringLiteral("Convert Channels"); }
    QString verb() const override { return QStringLiteral("Converting Channels..."); }
    // "matrix": a matrix's code (the first matrix's by default).
    const ZVParameterTable &parameterTable() const override;
    // Finds the matrix of "matrix" and keeps it for the run.
    int32_t preProcessWithEntries(const ZVFileEntryArray &entries, const ZVActionSettings &settings) override;
    int32_t processAudioFile(VLAudioFile &audioFile, ZVFileEntry &entry, const ZVActionSettings &settings,
                             VLAudioFileWriter &writer, int32_t index) override;
    bool processesFilesApart() const override { return true; }

    // Every matrix file's dictionary, in the order the resource folder lists the files
    // (by name); a file that is not a dictionary is left out. Any thread.
    static QVariantList matrices();
    // The first matrix whose "code" is `code`.
    static std::optional<QVariantMap> matrixWithCode(int64_t code);
    // The matrix found by the last pre-processing.
    const QVariantMap &matrix() const { return m_matrix; }

    // Editor: the matrix pop-up (item tags are the matrices' codes).
    int64_t matrixCode() const;
    void changeConvertor(int64_t code);
    // The chosen matrix's "description"; empty for a code no matrix has.
    QString matrixDescription() const;

private:
    QVariantMap m_matrix;
};

class ZVActionConvertFormat : public ZVAction {
public:
    static constexpr const char *kClassName = "ZVActionConvertFormat";
    QString className() const override { return QString::fromLatin1(kClassName); }
    QString name() const override { return QStringLiteral("Convert Format"); }
    QString verb() const override { return QStringLiteral("Converting Format..."); }
    // "format": a container code, negative for one file per channel.
    const ZVParameterTable &parameterTable() const override;
    int32_t preProcessWithEntries(const ZVFileEntryArray &entries, const ZVActionSettings &settings) override;
    int32_t processAudioFile(VLAudioFile &audioFile, ZVFileEntry &entry, const ZVActionSettings &settings,
                             VLAudioFileWriter &writer, int32_t index) override;
    bool processesFilesApart() const override { return true; }
    // Whether a "format" value names a container of the model that the writer writes.
    static bool isWritableFormat(int64_t format);

    // The format pop-up's items: each writable container, then the same containers
    // written one file per channel (negative codes).
    struct FormatChoice {
        int64_t code;
        QString title;
    };
    static QList<FormatChoice> formatChoices();

    // Editor: the chosen container code.
    int64_t format() const;
    void setFormat(int64_t format);
};

class ZVActionConvertRange : public ZVAction {
public:
    static constexpr const char *kClassName = "ZVActionConvertRange";
    QString className() const override { return QString::fromLatin1(kClassName); }
    QString name() const override { return QStringLiteral("Convert Bit Range"); }
    QString verb() const override { return QStringLiteral("Converting Range..."); }
    // "depth" (bits) and "dither" (a dither code).
    const ZVParameterTable &parameterTable() const override;
    int32_t preProcessWithEntries(const ZVFileEntryArray &entries, const ZVActionSettings &settings) override;
    int32_t processAudioFile(VLAudioFile &audioFile, ZVFileEntry &entry, const ZVActionSettings &settings,
                             VLAudioFileWriter &writer, int32_t index) override;
    bool processesFilesApart() const override { return true; }

    // Editor: the depth pop-up and the dither pop-up (enabled below 25 bits).
    int32_t depth() const;
    uint32_t dither() const;
    bool isDitherEnabled() const { return depth() < 25; }
    void changeRange(int32_t depth);
    void setDither(uint32_t dither);

protected:
    // Settings of older workflows name the depth "range".
    QVariantMap readStoredForms(const QVariantMap &instructions) const override;
};

class ZVActionConvertRate : public ZVAction {
public:
    static constexpr const char *kClassName = "ZVActionConvertRate";
    QString className() const override { return QString::fromLatin1(kClassName); }
    QString name() const override { return QStringLiteral("Convert Sample Rate"); }
    QString verb() const override { return QStringLiteral("Converting Rate..."); }
    // "rate" (Hz), "resample", "convertor" (a converter code) and "quality" (0 to 1).
    const ZVParameterTable &parameterTable() const override;
    int32_t preProcessWithEntries(const ZVFileEntryArray &entries, const ZVActionSettings &settings) override;
    int32_t processAudioFile(VLAudioFile &audioFile, ZVFileEntry &entry, const ZVActionSettings &settings,
                             VLAudioFileWriter &writer, int32_t index) override;
    bool processesFilesApart() const override { return true; }

    // Editor: the rate field, the resample box, the convertor pop-up ('APPL', 'IZOT')
    // and the quality slider (0 to 1).
    float rate() const;
    bool resamples() const;
    uint32_t convertor() const;
    float quality() const;
    void setRate(double rate);
    void setResample(bool resample);
    void setConvertor(uint32_t convertor);
    void setQuality(double quality);
};

class ZVActionCompact : public ZVAction {
public:
    static constexpr const char *kClassName = "ZVActionCompact";
    QString className() const override { return QString::fromLatin1(kClassName); }
    QString name() const override { return QStringLiteral("Compact"); }
    QString verb() const override { return QStringLiteral("Compacting..."); }
    // "removeAnalysis" and "removeNonstandard".
    const ZVParameterTable &parameterTable() const override;
    int32_t preProcessWithEntries(const ZVFileEntryArray &entries, const ZVActionSettings &settings) override;
    int32_t processAudioFile(VLAudioFile &audioFile, ZVFileEntry &entry, const ZVActionSettings &settings,
                             VLAudioFileWriter &writer, int32_t index) override;
    bool processesFilesApart() const override { return true; }

    // Editor: the two check boxes.
    bool removesAnalysis() const;
    bool removesNonstandard() const;
    void setRemoveAnalysis(bool remove);
    void setRemoveNonstandard(bool remove);
};

// Registers the five with VLClassRegistry<ZVAction> (ZarvoAppCoreInit).
void ZVFormatActionsRegister();
