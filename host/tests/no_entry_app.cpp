// A library without the entry function, for the host's start-up error path.
#include <QtGlobal>

extern "C" Q_DECL_EXPORT int ostrelSomethingElse() { return 0; }
