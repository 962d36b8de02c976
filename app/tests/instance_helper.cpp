// A minimal application start for the single-instance tests:
//   instance_helper <home directory> <temporary directory> [deep links...]
// Takes the data directory like the application does; the holder prints "READY" and then
// "LINK <url>" for every subscription URL that reaches it, until it is killed.
#include "common/app_path.h"
#include "common/link_manager.h"
#include "common/single_instance_lock.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() < 3)
        return 2;
    const QString home = arguments[1];
    const QString temporary = arguments[2];
    setDirectoryQueries({[home] { return home; }, [temporary] { return temporary; }, {}, {}});

    QStringList commandLine{arguments[0]};
    commandLine += arguments.mid(3);
    if (!ensureSingleInstance(commandLine))
        return 1; // not reached: a second instance exits inside

    QTextStream out(stdout);
    linkManager().initAppLinksListen([&out](const QString &url) { out << "LINK " << url << Qt::endl; });
    out << "READY" << Qt::endl;
    return app.exec();
}
