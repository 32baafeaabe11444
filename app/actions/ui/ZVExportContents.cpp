/*
 * Builds the settings panels of the AAC, Vox, MP3, Ogg Vorbis and FLAC export actions and
 * registers a factory for each under the action's class name. A panel holds no copy of the
 * settings: show() reads the action's edited values into the widgets, and the widgets' signals
 * write changes back through the action's setters. Handlers skip the write while isShowing() is
 * true, because a check box or slider changed by show() emits the same signal as one changed by
 * the user. Constructors create the widgets, connect them and call showAction() last, since show()
 * needs the widgets to exist.
 */
#include "ZVSettingsContents.h"

#include "ZVExportAction.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace {

using namespace ZVSettingsContents;

QHBoxLayout *row(QWidget *parent = nullptr)
{
    // With a parent the layout is installed on that widget at once; without one the caller must
    // add it to another layout, as MP3Content does with its three rows.
    auto *layout = parent ? new QHBoxLayout(parent) : new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    return layout;
}

QString kbps(qint64 kilobits)
{
    return QStringLiteral("%1 kb/s").arg(kilobits);
}

QSlider *slider(const char *name, const QString &accessibleName, int low, int high, QWidget *parent)
{
    auto *s = new QSlider(Qt::Horizontal, parent);
    s->setObjectName(QString::fromLatin1(name));
    s->setAccessibleName(accessibleName);
    s->setRange(low, high);
    // The ranges are short, so a click in the groove moves one position instead of Qt's default of
    // ten.
    s->setPageStep(1);
    s->setTickPosition(QSlider::TicksBelow);
    s->setTickInterval(1);
    return s;
}

// AAC: the encoder's bit rate, tags in b/s.
class AACContent : public Content {
public:
    explicit AACContent(ZVAction &action) : Content(action)
    {
        TagItems items;
        // The tag is the label's number times 1000: 128 reads "128 kb/s" and carries 128000, which
        // goes to the setter unchanged.
        for (const qint64 k : {64, 96, 128, 160, 192, 256, 320})
            items.emplace_back(kbps(k), k * 1000);
        m_bitRate = tagMenu("bitRatePopup", QStringLiteral("Bit rate"), items, this);
        QHBoxLayout *layout = row(this);
        layout->addWidget(new QLabel(QStringLiteral("Bit rate:"), this));
        layout->addWidget(m_bitRate);
        layout->addStretch(1);
        setFixedHeight(26);
        connect(m_bitRate, &QComboBox::activated, this, [this](int index) {
            if (!isShowing())
                aac().setEditedBitRate(m_bitRate->itemData(index).toLongLong());
        });
        showAction();
    }

protected:
    void show() override
    {
        const qint64 rate = aac().editedBitRate();
        // The text passed along is in b/s, not kb/s, so a rate that is no whole number of
        // kilobits, such as 127500, still reads exactly.
        selectTag(m_bitRate, rate, QStringLiteral("%1 b/s").arg(rate));
    }

private:
    // The cast is unchecked: it relies on the view being registered under the class name of this
    // action type, as registerExportContents() does.
    ZVActionExportAAC &aac() const { return static_cast<ZVActionExportAAC &>(action()); }
    QComboBox *m_bitRate;
};

// Vox: the header box and the WAV-extension box, which needs the header.
class VoxContent : public Content {
public:
    explicit VoxContent(ZVAction &action) : Content(action)
    {
        m_header = new QCheckBox(QStringLiteral("Add a WAVE header"), this);
        m_header->setObjectName(QStringLiteral("headerButton"));
        m_extension = new QCheckBox(QStringLiteral("Use the .wav extension"), this);
        m_extension->setObjectName(QStringLiteral("wavExtensionButton"));
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(4);
        layout->addWidget(m_header);
        layout->addWidget(m_extension);
        setFixedHeight(48);
        // toggled also fires when setChecked() changes the box, so without the guard show() would
        // write to the action it is reading.
        connect(m_header, &QCheckBox::toggled, this, [this](bool on) {
            if (!isShowing())
                vox().setEditedWAVEHeader(on);
        });
        connect(m_extension, &QCheckBox::toggled, this, [this](bool on) {
            if (!isShowing())
                vox().setEditedWAVExtension(on);
        });
        showAction();
    }

protected:
    void show() override
    {
        m_header->setChecked(vox().editedWAVEHeader());
        m_extension->setChecked(vox().editedWAVExtension());
        // The box follows the edited header setting each time show() runs. Its check mark is kept
        // while it is disabled, because the line above reads it from the action whatever the
        // header says.
        m_extension->setEnabled(vox().editedWAVEHeader());
    }

private:
    ZVActionExportVox &vox() const { return static_cast<ZVActionExportVox &>(action()); }
    QCheckBox *m_header;
    QCheckBox *m_extension;
};

