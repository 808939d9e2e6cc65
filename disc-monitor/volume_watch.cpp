// The watch of the CD-ROM volumes present at the start: no volume is watched yet, so the set-up always succeeds
// with an empty list, device events change nothing and the release has nothing to give back.
#include "discwarden.h"

bool CdRomWatchSetUp()
{
    return true;
}

void DeviceEvent(DWORD eventType, LPVOID eventData)
{
    (void)eventType;
    (void)eventData;
}

void CdRomWatchRelease()
{
}
