// The process-wide log callback.
#include "log.h"

qlsrvLogCallback qlsrvLog = nullptr;

void qlsrvSetLogCallback(qlsrvLogCallback callback)
{
    qlsrvLog = callback;
}
