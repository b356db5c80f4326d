// How the wizard's pages ask for a security code.
#pragma once

#include "security/SecurityCodeAnswers.h"

class QWidget;

// Opens the security-code form over `owner` (mode 1 to create a code, 3 to enter one;
// `repeatEntry` for typing a created code again). The form starts with `answers` when they
// hold a code, and empty otherwise. When the user saves, `answers` receive the seven typed
// answers and the result is true; after "İptal" `answers` are unchanged and the result false.
bool EnterSecurityCode(QWidget *owner, unsigned char mode, bool repeatEntry, SecurityCodeAnswers &answers);
