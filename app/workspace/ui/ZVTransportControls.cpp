/*
 * Builds the playback controls and keeps them in step with a ZVTransport in both directions. User
 * input goes from a widget's signal to a call on the transport, and the transport's signals come
 * back to change the play button's images and the mode segments. Wherever code sets a slider or a
 * segment to show the transport's state, that widget's signals are blocked, so the change is not
 * sent back as if the user had made it. The window calls connectVolumeSlider() for its own slider,
 * and streamStarted() once there is a stream to show.
 */
#include "ZVTransportControls.h"

#include "VLPlaybackStream.h"
#include "VLSlider.h"
#include "ZVImages.h"
#include "ZVTransport.h"

#include <QInputEvent>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QToolButton>

namespace {

// Names of the dynamic properties in which a button carries its two image names; setImages()
// writes them and the press and release handlers read them.
const char *const kImage = "zvImage";
const char *const kAlternateImage = "zvAlternateImage";
// 1200 cents make an octave, so the slider reaches one octave down and one up.
constexpr int kVarispeedCents = 1200;

// Turns "transport_stop_enabled" into "transport_stop_clicked". A name without "_enabled" comes
// back unchanged, and the button then looks the same when pressed.
QString clickedImage(const QString &enabled)
{
    QString name = enabled;
    return name.replace(QLatin1String("_enabled"), QLatin1String("_clicked"));
}

} // namespace

// Keeps a reference to the transport, which must stay alive as long as the controls can be used.
// The widgets become children of `parent`, not of this object.
ZVTransportControls::ZVTransportControls(ZVTransport &transport, QWidget *parent)
    : QObject(parent), m_transport(transport)
{
    m_transportView = new QWidget(parent);
    m_transportView->setObjectName(QStringLiteral("transportView"));
    auto *row = new QHBoxLayout(m_transportView);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    // transportButton() parents each button to m_transportView, so that widget has to exist by
    // now.
    m_previousButton = transportButton(QStringLiteral("previousButton"), tr("Previous"), QStringLiteral("transport_previous_enabled"));
    m_playButton = transportButton(QStringLiteral("playButton"), tr("Play"), QStringLiteral("transport_play_enabled"));
    m_nextButton = transportButton(QStringLiteral("nextButton"), tr("Next"), QStringLiteral("transport_next_enabled"));
    m_stopButton = transportButton(QStringLiteral("stopButton"), tr("Stop"), QStringLiteral("transport_stop_enabled"));
    for (QToolButton *b : {m_previousButton, m_playButton, m_nextButton, m_stopButton})
        row->addWidget(b);
    connect(m_playButton, &QToolButton::clicked, this, [this] { m_transport.playOrStop(); });
    connect(m_stopButton, &QToolButton::clicked, this, [this] { m_transport.stopIfPlaying(); });
    connect(m_previousButton, &QToolButton::clicked, this, [this] { m_transport.previous(); });
    connect(m_nextButton, &QToolButton::clicked, this, [this] { m_transport.next(); });
    // The play button changes its look on the transport's signal, not on the click, so it also
    // follows playback started or stopped by other means.
    connect(&m_transport, &ZVTransport::playbackDidStart, this, [this] {
        setImages(m_playButton, QStringLiteral("transport_stop_enabled"));
        m_playButton->setToolTip(tr("Stop"));
    });
    connect(&m_transport, &ZVTransport::playbackDidStop, this, [this] {
        setImages(m_playButton, QStringLiteral("transport_play_enabled"));
        m_playButton->setToolTip(tr("Play"));
    });

    m_varispeedSlider = new VLSlider(Qt::Horizontal, parent);
    m_varispeedSlider->setObjectName(QStringLiteral("varispeedSlider"));
    m_varispeedSlider->setAccessibleName(tr("Varispeed"));
    m_varispeedSlider->setRange(-kVarispeedCents, kVarispeedCents);
    m_varispeedSlider->setValueRange(-kVarispeedCents, kVarispeedCents);
    m_varispeedSlider->setValue(0);
    m_varispeedSlider->setTipTextProvider([](const QVariant &v) { return tr("%1 cents").arg(qRound(v.toDouble())); });
    // Connected after the initial setValue(0), so building the slider does not reach the
    // transport.
    connect(m_varispeedSlider, &QSlider::valueChanged, this, &ZVTransportControls::varispeedMoved);
    m_varispeedSlider->installEventFilter(this);

    m_segmented = new QWidget(parent);
    m_segmented->setObjectName(QStringLiteral("playbackControlSegmented"));
    auto *segments = new QHBoxLayout(m_segmented);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    // The order of the titles is the order of the flags in playbackControlChanged() and
    // playbackModes(): index 2 is Repeat in all three.
    const QString titles[] = {tr("Autoplay"), tr("Continue"), tr("Repeat"), tr("Autoscroll")};
    for (size_t i = 0; i < m_segments.size(); ++i) {
        auto *b = new QToolButton(m_segmented);
        b->setObjectName(QStringLiteral("segment%1").arg(i));
        b->setText(titles[i]);
        b->setAccessibleName(titles[i]);
        b->setCheckable(true);
        segments->addWidget(b);
        m_segments[i] = b;
        // One toggle sends all four states. The handler reads every entry of m_segments, which
        // works because no segment is toggled until the loop has filled the array.
        connect(b, &QToolButton::toggled, this, [this] {
            std::array<bool, 4> selected{};
            for (size_t k = 0; k < m_segments.size(); ++k)
                selected[k] = m_segments[k]->isChecked();
            m_transport.playbackControlChanged(selected);
        });
    }
    connect(&m_transport, &ZVTransport::playbackModesChanged, this, &ZVTransportControls::updatePlaybackControlSegmented);
    updatePlaybackControlSegmented();
}

