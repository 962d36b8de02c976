#pragma once

// Small use cases shared by several entry points: the traffic read of the running clock, the
// tray's speed title, cycling the outbound mode, the start/stop toggle and the release check at
// start-up with its new-version dialog.

#include "common/json.h"
#include "enum/enum.h"
#include "models/changelog.h"
#include "models/runtime.h"
#include "providers/cells.h"
#include "providers/state/global_state.h"

#include <QUrl>

#include <functional>
#include <optional>

// Type-scale styles of the dialog's text runs.
OSTREL_ENUM(TextRunStyle, headlineSmall, bodyMedium, labelLarge)

// A styled run of plain text with its child runs; colours are roles of the colour scheme.
struct TextRun {
    QString text;
    TextRunStyle style = TextRunStyle::bodyMedium;
    std::optional<ColorSchemeRole> color;
    QList<TextRun> children;

    bool operator==(const TextRun &) const = default;
    // The text of the run followed by that of its children.
    QString plainText() const;
};

// The run and its children, in order, as the lines of a styled message; empty lines are left out.
QList<MessageRun> messageRuns(const TextRun &root);

class CommonAction : public Action {
public:
    // One read of the core's per-second sample and totals into the traffic cells. While a read
    // waits for the core, further calls return at once.
    QCoro::Task<> updateTraffic();
    void updateSpeedStatistics();
    // rule -> global -> direct -> rule.
    void updateMode();
    // Starts the proxy when it is stopped and stops it when it runs; the work goes on in the
    // background and a failure shows as an error notice. A start before start-up has finished is
    // an initialising start.
    void toggleRunning();
    // At start-up: true when a newer release was found (and offered).
    QCoro::Task<bool> autoCheckUpdate();
    QCoro::Task<> checkUpdateResultHandle(std::optional<Json> release);

    // The new-version dialog's body.
    static TextRun _releaseSpan(const QString &tagName, const std::optional<QString> &notes);
    static QList<TextRun> _changelogSpans(const ChangelogVersion &version);

private:
    QCoro::Task<std::optional<Traffic>> _readTraffic(std::function<QCoro::Task<Traffic>()> read);

    bool _busy = false;
};
extern const Cell<std::monostate, CommonAction> commonActionProvider;

// The release check (Request.checkForUpdate unless replaced, for tests).
using ReleaseChecker = std::function<QCoro::Task<std::optional<Json>>()>;
void setReleaseChecker(ReleaseChecker checker);
// Opens a web page in the system browser (QDesktopServices unless replaced, for tests).
using ExternalUrlOpener = std::function<void(const QUrl &url)>;
void setExternalUrlOpener(ExternalUrlOpener opener);
// The release service's latest-release web page.
QUrl releasePageUrl();
