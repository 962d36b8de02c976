/*
 * Carries out application-wide commands: it polls traffic, flips settings, starts or stops the
 * proxy, and looks for new releases. State is read and written through the container, so the
 * object itself holds little more than the busy flag of the traffic poll. Work that waits takes a
 * live token first and tests it before touching the container again, because the action may be
 * gone by then. A release record flows from the checker through the text builders, which form a
 * tree of styled runs, into a dialog whose answer decides what happens next.
 */
#include "providers/actions/common_action.h"

#include "common/async.h"
#include "common/common_print.h"
#include "profile_and_network/request.h"
#include "core/core_method.h"
#include "l10n/app_localizations.h"
#include "providers/actions/setup_action.h"
#include "providers/core_handler.h"
#include "providers/state/global_state.h"
#include "providers/state/proxies_state.h"
#include "providers/state/runtime.h"
#include "providers/state/settings.h"

#include <QDesktopServices>

// The latest-release web page is chosen when the application is packaged
// (cmake -DOSTREL_RELEASE_PAGE_URL=...).
#ifndef OSTREL_RELEASE_PAGE_URL
#define OSTREL_RELEASE_PAGE_URL "https://releases.kyv.invalid/latest/page"
#endif

namespace {

// Returns a reference so that the setter can replace the stored function. Until one is installed
// it is empty, which callers test for before choosing the built-in behaviour.
ReleaseChecker &installedChecker() {
    static ReleaseChecker checker;
    return checker;
}
ExternalUrlOpener &installedOpener() {
    static ExternalUrlOpener opener;
    return opener;
}

QString changelogLabel(ChangelogType type) {
    const AppLocalizations &l10n = currentAppLocalizations();
    switch (type) {
    case ChangelogType::breaking:
        return l10n.changelogBreaking();
    case ChangelogType::feat:
        return l10n.changelogFeatures();
    case ChangelogType::fix:
        return l10n.changelogFixes();
    case ChangelogType::perf:
        return l10n.changelogPerformance();
    case ChangelogType::revert:
        return l10n.changelogReverts();
    case ChangelogType::unknown:
        // An unknown type has no heading text and gives an empty label.
        break;
    }
    return {};
}

} // namespace

void setReleaseChecker(ReleaseChecker checker) { installedChecker() = std::move(checker); }
void setExternalUrlOpener(ExternalUrlOpener opener) { installedOpener() = std::move(opener); }
QUrl releasePageUrl() { return QUrl(QStringLiteral(OSTREL_RELEASE_PAGE_URL)); }

// Flattens the tree depth first, each parent before its children, which is the order in which
// plainText joins the same texts.
QList<MessageRun> messageRuns(const TextRun &root) {
    QList<MessageRun> runs;
    // A std::function is used because the lambda has to call itself by name.
    const std::function<void(const TextRun &)> add = [&](const TextRun &run) {
        // A run's line breaks only lay out the lines: each run is a line of its own.
        const QString text = run.text.trimmed();
        // A blank run is left out, but its children are still visited.
        if (!text.isEmpty())
            runs.append({text, enumName(run.style), run.color ? enumName(*run.color) : QString()});
        for (const TextRun &child : run.children)
            add(child);
    };
    add(root);
    return runs;
}

QString TextRun::plainText() const {
    QString out = text;
    for (const TextRun &child : children)
        out += child.plainText();
    return out;
}

// Reads the current traffic sample and the totals, then publishes whichever arrived. A call made
// while an earlier one is still waiting returns at once, so slow core answers cannot pile up or be
// stored out of order.
QCoro::Task<> CommonAction::updateTraffic() {
    if (_busy)
        co_return;
    // Set before the first wait, since another call could otherwise get in between.
    _busy = true;
    const LiveToken live = liveToken();
    try {
        const bool onlyProxy = container().read(appSettingProvider).onlyStatisticsProxy;
        CoreHandler *core = container().read(coreHandlerProvider);
        // Both reads run at once; neither fails.
        auto sampleRead = _readTraffic([core, onlyProxy] { return core->getTraffic(onlyProxy); });
        // The second read is started before the first is awaited, so the total wait is that of the
        // slower one.
        auto totalsRead = _readTraffic([core, onlyProxy] { return core->getTotalTraffic(onlyProxy); });
        const std::optional<Traffic> sample = co_await std::move(sampleRead);
        const std::optional<Traffic> totals = co_await std::move(totalsRead);
        // After the waits the action may no longer exist, so this exit touches neither the
        // container nor the busy flag.
        if (!live.isLive())
            co_return;
        // The two values are independent: when one read fails, its old value stays and the other
        // is still updated.
        if (sample)
            container().notifier(trafficsProvider).add(*sample);
        if (totals)
            container().notifier(totalTrafficProvider).setValue(*totals);
    } catch (...) {
        // The flag is cleared on errors as well, or one exception would stop traffic updates for
        // good.
        if (live.isLive())
            _busy = false;
        throw;
    }
    _busy = false;
}

// Turns a failed read into an absent value after logging it, so one failure does not disturb the
// other read. The function is taken by value to keep it and its captures alive while the coroutine
// waits.
QCoro::Task<std::optional<Traffic>> CommonAction::_readTraffic(std::function<QCoro::Task<Traffic>()> read) {
    try {
        co_return co_await read();
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        commonPrint().log(QStringLiteral("updateTraffic error: ") + compactError(error), coreFailureLogLevel(error));
    }
    co_return std::nullopt;
}

void CommonAction::updateSpeedStatistics() {
    container().notifier(appSettingProvider).update([](const AppSettingProps &props) {
        return props.copyWith([](AppSettingProps &c) { c.showTrayTitle = !c.showTrayTitle; });
    });
}

