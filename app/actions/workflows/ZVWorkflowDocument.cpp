/*
 * Turns files or bytes into filtered lists of action states, and states back into XML property
 * lists. A path passes through readBytes and then statesFromData, which parses the bytes and
 * leaves the checks of the root to checkedRoot and usableStates. readActions and actionsFromData
 * add a last step, withActions, which makes an empty result an error.
 */
#include "ZVWorkflowDocument.h"

#include "VLFile.h"
#include "VLPropertyList.h"
#include "VLValue.h"
#include "ZVAction.h"

namespace ZVWorkflowDocument {

namespace {

const QString kReadingAction = QStringLiteral("Reading the workflow");

void malformed(VLError *error, const QString &reason)
{
    VLSetError(error, VLError::errorWithReason(VLPropertyList::Malformed, kReadingAction, reason));
}

QVariantList checkedRoot(const QVariant &root, VLError *error)
{
    // Parsing failed; returning without a new error keeps the reason the parser gave.
    if (!root.isValid())
        return {};
    if (!VLValue::isArray(root)) {
        malformed(error, QStringLiteral("The document holds no workflow."));
        return {};
    }
    const QVariantList list = VLValue::toList(root);
    // The limit counts the elements before filtering, so 1001 elements are refused even if few of
    // them are usable.
    if (list.size() > kMaxActions) {
        malformed(error, QStringLiteral("The workflow has more than %1 actions.").arg(kMaxActions));
        return {};
    }
    return usableStates(list);
}

QVariantList withActions(QVariantList states, VLError *error)
{
    // An error already present is kept, since it says more than this general one. An array holding
    // only unknown classes arrives here empty and without an error, and gets this message.
    if (states.isEmpty() && (!error || error->isNull()))
        malformed(error, QStringLiteral("The document holds no action this version knows."));
    return states;
}

} // namespace

QVariantList usableStates(const QVariantList &states)
{
    QVariantList out;
    const QString classKey = QString::fromLatin1(ZVInstructionKey::kClass);
    const QString instructionsKey = QStringLiteral("instructions");
    for (const QVariant &element : states) {
        if (!VLValue::isDictionary(element))
            continue;
        QVariantMap state = VLValue::toMap(element);
        const QVariant className = state.value(classKey);
        // The type is tested first, so that a number or another value is not converted into a
        // class name.
        if (!VLValue::isString(className) || !VLClassRegistry<ZVAction>::contains(VLValue::toString(className)))
            continue;
        if (state.contains(instructionsKey) && !VLValue::isDictionary(state.value(instructionsKey)))
            state.remove(instructionsKey);
        out.append(state);
    }
    return out;
}

QByteArray readBytes(const QString &path, VLError *error)
{
    // VLFile opens regular files only, without blocking on a pipe.
    const std::shared_ptr<VLFile> file = VLFile::createWithPath(path, error);
    if (!file)
        return {};
    const qint64 length = file->length(error);
    if (length < 0)
        return {};
    if (length > kMaxBytes) {
        malformed(error, QStringLiteral("The document is larger than %1 bytes (%2).").arg(kMaxBytes).arg(path));
        return {};
    }
    // The file may have grown since its length was taken. Asking for one byte above the limit,
    // 16777217 in place of 16777216, reveals that without reading the rest.
    QByteArray bytes = file->readDataOfLength(kMaxBytes + 1, error);
    if (bytes.size() > kMaxBytes) {
        malformed(error, QStringLiteral("The document is larger than %1 bytes (%2).").arg(kMaxBytes).arg(path));
        return {};
    }
    return bytes;
}

QVariantList read(const QString &path, VLError *error)
{
    const QByteArray bytes = readBytes(path, error);
    // Null marks a failed read; bytes that are empty but not null go on to the parser.
    if (bytes.isNull())
        return {};
    return statesFromData(bytes, error);
}

QVariantList statesFromData(const QByteArray &data, VLError *error)
{
    // Pasteboard data does not come through readBytes, so the size is checked here too.
    if (data.size() > kMaxBytes) {
        malformed(error, QStringLiteral("The workflow is larger than %1 bytes.").arg(kMaxBytes));
        return {};
    }
    return checkedRoot(VLPropertyList::fromData(data, error), error);
}

QVariantList readActions(const QString &path, VLError *error)
{
    // A local error tells a failed read from an empty list even when the caller passes no error,
    // or one that is already set.
    VLError own;
    QVariantList states = read(path, &own);
    if (!own.isNull()) {
        VLSetError(error, own);
        return {};
    }
    return withActions(std::move(states), error);
}

QVariantList actionsFromData(const QByteArray &bytes, VLError *error)
{
    VLError own;
    QVariantList states = statesFromData(bytes, &own);
    if (!own.isNull()) {
        VLSetError(error, own);
        return {};
    }
    return withActions(std::move(states), error);
}

bool write(const QVariantList &states, const QString &path, VLError *error)
{
    // The states are written as given; the filter of usableStates applies only when they are read
    // back.
    return VLPropertyList::writeToFile(states, path, error, VLPropertyList::Format::XML);
}

QByteArray data(const QVariantList &states, VLError *error)
{
    return VLPropertyList::toXML(states, error);
}

} // namespace ZVWorkflowDocument
