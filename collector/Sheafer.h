#pragma once

// libSheafer.so: hands a browser page over to the running program, and registers the browser
// extension's native-messaging host. C ABI; all texts are UTF-8.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelCollectDoc {
    const char* url;
    const char* title;
    const char* html;      // the document element's outer HTML (whole page)
    const char* bodyTag;   // the body's outer HTML or its start tag (only the start tag is used)
    const char* selection; // the selection's HTML; null when the page has no range
} ZelCollectDoc;

enum {
    ZEL_COLLECT_OK = 0,
    ZEL_COLLECT_BAD_ARGUMENT = -1,
    ZEL_COLLECT_NO_RANGE = -2,
    ZEL_COLLECT_TOO_LARGE = -3,
    ZEL_COLLECT_BROKEN = -4,  // the program went away or did not answer
    ZEL_COLLECT_REFUSED = -5, // the program refused the hand-over
};

// atype 0: the whole page, else the selection. Sets *aResult to 1 and returns ZEL_COLLECT_OK when the
// program is not running; otherwise leaves it and returns once the program has handled the page.
int CollectDoc(const ZelCollectDoc* aDoc, int8_t atype, int* aResult);

// Writes (each time anew) the host manifests for Chromium, Chrome and Firefox, pointing at the host
// program beside this library; 0 on success.
int DllRegisterServer(void);
// Removes exactly those manifests; 0 on success.
int DllUnregisterServer(void);

#ifdef __cplusplus
}
#endif
