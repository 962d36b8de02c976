#pragma once

#include "ui/kit/list_page_controller.h"

#include <qcoro/qcoroqmltask.h>

// The log page: log lines, newest last.
class LogListController : public ListPageController {
    Q_OBJECT
    QML_ELEMENT
public:
    explicit LogListController(QObject *parent = nullptr);

    // Saves every line through the save dialog; tells the user when saved. A failure is shown as
    // a dialog titled "Export logs"; a cancelled dialog shows nothing. Resolves to true when saved.
    Q_INVOKABLE QCoro::QmlTask exportLogs();
    QCoro::Task<bool> exportLogsTask();
};
