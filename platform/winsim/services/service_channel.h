// The control channel of a running service: a Unix stream socket <root>/run/services/<name>.ctl on which the
// service process's dispatcher listens. One connection carries one control: the request (control code, event type,
// event data), then the handler's result as the reply. Device events and other controls of later parts of the
// stand-in travel the same way.
#pragma once

#include <windows.h>
#include <winsvc.h>

#include <string>
#include <vector>

namespace winsim {

struct ControlRequest {
    DWORD control;
    DWORD event_type;
    std::vector<BYTE> event_data;
};

// Listens on the channel of the service (replacing a stale socket); the descriptor, or -1 with the last error set.
int ControlChannelListen(const std::string& fold);
// Removes the socket file.
void ControlChannelRemove(const std::string& fold);
// Whether the socket file is there: a dispatcher of the service has been listening.
bool ControlChannelExists(const std::string& fold);

// Reads one request from an accepted connection; false when it is malformed or the peer went away.
bool ControlChannelReadRequest(int connection, ControlRequest* request);
void ControlChannelWriteReply(int connection, DWORD result);

// Delivers a control to the service's handler and waits for its result. ERROR_SUCCESS with `*result` set, or
// ERROR_SERVICE_CANNOT_ACCEPT_CTRL when no dispatcher listens, ERROR_SERVICE_REQUEST_TIMEOUT when the handler does not
// answer within 30 s.
DWORD ControlChannelSend(const std::string& fold, const ControlRequest& request, DWORD* result);

}  // namespace winsim