// MP3: bit rate (kb/s tags), VBR, the quality slider (best at its right end) and the
// stereo mode.
class MP3Content : public Content {
public:
    explicit MP3Content(ZVAction &action) : Content(action)
    {
        TagItems rates;
        // Here the tag is the kb/s number itself, since Settings::bitRate holds kilobits;
        // AACContent's tags are a thousand times larger.
        for (const qint64 k : {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320})
            rates.emplace_back(kbps(k), k);
        m_bitRate = tagMenu("bitRatePopup", QStringLiteral("Bit rate"), rates, this);
        m_vbr = new QCheckBox(QStringLiteral("VBR"), this);
        m_vbr->setToolTip(QStringLiteral("Variable bit rate"));
        m_vbr->setObjectName(QStringLiteral("vbrButton"));
        m_quality = slider("qualitySlider", QStringLiteral("Quality"), 0, 9, this);
        m_stereo = tagMenu("stereoModePopup", QStringLiteral("Stereo mode"),
                           {{QStringLiteral("Stereo"), 0},
                            {QStringLiteral("Joint Stereo"), 1},
                            {QStringLiteral("Dual Channel"), 2},
                            {QStringLiteral("Mono"), 3}},
                           this);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(4);
        // Three short rows: the editor column is narrow.
        QHBoxLayout *top = row();
        top->addWidget(new QLabel(QStringLiteral("Bit rate:"), this));
        top->addWidget(m_bitRate);
        top->addWidget(m_vbr);
        top->addStretch(1);
        QHBoxLayout *middle = row();
        middle->addWidget(new QLabel(QStringLiteral("Stereo mode:"), this));
        middle->addWidget(m_stereo);
        middle->addStretch(1);
        QHBoxLayout *bottom = row();
        bottom->addWidget(new QLabel(QStringLiteral("Quality:  Fast"), this));
        bottom->addWidget(m_quality, 1);
        bottom->addWidget(new QLabel(QStringLiteral("Best"), this));
        layout->addLayout(top);
        layout->addLayout(middle);
        layout->addLayout(bottom);
        setFixedHeight(86);
        connect(m_bitRate, &QComboBox::activated, this, [this](int index) {
            edit([&](ZVActionExportMP3::Settings &s) { s.bitRate = m_bitRate->itemData(index).toInt(); });
        });
        connect(m_vbr, &QCheckBox::toggled, this, [this](bool on) {
            edit([on](ZVActionExportMP3::Settings &s) { s.vbr = on; });
        });
        // The quality goes through the action's own slider setter and not through edit(), so the
        // mapping between slider position and stored quality stays in the action, in both
        // directions.
        connect(m_quality, &QSlider::valueChanged, this, [this](int value) {
            if (!isShowing())
                mp3().setQualitySliderValue(value);
        });
        connect(m_stereo, &QComboBox::activated, this, [this](int index) {
            edit([&](ZVActionExportMP3::Settings &s) { s.stereoMode = m_stereo->itemData(index).toInt(); });
        });
        showAction();
    }

protected:
    void show() override
    {
        // This is a reference to the action's live settings, read while the widgets change. The
        // guard in edit() keeps the resulting toggled signal from replacing the settings halfway
        // through.
        const ZVActionExportMP3::Settings &s = mp3().edited();
        selectTag(m_bitRate, s.bitRate, kbps(s.bitRate));
        m_vbr->setChecked(s.vbr);
        m_quality->setValue(mp3().qualitySliderValue());
        selectTag(m_stereo, s.stereoMode, QString::number(s.stereoMode));
    }

private:
    ZVActionExportMP3 &mp3() const { return static_cast<ZVActionExportMP3 &>(action()); }
    // Changes one field and leaves the others as they were: it copies the edited settings, lets
    // the functor alter the copy and hands the whole back with setEdited(). The functor runs
    // before edit() returns, so the callers' lambdas may capture their index by reference.
    template <class F>
    void edit(F change)
    {
        if (isShowing())
            return;
        ZVActionExportMP3::Settings s = mp3().edited();
        change(s);
        mp3().setEdited(s);
    }

