// The WebView2 SDK includes "EventToken.h"; mingw-w64 names it in lower case,
// which matters on a case-sensitive file system.
#pragma once
#include <eventtoken.h>
