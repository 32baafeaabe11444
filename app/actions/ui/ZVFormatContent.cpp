// Convert Channels, Convert Format, Convert Bit Range, Convert Sample Rate and Compact.
#include "ZVConversionContents.h"
#include "ZVFormatActions.h"

#include "VLBase.h"
#include "VLFormatters.h"
#include "VLValue.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleValidator>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr int kRowHeight = kZVContentRowHeight;

// Selects the item tagged `tag`; a tag no item has (a stored workflow from elsewhere) is
// added as its number, so the pop-up still shows what the action will do.
void selectTag(QComboBox *box, qint64 tag)
{
    // findData() gives -1 for a tag no item has. The added item carries its tag, so the next call
    // finds it instead of adding a second one. A bit depth of 12, for example, becomes a sixth
    // item "12" at index 5 of RangeContent's pop-up.
    int index = box->findData(tag);
    if (index < 0) {
        box->addItem(QString::number(tag), tag);
        index = box->count() - 1;
    }
    // setCurrentIndex() doesn't emit activated, the signal the pop-ups here are connected to, so
    // showing a value doesn't write it back to the action.
    box->setCurrentIndex(index);
}

qint64 tagAt(const QComboBox *box, int index)
{
    // An item without data reads as 0.
    return box->itemData(index).toLongLong();
}

// Offers the channel matrices the action lists and shows the description of the current one. The
// matrix code is the item's tag, so the list may change its order without affecting what is
// stored.
class ChannelsContent : public ZVActionContentView {
public:
    explicit ChannelsContent(ZVAction &action) : ZVActionContentView(action)
    {
        QVBoxLayout *layout = ZVContentColumn(this);
        m_convertor = ZVContentPopup(this, "convertorPopup", "Channel matrix");
        // Each entry is a map; its "name" becomes the title and its "code" the tag that
        // changeConvertor() receives.
        for (const QVariant &m : ZVActionConvertChannels::matrices()) {
            const QVariantMap matrix = VLValue::toMap(m);
            m_convertor->addItem(VLValue::stringForKey(matrix, QStringLiteral("name")),
                                 qint64(VLValue::int64ForKey(matrix, QStringLiteral("code"))));
        }
        ZVContentRow(layout, this, QStringLiteral("Convert:"), m_convertor);
        m_description = new QLabel(this);
        m_description->setObjectName(QStringLiteral("descriptionText"));
        m_description->setWordWrap(true);
        QFont small = m_description->font();
        small.setPointSizeF(small.pointSizeF() * 0.9);
        m_description->setFont(small);
        layout->addWidget(m_description);
        // The second row and the extra 16 pixels leave room for the description to wrap.
        setFixedHeight(2 * kRowHeight + 16);
        connect(m_convertor, &QComboBox::activated, this,
                [this](int index) { channels().changeConvertor(tagAt(m_convertor, index)); });
        showAction();
    }
    void showAction() override
    {
        // The pop-up and the description are both read back from the action, so they describe the
        // same matrix even if its code is not in the list.
        selectTag(m_convertor, channels().matrixCode());
        m_description->setText(channels().matrixDescription());
    }

private:
    ZVActionConvertChannels &channels() const { return static_cast<ZVActionConvertChannels &>(action()); }
    QComboBox *m_convertor;
    QLabel *m_description;
};

// Shows the action's format choices in one pop-up, tagged with their codes, which may be negative.
class FormatContent : public ZVActionContentView {
public:
    explicit FormatContent(ZVAction &action) : ZVActionContentView(action)
    {
        m_format = ZVContentPopup(this, "formatPopup", "Format");
        const auto choices = ZVActionConvertFormat::formatChoices();
        for (int i = 0; i < choices.size(); ++i) {
            // Puts a separator where the codes turn from positive to negative. Codes 3, 5, -1, -2
            // give items at 0 and 1, the separator at 2 and the rest from 3, so a pop-up index no
            // longer equals an index into choices; the handler therefore goes by the tag.
            if (i > 0 && choices[i].code < 0 && choices[i - 1].code > 0)
                m_format->insertSeparator(m_format->count());
            m_format->addItem(choices[i].title, qint64(choices[i].code));
        }
        ZVContentRow(ZVContentColumn(this), this, QStringLiteral("Format:"), m_format);
        setFixedHeight(kRowHeight);
        connect(m_format, &QComboBox::activated, this,
                [this](int index) { format().setFormat(tagAt(m_format, index)); });
        showAction();
    }
    void showAction() override { selectTag(m_format, format().format()); }

private:
    ZVActionConvertFormat &format() const { return static_cast<ZVActionConvertFormat &>(action()); }
    QComboBox *m_format;
};