    QComboBox *m_bitRate;
    QCheckBox *m_vbr;
    QSlider *m_quality;
    QComboBox *m_stereo;
};

// Ogg Vorbis and FLAC: one quality slider in steps of 1/steps, its value beside it.
class QualityContent : public Content {
public:
    // The slider holds whole numbers and the action a quality of value / steps, so low and high
    // are given in steps. The text function is called from show(), which the constructor reaches
    // through showAction(), so it must not be null.
    QualityContent(ZVAction &action, int low, int high, int steps, QString (*text)(double))
        : Content(action), m_steps(steps), m_text(text)
    {
        m_slider = slider("qualitySlider", QStringLiteral("Quality"), low, high, this);
        m_value = new QLabel(this);
        m_value->setObjectName(QStringLiteral("qualityText"));
        // Reserves room for the FLAC text plus two spaces, so the slider beside it keeps its
        // length as the value changes.
        m_value->setMinimumWidth(m_value->fontMetrics().horizontalAdvance(QStringLiteral("Level 8  ")));
        QHBoxLayout *layout = row(this);
        layout->addWidget(new QLabel(QStringLiteral("Smaller"), this));
        layout->addWidget(m_slider, 1);
        layout->addWidget(new QLabel(QStringLiteral("Better"), this));
        layout->addWidget(m_value);
        setFixedHeight(26);
        // The conversion to double comes before the division: FLAC position 5 gives 5 / 8 = 0.625,
        // where integer division would give 0.
        connect(m_slider, &QSlider::valueChanged, this, [this](int value) {
            if (!isShowing())
                exporter().setEditedQuality(double(value) / m_steps);
        });
        showAction();
    }

protected:
    void show() override
    {
        const double quality = exporter().editedQuality();
        // A NaN or infinite quality has no slider position and can't be rounded to an integer, so
        // the slider stays where it is. A quality between steps goes to the nearest one: 0.42 with
        // 10 steps lands on 4, and the guard in the handler keeps the action from being changed to
        // 0.4.
        if (std::isfinite(quality))
            m_slider->setValue(int(std::lround(quality * m_steps)));
        // The text is made from the action's value, not from the slider, so 0.42 reads "0.42"
        // although the slider stands at 4.
        m_value->setText(m_text(quality));
    }

private:
    ZVQualityExport &exporter() const { return static_cast<ZVQualityExport &>(action()); }
    QSlider *m_slider;
    QLabel *m_value;
    int m_steps;
    QString (*m_text)(double);
};

QString vorbisQuality(double quality)
{
    return QString::number(quality, 'f', 2);
}

QString flacLevel(double quality)
{
    // The level comes from the export action's own mapping, so the label doesn't depend on the
    // slider's step count.
    return QStringLiteral("Level %1").arg(ZVActionExportFLAC::compressionLevel(quality));
}

} // namespace

void ZVSettingsContents::registerExportContents()
{
    registerView<AACContent>(ZVActionExportAAC::kClassName);
    registerView<VoxContent>(ZVActionExportVox::kClassName);
    registerView<MP3Content>(ZVActionExportMP3::kClassName);
    // QualityContent takes more than the action, so it is registered with a lambda that supplies
    // the rest. Positions -1 to 10 over 10 steps give qualities from -0.1 to 1.0.
    ZVActionContentRegistry::registerContent(QString::fromLatin1(ZVActionExportOggVorbis::kClassName), [](ZVAction &a) {
        return new QualityContent(a, -1, 10, 10, vorbisQuality);
    });
    // Nine positions, 0 to 8 over 8 steps, give qualities from 0 to 1.0 in eighths.
    ZVActionContentRegistry::registerContent(QString::fromLatin1(ZVActionExportFLAC::kClassName), [](ZVAction &a) {
        return new QualityContent(a, 0, 8, 8, flacLevel);
    });
}
