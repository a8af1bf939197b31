/* A frame hook module without the "Process" entry point. */
#include "video/FrameHookApi.h"

int Configure(void **ctxp, int argc, char *argv[]) {
  (void)ctxp;
  (void)argc;
  (void)argv;
  return 0;
}

void Release(void *ctx) {
  (void)ctx;
}
