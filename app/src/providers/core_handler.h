#pragma once

// The state layer's access to the core controller: the port (core/core_handler.h) and the cell
// that yields the installed controller.

#include "core/core_handler.h"
#include "providers/cells.h"

// Installs the process-wide controller that coreHandlerProvider yields; start-up does this once.
void setCoreHandler(CoreHandler *handler);

// Keep-alive derived cell: the process-wide core controller. Built once and never changes; actions
// and managers read it at each use.
extern const Cell<CoreHandler *> coreHandlerProvider;
