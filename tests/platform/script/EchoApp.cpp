// A stand-in application for the runner's tests: listens where Zarvo would and answers
// by the command's code. Writes its pid and QT_QPA_PLATFORM to $SCRIPT_TEST_RECORD.
#include "script/Endpoint.h"

#include "VLPaths.h"

#include <QCoreApplication>
#include <QFile>

#include <unistd.h>

using namespace platform::script;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QList<std::shared_ptr<Responder>> held;
    Endpoint endpoint([&](const Event &event, const std::shared_ptr<Responder> &r) {
        const QString code = event.code;
        if (code == QLatin1String("stopScriptCommand:")) {
            held.append(r);   // never answered
        } else if (code == QLatin1String("playScriptCommand:")) {
            r->reply(Reply::failure(8, QStringLiteral("The action is not available.")));
        } else if (code == QLatin1String("removeFromListScriptCommand:")) {
            QCoreApplication::exit(0);   // gone without an answer
        } else if (code == QLatin1String("reverseScriptCommand:") && event.direct.type() != Descriptor::Type::List) {
            r->reply(Reply::success(Descriptor::list({event.direct})));
        } else {
            r->reply(Reply::success(event.direct));
        }
    });
    const QString path = VLPaths::privateRuntimeDirectory() + QStringLiteral("/Zarvo.script");
    if (!endpoint.listen(path))
        return 1;
    QFile record(qEnvironmentVariable("SCRIPT_TEST_RECORD"));
    if (!record.fileName().isEmpty() && record.open(QIODevice::WriteOnly | QIODevice::Append))
        record.write(QByteArray::number(::getpid()) + ' ' + qgetenv("QT_QPA_PLATFORM") + '\n');
    record.close();
    return app.exec();
}
