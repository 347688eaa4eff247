// What a stream reports once the relay it serves has failed elsewhere.
#pragma once

#include "qorinlib/error.hpp"

namespace qorin::relay {

// Never logged: the relay reports the failure that abandoned it.
inline qorinlib::Error relay_abandoned() {
    return qorinlib::Error::custom(qorinlib::ErrorKind::Other, "relay abandoned");
}

}  // namespace qorin::relay