QToolButton *ZVTransportControls::transportButton(const QString &name, const QString &title, const QString &image)
{
    auto *b = new QToolButton(m_transportView);
    b->setObjectName(name);
    b->setText(title);
    b->setAccessibleName(title);
    b->setToolTip(title);
    b->setIconSize(QSize(24, 24));
    b->setAutoRaise(true);
    // The handlers look the names up at each press and release, so they follow a later
    // setImages(). Qt emits released() before clicked(), so the play button first gets its old
    // image back, and playbackDidStart can then replace it.
    setImages(b, image);
    // The pressed look is an image of its own.
    connect(b, &QToolButton::pressed, b, [b] { b->setIcon(ZVImages::icon(alternateImageOf(b))); });
    connect(b, &QToolButton::released, b, [b] { b->setIcon(ZVImages::icon(imageOf(b))); });
    return b;
}

void ZVTransportControls::setImages(QToolButton *button, const QString &image)
{
    button->setProperty(kImage, image);
    button->setProperty(kAlternateImage, clickedImage(image));
    // If the image changes while the button is held down, it goes straight to the new pressed
    // image.
    button->setIcon(ZVImages::icon(button->isDown() ? clickedImage(image) : image));
}

QString ZVTransportControls::imageOf(const QAbstractButton *button)
{
    return button->property(kImage).toString();
}

QString ZVTransportControls::alternateImageOf(const QAbstractButton *button)
{
    return button->property(kAlternateImage).toString();
}

void ZVTransportControls::connectVolumeSlider(VLSlider *slider)
{
    connect(slider, &VLSlider::doubleValueChanged, this,
            [this](double value) { m_transport.setVolumeFromSlider(float(value)); });
}

void ZVTransportControls::streamStarted(VLSlider *volumeSlider)
{
    VLPlaybackStream *stream = m_transport.stream();
    if (!stream)
        return;
    {
        // With the signals blocked, showing the stream's volume and varispeed does not write them
        // back to it.
        const QSignalBlocker volume(volumeSlider);
        volumeSlider->setDoubleValue(stream->volume());
        const QSignalBlocker varispeed(m_varispeedSlider);
        m_varispeedSlider->setValue(int(stream->varispeed()));
    }
    // The casts give the braced list a single element type, without which the loop does not
    // compile.
    for (QWidget *w : {m_transportView, static_cast<QWidget *>(m_varispeedSlider), m_segmented,
                       static_cast<QWidget *>(volumeSlider)})
        w->setEnabled(true);
}

void ZVTransportControls::updatePlaybackControlSegmented()
{
    const std::array<bool, 4> modes = m_transport.playbackModes();
    for (size_t i = 0; i < m_segments.size(); ++i) {
        // Without the blocker, each setChecked() that changes a segment would send a half-updated
        // set of modes back to the transport.
        const QSignalBlocker quiet(m_segments[i]);
        m_segments[i]->setChecked(modes[i]);
    }
}

bool ZVTransportControls::eventFilter(QObject *watched, QEvent *event)
{
    // A filter runs before the slider handles the event, so the modifiers are stored by the time
    // valueChanged arrives. All the listed types are QInputEvents, which the cast needs.
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Wheel:
        m_sliderModifiers = static_cast<QInputEvent *>(event)->modifiers();
        break;
    default:
        break;
    }
    // The base filter returns false, so the slider still gets each event.
    return QObject::eventFilter(watched, event);
}

void ZVTransportControls::varispeedMoved(int cents)
{
    // The modifiers of the event that moved the slider (Command is Ctrl here); changes made
    // by code are made with the slider's signals blocked.
    const Qt::KeyboardModifiers held = m_sliderModifiers;
    // The transport answers with the value to show, which may differ from where the slider was
    // moved: if 683 comes back as 700, the slider jumps to 700.
    const int shown = m_transport.varispeedFromSlider(cents, held.testFlag(Qt::ShiftModifier),
                                                      held.testFlag(Qt::ControlModifier));
    // Setting the value with signals on would call this method again from within itself.
    const QSignalBlocker quiet(m_varispeedSlider);
    m_varispeedSlider->setValue(shown);
}
