// SQL shared by the store's files.
#pragma once

// An application that has not ended: it holds its nick and its address.
#define LIVE_STATE "state NOT IN ('expired','refused','lapsed')"

// Ending an application wipes what it held besides its nick and address; the caller adds the
// state, the time and which rows. (A literal, so that each statement is prepared once under its
// own text.)
#define WIPE_APPLICATION                                                                                            \
    "password_hash = NULL, code_hash = NULL, first_name = NULL, surname = NULL, gender = NULL, age = NULL,"        \
    " city = NULL, confirmation_code = NULL, payment_key_hash = NULL"
