// zarvo-midi: the MIDI endpoints as Zarvo sees them.
//
//   zarvo-midi --list                     sources and destinations, with their unique IDs
//   zarvo-midi --monitor ID [--for S]     prints what the input with that unique ID sends
//   zarvo-midi --send ID HEX...           sends bytes (one message) to that output
//   zarvo-midi dump send ID FILE [--reply ID] [--depth BITS] [--sample N]
//                                         sends channel 1 of FILE as a Sample Dump to the
//                                         output ID (the input --reply names gives the
//                                         sampler's answers: a closed loop)
//   zarvo-midi dump receive ID FILE.wav [--reply ID] [--timeout S]
//                                         waits for a dump from the input ID and writes it
//                                         as a WAVE (--reply: the output for our answers)
//
// ZARVO_MIDI_API picks the services as the program does (alsa, loopback, none).
#include "VLMIDILibrary.h"
#include "VLError.h"
#include "VLAudioFile.h"
#include "VLAudioFileWriter.h"
#include "VLEditBlock.h"
#include "VLLabelList.h"
#include "VLMIDIManager.h"
#include "VLMIDISDS.h"
#include "VLThreads.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMap>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <mutex>

namespace {

// Command-line front end to the MIDI library: main picks a mode from the first argument, finds
// endpoints by unique ID and turns the outcome into an exit status, 0 for success, 1 for a failure
// and 2 for bad usage. Monitoring and dumps are event driven: a receiver or delegate on the stack
// gets callbacks while the Qt event loop runs. A dump's loop ends when its delegate, or the timer
// that waits for a first header, quits the application. The delegates keep the outcome in their
// fields, which the dump functions read once the loop has returned.
int usage()
{
    std::fprintf(stderr, "usage: zarvo-midi --list | --monitor ID [--for SECONDS] | --send ID HEX...\n"
                         "       zarvo-midi dump send ID FILE [--reply ID] [--depth BITS] [--sample N]\n"
                         "       zarvo-midi dump receive ID FILE.wav [--reply ID] [--timeout SECONDS]\n");
    return 2;
}

void list(VLMIDIManager &m)
{
    const auto print = [](const char *title, const VLMIDIEndpointList &l) {
        std::printf("%s:\n", title);
        for (const auto &e : l.list())
            std::printf("  %11d  %s\n", e->uniqueID(), qPrintable(e->displayName()));
    };
    print("inputs", m.physicalInputs());
    print("outputs", m.physicalOutputs());
}

// Prints one line for each message, its class name and at most 32 bytes in hex, so that a long
// system exclusive message does not flood the terminal.
class Printer : public VLMIDIReceiver {
public:
    void midiInputMessages(VLMIDIEndpoint &, const VLMIDIMessageList &messages) override
    {
        for (const auto &m : messages.messages()) {
            QString bytes;
            for (size_t i = 0; i < m.length() && i < 32; ++i)
                bytes += QStringLiteral("%1 ").arg(m.bytes()[i], 2, 16, QLatin1Char('0'));
            // A 40-byte message shows its first 32 bytes and then "... (40 bytes)".
            if (m.length() > 32)
                bytes += QStringLiteral("... (%1 bytes)").arg(m.length());
            std::printf("%-28s %s\n", qPrintable(m.className()), qPrintable(bytes.trimmed()));
            // Output to a pipe is buffered in blocks: without the flush a reader would see
            // messages late, and those still buffered would be lost when the monitor is killed.
            std::fflush(stdout);
        }
    }
};

int fail(const QString &message)
{
    std::fprintf(stderr, "zarvo-midi: %s\n", qPrintable(message));
    return 1;
}

// The options after the positional arguments: "--name value" pairs.
QMap<QString, QString> options(const QStringList &args, qsizetype from)
{
    QMap<QString, QString> o;
    // Pairs are taken by position, so a last name without a value is left out: with from = 4 and
    // seven arguments, 4 and 5 form a pair and 6 is skipped. A repeated name keeps its last value.
    for (qsizetype i = from; i + 1 < args.size(); i += 2)
        o.insert(args[i], args[i + 1]);
    return o;
}

// A whole number within [low, high] from an option, else `fallback`; false when malformed.
bool number(const QMap<QString, QString> &o, const QString &key, long long low, long long high, long long &value)
{
    // The value is left untouched when the option is absent, so whatever the caller put there
    // serves as the default.
    if (!o.contains(key))
        return true;
    bool ok = false;
    value = o[key].toLongLong(&ok);
    // Text that is not a number and numbers too large for the type both clear ok. The limits are
    // inclusive: with a high of 16383, 16383 passes and 16384 is refused.
    return ok && value >= low && value <= high;
}

// Sends channel 1 of a file; the samples come from the file a packet at a time.
class DumpSender : public VLMIDISDSDelegate {
public:
    std::shared_ptr<VLAudioFile> file;
    // The file's next frame to hand out: reset when a send begins, then advanced by each
    // successful sdsGetAudio.
    uint32_t next = 0;
    bool done = false;
    VLError error;

