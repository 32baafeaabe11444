// zarvo-documents LICENSE OUTPUT_FOLDER: writes the about panel's documents, legal.pdf (the
// licence's text) and acknowledgments.pdf (the libraries Zarvo is built on), at build time.
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QPdfWriter>
#include <QTextDocument>

#include <cstdio>

namespace {

// Renders two plain-text documents to A4 PDF files without showing a window. The licence file is
// read whole and the library list is joined into bullets; writePdf then lays each text out through
// a QTextDocument. The two writes are joined by &&, so the acknowledgements are attempted only
// after the licence document succeeded. The exit status is 0 when both calls succeed, 1 when the
// licence cannot be opened or a document fails, and 2 for a wrong argument count.
const char *const kLibraries[] = {
    "Qt 6 (LGPL-3.0): the toolkit",
    "libsoxr (LGPL-2.1): sample-rate conversion",
    "Rubber Band (GPL-2.0-or-later): time stretch and pitch shift",
    "FFTW 3 (GPL-2.0-or-later): Fourier transforms",
    "libFLAC, libogg, libvorbis (BSD-3-Clause): FLAC and Ogg Vorbis export",
    "LAME (LGPL-2.0-or-later): MP3 export, loaded at run time",
    "FFmpeg libavcodec, libavformat (GPL-2.0-or-later as built by Debian): AAC export",
    "libplist (LGPL-2.1-or-later): binary property lists",
    "RtAudio (MIT): audio devices",
    "ALSA library (LGPL-2.1-or-later): MIDI",
    "lilv (ISC): LV2 plug-ins",
    "libcurl (curl licence): uploads",
    "QtKeychain (BSD-3-Clause): passwords in the desktop's secret service",
    "libxcb (MIT): the pointer's lock state under X11",
};

bool writePdf(const QString &path, const QString &title, const QString &body, bool monospace)
{
    QPdfWriter writer(path);
    writer.setTitle(title);
    writer.setCreator(QStringLiteral("Zarvo"));
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(20, 20, 20, 20), QPageLayout::Millimeter);
    QTextDocument doc;
    QFont font(monospace ? QStringLiteral("Monospace") : QStringLiteral("Sans Serif"));
    font.setPointSizeF(monospace ? 8.0 : 10.0);
    doc.setDefaultFont(font);
    // Set as plain text, so angle brackets and ampersands in a licence stay characters and are not
    // taken for markup.
    doc.setPlainText(title + QStringLiteral("\n\n") + body);
    // The document has no page size of its own, so printing breaks it into pages to fit the
    // writer's layout, which must be set by now.
    doc.print(&writer);
    return QFile::exists(path);
}

} // namespace

int main(int argc, char **argv)
{
    // No window is shown: the offscreen platform needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The platform is chosen while this object is constructed, so the variable has to be set
    // first. Fonts and text layout need the GUI application, not just the core one.
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: zarvo-documents LICENSE OUTPUT_FOLDER\n");
        return 2;
    }
    QFile license(QString::fromLocal8Bit(argv[1]));
    if (!license.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "zarvo-documents: cannot read %s\n", argv[1]);
        return 1;
    }
    const QString out = QString::fromLocal8Bit(argv[2]);
    QString libraries;
    for (const char *line : kLibraries)
        libraries += QStringLiteral("\u2022 ") + QString::fromUtf8(line) + QLatin1Char('\n');
    const bool ok = writePdf(out + QStringLiteral("/legal.pdf"), QStringLiteral("Zarvo: licence"),
                             QString::fromUtf8(license.readAll()), true) &&
                    writePdf(out + QStringLiteral("/acknowledgments.pdf"), QStringLiteral("Zarvo: acknowledgements"),
                             QStringLiteral("Zarvo is built on these libraries, with thanks to their authors:\n\n") + libraries,
                             false);
    return ok ? 0 : 1;
}
