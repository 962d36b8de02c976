/*
 * Instantiates the record code of SystemDnsRecord, matching the header's OSTREL_RECORD_EXTERN.
 */
#include "models/system_dns_record.h"

OSTREL_RECORD_INSTANTIATE(SystemDnsRecord);
