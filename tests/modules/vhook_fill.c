/* A frame hook module for the option tests: fills the first plane of every
 * picture with the byte value given as its argument. Configure refuses the
 * argument "fail". Counts its calls for the tests to read. */
#include "video/FrameHookApi.h"

#include <stdlib.h>
#include <string.h>

int vhook_configure_count = 0;
int vhook_process_count = 0;
int vhook_release_count = 0;

typedef struct {
  int value;
} FillContext;

int Configure(void **ctxp, int argc, char *argv[]) {
  ++vhook_configure_count;
  if (argc > 1 && strcmp(argv[1], "fail") == 0)
    return -1;
  FillContext *ctx = calloc(1, sizeof *ctx);
  if (!ctx)
    return -1;
  ctx->value = argc > 1 ? atoi(argv[1]) : 0;
  *ctxp = ctx;
  return 0;
}

void Process(void *ctx, TFrameHookPicture *pict, int pix_fmt, int width, int height, int64_t pts) {
  (void)pix_fmt;
  (void)pts;
  ++vhook_process_count;
  const FillContext *fill = ctx;
  for (int y = 0; y < height; ++y)
    memset(pict->data[0] + (size_t)y * (size_t)pict->linesize[0], fill ? fill->value : 0, (size_t)width);
}

void Release(void *ctx) {
  ++vhook_release_count;
  free(ctx);
}