    QString path;

    void sdsSendWillBegin(VLMIDISDS &) override { next = 0; }
    // A read that fails (a file cut or gone since it was opened) ends the send: the model
    // would hand silence in its place, which the sampler would take for the sample.
    bool sdsGetAudio(VLMIDISDS &, VLNativeAudioBuffer &buffer, VLError *refusal) override
    {
        // The failure count is kept per thread, so it must be read on this thread both before and
        // after the reads. A change reveals a failed read even when the full number of frames came
        // back.
        const uint64_t failures = VLEditBlock::readFailuresOnThisThread();
        // The inner min keeps the unsigned subtraction from wrapping when next is at or past the
        // end. With 1,010 frames, next at 1,000 and a buffer of 64, count is 10; at the end it is
        // 0.
        const uint32_t count = std::min(buffer.frames(), file->frames() - std::min(file->frames(), next));
        uint32_t got = 0;
        // n goes in as the frames wanted and comes back as the frames read, which may be fewer, so
        // the loop asks again for the rest. Zero means no progress and would otherwise loop for
        // ever.
        while (got < count) {
            uint32_t n = count - got;
            file->readSamplesToBuffer(buffer.channel(0) + got, int64_t(next) + got, &n, 0);
            if (n == 0)
                break;
            got += n;
        }
        if (got < count || VLEditBlock::readFailuresOnThisThread() != failures) {
            *refusal = VLError::errorWithReason(
                VLMIDISDSError::NoAudio, QStringLiteral("Sending %1").arg(path),
                QStringLiteral("its samples from frame %1 on could not be read (the file was cut short or "
                               "removed after it was opened).")
                    .arg(next));
            return false;
        }
        // Moves on by the frames read, not by the buffer's size, which may be larger at the end of
        // the file.
        next += count;
        return true;
    }
    void sdsSendDidEnd(VLMIDISDS &, const VLError *e) override
    {
        // Copied into the object, because dumpSend looks at it only after the event loop that
        // quit() ends.
        if (e)
            error = *e;
        done = true;
        QCoreApplication::quit();
    }
    void sdsReceiveWillBegin(VLMIDISDS &) override {}
    bool sdsProgress(VLMIDISDS &, VLError *) override { return true; }
    void sdsReceiveAudio(VLMIDISDS &, const VLNativeAudioBuffer &) override {}
    void sdsReceiveDidEnd(VLMIDISDS &, const VLError *) override {}
};

// Collects one dump; a dump that stops arriving for `timeout` seconds counts as lost.
class DumpReceiver : public VLMIDISDSDelegate {
public:
    double timeout = 10.0;
    // Tells dumpReceive's start timer that a dump is under way; from then on only the idle check
    // in sdsProgress can time it out.
    bool began = false;
    bool ended = false;
    VLError error;