// Two pop-ups, of which the dither one is usable just when the action says so. Depth and dither
// are both stored as qint64 tags and narrowed again to the types the setters take.
class RangeContent : public ZVActionContentView {
public:
    explicit RangeContent(ZVAction &action) : ZVActionContentView(action)
    {
        QVBoxLayout *layout = ZVContentColumn(this);
        m_range = ZVContentPopup(this, "rangePopup", "Bit depth");
        VLBitRangeFormatter bits;
        // The formatter supplies the title and the number itself is the tag, so the wording of the
        // title has no effect on the action.
        for (int depth : {8, 16, 20, 24, 32})
            m_range->addItem(bits.stringForObjectValue(depth), qint64(depth));
        m_dither = ZVContentPopup(this, "ditherPopup", "Dither");
        const std::pair<const char *, uint32_t> dithers[] = {{"None", VLFourCC("NONE")},
                                                             {"Type I", VLFourCC("TYPI")},
                                                             {"Type II", VLFourCC("TPII")},
                                                             {"MBIT+", VLFourCC("MBIT")}};
        // Widening the unsigned code to qint64 keeps it positive, so the tag built from
        // range().dither() in showAction() compares equal to it.
        for (const auto &[title, code] : dithers)
            m_dither->addItem(QString::fromLatin1(title), qint64(code));
        ZVContentRow(layout, this, QStringLiteral("Bit depth:"), m_range);
        ZVContentRow(layout, this, QStringLiteral("Dither:"), m_dither);
        setFixedHeight(2 * (kRowHeight + 2));
        connect(m_range, &QComboBox::activated, this,
                [this](int index) { range().changeRange(int32_t(tagAt(m_range, index))); });
        connect(m_dither, &QComboBox::activated, this,
                [this](int index) { range().setDither(uint32_t(tagAt(m_dither, index))); });
        showAction();
    }
    void showAction() override
    {
        selectTag(m_range, range().depth());
        selectTag(m_dither, qint64(range().dither()));
        // Asked anew each time the action is shown, as a different depth may change the answer.
        m_dither->setEnabled(range().isDitherEnabled());
    }

private:
    ZVActionConvertRange &range() const { return static_cast<ZVActionConvertRange &>(action()); }
    QComboBox *m_range;
    QComboBox *m_dither;
};

