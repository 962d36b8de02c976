#pragma once

#include "models/record.h"

// The network service whose DNS servers the application changed for TUN mode, with the servers it
// had before, so they can be put back after a crash. Stored as {"service": ..., "servers": [...]}.
struct SystemDnsRecord {
    QString service;
    QList<QString> servers;

    OSTREL_RECORD(SystemDnsRecord, OSTREL_FIELD(service).required(), OSTREL_FIELD(servers))
};
OSTREL_RECORD_EXTERN(SystemDnsRecord);
