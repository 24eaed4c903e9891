/*
 * Turns errno values and std::error_code values into the launcher's error values. The text is
 * strerror's message followed by the number. ENOENT becomes NotFound and every other number Io.
 * os_refusal keeps that text but marks it Refused.
 */
#include "platform/os_error.hpp"

#include <cerrno>
#include <cstring>

namespace pw::platform {

std::string os_error_text(int error_number) {
    return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

Err os_error(int error_number, std::string text) {
    Err e{std::move(text), error_number == ENOENT ? ErrKind::NotFound : ErrKind::Io};
    e.cause = os_error_text(error_number);
    return e;
}

Err os_error(int error_number) { return os_error(error_number, os_error_text(error_number)); }

Err os_refusal(int error_number) {
    Err e = os_error(error_number);
    e.kind = ErrKind::Refused;
    return e;
}

}  // namespace pw::platform

namespace pw::platform {

std::string os_error_text(const std::error_code& ec) {
    // Only system and generic codes hold an errno number; any other category keeps its own message
    // and, in os_error, the kind Io.
    if (ec.category() == std::system_category() || ec.category() == std::generic_category())
        return os_error_text(ec.value());
    return ec.message();
}

Err os_error(const std::error_code& ec) { return os_error(ec, os_error_text(ec)); }

Err os_error(const std::error_code& ec, std::string text) {
    if (ec.category() == std::system_category() || ec.category() == std::generic_category())
        return os_error(ec.value(), std::move(text));
    Err e{std::move(text), ErrKind::Io};
    e.cause = ec.message();
    return e;
}

}  // namespace pw::platform
