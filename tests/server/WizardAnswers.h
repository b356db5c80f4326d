// The security codes the wizard tests type and hold: the registration's (and the decorated
// nick's in a transfer after it), with the keys that type it on the form's keyboard, and a
// normal member's.
#pragma once

#include "security/SecurityCodeAnswers.h"

#include <QString>

inline const SecurityCodeAnswers kCode{"\xD0\xDC", "AB", "\xC7\xD6\xDD", "07", "03", "1980", "\xDE" "EH"};
inline const QString kCodeKeys = QStringLiteral("ĞÜABÇÖİ07031980ŞEH");
inline const SecurityCodeAnswers kNormalCode{"KL", "MN", "OPR", "31", "12", "1950", "VAN"};
