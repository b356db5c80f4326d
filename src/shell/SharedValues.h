// The few values that more than one page needs, below the pages: the pages write and read
// them here and never in one another's controls.
#pragma once

#include <QByteArray>

struct SharedValues {
    // The nick accepted on the nick page, in capitals, as it is shown and sent.
    QByteArray acceptedNick;
    // The address of the registration that the server gave a confirmation code for, as
    // typed; the confirmation repeats it.
    QByteArray mail;
    // That confirmation code; the code typed on its page must equal it byte for byte.
    QByteArray expectedConfirmationCode;
};
