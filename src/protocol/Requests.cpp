/*
 * Picks the field list of a command's request type; an empty span marks a byte that is no known
 * command.
 */
#include "protocol/Requests.h"

namespace protocol {

std::span<const FieldKind> requestLayout(quint8 command)
{
    switch (command) {
    case CommandRegister:
        return RegistrationRequest::layout();
    case CommandConfirm:
        return ConfirmationRequest::layout();
    case CommandTransfer:
        return TransferRequest::layout();
    default:
        return {};
    }
}

} // namespace protocol
