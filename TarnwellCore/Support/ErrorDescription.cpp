/*
 * Rethrows a stored exception to learn its type, since an exception_ptr cannot be inspected
 * directly.
 */
#include "TarnwellCore/Support/ErrorDescription.h"

namespace tarnwell {

std::string errorDescription(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return failure.what();
    } catch (...) {
        return "An unknown error occurred.";
    }
}

}  // namespace tarnwell
