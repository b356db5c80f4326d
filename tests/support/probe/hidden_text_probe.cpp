// Compiled by a test only, never built: a hidden text must not compile when one of its
// characters has no place in the code page.
#include "support/HiddenText.h"

#ifdef PROBE_OUTSIDE_CODE_PAGE
constexpr auto kProbe = hidden::hide<4>(u8"Āl\u0101!"); // Latvian ā is not in Windows-1254
#else
constexpr auto kProbe = hidden::hide<4>(u8"Şık€");
#endif

int probeLength()
{
    return int(kProbe.length());
}
