// zarvo-midi: the MIDI endpoints as Zarvo sees them.
//
//   zarvo-midi --list                     sources and destinations, with their unique IDs
//   zarvo-midi --monitor ID [--for S]     prints what the input with that unique ID sends
//   zarvo-midi --send ID HEX...           sends bytes (one message) to that output
//
// ZARVO_MIDI_API picks the services as the program does (alsa, loopback, none).
#include "VLMIDILibrary.h"
#include "VLError.h"
#include "VLMIDIManager.h"
#include "VLThreads.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <mutex>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: zarvo-midi --list | --monitor ID [--for SECONDS] | --send ID HEX...\n");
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

class Printer : public VLMIDIReceiver {
public:
    void midiInputMessages(VLMIDIEndpoint &, const VLMIDIMessageList &messages) override
    {
        for (const auto &m : messages.messages()) {
            QString bytes;
            for (size_t i = 0; i < m->length() && i < 32; ++i)
                bytes += QStringLiteral("%1 ").arg(m->data()[i], 2, 16, QLatin1Char('0'));
            if (m->length() > 32)
                bytes += QStringLiteral("... (%1 bytes)").arg(m->length());
            std::printf("%-28s %s\n", qPrintable(m->className()), qPrintable(bytes.trimmed()));
            std::fflush(stdout);
        }
    }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    VLMIDIInit();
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
        if (args.size() >= 4 && args[2] == QLatin1String("--for"))
            QTimer::singleShot(int(args[3].toDouble() * 1000), &app, &QCoreApplication::quit);
        app.exec();
        m->removeObserver(&printer);
    } else if (args[0] == QLatin1String("--send") && args.size() >= 3) {
        VLMIDIEndpoint *output = m->outputWithUniqueID(args[1].toInt());
        std::vector<uint8_t> bytes;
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
    VLMIDIManager::dispose();
    return status;
}