    void sdsSendWillBegin(VLMIDISDS &) override {}
    bool sdsGetAudio(VLMIDISDS &, VLNativeAudioBuffer &, VLError *) override { return false; }
    void sdsSendDidEnd(VLMIDISDS &, const VLError *) override {}
    void sdsReceiveWillBegin(VLMIDISDS &) override
    {
        began = true;
        // A dump that begins again starts from nothing, so samples of an earlier attempt are not
        // joined to the new ones.
        std::lock_guard lock(m_mutex);
        m_samples.clear();
        m_lastFrames = 0;
        m_idle.start();
    }
    bool sdsProgress(VLMIDISDS &sds, VLError *e) override
    {
        std::lock_guard lock(m_mutex);
        // Only a change in the delivered frames counts as life, not the call itself. With a
        // timeout of 10, more than 10,000 ms at the same count ends the dump with PacketsLost.
        if (sds.framesDelivered() != m_lastFrames) {
            m_lastFrames = sds.framesDelivered();
            m_idle.restart();
        } else if (m_idle.elapsed() > qint64(timeout * 1000)) {
            *e = VLMIDISDSError::errorWithCode(VLMIDISDSError::PacketsLost, QStringLiteral("Receiving"));
            return false;
        }
        return true;
    }
    void sdsReceiveAudio(VLMIDISDS &, const VLNativeAudioBuffer &buffer) override
    {
        std::lock_guard lock(m_mutex);
        // Blocks are appended in the order they arrive; only channel 0 is read, as the dump is
        // written out as mono.
        m_samples.insert(m_samples.end(), buffer.channel(0), buffer.channel(0) + buffer.frames());
    }
    void sdsReceiveDidEnd(VLMIDISDS &, const VLError *e) override
    {
        if (e)
            error = *e;
        ended = true;
        QCoreApplication::quit();
    }
    std::vector<float> samples() const
    {
        // Hands out a copy made under the lock, so the caller can use it without holding the
        // mutex.
        std::lock_guard lock(m_mutex);
        return m_samples;
    }

private:
    // Guards the samples, the last frame count and the idle timer, but not began, ended or error.
    // Mutable so that the const samples() can lock it.
    mutable std::mutex m_mutex;
    std::vector<float> m_samples;
    unsigned m_lastFrames = 0;
    QElapsedTimer m_idle;
};

// The header keeps whole nanoseconds, so 44,100 Hz reads back as 44,101: a common rate whose
// period is the header's is taken as that rate.
unsigned fileRate(const VLMIDISDSHeaderMessage &header)
{
    // The division truncates: 1,000,000,000 / 44,100 gives 22,675, so a header with that period
    // yields 44,100. A period that matches no entry falls through to the header's own rate.
    for (const unsigned common : {8000u, 11025u, 16000u, 22050u, 32000u, 44100u, 48000u, 88200u, 96000u, 176400u,
                                  192000u})
        if (1000000000u / common == header.period())
            return common;
    return header.rate();
}

int dumpSend(VLMIDIManager &m, const QStringList &args)
{
    const auto o = options(args, 4);
    // Kept as long long so that the range checks run before any narrowing. The 0 in reply does not
    // mean "absent": whether --reply was given is asked of the map below.
    long long depth = 16, sample = 0, reply = 0;
    if (!number(o, QStringLiteral("--depth"), 1, VLMIDISDSHeaderMessage::kMaxDepth, depth) ||
        !number(o, QStringLiteral("--sample"), 0, 16383, sample) ||
        !number(o, QStringLiteral("--reply"), INT32_MIN, INT32_MAX, reply))
        return usage();
    VLMIDIEndpoint *output = m.outputWithUniqueID(args[2].toInt());
    if (!output)
        return fail(QStringLiteral("no output with the ID %1").arg(args[2]));
    // The engine gets a plain pointer to this object, so it must outlive the whole send, including
    // the engine's release after the event loop.
    DumpSender sender;
    VLError error;
    sender.path = args[3];
    sender.file = VLAudioFile::createWithPath(args[3], &error);
    if (!sender.file)
        return fail(error.description());
    if (sender.file->frames() == 0 || sender.file->rate() == 0)
        return fail(QStringLiteral("%1 holds no samples").arg(args[3]));
    // The header counts at most 2,097,151 samples: a longer file would arrive cut short.
    if (sender.file->frames() > VLMIDISDSHeaderMessage::kMaxWords)
        return fail(QStringLiteral("%1 is longer than a Sample Dump carries (%2 samples)")
                        .arg(args[3])
                        .arg(VLMIDISDSHeaderMessage::kMaxWords));
    auto sds = VLMIDISDS::create();
    sds->setDelegate(&sender);
    sds->setDepth(unsigned(depth));
    sds->setRate(sender.file->rate());
    sds->setFrames(sender.file->frames());
    sds->setSampleNumber(unsigned(sample));
    // Only the file's first loop goes into the dump; any others are left out.
    if (const auto &loops = sender.file->loopList(); loops && loops->count() > 0)
        sds->setLoop(loops->loopAtIndex(0).get());
    else
        sds->setLoop(nullptr);
    // The reply input is joined before the send begins, so that the sampler's answers have a way
    // in from the first message on.
    if (o.contains(QStringLiteral("--reply"))) {
        VLMIDIEndpoint *input = m.inputWithUniqueID(int32_t(reply));
        if (!input)
            return fail(QStringLiteral("no input with the ID %1").arg(reply));
        if (!sds->setInputEndpoint(input, &error))
            return fail(error.description());
    }
    // The send starts only if the output was accepted; either failure leaves its reason in error.
    if (!sds->setOutputEndpoint(output, &error) || !sds->beginSend(&error))
        return fail(error.description());
    // Progress goes to stderr and the final result to stdout, so a script can capture the result
    // alone.
    std::fprintf(stderr, "zarvo-midi: sending %s (%u frames)\n", qPrintable(args[3]), sender.file->frames());
    sds.reset(); // the send keeps the engine until it ends
    QCoreApplication::exec();
    VLMainThread::processPosted(); // its release, before the endpoints go
    if (!sender.error.isNull())
        return fail(sender.error.description());
    std::printf("sent %u frames\n", sender.file->frames());
    return 0;
}

// Collects one dump in the event loop, then writes it as a mono WAVE. The one --timeout value
// serves two waits: the timer here limits the time until a dump begins, and the receiver's idle
// check limits the gaps after that.
int dumpReceive(VLMIDIManager &m, const QStringList &args)
{
    const auto o = options(args, 4);
    long long reply = 0;
    bool ok = true;
    const double timeout = o.value(QStringLiteral("--timeout"), QStringLiteral("10")).toDouble(&ok);
    // Written as !(timeout > 0) so that NaN is refused too, which a test for timeout <= 0 would
    // let through.
    if (!ok || !(timeout > 0) || !number(o, QStringLiteral("--reply"), INT32_MIN, INT32_MAX, reply))
        return usage();
    VLMIDIEndpoint *input = m.inputWithUniqueID(args[2].toInt());
    if (!input)
        return fail(QStringLiteral("no input with the ID %1").arg(args[2]));
    DumpReceiver receiver;
    receiver.timeout = timeout;
    auto sds = VLMIDISDS::create();
    sds->setDelegate(&receiver);
    VLError error;
    if (o.contains(QStringLiteral("--reply"))) {
        VLMIDIEndpoint *output = m.outputWithUniqueID(int32_t(reply));
        if (!output)
            return fail(QStringLiteral("no output with the ID %1").arg(reply));
        if (!sds->setOutputEndpoint(output, &error))
            return fail(error.description());
    }
    // The input is joined last, when the delegate and any reply output are in place, since a dump
    // may arrive as soon as it is connected.
    if (!sds->setInputEndpoint(input, &error))
        return fail(error.description());
    std::fprintf(stderr, "zarvo-midi: waiting for a dump\n");
    bool noDump = false;
    // The cap of 86,400 seconds keeps the product within an int: 86,400,000 ms at most. If a dump
    // has begun when the timer fires, nothing happens.
    QTimer::singleShot(int(std::min(timeout, 86400.0) * 1000), [&] {
        if (!receiver.began) {
            noDump = true;
            QCoreApplication::quit();
        }
    });
    QCoreApplication::exec();
    if (noDump)
        return fail(QStringLiteral("no dump arrived"));
    // The input is detached before the error and the samples are read, as the dump is over.
    sds->setInputEndpoint(nullptr);
    if (!receiver.error.isNull())
        return fail(receiver.error.description());
    const std::vector<float> samples = receiver.samples();
    auto buffer = VLNativeAudioBuffer::createWithChannels(1, uint32_t(samples.size()), &error);
    if (!buffer)
        return fail(error.description());
    std::copy(samples.begin(), samples.end(), buffer->channel(0));
    // The dump's depth rounded up to a whole number of bytes.
    const unsigned bits = std::min(32u, (sds->depth() + 7) / 8 * 8);
    auto writer = VLAudioFileWriter::create();
    writer->setFormat(VLAudioFile::kFormatWAVE);
    // A depth of 12 rounds up to 16 bits, 20 to 24 and 28 to 32. Depths of 8 or less would give 8
    // bits and are raised to 16 here.
    writer->setDepth(int32_t(std::max(16u, bits)));
    writer->setRate(int32_t(fileRate(sds->header())));
    writer->setChannels(1);
    // A loop is written only if it has a type and a length: one that starts and ends at frame 500
    // is dropped.
    if (const auto loop = sds->loop(); loop->loopType() != VLLoop::NoLoop && loop->end() > loop->start())
        writer->loopList()->addLoopWithID(1, int32_t(loop->loopType()),
                                          VLRange::rangeWithStart(loop->start(), loop->end()));
    if (!writer->beginWrite(&error))
        return fail(error.description());
    writer->writeBuffer(*buffer);
    // The write must be ended before the result is saved to the path; a failure in the first step
    // skips the second.
    if (!writer->endWrite(&error) ||
        !writer->saveWithInstructions({{QStringLiteral("path"), args[3]}}, &error))
        return fail(error.description());
    std::printf("received %zu frames at %u Hz, %u bits\n", samples.size(), fileRate(sds->header()), sds->depth());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    VLMIDIInit();
    // The program's name is dropped, so args[0] is the mode and the dump functions find the ID at
    // 2, the file at 3 and the options from 4.
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return usage();
    VLMIDIManager *m = VLMIDIManager::defaultManager();
    if (!m)
        return 1;
    int status = 0;
    if (args[0] == QLatin1String("--list")) {
        list(*m);
    } else if (args[0] == QLatin1String("--monitor") && args.size() >= 2) {
        VLMIDIEndpoint *input = m->inputWithUniqueID(args[1].toInt());
        if (!input) {
            std::fprintf(stderr, "zarvo-midi: no input with the ID %s\n", qPrintable(args[1]));
            return 1;
        }
        Printer printer;
        VLError error;
        if (!input->addReceiver(&printer, &error)) {
            std::fprintf(stderr, "zarvo-midi: %s\n", qPrintable(error.description()));
            return 1;
        }
        // --for is recognised only right after the ID; a value of 0.5 gives 500 ms. Without it the
        // loop runs until the process is stopped from outside.
        if (args.size() >= 4 && args[2] == QLatin1String("--for"))
            QTimer::singleShot(int(args[3].toDouble() * 1000), &app, &QCoreApplication::quit);
        app.exec();
        // The printer is a local object, so it is taken off the endpoint before it goes out of
        // scope.
        m->removeObserver(&printer);
    } else if (args[0] == QLatin1String("dump") && args.size() >= 4 && args[1] == QLatin1String("send")) {
        status = dumpSend(*m, args);
    } else if (args[0] == QLatin1String("dump") && args.size() >= 4 && args[1] == QLatin1String("receive")) {
        status = dumpReceive(*m, args);
    } else if (args[0] == QLatin1String("--send") && args.size() >= 3) {
        VLMIDIEndpoint *output = m->outputWithUniqueID(args[1].toInt());
        std::vector<uint8_t> bytes;
        // Each argument is one byte: "90 3C 64" gives three, while "903C64" as a single argument
        // exceeds 0xFF and ends in the usage text.
        for (const QString &hex : args.mid(2)) {
            bool ok = false;
            const uint v = hex.toUInt(&ok, 16);
            if (!ok || v > 0xFF)
                return usage();
            bytes.push_back(uint8_t(v));
        }
        const auto message = VLMIDIMessage::messageWithBytes(bytes);
        if (!output || !message) {
            std::fprintf(stderr, "zarvo-midi: %s\n", output ? "not a MIDI message" : "no output with that ID");
            return 1;
        }
        // Only the address of this variable matters: it identifies the sender to addSender and
        // again to removeObserver. Its value is not used.
        int sender = 0;
        VLError error;
        if (!output->addSender(&sender, &error)) {
            std::fprintf(stderr, "zarvo-midi: %s\n", qPrintable(error.description()));
            return 1;
        }
        output->send(VLMIDIMessageList::messageListWithMessage(*message));
        m->removeObserver(&sender);
    } else {
        status = usage();
    }
    // The dump functions come back through status instead of leaving main directly, so their
    // engines and delegates are gone before the manager is disposed of.
    VLMIDIManager::dispose();
    return status;
}
