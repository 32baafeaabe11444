// Feeds bytes to the workflow-document reader (XML or binary property lists), then
// writes what it kept and reads that back: every kept state must come back, and from
// then on (XML keeps whole seconds of dates) a write and read change nothing. That is
// checked on the written bytes: a NaN read back is the same value, yet never equal.
#include "VLPropertyList.h"
#include "ZVWorkflowDocument.h"
#include "ZarvoAppCore.h"

#include "FuzzFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

QTemporaryDir *workDir()
{
    return FuzzFiles::workDir("fuzz_workflow");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzFiles::isolate("fuzz_workflow");
    static QCoreApplication app(*argc, *argv);
    ZarvoAppCoreInit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QVariantList states = ZVWorkflowDocument::statesFromData(bytes);
    if (states.isEmpty())
        return 0;
    const QString path = workDir()->path() + QStringLiteral("/w.zvwf");
    // States whose strings XML cannot carry are refused by the writer; that is fine.
    if (!ZVWorkflowDocument::write(states, path))
        return 0;
    const QVariantList first = ZVWorkflowDocument::read(path);
    if (first.size() != states.size() || !ZVWorkflowDocument::write(first, path))
        std::abort();
    const QByteArray written = FuzzFiles::contents(path);
    if (!ZVWorkflowDocument::write(ZVWorkflowDocument::read(path), path) || FuzzFiles::contents(path) != written)
        std::abort();
    return 0;
}