// The rate can be typed or picked, and both ways end in applyRate(). The converter and the quality
// slider are enabled just while resampling is on. The slider is the one widget here whose signal
// also fires when showAction() sets it, hence m_showing.
class RateContent : public ZVActionContentView {
public:
    explicit RateContent(ZVAction &action) : ZVActionContentView(action)
    {
        QVBoxLayout *layout = ZVContentColumn(this);
        m_rate = new QComboBox(this);
        m_rate->setObjectName(QStringLiteral("rateField"));
        m_rate->setAccessibleName(QStringLiteral("Sample rate"));
        // This has to come before setValidator() and lineEdit() below: a combo box has no line
        // edit until it is editable.
        m_rate->setEditable(true);
        // Keeps a typed rate from being added to the list of standard rates.
        m_rate->setInsertPolicy(QComboBox::NoInsert);
        for (int rate : {8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000})
            m_rate->addItem(QString::number(rate));
        auto *validator = new QDoubleValidator(1.0, 2147483647.0, 3, m_rate);
        // The field is written and parsed in the C locale, so the validator must expect a decimal
        // point too; under a locale with a decimal comma it would accept text that applyRate()
        // can't parse.
        validator->setLocale(QLocale::c());
        m_rate->setValidator(validator);
        auto *rateRow = ZVContentRow(layout, this, QStringLiteral("Rate:"), m_rate);
        rateRow->insertWidget(2, new QLabel(QStringLiteral("Hz"), this));
        m_resample = new QCheckBox(QStringLiteral("Resample"), this);
        m_resample->setObjectName(QStringLiteral("resampleButton"));
        m_convertor = ZVContentPopup(this, "convertorPopup", "Converter");
        m_convertor->addItem(QStringLiteral("System"), qint64(VLFourCC("APPL")));
        m_convertor->addItem(QStringLiteral("Resampling engine"), qint64(VLFourCC("IZOT")));
        auto *options = ZVContentRow(layout, this, QStringLiteral("Converter:"), m_convertor);
        // Index 0 puts the check box at the head of the row, in front of the "Converter:" label.
        options->insertWidget(0, m_resample);
        m_quality = new QSlider(Qt::Horizontal, this);
        m_quality->setObjectName(QStringLiteral("qualitySlider"));
        m_quality->setAccessibleName(QStringLiteral("Quality"));
        m_quality->setRange(0, 100);
        auto *qualityRow = new QHBoxLayout;
        qualityRow->addWidget(new QLabel(QStringLiteral("Quality:"), this));
        qualityRow->addWidget(m_quality, 1);
        layout->addLayout(qualityRow);
        setFixedHeight(3 * (kRowHeight + 2));
        // Picking an item can be followed by editingFinished when the field loses focus, so
        // applyRate() may run twice for one choice; its comparison drops the second.
        connect(m_rate->lineEdit(), &QLineEdit::editingFinished, this, [this] { applyRate(); });
        connect(m_rate, &QComboBox::activated, this, [this](int) { applyRate(); });
        // clicked, unlike toggled, is not emitted by setChecked(), so this handler needs no guard.
        connect(m_resample, &QCheckBox::clicked, this, [this](bool on) { rate().setResample(on); });
        connect(m_convertor, &QComboBox::activated, this,
                [this](int index) { rate().setConvertor(uint32_t(tagAt(m_convertor, index))); });
        connect(m_quality, &QSlider::valueChanged, this, [this](int v) {
            if (!m_showing)
                rate().setQuality(v / 100.0);
        });
        showAction();
    }
    void showAction() override
    {
        m_showing = true;
        const ZVActionConvertRate &r = rate();
        // Ten significant digits are enough to write the validator's upper limit, 2147483647,
        // without an exponent, and 44100 still comes out as "44100".
        const QString text = QLocale::c().toString(double(r.rate()), 'g', 10);
        // Setting the text moves the cursor, so text that already matches is left alone.
        if (m_rate->currentText() != text)
            m_rate->setEditText(text);
        m_resample->setChecked(r.resamples());
        selectTag(m_convertor, qint64(r.convertor()));
        m_convertor->setEnabled(r.resamples());
        m_quality->setEnabled(r.resamples());
        // Rounds because products such as 0.29 * 100 can fall just below the whole number, and
        // truncation would show 28. A quality of 0.333 shows as 33; m_showing keeps the slider
        // from then writing 0.33 back.
        m_quality->setValue(int(std::lround(double(r.quality()) * 100.0)));
        m_showing = false;
    }

private:
    ZVActionConvertRate &rate() const { return static_cast<ZVActionConvertRate &>(action()); }
    void applyRate()
    {
        bool ok = false;
        const double value = QLocale::c().toDouble(m_rate->currentText().trimmed(), &ok);
        // Text that doesn't parse leaves the action unchanged. The typed value is narrowed to
        // float first: 22050.1 has no exact float, so as a double it would differ from the same
        // rate held as a float and be set again each time.
        if (ok && float(value) != rate().rate())
            rate().setRate(value);
    }
    QComboBox *m_rate;
    QCheckBox *m_resample;
    QComboBox *m_convertor;
    QSlider *m_quality;
    // True while showAction() fills the widgets. It has an initial value because the slider's
    // handler reads it.
    bool m_showing = false;
};

// Two independent check boxes. They use clicked, which setChecked() doesn't emit, so showAction()
// can set them without a guard flag.
class CompactContent : public ZVActionContentView {
public:
    explicit CompactContent(ZVAction &action) : ZVActionContentView(action)
    {
        QVBoxLayout *layout = ZVContentColumn(this);
        m_analysis = new QCheckBox(QStringLiteral("Remove the analysis"), this);
        m_analysis->setObjectName(QStringLiteral("removeAnalysisButton"));
        m_nonstandard = new QCheckBox(QStringLiteral("Remove nonstandard chunks"), this);
        m_nonstandard->setObjectName(QStringLiteral("removeNonstandardButton"));
        layout->addWidget(m_analysis);
        layout->addWidget(m_nonstandard);
        setFixedHeight(2 * (kRowHeight - 2));
        connect(m_analysis, &QCheckBox::clicked, this, [this](bool on) { compact().setRemoveAnalysis(on); });
        connect(m_nonstandard, &QCheckBox::clicked, this, [this](bool on) { compact().setRemoveNonstandard(on); });
        showAction();
    }
    void showAction() override
    {
        m_analysis->setChecked(compact().removesAnalysis());
        m_nonstandard->setChecked(compact().removesNonstandard());
    }

private:
    ZVActionCompact &compact() const { return static_cast<ZVActionCompact &>(action()); }
    QCheckBox *m_analysis;
    QCheckBox *m_nonstandard;
};

} // namespace

// Ties each view to the class name of its action. The views cast their ZVAction without a check,
// so a view registered under another action's name would work on an object of the wrong type.
void ZVFormatContentsRegister()
{
    ZVRegisterContent<ChannelsContent>(ZVActionConvertChannels::kClassName);
    ZVRegisterContent<FormatContent>(ZVActionConvertFormat::kClassName);
    ZVRegisterContent<RangeContent>(ZVActionConvertRange::kClassName);
    ZVRegisterContent<RateContent>(ZVActionConvertRate::kClassName);
    ZVRegisterContent<CompactContent>(ZVActionCompact::kClassName);
}
