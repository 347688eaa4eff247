// What a failed accept says about the listener, by the system's error code.
#pragma once

namespace qorin {

enum class AcceptFailure {
    PendingConnection,  // concerns one pending client only: go on at once
    Shortage,           // momentary lack of descriptors, buffers or memory: pause, go on
    Listener,           // the listener itself is unusable: stop accepting
};

AcceptFailure classify_accept_error(int os_code);

}  // namespace qorin
