/*
 * Turns a bundle name into an action in two stages. read checks the name, the folder and the
 * property list and converts the default parameters; load starts from that result, opens the
 * module and calls its exported function. A failure gives an empty result, with its text in the
 * caller's string if one was passed. The loader keeps only the folder path, so each call reads the
 * property list again.
 */
#include "BundleLoader.h"

#include "ParameterValues.h"

#include "VLPropertyList.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <dlfcn.h>

namespace platform::automationhost {

namespace {

const QString kSuffix = QStringLiteral(".zvaction");

// T{} is the empty value of either result type used below, a nullopt or a null pointer.
template <typename T>
T failed(QString *problem, const QString &text)
{
    if (problem)
        *problem = text;
    return T{};
}

} // namespace

BundleLoader::BundleLoader(const QString &folder)
    : m_folder(folder)
{
}

QString BundleLoader::installedFolder()
{
    // cleanPath removes the ".." textually: a program in /opt/x/bin gets
    // /opt/x/lib/zarvo/automation.
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../lib/zarvo/automation"));
}

bool BundleLoader::isBundleName(const QString &name)
{
    static const QRegularExpression form(QStringLiteral("^[A-Za-z0-9_-]{1,128}$"));
    return form.match(name).hasMatch();
}

QStringList BundleLoader::names() const
{
    QStringList out;
    const QStringList entries = QDir(m_folder).entryList({QStringLiteral("*") + kSuffix}, QDir::Dirs, QDir::Name);
    for (const QString &entry : entries) {
        // "Copy_Files.zvaction" less its nine-character suffix gives "Copy_Files"; "My
        // Step.zvaction" is dropped for its space. The contents are not looked at, so read can
        // still refuse a listed name.
        const QString name = entry.chopped(kSuffix.size());
        if (isBundleName(name))
            out.append(name);
    }
    return out;
}

std::optional<Bundle> BundleLoader::read(const QString &name, QString *problem) const
{
    using Result = std::optional<Bundle>;
    if (!isBundleName(name))
        return failed<Result>(problem, QStringLiteral("\"%1\" is not the name of a bundle (a name, not a path)").arg(name));
    const QString folder = m_folder + QLatin1Char('/') + name + kSuffix;
    if (!QFileInfo(folder).isDir())
        return failed<Result>(problem, QStringLiteral("there is no bundle \"%1\" in %2").arg(name, m_folder));
    const QFileInfo infoFile(folder + QStringLiteral("/Info.plist"));
    // The size is tested before parsing, so a file over 1 MiB is never handed to the parser.
    if (!infoFile.isFile() || infoFile.size() > kMaxInfoBytes)
        return failed<Result>(problem, QStringLiteral("the bundle \"%1\" has no readable Info.plist").arg(name));
    VLError error;
    const QVariant info = VLPropertyList::fromFile(infoFile.filePath(), &error);
    if (info.typeId() != QMetaType::QVariantMap)
        return failed<Result>(problem, QStringLiteral("the Info.plist of bundle \"%1\" is not a dictionary").arg(name));
    Bundle bundle;
    bundle.name = name;
    bundle.folder = folder;
    bundle.info = info.toMap();
    const QVariant defaults = bundle.info.value(QStringLiteral("AMDefaultParameters"));
    const QVariant types = bundle.info.value(QStringLiteral("ZVParameterTypes"));
    // A missing key gives an invalid QVariant, which passes and becomes an empty map below; only a
    // present value of another type is refused.
    if ((defaults.isValid() && defaults.typeId() != QMetaType::QVariantMap)
        || (types.isValid() && types.typeId() != QMetaType::QVariantMap))
        return failed<Result>(problem, QStringLiteral("the default parameters of bundle \"%1\" are not dictionaries").arg(name));
    QString why;
    auto parameters = parametersFromPropertyList(defaults.toMap(), types.toMap(), &why);
    if (!parameters)
        return failed<Result>(problem, QStringLiteral("bundle \"%1\": %2").arg(name, why));
    bundle.defaults = *parameters;
    return bundle;
}

std::unique_ptr<AMBundleAction> BundleLoader::load(const QString &name, QString *problem) const
{
    using Result = std::unique_ptr<AMBundleAction>;
    auto bundle = read(name, problem);
    if (!bundle)
        return nullptr;
    const QFileInfo module(bundle->folder + QLatin1Char('/') + name + QStringLiteral(".so"));
    if (!module.isFile())
        return failed<Result>(problem, QStringLiteral("the bundle \"%1\" has no module %2.so").arg(name, name));
    // RTLD_NOW makes an unresolved function symbol fail here, with a message, instead of in the
    // middle of a run.
    void *handle = dlopen(QFile::encodeName(module.filePath()).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *why = dlerror();
        return failed<Result>(problem, QStringLiteral("the module of bundle \"%1\" could not be loaded: %2")
                                           .arg(name, why ? QString::fromLocal8Bit(why) : QStringLiteral("unknown reason")));
    }
    dlerror();
    auto create = reinterpret_cast<CreateActionFunction>(dlsym(handle, kCreateActionSymbol));
    if (!create) {
        dlclose(handle);
        return failed<Result>(problem, QStringLiteral("the module of bundle \"%1\" has no entry point %2")
                                           .arg(name, QString::fromLatin1(kCreateActionSymbol)));
    }
    // The handle stays open from here on, because the action's methods and destructor run code in
    // the module.
    Result action(create());
    if (!action)
        return failed<Result>(problem, QStringLiteral("the bundle \"%1\" made no action").arg(name));
    // Both setters replace the whole value, so parameters set by the action's constructor do not
    // survive. The runner is left for the caller to set.
    action->setBundleInfo(bundle->info);
    action->setParameters(bundle->defaults);
    return action;
}

} // namespace platform::automationhost
