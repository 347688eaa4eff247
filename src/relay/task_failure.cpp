/*
 * Rethrows the stored exception to sort it by type.
 */
#include "relay/task_failure.hpp"

#include "qorinlib/fatal.hpp"
#include "qorinlib/logger.hpp"

namespace qorin::relay {

void report_task_failure(const std::exception_ptr& thrown) noexcept {
    if (!thrown)
        return;
    try {
        std::rethrow_exception(thrown);
    } catch (const qorinlib::FatalStop&) {
    } catch (const std::exception& e) {
        // Needs its own try: the outer handlers don't cover this one, and noexcept would
        // terminate.
        try {
            QLOG_ERROR("{}", e.what());
        } catch (...) {
        }
    } catch (...) {
    }
}

}  // namespace qorin::relay
