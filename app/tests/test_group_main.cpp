// main() of a grouped test executable: runs the one test named by the first argument (its file's
// name, e.g. "core_action_test", or its class name) with the remaining arguments, which go to Qt
// Test unchanged ("state_tests core_action_test -functions", "... stopTheCore -v2").
#include "test_group.h"

#include <QtCore/QFileInfo>

#include <cstdio>
#include <cstring>
#include <vector>

namespace ostrel_test_group {
namespace {

struct Entry {
    const char *file;
    const char *className;
    Runner run;
};

std::vector<Entry> &table()
{
    static std::vector<Entry> entries;
    return entries;
}

QByteArray testName(const char *file)
{
    return QFileInfo(QString::fromLocal8Bit(file)).completeBaseName().toLocal8Bit();
}

} // namespace

bool registerTest(const char *file, const char *className, Runner run)
{
    table().push_back({file, className, run});
    return true;
}

void nameApplication(const char *file)
{
    QCoreApplication::setApplicationName(QString::fromLocal8Bit(testName(file)));
}

} // namespace ostrel_test_group

int main(int argc, char *argv[])
{
    using namespace ostrel_test_group;
    if (argc >= 2) {
        for (const Entry &entry : table()) {
            if (testName(entry.file) == argv[1] || std::strcmp(entry.className, argv[1]) == 0) {
                // The test's own arguments follow the program name, as if it ran alone.
                std::vector<char *> args{argv[0]};
                args.insert(args.end(), argv + 2, argv + argc);
                args.push_back(nullptr);
                return entry.run(entry.file, argc - 1, args.data());
            }
        }
    }
    std::fprintf(stderr, "Usage: %s <test> [Qt Test arguments]\nTests:\n", argv[0]);
    for (const Entry &entry : table())
        std::fprintf(stderr, "  %s (%s)\n", testName(entry.file).constData(), entry.className);
    return 2;
}
