#pragma once

// Helpers shared by the state cell tests: a data access that fails or holds chosen writes over a
// real database file, and a recorder of the notices the cells show.

#include "database_test_support.h"
#include "providers/state/data_access.h"
#include "providers/state/global_state.h"

#include "common/shared_future.h"
#include "l10n/app_localization_delegate.h"

#include <QHash>

// The real data access with failures injected by write name. A failing write fails at once, or,
// while a hold is set, when the hold is released.
class FlakyAccess : public DataAccess {
public:
    using DataAccess::DataAccess;

    QStringList writes;            // every write attempted, by name
    QHash<QString, int> failing;   // name -> number of next writes of that name that fail
    std::optional<SharedFuture<void>> hold;

    void failNext(const QString &name, int count = 1) { failing[name] = count; }

protected:
    QCoro::Task<void> write(const QString &name, std::function<QCoro::Task<void>()> work) override {
        writes << name;
        if (failing.value(name) > 0) {
            --failing[name];
            return fail(name, hold);
        }
        return work();
    }

private:
    static QCoro::Task<void> fail(QString name, std::optional<SharedFuture<void>> gate) {
        if (gate) {
            SharedFuture<void> waiting = *gate;
            co_await waiting;
        }
        throw AppException(QStringLiteral("injected failure of ") + name);
    }
};

// Every row of a SELECT as texts joined by "|" (NULL as "NULL"), read on the database's own worker
// after the writes queued before it.
inline QStringList rowsOf(Database &database, const QString &sql) {
    return await(database.run<QStringList>([sql](SqlConnection &connection) {
        QStringList out;
        connection.select(sql, {}, [&out](const SqlRow &row) {
            QStringList values;
            for (int i = 0; i < row.columnCount(); ++i)
                values << (row.isNull(i) ? QStringLiteral("NULL") : row.text(i));
            out << values.join(QLatin1Char('|'));
        });
        return out;
    }));
}

inline void execOn(Database &database, const QString &sql) {
    await(database.run<void>([sql](SqlConnection &connection) { connection.execute(sql); }));
}

// Records the notices shown while alive, through the dialogs port.
struct NoticeRecorder : Dialogs {
    QList<std::pair<QString, MessageLevel>> notices;
    NoticeRecorder() {
        loadStartupLocale(QStringLiteral("en"));
        globalState().setDialogs(this);
    }
    ~NoticeRecorder() override { globalState().setDialogs(nullptr); }
    void showNotifier(const QString &text, MessageLevel level) override { notices.append({text, level}); }
};

// Subscribes to a cell so that an auto-dispose cell stays alive, counting notified changes.
template <typename H>
struct Held {
    int changes = 0;
    CellSubscription<typename H::Value> subscription;
    Held(Container &container, const H &handle)
        : subscription(container.listen(handle, [this](const auto *, const auto &) { ++changes; })) {}
};