// Steps through the modes in a fixed ring, rule to global to direct and back to rule, so three
// calls restore the starting mode.
void CommonAction::updateMode() {
    container().notifier(patchDravoConfigProvider).update([](const PatchDravoConfig &patch) {
        return patch.copyWith([](PatchDravoConfig &c) {
            switch (c.mode) {
            case Mode::rule:
                c.mode = Mode::global;
                break;
            case Mode::global:
                c.mode = Mode::direct;
                break;
            case Mode::direct:
                c.mode = Mode::rule;
                break;
            }
        });
    });
}

// isStart is the wanted state, the opposite of the current one. Initialization is requested only
// for a start before initProvider is true; a stop never asks for it. The work runs detached, so
// this returns before the change is complete.
void CommonAction::toggleRunning() {
    const bool isStart = !container().read(isStartProvider);
    const bool initialize = isStart && !container().read(initProvider);
    SetupAction &setup = container().notifier(setupActionProvider);
    detached(globalState().safeRun([&setup, isStart, initialize] { return setup.setRunning(isStart, initialize); }),
             QStringLiteral("toggleRunning"));
}

// Gives true when a newer release was found, whatever the user then answers. With the setting off
// it gives false without asking the service. When a release is shown, the task ends only after its
// dialog is done.
QCoro::Task<bool> CommonAction::autoCheckUpdate() {
    if (!container().read(appSettingProvider).autoCheckUpdate)
        co_return false;
    const LiveToken live = liveToken();
    std::optional<Json> release;
    // An installed checker takes the place of the built-in request entirely; the two are never
    // combined.
    if (installedChecker())
        release = co_await installedChecker()();
    else
        release = co_await request().checkForUpdate();
    // The finding is still reported, but no dialog is opened for an action that is gone.
    if (!live.isLive())
        co_return release.has_value();
    co_await checkUpdateResultHandle(release);
    co_return release.has_value();
}

QCoro::Task<> CommonAction::checkUpdateResultHandle(std::optional<Json> release) {
    if (!release || !release->is_object())
        co_return;
    const LiveToken live = liveToken();
    // A key that is missing or holds something other than text counts as absent, so an odd record
    // still gives a dialog with less in it.
    auto text = [&](const char *key) -> std::optional<QString> {
        const auto it = release->find(key);
        if (it == release->end() || !it->is_string())
            return std::nullopt;
        return QString::fromStdString(it->get<std::string>());
    };
    const TextRun body = _releaseSpan(text("tag_name").value_or(QString()), text("body"));
    const AppLocalizations &l10n = currentAppLocalizations();
    Dialogs::MessageOptions options;
    options.title = l10n.discoverNewVersion();
    options.confirmText = l10n.goDownload();
    options.cancelText = l10n.noLongerRemind();
    // The notes are outside text: their runs keep their styles but are shown as plain text.
    options.runs = messageRuns(body);
    QString message = body.plainText();
    auto showing = globalState().dialogs().showMessage(std::move(message), std::move(options));
    const std::optional<bool> answer = co_await std::move(showing);
    // The dialog has three outcomes. No answer changes nothing, so the next check may show the
    // release again; true opens the release page; false turns automatic checks off.
    if (!answer)
        co_return;
    if (*answer) {
        if (installedOpener())
            installedOpener()(releasePageUrl());
        else
            QDesktopServices::openUrl(releasePageUrl());
        co_return;
    }
    // The dialog may stay open for long, so the token is tested again before the setting is
    // written. Opening the page needs no such test because it uses nothing of this object.
    if (live.isLive()) {
        container().notifier(appSettingProvider).update([](const AppSettingProps &props) {
            return props.copyWith([](AppSettingProps &c) { c.autoCheckUpdate = false; });
        });
    }
}

// Builds the tag as a headline and puts the notes below it. Notes that parse as a structured
// changelog get grouped headings; others become a flat list with a dash before each item.
TextRun CommonAction::_releaseSpan(const QString &tagName, const std::optional<QString> &notes) {
    TextRun root{.text = tagName + QStringLiteral(" \n"), .style = TextRunStyle::headlineSmall, .color = {}, .children = {}};
    if (const std::optional<ChangelogVersion> version = parseReleaseChangelog(notes)) {
        root.children = _changelogSpans(*version);
        return root;
    }
    // The headline already ends its line, so this adds an empty line in the plain text.
    // messageRuns drops it as blank.
    root.children << TextRun{.text = QStringLiteral("\n")};
    for (const QString &item : parseReleaseBody(notes))
        root.children << TextRun{.text = QStringLiteral("- ") + item + QStringLiteral(" \n")};
    return root;
}

// Gives a flat list in which each heading is followed by its entries. A fix group with one entry
// yields two runs: the coloured heading and one bullet line.
QList<TextRun> CommonAction::_changelogSpans(const ChangelogVersion &version) {
    QList<TextRun> runs;
    for (const ChangelogGroup &group : ChangelogVersionExt::visibleGroups(version)) {
        // The leading line break separates the group from the text above it, and breaking changes
        // take the error colour to stand out.
        runs << TextRun{.text = QStringLiteral("\n") + changelogLabel(group.type) + QStringLiteral("\n"),
                        .style = TextRunStyle::labelLarge,
                        .color = group.type == ChangelogType::breaking ? ColorSchemeRole::error : ColorSchemeRole::primary,
                        .children = {}};
        for (const ChangelogEntry &entry : group.entries)
            runs << TextRun{.text = QStringLiteral("• ") + entry.text + QStringLiteral("\n")};
    }
    return runs;
}

const Cell<std::monostate, CommonAction> commonActionProvider = actionCell<CommonAction>("commonActionProvider");
